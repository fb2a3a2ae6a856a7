// The language chooser over the kit's two translations.
#include "hl_language_chooser.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QEvent>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

QString loadedFile(const HLLanguageChooser &chooser) {
    const QList<QTranslator *> translators = chooser.findChildren<QTranslator *>();
    EXPECT_EQ(translators.size(), 1);
    return translators.isEmpty() ? QString() : translators.first()->filePath();
}

// The system locale's interface languages as the environment gives them,
// for as long as it lives.
class SystemLanguages {
public:
    explicit SystemLanguages(const char *languages)
        : language_(qgetenv("LANGUAGE")), lang_(qgetenv("LANG")), lcAll_(qgetenv("LC_ALL")) {
        qputenv("LANGUAGE", languages);
        qputenv("LANG", "C.UTF-8");
        qunsetenv("LC_ALL");
        changed();
    }
    ~SystemLanguages() {
        restore("LANGUAGE", language_);
        restore("LANG", lang_);
        restore("LC_ALL", lcAll_);
        changed();
    }

private:
    static void restore(const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static void changed() {
        QEvent event(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
    QByteArray language_, lang_, lcAll_;
};

std::string version() {
    return QCoreApplication::translate("HLAbout", "Version").toStdString();
}

TEST(LanguageChooser, LoadsTheFirstInterfaceLanguageThatHasATranslation) {
    HLLanguageChooser chooser;
    ASSERT_EQ(QLocale(QStringLiteral("ru_RU")).uiLanguages().count(QStringLiteral("ru-RU")), 1);
    EXPECT_TRUE(chooser.updateTranslation(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_EQ(loadedFile(chooser), QStringLiteral(":/translations/pavonex_ru-RU.qm"));
    EXPECT_EQ(version(), "Версия");

    // "de-DE", "de" and "de-Latn-DE" find nothing; "en-US" is loaded next.
    SystemLanguages germanThenEnglish("de_DE:en_US");
    ASSERT_EQ(QLocale::system().uiLanguages().mid(0, 4),
              QStringList({"de-DE", "de", "de-Latn-DE", "en-US"}));
    EXPECT_TRUE(chooser.updateTranslation(QLocale::system()));
    EXPECT_EQ(loadedFile(chooser), QStringLiteral(":/translations/pavonex_en-US.qm"));
    EXPECT_EQ(version(), "Version");
}

TEST(LanguageChooser, ALocaleWithoutATranslationEmptiesTheTranslator) {
    // Interface languages that match neither file: a language with another
    // country, and the C locale.
    for (const QLocale &locale : {QLocale(QLocale::Russian, QLocale::Ukraine), QLocale::c()}) {
        HLLanguageChooser chooser;
        ASSERT_TRUE(chooser.updateTranslation(QLocale(QStringLiteral("ru_RU"))));
        EXPECT_FALSE(chooser.updateTranslation(locale)) << locale.uiLanguages().join(',').toStdString();
        EXPECT_TRUE(loadedFile(chooser).isEmpty());
        EXPECT_EQ(version(), "Version");
    }
}

TEST(LanguageChooser, OneChooserPerProcessAndItsTranslatorIsInstalled) {
    HLLanguageChooser *chooser = HLLanguageChooser::getInstance();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(HLLanguageChooser::getInstance(), chooser);
    EXPECT_EQ(chooser->parent(), nullptr);
    ASSERT_TRUE(chooser->updateTranslation(QLocale(QStringLiteral("ru_RU"))));
    EXPECT_EQ(version(), "Версия");
    chooser->updateTranslation(QLocale::c());
}

// A component never mixes the two languages: one whose texts have Russian
// forms has them all (the calendar popup showed one range in Russian among
// four in English). Components left wholly untranslated keep their English
// defaults for the program to set.
TEST(LanguageChooser, RussianCoversEachTranslatedComponentWhole) {
    HLLanguageChooser chooser;
    ASSERT_TRUE(chooser.updateTranslation(QLocale(QStringLiteral("ru_RU"))));
    const QRegularExpression text(QStringLiteral("qsTr\\(\"([^\"]+)\"\\)"));
    int translatedComponents = 0;
    QDirIterator files(QStringLiteral(":/"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        const QByteArray context = QFileInfo(path).completeBaseName().toUtf8();
        QStringList translated, untranslated;
        for (auto match = text.globalMatch(source); match.hasNext();) {
            const QString english = match.next().captured(1);
            const QString shown = QCoreApplication::translate(context.constData(), english.toUtf8().constData());
            (shown == english ? untranslated : translated) << english;
        }
        if (translated.isEmpty())
            continue;
        ++translatedComponents;
        EXPECT_TRUE(untranslated.isEmpty())
            << path.toStdString() << " leaves in English: " << untranslated.join(", ").toStdString();
    }
    // The about box and the calendar popup.
    EXPECT_GE(translatedComponents, 2);
    chooser.updateTranslation(QLocale::c());
}

}  // namespace
