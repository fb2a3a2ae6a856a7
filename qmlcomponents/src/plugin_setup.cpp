/*
 * Prepares the application's icon theme and fonts. The font step is a chain: kitFonts() lists the
 * paths, shippedKitFonts() keeps those that exist, and registerFonts() adds them and sets the
 * application font. The results live in Qt's global state, not in an object of this code.
 */
#include "plugin_setup.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QtDebug>

namespace hlcomponents {

// The list is built on the first call and kept until the program ends, so the returned reference
// stays valid.
const QStringList &kitFonts() {
    static const QStringList fonts = {
        QStringLiteral(":/fonts/OpenSans/OpenSans-ExtraBold.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-Bold.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-BoldItalic.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-SemiBoldItalic.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-SemiBold.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-LightItalic.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-Light.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-ExtraBoldItalic.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-Italic.ttf"),
        QStringLiteral(":/fonts/OpenSans/OpenSans-Regular.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Bold.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Black.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-BlackItalic.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Medium.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Thin.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Light.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-BoldItalic.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Italic.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-MediumItalic.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-LightItalic.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-ThinItalic.ttf"),
        QStringLiteral(":/fonts/Roboto/Roboto-Regular.ttf"),
        QStringLiteral(":/fonts/Golos/Golos-Black.ttf"),
        QStringLiteral(":/fonts/Golos/Golos-Bold.ttf"),
        QStringLiteral(":/fonts/Golos/Golos-DemiBold.ttf"),
        QStringLiteral(":/fonts/Golos/Golos-Medium.ttf"),
        QStringLiteral(":/fonts/Golos/Golos-Regular.ttf"),
        QStringLiteral(":/fonts/Golos/Golos-VF.ttf"),
    };
    return fonts;
}

QStringList shippedKitFonts() {
    QStringList fonts;
    for (const QString &path : kitFonts()) {
        // Drops absent files silently; a file that exists but cannot be read as a font still
        // reaches registerFonts() and is reported there.
        if (QFile::exists(path))
            fonts << path;
    }
    return fonts;
}

void chooseIconTheme() {
    const QString theme = QIcon::themeName();
    // The match may be anywhere in the name: "icons_1.0" stays, while "breeze" or an empty name
    // becomes "icons_2.1".
    if (theme.isEmpty() || !theme.contains(QLatin1String("icons_")))
        QIcon::setThemeName(QStringLiteral("icons_2.1"));
}

int registerFonts(const QStringList &fonts) {
    int added = 0;
    for (const QString &path : fonts) {
        // -1 is Qt's sign for a font it could not load. The loop goes on, so one bad file among 28
        // is logged and the result is 27.
        if (QFontDatabase::addApplicationFont(path) == -1)
            qCritical().noquote() << "pavonex/pavonex_plugin: Error in adding font to font database, font path:" << path;
        else
            ++added;
    }
    // These are family names as the font database knows them, not folder names: "Open Sans" has a
    // space, its folder has none. The hasFamily() check below must come after the loop, or it
    // would miss a Golos that was just added.
    const QString golos = QStringLiteral("Golos");
    const QString openSans = QStringLiteral("Open Sans");
    const QString roboto = QStringLiteral("Roboto");
    // The components ask for Golos by name alone; without it the system
    // would pick whatever it draws an unknown name in, rather than the
    // kit's next family.
    if (!QFontDatabase().hasFamily(golos))
        QFont::insertSubstitutions(golos, {openSans, roboto});
    // Golos first; where it is missing the font matcher falls back along the
    // list.
    QGuiApplication::setFont(QFont(QStringLiteral("%1, %2, %3").arg(golos, openSans, roboto)));
    // Counts font files, not families; 0 still leaves the application font set.
    return added;
}

int registerKitFonts() {
    return registerFonts(shippedKitFonts());
}

}  // namespace hlcomponents
