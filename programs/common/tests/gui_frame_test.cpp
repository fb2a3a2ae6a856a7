#include "gui_frame.h"

#include "log/log.h"
#include "log_capture.h"
#include "logger.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <unistd.h>

namespace gui_frame_test {

namespace {

using vrt::programs::keyFolderFor;

TEST(GuiFrame, KeyFolderOnlyForAPlainAccountName)
{
    struct Case {
        const char *user;
        const char *folder;
    } cases[] = {
        {"operator", "/home/operator/.vqr"},
        {"root", "/home/root/.vqr"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../etc", ""},
        {"a/b", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keyFolderFor(c.user), c.folder) << c.user;
}

// The program's catalogue comes from the folder it is given, never from the
// working directory; a missing one leaves the texts untranslated.
TEST(GuiFrame, ProgramTranslationFromItsFolderOnly)
{
    const QLocale russian("ru_RU");
    {
        vrt::programs::Translators translators(russian, "frame_", VRT_FRAME_TEST_I18N);
        EXPECT_TRUE(translators.programLoaded());
        EXPECT_EQ(translators.programFile(), QString(VRT_FRAME_TEST_I18N "/frame_ru_RU.qm"));
        EXPECT_EQ(QCoreApplication::translate("Frame", "Integrity check"), QString::fromUtf8("Контроль целостности"));
    }
    EXPECT_EQ(QCoreApplication::translate("Frame", "Integrity check"), QString("Integrity check"));

    vrt::test::TempDir work;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(work.file("i18n"))));
    ASSERT_TRUE(QFile::copy(VRT_FRAME_TEST_I18N "/frame_ru_RU.qm", QString::fromStdString(work.file("i18n/frame_ru_RU.qm"))));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work.path())));
    {
        vrt::programs::Translators translators(russian, "frame_", QString::fromStdString(work.file("missing")));
        EXPECT_FALSE(translators.programLoaded());
        EXPECT_EQ(QCoreApplication::translate("Frame", "Integrity check"), QString("Integrity check"));
    }
    QDir::setCurrent(before);
}

TEST(GuiFrame, KitImportPathFollowsTheProgramsFolder)
{
    const QString kit = vrt::programs::kitImportPath(VRT_BINARY_DIR "/programs/vrticg");
    EXPECT_EQ(kit, QDir::cleanPath(VRT_BINARY_DIR "/qml"));
    EXPECT_TRUE(QFile::exists(kit + "/hlcomponents/qmldir"));
}

TEST(GuiFrame, LoggingBridgesTheProtocolLibraryAtInfo)
{
    auto capture = std::make_shared<vrt::test::CaptureTarget>("frame-capture");
    vrt::log::add_target(capture);
    auto logger = vrt::programs::setUpLogging("vrticg");
    EXPECT_EQ(v4proto::logger(), logger);
    EXPECT_EQ(logger->name(), "vrticg");
    logger->debug("not at info");
    logger->warn("bridged {}", 1);
    const auto records = capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].priority & 7, 4);
    EXPECT_EQ(records[0].text, "bridged 1");
    vrt::log::drop_targets();
}

// The whole frame over a main view of the test's own: the registrations are
// in place before it loads, its root object runs, and the event loop's
// value is the program's.
TEST(GuiFrame, RunsTheMainViewAndReturnsTheLoopsValue)
{
    vrt::test::TempDir dir;
    const std::string qml = dir.file("main.qml");
    const std::string text = "import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport hlcomponents 2.0\n"
                             "Window { Component.onCompleted: Qt.callLater(function() { Qt.exit(probe) }) }\n";
    vrt::test::writeFile(qml, vrt::test::Bytes(text.begin(), text.end()));

    vrt::programs::GuiProgram program;
    program.translationPrefix = "frame_";
    program.translationsDir = VRT_FRAME_TEST_I18N;
    program.mainView = QUrl::fromLocalFile(QString::fromStdString(qml));
    program.registerTypes = [](QQmlApplicationEngine &engine) {
        engine.addImportPath(VRT_BINARY_DIR "/qml");
        engine.rootContext()->setContextProperty("probe", 3);
    };
    EXPECT_EQ(vrt::programs::runGuiFrame(*QCoreApplication::instance(), program), 3);
    EXPECT_TRUE(isStorageLoaded());

    program.mainView = QUrl::fromLocalFile(QString::fromStdString(dir.file("absent.qml")));
    EXPECT_EQ(vrt::programs::runGuiFrame(*QCoreApplication::instance(), program), -1);
}

// The kit's texts follow the program's language once the main view is
// loaded: Russian for a Russian locale, English for an English one and for a
// locale the kit has no translation for (the plug-in loads its Russian texts
// when the view is built, and they stayed in an English window).
TEST(GuiFrame, KitTextsFollowTheProgramsLanguage)
{
    vrt::test::TempDir dir;
    const std::string qml = dir.file("main.qml");
    const std::string text = "import QtQuick 2.15\nimport hlcomponents 2.0\n"
                             "QtObject { property string apply: qsTranslate(\"HLCalendarPopup\", \"Apply\") }\n";
    vrt::test::writeFile(qml, vrt::test::Bytes(text.begin(), text.end()));
    const struct {
        QLocale locale;
        const char *shown;
    } cases[] = {{QLocale(QStringLiteral("ru_RU")), "Применить"},
                 {QLocale(QStringLiteral("en_US")), "Apply"},
                 {QLocale(QLocale::German, QLocale::Germany), "Apply"},
                 {QLocale::c(), "Apply"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QQmlApplicationEngine engine;
        engine.addImportPath(VRT_BINARY_DIR "/qml");
        ASSERT_TRUE(vrt::programs::loadMainView(engine, c.locale, QUrl::fromLocalFile(QString::fromStdString(qml))));
        EXPECT_EQ(engine.rootObjects().first()->property("apply").toString().toStdString(), c.shown);
    }
}

} // namespace

} // namespace gui_frame_test
