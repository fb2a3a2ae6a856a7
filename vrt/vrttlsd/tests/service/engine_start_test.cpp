// The TLS service around the real engine pass, in the daemons' sandbox as
// root: the service's frame, its command socket and the engine on its
// coroutine thread (acceptors and key folder faked, every wait short), with
// scripted GUI and VPN service peers. Stops by signal, by command and by an
// unanswered background integrity request; an engine that cannot be made.
// The service is the program engine_tls_service.
#include "Engine/BackendInstance.h"
#include "Engine/EngineBackend.h"

#include "backend_fakes.h"
#include "crypto/hlcrypt_random.h"
#include "datagram_peer.h"
#include "engine_service.h"
#include "sandbox.h"
#include "service_peers.h"
#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace engine_start_test {

namespace {

using namespace std::chrono_literals;
using vrt::test::DatagramPeer;

using service_test::kSelf;
using service_test::Peers;
constexpr char kLogFile[] = "/var/log/vrttls.log";
constexpr uid_t kNobody = 65534;

using vrt::test::readText;

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

bool running(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

int exitStatus(pid_t pid)
{
    return vrt::test::childExitStatus(pid);
}

// Root as the GUI's user, its home and the service's folders private.
void prepare()
{
    const passwd *root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(::mount("tmpfs", root->pw_dir, "tmpfs", 0, "mode=0700"), 0);
    ASSERT_EQ(::mkdir("/etc/vrt/key", 0755), 0);
    GlobalSettings global("root");
    global.data.use_nontransparent_proxy = true;
    ASSERT_TRUE(global.saveConfig());
    UserSettings user("root");
    ASSERT_TRUE(user.saveConfig());
    PublicSettings pub("root");
    ASSERT_TRUE(pub.saveConfig());
    backend_test::writeSeed(crypto::gost_seed_len);
    std::ofstream(engine::kFrontendPidFile) << "1";
    std::ofstream(engine::kVpnDaemonPidFile) << "1";
}

// The service in the foreground in a child, with the engine of `mode`.
pid_t startService(const char *mode)
{
    return vrt::test::spawnProgram(ENGINE_TLS_SERVICE, {"vrttlsd", "debug"},
                                   {std::string(engine_service::kModeVariable) + "=" + mode}, "/tmp/out");
}

using engine_service::passRuns;

class EngineStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_F(EngineStartTest, TheServiceRunsTheEngineUntilSigusr1)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  Peers peers;
                  const pid_t service = startService(engine_service::kFaked);
                  ASSERT_TRUE(passRuns()) << readText(kLogFile);
                  EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "Frontend is online (username: \"root\")"));
                  ::kill(service, SIGUSR1);
                  EXPECT_EQ(exitStatus(service), 0);
                  const std::string log = readText(kLogFile);
                  EXPECT_EQ(log.find("coro::Application: Exception"), std::string::npos) << log;
                  EXPECT_NE(log.find("VQR Client TLS Service stopped"), std::string::npos) << log;
              }),
              0);
}

TEST_F(EngineStartTest, ShutdownAndResetObeyOnlyRootAndTheGuiUser)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  Peers peers;
                  const pid_t service = startService(engine_service::kFaked);
                  ASSERT_TRUE(passRuns()) << readText(kLogFile);
                  vrt::test::UserPeer other(kNobody, kNobody);
                  EXPECT_TRUE(other.send(kSelf, 68));
                  EXPECT_TRUE(other.send(kSelf, 75));
                  // Logged as nobody's lines, beside its records: not in the
                  // service's own log.
                  const std::string nobodys = std::string(kLogFile) + ".uid65534";
                  EXPECT_TRUE(vrt::test::waitForFileText(nobodys, "Shutdown refused")) << readText(nobodys);
                  EXPECT_TRUE(vrt::test::waitForFileText(nobodys, "Reset connections refused")) << readText(nobodys);
                  EXPECT_NE(readText(nobodys).find("(uid 65534) "), std::string::npos) << readText(nobodys);
                  std::this_thread::sleep_for(300ms);
                  EXPECT_TRUE(running(service)) << readText(kLogFile);
                  EXPECT_EQ(readText(kLogFile).find("refused"), std::string::npos) << readText(kLogFile);
                  EXPECT_TRUE(exists(engine::kResetConnectionsFile));

                  // The GUI's user (root here) stops the service.
                  peers.gui.send(kSelf, 75);
                  EXPECT_EQ(exitStatus(service), 0);
                  const std::string log = readText(kLogFile);
                  EXPECT_NE(log.find("Shutdown requested"), std::string::npos) << log;
                  EXPECT_EQ(log.find("coro::Application: Exception"), std::string::npos) << log;
              }),
              0);
}

// A background integrity request the VPN service leaves unanswered (its
// answer lost, or eaten by another account's half frame) never stops the
// service: it is asked again until an answer comes.
TEST_F(EngineStartTest, AnUnansweredBackgroundIntegrityRequestIsAskedAgain)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  Peers peers;
                  peers.vpn.script(73, {});
                  const pid_t service = startService(engine_service::kBackgroundRequest);
                  // The start-up's 72, then 73 and the same again after each
                  // wait of a second.
                  EXPECT_TRUE(peers.vpn.waitForFrames(4, 60));
                  EXPECT_EQ(peers.vpn.frames().back().code, 73);
                  EXPECT_TRUE(running(service)) << readText(kLogFile);
                  // Answered at last: no more requests.
                  peers.vpn.script(73, {{74, "0"}});
                  EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "No answer to the integrity request; asking again"));
                  peers.gui.send(kSelf, 75);
                  EXPECT_EQ(exitStatus(service), 0);
                  const std::string log = readText(kLogFile);
                  // The one stop is the GUI's.
                  EXPECT_NE(log.find("Shutdown requested"), std::string::npos) << log;
                  EXPECT_EQ(log.find("Shutdown requested"), log.rfind("Shutdown requested")) << log;
              }),
              0);
}

TEST_F(EngineStartTest, AnEngineThatCannotBeMadeEndsTheServiceWithStatus1)
{
    {
        engine::BackendInstance never;
    }
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  Peers peers;
                  const pid_t service = startService(engine_service::kThrowing);
                  EXPECT_EQ(exitStatus(service), 1);
                  const std::string log = readText(kLogFile);
                  EXPECT_NE(log.find("coro::Application: Exception: no engine today"), std::string::npos) << log;
                  EXPECT_NE(log.find("Exception: no engine today"), std::string::npos) << log;
                  EXPECT_NE(log.find("VQR Client TLS Service stopped"), std::string::npos) << log;
              }),
              0);
}

// Another local user's header that announces a payload and sends none
// holds the command socket for no one: the GUI's stop right after it is
// served, and the service ends.
TEST_F(EngineStartTest, AHeaderWithoutPayloadFromAnotherUserHoldsNoCommand)
{
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  prepare();
                  vrt::test::UserPeer other(kNobody, kNobody);
                  Peers peers;
                  const pid_t service = startService(engine_service::kFaked);
                  ASSERT_TRUE(passRuns()) << readText(kLogFile);
                  const int32_t header[2] = {75, 1000};
                  ASSERT_TRUE(other.sendDatagram(kSelf, std::string(reinterpret_cast<const char *>(header), 8)));
                  ASSERT_TRUE(peers.gui.send(kSelf, 75));
                  EXPECT_EQ(vrt::test::childExitStatus(service, 30), 0) << readText(kLogFile);
                  EXPECT_TRUE(vrt::test::waitForFileText(kLogFile, "Shutdown requested", 0));
              }),
              0);
}

} // namespace

} // namespace engine_start_test
