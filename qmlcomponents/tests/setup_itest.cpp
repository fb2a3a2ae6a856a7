// The process-wide steps of the plug-in's registration: the icon theme and
// the fonts.
#include "plugin_setup.h"

#include "test_util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace setup_itest {

namespace {

TEST(IconTheme, KeepsAKitThemeAndReplacesAnyOther) {
    struct Case {
        const char *before;
        const char *after;
    };
    const Case cases[] = {
        {"", "icons_2.1"},
        {"foo", "icons_2.1"},
        {"Icons_2.0", "icons_2.1"},  // the match is case-sensitive
        {"icons_2.0", "icons_2.0"},
        {"my_icons_1.0", "my_icons_1.0"},
    };
    for (const Case &c : cases) {
        QIcon::setThemeName(QString::fromUtf8(c.before));
        hlcomponents::chooseIconTheme();
        EXPECT_EQ(QIcon::themeName().toStdString(), c.after) << "before: \"" << c.before << '"';
    }
}

struct LogLine {
    QtMsgType type;
    std::string category;
    std::string text;
};
std::vector<LogLine> *captured = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    captured->push_back({type, context.category ? context.category : "", text.toStdString()});
}

// Collects every log line while it lives.
class LogCapture {
public:
    LogCapture() {
        captured = &lines;
        previous_ = qInstallMessageHandler(capture);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        captured = nullptr;
    }
    std::vector<LogLine> lines;

private:
    QtMessageHandler previous_;
};

// 27 real font files and, in the middle of the list, one that the font
// database must refuse.
QStringList fontListWith(const QString &bad) {
    QStringList fonts;
    const QDir openSans(QStringLiteral(HLC_TEST_OPEN_SANS_DIR));
    const QDir roboto(QStringLiteral(HLC_TEST_ROBOTO_DIR));
    for (const QString &f : openSans.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
        fonts << openSans.filePath(f);
    for (const QString &f : QDir(roboto.filePath(QStringLiteral("RobotoTTF"))).entryList({QStringLiteral("*.ttf")}))
        fonts << roboto.filePath(QStringLiteral("RobotoTTF/") + f);
    for (const QString &f : roboto.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
        fonts << roboto.filePath(f);
    fonts = fonts.mid(0, 27);
    fonts.insert(13, bad);
    return fonts;
}

TEST(Fonts, OneRefusedFontIsReportedAndTheOthersAreAdded) {
    vrt::test::TempDir dir;
    const QString missing = QString::fromStdString(dir.file("Golos-Regular.ttf"));
    const QString damaged = QString::fromStdString(dir.file("Golos-Bold.ttf"));
    QFile text(damaged);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a font\n");
    text.close();

    for (const QString &bad : {missing, damaged}) {
        const QStringList fonts = fontListWith(bad);
        ASSERT_EQ(fonts.size(), 28) << "the test needs fonts-open-sans and fonts-roboto-unhinted";
        QGuiApplication::setFont(QFont(QStringLiteral("Sans")));
        LogCapture log;
        EXPECT_EQ(hlcomponents::registerFonts(fonts), 27) << bad.toStdString();
        ASSERT_EQ(log.lines.size(), 1u) << bad.toStdString();
        EXPECT_EQ(log.lines[0].type, QtCriticalMsg);
        EXPECT_EQ(log.lines[0].category, "default");
        EXPECT_EQ(log.lines[0].text,
                  "pavonex/pavonex_plugin: Error in adding font to font database, font path: " + bad.toStdString());
        // The application font is set whatever the fonts gave.
        const QFont font = QGuiApplication::font();
        EXPECT_EQ(font.family().toStdString(), "Golos, Open Sans, Roboto");
        EXPECT_FALSE(font.italic());
    }
}

// The plug-in's own font step over the fonts this build carries (the test
// links the same font resources as the plug-in): every file there is one of
// the kit's, each is added without a word in the log, and text asked for in
// the kit's first family lands on a kit family, whether Golos is at hand or
// not.
TEST(Fonts, TheKitsFontsAreAddedAndGolosTextLandsOnAKitFamily) {
    QStringList inResources;
    for (QDirIterator it(QStringLiteral(":/fonts"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        inResources << it.next();
    QStringList shipped = hlcomponents::shippedKitFonts();
    // Open Sans and Roboto at least; Golos when the build had it.
    EXPECT_GE(shipped.size(), 22);
    std::sort(inResources.begin(), inResources.end());
    std::sort(shipped.begin(), shipped.end());
    // No file in the resources that the kit does not name, and the other way.
    EXPECT_EQ(inResources.join(QLatin1Char('\n')).toStdString(), shipped.join(QLatin1Char('\n')).toStdString());

    LogCapture log;
    EXPECT_EQ(hlcomponents::registerKitFonts(), shipped.size());
    for (const LogLine &line : log.lines)
        ADD_FAILURE() << line.text;

    const QStringList families = QFontDatabase().families();
    EXPECT_TRUE(families.contains(QStringLiteral("Open Sans")));
    EXPECT_TRUE(families.contains(QStringLiteral("Roboto")));
    const QString golos = QFontInfo(QFont(QStringLiteral("Golos"))).family();
    EXPECT_TRUE(golos == QLatin1String("Golos") || golos == QLatin1String("Open Sans")) << golos.toStdString();
    EXPECT_EQ(QGuiApplication::font().family().toStdString(), "Golos, Open Sans, Roboto");
}

}  // namespace

}  // namespace setup_itest
