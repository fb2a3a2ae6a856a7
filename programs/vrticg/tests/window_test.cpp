// vrticg's window as root and as a user, under an Xvfb that the test starts
// inside namespaces of its own (no authority file: both users reach it),
// with a scripted VPN service answering the window's first check. The
// window itself is driven by this same program started again as a probe
// (VRTICG_PROBE names the user it expects), once as root and once through
// runuser; the root probe grabs the screenshots.
#include "vrticg.h"

#include "ICModel.h"
#include "datagram_peer.h"
#include "executor_test_util.h"
#include "hui/codes.h"
#include "integrity/storage.h"
#include "sandbox.h"
#include "test_util.h"
#include "xvfb_server.h"

#include <QDir>
#include <QTest>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace window_test {

namespace {

using executor_test::spinUntil;

constexpr char kDisplay[] = ":91";

// Lets the panels' slide-in animations end.
void settle(int ms = 900)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    spinUntil([&] { return std::chrono::steady_clock::now() > end; });
}

void grab(QQuickWindow &window, const char *name)
{
    const QString folder = QStringLiteral(VRTICG_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_TRUE(image.save(folder + "/" + name)) << name;
}

template <typename T = QObject> T *find(QObject *root, const char *name)
{
    T *object = root->findChild<T *>(name);
    EXPECT_NE(object, nullptr) << name;
    return object;
}

// The probe: what the window shows to the user it runs as.
TEST(VrticgWindowProbe, Run)
{
    const QByteArray probe = qgetenv("VRTICG_PROBE");
    if (probe.isEmpty())
        GTEST_SKIP() << "started by VrticgWindow.UnderXvfb";
    const bool root = probe == "root";
    ASSERT_EQ(getuid() == 0, root);

    QQmlApplicationEngine engine;
    engine.addImportPath(VRT_BINARY_DIR "/qml");
    vrticg::registerTypes(engine);
    engine.load(QUrl(vrticg::kMainView));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), root ? QString("Integrity check – Varmonde VQR Client (administrator mode)")
                                    : QString("Integrity check – Varmonde VQR Client"));

    auto *model = find<ICModel>(window, "icModel");
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(spinUntil([&] { return model->icError(); })) << "the service's answer 1032";
    auto *alert = find<QQuickItem>(window, "integrityAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    ASSERT_TRUE(spinUntil([&] { return model->rowCount() == 3; }));
    auto *busy = find(window, "busyPopup");
    ASSERT_TRUE(spinUntil([&] { return !busy->property("visible").toBool(); }));

    // "Recalculate" belongs to the operating system's files only.
    auto *tabs = find(window, "moduleTabs");
    auto *recalculate = find<QQuickItem>(window, "recalculateButton");
    ASSERT_TRUE(tabs && recalculate);
    EXPECT_FALSE(recalculate->isVisible());
    tabs->setProperty("currentIndex", 1);
    EXPECT_TRUE(spinUntil([&] { return recalculate->isVisible(); }));
    if (root) {
        settle();
        grab(*window, "vrticg-files.png");
    }
    tabs->setProperty("currentIndex", 0);
    EXPECT_TRUE(spinUntil([&] { return !recalculate->isVisible(); }));

    // The schedule as the service keeps it; only root may change it.
    auto *settings = find(window, "settingsPanel");
    ASSERT_NE(settings, nullptr);
    QMetaObject::invokeMethod(settings, "open");
    settle();
    auto *enable = find<QQuickItem>(window, "enableSwitch");
    auto *days = find<QQuickItem>(window, "daysDropDown");
    auto *time = find<QQuickItem>(window, "timeField");
    ASSERT_TRUE(enable && days && time);
    EXPECT_EQ(enable->isEnabled(), root);
    EXPECT_EQ(days->isEnabled(), root);
    EXPECT_EQ(time->isEnabled(), root);
    EXPECT_EQ(time->property("text").toString(), "06:05");
    EXPECT_EQ(days->property("text").toString(), "Tue, Sun");
    if (root)
        grab(*window, "vrticg-settings.png");
    QMetaObject::invokeMethod(settings, "close");
    settle();

    // The reference-software panel starts in the home folder, with no result.
    auto *dist = find(window, "distPanel");
    ASSERT_NE(dist, nullptr);
    QMetaObject::invokeMethod(dist, "open");
    settle();
    auto *path = find<QQuickItem>(window, "distPathField");
    auto *heading = find<QQuickItem>(window, "distResultHeading");
    ASSERT_TRUE(path && heading);
    EXPECT_FALSE(path->property("text").toString().isEmpty());
    EXPECT_FALSE(heading->isVisible());
    if (root)
        grab(*window, "vrticg-reference.png");
}

// Where the user clicks to start a check: "Start IC" and its first item,
// as the window lays them out on this display, written to VRTICG_MEASURE
// as "x y x y" for the test that drives the installed program.
TEST(VrticgWindowProbe, Measure)
{
    const QByteArray out = qgetenv("VRTICG_MEASURE");
    if (out.isEmpty())
        GTEST_SKIP() << "started by VrticgProgram.CheckByClicksAndEndWhenClosed";
    QQmlApplicationEngine engine;
    engine.addImportPath(VRT_BINARY_DIR "/qml");
    vrticg::registerTypes(engine);
    engine.load(QUrl(vrticg::kMainView));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *busy = find(window, "busyPopup");
    ASSERT_TRUE(spinUntil([&] { return !busy->property("visible").toBool(); }));
    auto *start = find<QQuickItem>(window, "startIcDropDown");
    ASSERT_NE(start, nullptr);
    const QPoint button = start->mapToScene(QPointF(start->width() / 2, start->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, button);
    ASSERT_TRUE(spinUntil([&] { return start->property("menuOpened").toBool(); }));
    QQuickItem *item = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QQuickItem *candidate : window->findChildren<QQuickItem *>())
            if (candidate->isVisible() && candidate->property("text").toString() == "Program and operation system")
                item = candidate;
        return item != nullptr;
    }));
    const QPoint entry = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    std::ofstream(out.toStdString()) << button.x() << ' ' << button.y() << ' ' << entry.x() << ' ' << entry.y() << '\n';
}

// The program as it is installed (the build's vrticg, a process of its own)
// on an X server of the test's own against a scripted VPN service: the
// window comes up and asks for its first check; "Start IC" and "Program and
// operation system" clicked by X input ask for another, which the service
// answers; the window closed as a window manager closes it ends the
// program with 0.
TEST(VrticgProgram, CheckByClicksAndEndWhenClosed)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "the window's service and settings are fixed system paths: needs root and namespaces";
    if (access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "needs xdotool (package xdotool)";
    const std::string self = VRTICG_WINDOW_TESTS;
    EXPECT_EQ(vrt::test::runIsolated({"/tmp", "/etc/vrt", "/dev/shm"}, [&] {
                  vrt::test::XvfbServer x;
                  ASSERT_TRUE(x.ready()) << x.output();
                  vrt::integrity::Container list("result");
                  list.components.emplace_back("/opt/vrt/bin/vrtd");
                  list.components[0].state = vrt::integrity::trusted;
                  vrt::integrity::JsonStorage().add(list).store("/etc/vrt/filelist.json");
                  chmod("/etc/vrt/filelist.json", 0644);
                  vrt::test::DatagramPeer service("/tmp/vrtcmdm.soc");
                  service.script(COMMAND_CHECK_INTEGRITY_TYPE, {{REPLY_FINISH_CHECK_CHECKSUMS, "0"},
                                                                {REPLY_FINISH_TYPE, vrt::test::int32Payload(0)}});
                  std::vector<std::string> environment = {"QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=",
                                                          "QML2_IMPORT_PATH=" VRT_BINARY_DIR "/qml",
                                                          "LD_LIBRARY_PATH=" VRTICG_STORAGE_DIR};
                  for (const std::string &variable : vrt::test::windowGlEnvironment())
                      environment.push_back(variable);
                  std::vector<std::string> measure{"env"};
                  measure.insert(measure.end(), environment.begin(), environment.end());
                  measure.insert(measure.end(), {"VRTICG_MEASURE=/tmp/points", self, "--gtest_filter=VrticgWindowProbe.Measure"});
                  const auto measured = vrt::test::runCommand(measure);
                  ASSERT_EQ(measured.status, 0) << measured.output;
                  int bx = -1, by = -1, ex = -1, ey = -1;
                  std::ifstream("/tmp/points") >> bx >> by >> ex >> ey;
                  ASSERT_GE(ey, 0);
                  const size_t before = service.frames().size();

                  pid_t pid = vrt::test::spawnProgram(VRTICG_PROGRAM, {"vrticg"}, environment, "/tmp/vrticg.out");
                  ASSERT_GT(pid, 0);
                  namespace xw = vrt::test::xwindow;
                  const unsigned long window = xw::findOfProcess(pid, 0, 120);
                  ASSERT_NE(window, 0u) << vrt::test::readText("/tmp/vrticg.out");
                  ASSERT_TRUE(service.waitForFrames(before + 1)) << "the window's first check";
                  // The first check's pop-up takes the clicks until its
                  // answer is shown: the two clicks again until the service
                  // hears the second check.
                  bool asked = false;
                  for (int attempt = 0; attempt < 20 && !asked; ++attempt) {
                      ASSERT_TRUE(xw::click(window, bx, by));
                      ASSERT_TRUE(xw::click(window, ex, ey));
                      asked = service.waitForFrames(before + 2, 3);
                  }
                  EXPECT_TRUE(asked) << vrt::test::readText("/tmp/vrticg.out");
                  ASSERT_TRUE(xw::close(window));
                  EXPECT_EQ(vrt::test::childExitStatus(pid, 60), 0) << vrt::test::readText("/tmp/vrticg.out");
              }),
              0);
}

TEST(VrticgWindow, UnderXvfb)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "the window's service and settings are fixed system paths: needs root and namespaces";
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    const std::string self = VRTICG_WINDOW_TESTS;
    EXPECT_EQ(vrt::test::runIsolated({"/tmp", "/etc/vrt", "/dev/shm"}, [&] {
                  vrt::test::BackgroundProcess x({"Xvfb", kDisplay, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                                                 "/tmp/xvfb.log");
                  ASSERT_TRUE(vrt::test::waitUntil([] { return access("/tmp/.X11-unix/X91", F_OK) == 0; }));

                  std::ofstream("/etc/vrt/settings-integrity-control.json")
                      << R"({"enabled": true, "schedule": {"hour": 6, "minute": 5, "week_days": [2, 7]}})";
                  chmod("/etc/vrt/settings-integrity-control.json", 0644);
                  vrt::integrity::Container list("result");
                  for (const char *file : {"/opt/vrt/bin/vrtd", "/opt/vrt/bin/vrtic", "/boot/vmlinuz"})
                      list.components.emplace_back(file);
                  list.components[0].state = vrt::integrity::trusted;
                  list.components[1].state = vrt::integrity::invalid;
                  list.components[2].state = vrt::integrity::missing;
                  list.components[2].type = 1;
                  vrt::integrity::JsonStorage().add(list).store("/etc/vrt/filelist.json");
                  chmod("/etc/vrt/filelist.json", 0644);

                  vrt::test::DatagramPeer service("/tmp/vrtcmdm.soc");
                  service.script(COMMAND_CHECK_INTEGRITY_TYPE, {{REPLY_FINISH_CHECK_CHECKSUMS, "1032"},
                                                                {REPLY_FINISH_TYPE, vrt::test::int32Payload(0)}});
                  std::vector<std::string> environment = {"env", std::string("DISPLAY=") + kDisplay,
                                                          "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND="};
                  for (const std::string &variable : vrt::test::windowGlEnvironment())
                      environment.push_back(variable);
                  const std::vector<std::string> probe = {self, "--gtest_filter=VrticgWindowProbe.Run"};
                  // The user first: the engine's semaphore is made by the
                  // first process under its umask, and root opens any.
                  // The user's Qt gets a runtime folder of the user's own, as
                  // a login gives one: the one this process names is root's.
                  const std::string userRuntime = "/tmp/qt-runtime-nobody";
                  const struct passwd *nobody = getpwnam("nobody");
                  ASSERT_NE(nobody, nullptr);
                  ASSERT_EQ(mkdir(userRuntime.c_str(), 0700), 0);
                  ASSERT_EQ(chown(userRuntime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                  for (const std::string user : {"nobody", "root"}) {
                      std::vector<std::string> command;
                      if (user != "root")
                          command = {"runuser", "-u", user, "--"};
                      command.insert(command.end(), environment.begin(), environment.end());
                      if (user != "root")
                          command.push_back("XDG_RUNTIME_DIR=" + userRuntime);
                      command.push_back(std::string("VRTICG_PROBE=") + (user == "root" ? "root" : "user"));
                      command.insert(command.end(), probe.begin(), probe.end());
                      const auto run = vrt::test::runCommand(command);
                      EXPECT_EQ(run.status, 0) << user << ":\n" << run.output;
                      EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << user << ":\n" << run.output;
                  }
              }),
              0);
    for (const char *name : {"vrticg-files.png", "vrticg-settings.png", "vrticg-reference.png"})
        EXPECT_EQ(access((std::string(VRTICG_SCREENSHOT_DIR) + "/" + name).c_str(), R_OK), 0) << name;
}

} // namespace

} // namespace window_test
