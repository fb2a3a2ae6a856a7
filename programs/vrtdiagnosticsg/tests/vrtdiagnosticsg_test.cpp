// The diagnostics window at work, as root inside a mount and network
// namespace of the test's own (fresh logs, settings, crash and home
// folders) with an X server started there: exports through the save
// dialog, a cancelled export, a failed one, a cancelled dialog, and the
// window grabbed into the build's screenshots folder. The Qt application
// is made in the namespace's process only, never in the test's own.
#include "DiagnosticModel.h"
#include "DiagnosticsProgram.h"
#include "qt_runtime_dir.h"

#include "sandbox.h"
#include "test_util.h"
#include "window_driver.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QQuickItem>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sys/wait.h>

namespace vrtdiagnosticsg_test {

namespace {

// The Qt applications of these tests and the program they start, before the
// first test (CTest names the same folder).
const bool qtRuntimeFolderSet = (vrt::test::useQtRuntimeFolderWhereNoneIsSet(VRT_QT_RUNTIME_DIR), true);

using vrt::test::window::answerFileDialog;

std::string rootHome()
{
    const passwd *entry = getpwuid(0);
    return entry && entry->pw_dir ? entry->pw_dir : "/root";
}

void writeText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

void makeInstallation()
{
    mkdir("/var/log/custom", 0755);
    writeText("/var/log/custom/vrt.log", "custom log\n");
    writeText("/var/log/vrt.log", "vpn log\n");
    writeText("/var/log/vrttls.log", "tls log\n");
    writeText("/var/log/syslog", "syslog\n");
    writeText("/etc/vrt/settings-general.json", "{}");
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool popupShown(QObject *window, const char *name)
{
    QObject *popup = window->findChild<QObject *>(name);
    return popup && popup->property("visible").toBool();
}

void closePopup(QObject *window, const char *name)
{
    QObject *popup = window->findChild<QObject *>(name);
    if (popup)
        QMetaObject::invokeMethod(popup, "close");
    QTest::qWait(200);
}

// A grab into the build's screenshot folder.
bool shoot(QQuickWindow *window, const char *name)
{
    return vrt::test::window::grab(window, QStringLiteral(VRTDIAGNOSTICSG_SCREENSHOT_DIR), QString::fromLatin1(name));
}

TEST(VrtDiagnosticsG, ExportsThroughTheWindow)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and network namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/var/log", "/etc/vrt", "/var/crash", rootHome()}, [] {
        makeInstallation();
        vrt::test::XvfbServer x;
        ASSERT_TRUE(x.ready()) << x.output();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        setenv("HOME", rootHome().c_str(), 1);
        int argc = 1;
        char name[] = "vrtdiagnosticsg";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QQmlApplicationEngine engine;
        engine.addImportPath(VRT_QML_IMPORT_DIR);
        const vrt::programs::GuiProgram program = vrtdiagnosticsg::program();
        program.registerTypes(engine);
        engine.load(program.mainView);
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->title(), QString::fromUtf8("Diagnostics data collection – Varmonde VQR Client"));
        auto *model = window->findChild<DiagnosticModel *>();
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(shoot(window, "vrtdiagnosticsg-main"));

        // The dialog cancelled: nothing is shown, nothing written.
        answerFileDialog({});
        EXPECT_FALSE(model->saveAuditData(false));
        for (const char *popup : {"exportInProgress", "exportSuccess", "exportFailure"})
            EXPECT_FALSE(popupShown(window, popup)) << popup;

        // Cancel pressed as soon as the progress pop-up shows: the export
        // fails and leaves no archive.
        const std::string cancelled = "/tmp/cancelled.zip";
        auto cancel = QObject::connect(model, &DiagnosticModel::startArchiveCreation, [window] {
            EXPECT_TRUE(popupShown(window, "exportInProgress"));
            EXPECT_TRUE(shoot(window, "vrtdiagnosticsg-in-progress"));
            QMetaObject::invokeMethod(window->findChild<QObject *>("exportInProgress"), "firstButtonClicked");
        });
        answerFileDialog(QString::fromStdString(cancelled));
        EXPECT_TRUE(model->saveAuditData(false));
        QObject::disconnect(cancel);
        EXPECT_FALSE(popupShown(window, "exportInProgress"));
        EXPECT_TRUE(popupShown(window, "exportFailure"));
        EXPECT_FALSE(popupShown(window, "exportSuccess"));
        EXPECT_FALSE(exists(cancelled));
        closePopup(window, "exportFailure");

        // The next export runs to its end.
        const std::string written = "/tmp/written.zip";
        answerFileDialog(QString::fromStdString(written));
        EXPECT_TRUE(model->saveAuditData(true));
        EXPECT_TRUE(popupShown(window, "exportSuccess"));
        EXPECT_FALSE(popupShown(window, "exportFailure"));
        EXPECT_TRUE(exists(written));
        EXPECT_TRUE(shoot(window, "vrtdiagnosticsg-success"));
        closePopup(window, "exportSuccess");

        // A folder nobody may write to.
        mkdir("/tmp/readonly", 0755);
        ASSERT_EQ(mount("tmpfs", "/tmp/readonly", "tmpfs", MS_RDONLY, nullptr), 0);
        answerFileDialog("/tmp/readonly/x.zip");
        EXPECT_TRUE(model->saveAuditData(false));
        EXPECT_TRUE(popupShown(window, "exportFailure"));
        EXPECT_FALSE(popupShown(window, "exportSuccess"));
        EXPECT_TRUE(shoot(window, "vrtdiagnosticsg-failure"));
        closePopup(window, "exportFailure");

        // The same window and its three results in the dark theme.
        QQmlComponent dark(&engine);
        dark.setData("import QtQml 2.15\nimport hlcomponents 2.0\n"
                     "QtObject { Component.onCompleted: ThemeState.currentTheme = ThemeState.darkBrelquinTheme }\n",
                     QUrl());
        std::unique_ptr<QObject> switcher(dark.create());
        ASSERT_TRUE(switcher) << dark.errorString().toStdString();
        QTest::qWait(200);
        EXPECT_TRUE(shoot(window, "vrtdiagnosticsg-main-dark"));
        const char *results[][2] = {{"exportInProgress", "vrtdiagnosticsg-in-progress-dark"},
                                    {"exportSuccess", "vrtdiagnosticsg-success-dark"},
                                    {"exportFailure", "vrtdiagnosticsg-failure-dark"}};
        for (const auto &result : results) {
            QMetaObject::invokeMethod(window->findChild<QObject *>(result[0]), "open");
            QTest::qWait(300);
            EXPECT_TRUE(shoot(window, result[1]));
            closePopup(window, result[0]);
        }
    });
    EXPECT_EQ(status, 0);
}

// The centre of the item named `name` in its window, as the window lays
// it out.
QPoint centreOf(QQuickWindow *window, const char *name)
{
    auto *item = window->findChild<QQuickItem *>(name);
    if (!item)
        return {-1, -1};
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The program as it is installed (the build's vrtdiagnosticsg, a process of
// its own) on the namespace's X server, used by X input from outside: the
// window comes up, "Include dump files" and "Export" clicked, the save
// dialog answered with a path typed; the archive is written, private to its
// owner, with the dumps; the window closed as a window manager closes it
// ends the program with 0. Where to click is read from the same window laid
// out in this process first.
TEST(VrtDiagnosticsG, TheProgramExportsWithDumpsAndEndsWhenClosed)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and network namespaces";
    if (access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool (package xdotool)";
    const int status = vrt::test::runIsolated({"/tmp", "/var/log", "/etc/vrt", "/var/crash", rootHome()}, [] {
        makeInstallation();
        writeText("/var/crash/vrtd.1234.crash", "a dump\n");
        vrt::test::XvfbServer x;
        ASSERT_TRUE(x.ready()) << x.output();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("HOME", rootHome().c_str(), 1);
        QPoint dumps, exportButton;
        {
            int argc = 1;
            char name[] = "vrtdiagnosticsg";
            char *argv[] = {name, nullptr};
            QApplication app(argc, argv);
            QQmlApplicationEngine engine;
            engine.addImportPath(VRT_QML_IMPORT_DIR);
            const vrt::programs::GuiProgram program = vrtdiagnosticsg::program();
            program.registerTypes(engine);
            engine.load(program.mainView);
            ASSERT_FALSE(engine.rootObjects().isEmpty());
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
            ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
            dumps = centreOf(window, "includeDumps");
            exportButton = centreOf(window, "exportButton");
            ASSERT_GE(dumps.x(), 0);
            ASSERT_GE(exportButton.x(), 0);
        }

        const std::string archive = "/tmp/exported.zip";
        std::vector<std::string> environment = {"QML2_IMPORT_PATH=" VRT_QML_IMPORT_DIR, "QT_QUICK_BACKEND=",
                                                // The storage library of the build, which the program opens first.
                                                "LD_LIBRARY_PATH=" VRT_STORAGE_DIR};
        for (const std::string &variable : vrt::test::windowGlEnvironment())
            environment.push_back(variable);
        pid_t pid = vrt::test::spawnProgram(VRTDIAGNOSTICSG_PROGRAM, {"vrtdiagnosticsg"}, environment,
                                            "/tmp/vrtdiagnosticsg.out");
        ASSERT_GT(pid, 0);
        struct Reap {
            pid_t &pid;
            ~Reap()
            {
                if (pid > 0) {
                    kill(pid, SIGKILL);
                    vrt::test::childExitStatus(pid, 60);
                }
            }
        } reap{pid};
        namespace xw = vrt::test::xwindow;
        // Its one window (the title's dash is beyond what the search takes).
        const unsigned long window = xw::findOfProcess(pid, 0, 120);
        ASSERT_NE(window, 0u) << vrt::test::readText("/tmp/vrtdiagnosticsg.out");
        ASSERT_TRUE(xw::click(window, dumps.x(), dumps.y()));
        ASSERT_TRUE(xw::click(window, exportButton.x(), exportButton.y()));
        const unsigned long dialog = xw::findOfProcess(pid, window, 60);
        ASSERT_NE(dialog, 0u) << "no save dialog: " << vrt::test::readText("/tmp/vrtdiagnosticsg.out");
        ASSERT_TRUE(xw::typeAndEnter(dialog, archive));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return exists(archive); }, 120))
            << vrt::test::readText("/tmp/vrtdiagnosticsg.out");
        struct stat st;
        ASSERT_EQ(lstat(archive.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The dump's name is stored in the archive's directory.
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] { return vrt::test::readText(archive).find("vrtd.1234.crash") != std::string::npos; }, 60));

        ASSERT_TRUE(xw::close(window));
        const int exitStatus = vrt::test::childExitStatus(pid, 60);
        pid = -1;
        EXPECT_EQ(exitStatus, 0) << vrt::test::readText("/tmp/vrtdiagnosticsg.out");
    });
    EXPECT_EQ(status, 0);
}

} // namespace

} // namespace vrtdiagnosticsg_test
