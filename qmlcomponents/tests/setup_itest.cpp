// The process-wide steps of the plug-in's registration: the icon theme and
// the fonts.
#include "plugin_setup.h"

#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
