// The engine backend's lifecycle as root in private mounts (/tmp, /var/run,
// /etc/vrt and root's home): waiting for the GUI's user, passes restarted by
// settings changes and by the reset command, the pid files, and the GUI's
// commands through the command handler. The acceptors and the update
// scheduler are fakes that count passes; every wait is short.
#include "backend_fakes.h"
#include "cmd_handler_double.h"
#include "record_log.h"
#include "test_util.h"

#include "Engine/CommandHandlers.h"
#include "SocketHandler/CmdHandler.h"
#include "Engine/EngineBackend.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/system_random.h"
#include "settings/entropy_seed_settings.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>

namespace backend_test {

using namespace backend_test;
using namespace std::chrono_literals;

namespace {

constexpr int kInfo = 6;

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

void touch(const std::string &path)
{
    vrt::test::writeFile(path, {'1'});
}

// Root as the GUI's user; the engine's files in private mounts.
void runAsRoot(const std::function<void(const std::string &home)> &body)
{
    const passwd *root = ::getpwuid(0);
    if (!vrt::test::canIsolate() || !root)
        GTEST_SKIP() << "needs root and mount namespaces";
    const std::string home = root->pw_dir;
    EXPECT_EQ(0, vrt::test::runIsolated({home, "/etc/vrt", "/tmp", "/var/run"}, [&] {
                  ASSERT_TRUE(privateResolver("/etc/vrt"));
                  body(home);
              }, 01777, false));
}

int count34()
{
    int n = 0;
    for (const auto &frame : vrt::test::sentFrames())
        n += frame.code == 34;
    return n;
}

std::vector<vrt::test::SentFrame> framesOf(int32_t code)
{
    std::vector<vrt::test::SentFrame> found;
    for (const auto &frame : vrt::test::sentFrames())
        if (frame.code == code)
            found.push_back(frame);
    return found;
}

void prepareSettings()
{
    GlobalSettings global("root");
    global.data.use_nontransparent_proxy = true;
    global.data.auto_update = true;
    ASSERT_TRUE(global.saveConfig());
    UserSettings user("root");
    Resource resource;
    resource.id = 1;
    resource.name = "web";
    resource.host = "localhost";
    resource.remotePort = 443;
    Resource tunnel = resource;
    tunnel.id = 2;
    tunnel.host = "no-such-host.invalid";
    tunnel.remotePort = 22;
    user.data.resources = {resource};
    user.data.tunnels = {tunnel};
    ASSERT_TRUE(user.saveConfig());
    PublicSettings pub("root");
    TlsServer server;
    server.tlsServerId = 3;
    server.host = "localhost";
    pub.data.servers = {server};
    ASSERT_TRUE(pub.saveConfig());
    writeSeed(crypto::gost_seed_len);
    touch(engine::kFrontendPidFile);
    touch(engine::kVpnDaemonPidFile);
}

TEST(BackendTest, LifecycleSettingsChangesAndCommands)
{
    runAsRoot([](const std::string &home) {
        prepareSettings();
        ASSERT_FALSE(exists(GeneralSettings().getPath()));
        ASSERT_FALSE(exists(ProxySettings("").getPath()));
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);

        // No user yet: the request is repeated until the GUI answers.
        ASSERT_TRUE(eventually([] { return count34() >= 3; }));
        EXPECT_EQ(services->passes, 0);
        EXPECT_TRUE(log.has(kInfo, "Waiting for frontend to start"));
        vrt::test::GuiAnswers answers;
        answers.userNameOnRequest = "root";
        vrt::test::setGuiAnswers(answers);
        ASSERT_TRUE(eventually([&] { return services->passes == 1; }));
        EXPECT_TRUE(log.has(kInfo, "Frontend is online (username: \"root\")"));
        const auto calls = services->calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "key folder " + home + "/.vqr"), calls.end());

        // The pass waits for changes; missing settings files were created.
        ASSERT_TRUE(eventually([] { return exists(engine::kResetConnectionsFile); }));
        EXPECT_TRUE(exists(GeneralSettings().getPath()));
        EXPECT_TRUE(exists(ProxySettings("").getPath()));
        engine::EngineBackend &engine = running.backend();
        EXPECT_EQ(engine.updateRequests().updateRequest.load(), engine::kFrontendStartup);

        // Another account's commands change nothing and are answered
        // nothing: no update, no resolving of every host.
        services->senderUid = 12345;
        engine.updateRequests().updateRequest = engine::kNoUpdateRequest;
        engine.updateRequests().updateRequestedWithShift = false;
        for (const int32_t code : {engine::kCheckResourcesDownload, engine::kCheckResourcesDownloadWithShift,
                                   engine::kGetActiveTlsSessionCount, engine::kGetResourcesList})
            vrt::test::deliverMessage(code);
        EXPECT_EQ(engine.updateRequests().updateRequest.load(), engine::kNoUpdateRequest);
        EXPECT_FALSE(engine.updateRequests().updateRequestedWithShift.load());
        EXPECT_TRUE(framesOf(59).empty());
        EXPECT_TRUE(framesOf(61).empty());
        EXPECT_TRUE(log.has(4, "List of resources refused: the sender is neither root nor the frontend user"));
        services->senderUid = 0;

        // Update requests from the GUI.
        engine.updateRequests().updateRequest = engine::kNoUpdateRequest;
        vrt::test::deliverMessage(engine::kCheckResourcesDownload);
        EXPECT_EQ(engine.updateRequests().updateRequest.load(), engine::kRequestedByUser);
        engine.updateRequests().updateRequest = engine::kNoUpdateRequest;
        vrt::test::deliverMessage(engine::kCheckResourcesDownloadWithShift);
        EXPECT_TRUE(engine.updateRequests().updateRequestedWithShift.load());

        // Session count and resource list.
        engine::activeTlsSessionCounter() = 3;
        vrt::test::deliverMessage(engine::kGetActiveTlsSessionCount);
        const auto counts = framesOf(59);
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_EQ(counts[0].path, "/tmp/vrtguicmdm.soc");
        ASSERT_EQ(counts[0].payload.size(), 4u);
        int32_t count = 0;
        std::memcpy(&count, counts[0].payload.data(), 4);
        EXPECT_EQ(count, 3);
        vrt::test::deliverMessage(engine::kGetResourcesList);
        const auto lists = framesOf(61);
        ASSERT_EQ(lists.size(), 1u);
        std::set<std::string> items;
        std::stringstream text(lists[0].payload);
        for (std::string item; std::getline(text, item, ';');)
            items.insert(item);
        EXPECT_EQ(items, (std::set<std::string>{"Proxy\\localhost:443", "Config\\localhost:80"}));
        EXPECT_EQ(lists[0].payload.size(), std::string("Proxy\\localhost:443;Config\\localhost:80").size());

        // Several saves within the pause: one restart, after the pause.
        const auto saved = std::chrono::steady_clock::now();
        GlobalSettings global("root");
        global.loadConfig();
        global.data.port = 15300;
        ASSERT_TRUE(global.saveConfig());
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Config files changed"); }));
        EXPECT_TRUE(log.has(kInfo, "File \"" + global.getPath() + "\" changed"));
        GeneralSettings general;
        general.loadConfig();
        general.data.crl_update_period = 3;
        ASSERT_TRUE(general.saveConfig());
        ASSERT_TRUE(general.saveConfig());
        ASSERT_TRUE(eventually([&] { return services->passes == 2; }));
        EXPECT_GE(std::chrono::steady_clock::now() - saved, shortTiming().restartPause);
        EXPECT_EQ(running.backend().engineState().globalSettings.port, 15300);
        // The shift request turns the reload's update into the user's.
        EXPECT_EQ(engine.updateRequests().updateRequest.load(), engine::kRequestedByUser);
        std::this_thread::sleep_for(2 * shortTiming().restartPause);
        EXPECT_EQ(services->passes, 2);

        // Reset and shutdown are obeyed from root and the GUI's user only.
        ASSERT_TRUE(eventually([] { return exists(engine::kResetConnectionsFile); }));
        services->senderUid = 12345;
        vrt::test::deliverMessage(engine::kResetConnections);
        vrt::test::deliverMessage(engine::kShutdown);
        services->senderUid = -1; // sender unknown
        vrt::test::deliverMessage(engine::kResetConnections);
        std::this_thread::sleep_for(2 * shortTiming().restartPause);
        EXPECT_TRUE(exists(engine::kResetConnectionsFile));
        EXPECT_FALSE(engine::processStopFlag());
        EXPECT_EQ(services->passes, 2);
        services->senderUid = 0;
        vrt::test::deliverMessage(engine::kResetConnections);
        EXPECT_FALSE(exists(engine::kResetConnectionsFile));
        ASSERT_TRUE(eventually([&] { return services->passes == 3; }));

        // The GUI goes away: the user is forgotten and asked for again.
        vrt::test::setGuiAnswers({});
        const int asked = count34();
        ::unlink(engine::kFrontendPidFile);
        ASSERT_TRUE(eventually([&] { return count34() >= asked + 2; }));
        EXPECT_TRUE(log.has(kInfo, "Frontend is offline"));
        EXPECT_EQ(services->passes, 3);
        touch(engine::kFrontendPidFile);
        vrt::test::setGuiAnswers(answers);
        ASSERT_TRUE(eventually([&] { return services->passes >= 4; }));

        // Shutdown from root: run returns, the VPN service's pid file stays.
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
        EXPECT_TRUE(exists(engine::kVpnDaemonPidFile));
        EXPECT_TRUE(log.has(kInfo, "Shutdown requested"));
    });
}

// Also: a link planted where the reset file goes is neither followed nor
// watched.
TEST(BackendTest, VpnServiceGoneEndsTheRun)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        const std::string victim = "/etc/vrt/victim";
        touch(victim);
        ASSERT_EQ(::symlink(victim.c_str(), engine::kResetConnectionsFile), 0);
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->passes == 1; }));
        ASSERT_TRUE(eventually([&] { return exists(ProxySettings("").getPath()); }));
        ASSERT_TRUE(eventually([&] { return log.has(3, "Cannot create \"/tmp/vrtfilewatchertemp\""); }));
        EXPECT_EQ(vrt::test::readFile(victim), vrt::test::Bytes{'1'});
        struct stat st {};
        ASSERT_EQ(::lstat(engine::kResetConnectionsFile, &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ::unlink(engine::kVpnDaemonPidFile);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
        EXPECT_TRUE(log.has(kInfo, "vpn daemon is offline"));
        EXPECT_TRUE(engine::processStopFlag());
        EXPECT_TRUE(CmdHandler::instance().getFrontendUserName().empty());
    });
}

// A hard link planted where the reset file goes names another file: that
// file is neither emptied nor watched.
TEST(BackendTest, AHardLinkAtTheResetFileIsLeftAlone)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        const std::string victim = "/tmp/kept";
        const vrt::test::Bytes content{'k', 'e', 'p', 't'};
        vrt::test::writeFile(victim, content);
        ASSERT_EQ(::link(victim.c_str(), engine::kResetConnectionsFile), 0);
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] {
            return log.has(3, "\"/tmp/vrtfilewatchertemp\" is not a regular file of this service: not watched");
        }));
        EXPECT_EQ(vrt::test::readFile(victim), content);
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
        EXPECT_EQ(vrt::test::readFile(victim), content);
    });
}

// Another account (nobody) makes the GUI's pid file first: its touches and
// its removal neither restart the frontend's pass nor forget the frontend.
// The owner of the GUI's socket name then tells when the frontend goes.
TEST(BackendTest, AnotherAccountsGuiPidFileIsNotBelieved)
{
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv is not installed";
    runAsRoot([](const std::string &) {
        prepareSettings();
        ::unlink(engine::kFrontendPidFile);
        const auto asNobody = [](std::vector<std::string> argv) {
            argv.insert(argv.begin(), {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"});
            return vrt::test::runCommand(argv).status;
        };
        ASSERT_EQ(asNobody({"touch", engine::kFrontendPidFile}), 0);
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->passes == 1; }));
        ASSERT_TRUE(eventually([&] { return log.has(4, "\"/tmp/vrtg.pid\" is not a file of the frontend user's"); }));

        ASSERT_EQ(asNobody({"touch", engine::kFrontendPidFile}), 0);
        std::this_thread::sleep_for(2 * shortTiming().restartPause);
        ASSERT_EQ(asNobody({"rm", "-f", engine::kFrontendPidFile}), 0);
        std::this_thread::sleep_for(2 * shortTiming().restartPause);
        EXPECT_FALSE(log.has(kInfo, "Frontend is offline"));
        EXPECT_EQ(services->passes, 1);
        EXPECT_EQ(CmdHandler::instance().getFrontendUserName(), "root");

        // Another account's process on the GUI's name: the frontend went.
        services->replaceGuiSocket(65534);
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is offline"); }));
        EXPECT_TRUE(eventually([] { return count34() >= 1; }));
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

// The frontend's own pid file touched (a restart of the loop) and then
// removed: the watcher of the new turn sees the removal.
TEST(BackendTest, TheGuiPidFileTouchedThenRemoved)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->passes == 1; }));
        ASSERT_TRUE(eventually([] { return exists(engine::kResetConnectionsFile); }));
        touch(engine::kFrontendPidFile);
        ASSERT_TRUE(eventually([&] { return services->passes == 2; }));
        ASSERT_TRUE(eventually([] { return exists(engine::kResetConnectionsFile); }));
        EXPECT_FALSE(log.has(kInfo, "Frontend is offline"));
        ::unlink(engine::kFrontendPidFile);
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is offline"); }));
        EXPECT_TRUE(eventually([] { return count34() >= 1; }));
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

TEST(BackendTest, RefusedKeyFolderEndsTheRun)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        services->acceptKeyFolder = false;
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
        EXPECT_TRUE(log.has(kInfo, "Failed to load Storage library"));
        EXPECT_EQ(services->passes, 0);
    });
}

// Another account as the GUI's user: the settings files the pass makes
// because they are missing are that user's own, made with the user's
// rights, while the system's file the pass makes stays root's, whoever the
// user is.
TEST(BackendTest, TheUsersSettingsAreMadeAsTheUsersTheSystemsStayRoots)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    static constexpr uid_t kGuiUid = 3100;
    EXPECT_EQ(0, vrt::test::runIsolated({"/home", "/etc/vrt", "/tmp", "/var/run"}, [] {
                  ASSERT_TRUE(privateResolver("/etc/vrt"));
                  const vrt::test::Bytes accounts = vrt::test::readFile("/etc/passwd");
                  vrt::test::overlayFile("/etc/passwd", std::string(accounts.begin(), accounts.end()) +
                                                            "tlsgui:x:3100:3100::/home/tlsgui:/bin/sh\n");
                  ASSERT_EQ(::mkdir("/home/tlsgui", 0700), 0);
                  ASSERT_EQ(::chown("/home/tlsgui", kGuiUid, kGuiUid), 0);
                  writeSeed(crypto::gost_seed_len, "tlsgui");
                  touch(engine::kFrontendPidFile);
                  touch(engine::kVpnDaemonPidFile);
                  const std::string global = GlobalSettings().getPath();
                  const std::string users = UserSettings("tlsgui").getPath();
                  const std::string pub = PublicSettings("tlsgui").getPath();
                  for (const std::string &path : {global, users, pub})
                      ASSERT_FALSE(exists(path)) << path;

                  vrt::test::setFrontendUserName("tlsgui");
                  auto services = std::make_shared<FakeServices>();
                  // The GUI's socket is its user's, as the marker is.
                  services->guiSocketOwner = kGuiUid;
                  RunningEngine running(services);
                  ASSERT_TRUE(eventually([] { return exists(engine::kResetConnectionsFile); }));
                  struct stat st {};
                  ASSERT_EQ(::lstat(global.c_str(), &st), 0);
                  EXPECT_EQ(st.st_uid, 0u);
                  for (const std::string &path : {users, pub}) {
                      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
                      EXPECT_EQ(st.st_uid, kGuiUid) << path;
                      EXPECT_EQ(st.st_gid, kGuiUid) << path;
                  }
                  vrt::test::deliverMessage(engine::kShutdown);
                  ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
              },
              01777, false));
}

// A child of the pass that fails starts the pass again, without a settings
// change; a later pass that holds runs until the next change.
TEST(BackendTest, AFailedPassStartsAgain)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        services->failingPasses = 2;
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->passes == 3; }));
        EXPECT_TRUE(log.has(3, "The connection service failed (accept: Bad file descriptor): starting it again"));
        EXPECT_FALSE(log.has(kInfo, "Config files changed"));
        std::this_thread::sleep_for(2 * shortTiming().restartPause);
        EXPECT_EQ(services->passes, 3);
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

// The GUI's marker in /tmp made by another account before the GUI came:
// not watched, so that account's removing it ends nothing of the GUI
// user's.
TEST(BackendTest, AMarkerOfAnotherAccountIsNotWatched)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        ASSERT_EQ(::chown(engine::kFrontendPidFile, 65534, 65534), 0);
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->passes == 1; }));
        ASSERT_EQ(::unlink(engine::kFrontendPidFile), 0);
        std::this_thread::sleep_for(2 * shortTiming().restartPause);
        EXPECT_FALSE(log.has(kInfo, "Frontend is offline"));
        EXPECT_EQ(services->passes, 1);
        EXPECT_TRUE(log.has(4, "\"/tmp/vrtg.pid\" is not a file of the frontend user's: not watched"));
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

// With the GUI's own marker watched, the GUI's socket tells too: a GUI
// killed leaves its marker but not its socket, and the turn ends.
TEST(BackendTest, AGuiWhoseSocketWentIsGoneThoughItsMarkerStays)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->targetedLooks > 0; }));
        EXPECT_FALSE(log.has(kInfo, "Frontend is offline"));
        EXPECT_FALSE(log.has(4, "\"/tmp/vrtg.pid\" is not a file of the frontend user's: not watched"));
        services->guiAnswers = false;
        services->replaceGuiSocket(-1);
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is offline"); }));
        EXPECT_TRUE(exists(engine::kFrontendPidFile));
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

// Without the GUI's own marker the GUI's socket tells. Listings of the
// socket table that leave it out end nothing: the GUI is asked, and once a
// listing shows its socket, that socket alone is asked for, however the
// listings fare. The socket gone ends the turn.
TEST(BackendTest, WithoutItsMarkerTheGuiIsKnownByItsSocket)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        ASSERT_EQ(::chown(engine::kFrontendPidFile, 65534, 65534), 0);
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        services->listingsThatMiss = 6;
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return services->targetedLooks > 0; }));
        EXPECT_GE(services->questions, 1);
        EXPECT_EQ(services->listingsThatMiss, 0);
        // Found: no listing more, whatever they would show.
        services->listingsThatMiss = 1000;
        const int listings = services->listings;
        const int looks = services->targetedLooks;
        ASSERT_TRUE(eventually([&] { return services->targetedLooks > looks + 10; }));
        EXPECT_EQ(services->listings, listings);
        EXPECT_FALSE(log.has(kInfo, "Frontend is offline"));
        EXPECT_EQ(services->passes, 1);

        // The GUI went; another GUI of the same user holds the name now:
        // the socket known is gone, the turn ends.
        services->replaceGuiSocket(0);
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is offline"); }));
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

// Nobody's GUI ended without its marker, and root's GUI holds the GUI's
// name now: its socket does not keep nobody the frontend's user. Asked, it
// does not answer for nobody; the turn ends.
TEST(BackendTest, RootsGuiOnTheNameDoesNotKeepAnotherUsersTurn)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        ::unlink(engine::kFrontendPidFile);
        vrt::test::setFrontendUserName("nobody");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is online (username: \"nobody\")"); }));
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is offline"); }));
        EXPECT_GE(services->questions, 1);
        EXPECT_EQ(services->targetedLooks, 0);
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

// No listing shows the GUI's socket and the GUI does not answer its
// question: the frontend went.
TEST(BackendTest, AGuiThatNeitherShowsNorAnswersWent)
{
    runAsRoot([](const std::string &) {
        prepareSettings();
        ASSERT_EQ(::chown(engine::kFrontendPidFile, 65534, 65534), 0);
        vrt::test::setFrontendUserName("root");
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        services->guiSocketOwner = -1;
        services->guiAnswers = false;
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "Frontend is offline"); }));
        EXPECT_GE(services->questions, 1);
        EXPECT_EQ(services->targetedLooks, 0);
        vrt::test::deliverMessage(engine::kShutdown);
        ASSERT_TRUE(eventually([&] { return running.returned.load(); }));
    });
}

} // namespace

} // namespace backend_test
