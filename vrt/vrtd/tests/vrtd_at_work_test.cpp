// The VPN service at work, as root in the daemons' sandbox: the real
// service from the build tree, the newer protocol's access-server stand-in
// as a program on 127.0.0.1, and a user who connects through the command
// socket with the frame the command engine sends. The tunnel comes up, a
// ping crosses it to the stand-in and back, and the user's disconnect
// takes it down; SIGTERM ends the service. With a tunnel that blocks the
// networks outside it, each stop signal while it is up, a kill and the
// next start, a stop during a stalled connect, and a second local account.
// The state lines go to the standard output: the setup script shows them.
#include "datagram_peer.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "login_records.h"
#include "pki_maker.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vrtd_at_work_test {

namespace {

using vrt::test::DatagramPeer;
using vrt::test::PeerFrame;
using vrt::test::finishCode;
using vrt::test::textOf;
using vrt::test::toldEstablished;
using vrt::test::readText;
using vrt::test::runCommand;
using vrt::test::VrtdSandbox;

constexpr int kWait = 120;


// Waits until a frame of `code` after the first `from` frames holds
// `text` (any frame of `code` when `text` is empty); its index, or -1.
// `peer` is the test's own (DatagramPeer) or a user's (UserPeer).
template <class Peer>
int waitForFrame(Peer &peer, size_t from, std::vector<int32_t> codes, const std::string &text = {})
{
    int found = -1;
    vrt::test::waitUntil(
        [&] {
            const std::vector<PeerFrame> frames = peer.frames();
            for (size_t i = from; i < frames.size(); ++i)
                if (std::find(codes.begin(), codes.end(), frames[i].code) != codes.end() &&
                    textOf(frames[i]).find(text) != std::string::npos) {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        },
        kWait);
    return found;
}

void printTexts(const DatagramPeer &peer, size_t from, size_t to)
{
    const std::vector<PeerFrame> frames = peer.frames();
    for (size_t i = from; i < to && i < frames.size(); ++i) {
        const PeerFrame &f = frames[i];
        if (f.code == REPLY_CONNECTION_INFO_TYPE || f.code == REPLY_SUCCESS_TYPE || f.code == REPLY_WARNING_TYPE ||
            f.code == REPLY_ERROR_TYPE)
            std::printf("  state: %s\n", textOf(f).c_str());
        else if (f.code == REPLY_FINISH_TYPE && f.payload.size() >= 4)
            std::printf("  state: FINISH %d\n", *reinterpret_cast<const int32_t *>(f.payload.data()));
    }
    std::fflush(stdout);
}

// A byte on `fd` (true), or its end (the writer gone), or the end of the
// wait (false).
bool waitForByte(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, kWait * 1000) == 1 && read(fd, &byte, 1) == 1;
}

// The user's side, in a child as the user: connect, tell the parent the
// tunnel is up (a byte on `up`), wait for its word (a byte on `down`),
// disconnect. 0 when every answer came.
int userSide(int up, int down)
{
    DatagramPeer gui;
    UserInterface::ConnectRequest request;
    request.user = VrtdSandbox::kUser;
    request.profile = VrtdSandbox::kAccount;
    request.password = VrtdSandbox::kKeyPassword;
    const UserInterface::Message connect = request.toMessage();
    if (!gui.send(VrtdSandbox::kCommandSocket, connect.code(),
                  std::string(reinterpret_cast<const char *>(connect.payload()), connect.payloadSize())))
        return 10;
    // Up, or the connect's failure (a finish with an error code).
    int connected = -1;
    bool refused = false;
    vrt::test::waitUntil(
        [&] {
            const std::vector<PeerFrame> frames = gui.frames();
            for (size_t i = 0; i < frames.size(); ++i) {
                const PeerFrame &f = frames[i];
                if (f.code == REPLY_SUCCESS_TYPE && textOf(f).find("established") != std::string::npos)
                    connected = static_cast<int>(i);
                refused = refused || (f.code == REPLY_FINISH_TYPE && f.payload.size() >= 4 &&
                                      *reinterpret_cast<const int32_t *>(f.payload.data()) < 0);
            }
            return connected >= 0 || refused;
        },
        kWait);
    printTexts(gui, 0, connected < 0 ? gui.frames().size() : static_cast<size_t>(connected) + 1);
    if (connected < 0)
        return 11;
    if (write(up, "u", 1) != 1)
        return 12;
    pollfd p{down, POLLIN, 0};
    poll(&p, 1, 4 * kWait * 1000);

    const size_t before = gui.frames().size();
    if (!gui.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE))
        return 13;
    // Told when the tunnel is down: the success text while the disconnect
    // still waits for its answer, connection information after it.
    const int done =
        waitForFrame(gui, before, {REPLY_SUCCESS_TYPE, REPLY_CONNECTION_INFO_TYPE}, "Disconnection completed");
    const int finished = done < 0 ? -1 : waitForFrame(gui, before, {REPLY_FINISH_TYPE});
    printTexts(gui, before, gui.frames().size());
    return done >= 0 && finished >= 0 ? 0 : 14;
}

std::string netNamespace(const std::string &process)
{
    char target[128] = {};
    const ssize_t n = readlink(("/proc/" + process + "/ns/net").c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

} // namespace

// Root runs the service in mount and network namespaces of the test's
// own; the users' processes are forked before the test starts threads, or
// are programs of their own (UserPeer).
class VrtdAtWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root: the service runs in mount and network namespaces of the test's own";
    }
};

TEST_F(VrtdAtWork, UserConnectsPingsThroughTheTunnelAndDisconnects)
{
    // The machine's, as this test's process has it.
    const std::string machine = netNamespace("self");
    const int status = vrt::test::runSandboxed([&machine](vrt::test::Sandbox &) {
                  // No 10.x packet may ever leave this machine: the
                  // tunnel and its route exist only in the sandbox's own
                  // network namespace.
                  const std::string own = netNamespace("self");
                  ASSERT_FALSE(own.empty());
                  ASSERT_NE(own, machine);

                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();

                  int up[2], down[2];
                  ASSERT_EQ(pipe(up), 0);
                  ASSERT_EQ(pipe(down), 0);
                  // Forked while this process has no thread: the user's
                  // side starts threads of its own.
                  const pid_t side = vrt::test::startAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [&] {
                      return userSide(up[1], down[0]);
                  });
                  ASSERT_GT(side, 0);
                  // The user's side gone, its end of `up` goes with it.
                  close(up[1]);
                  const bool tunnelUp = waitForByte(up[0]);
                  if (tunnelUp) {
                      const vrt::test::CommandResult addresses = runCommand({"ip", "addr"});
                      std::printf("%s", addresses.output.c_str());
                      EXPECT_NE(addresses.output.find("inet 10.77.0.2"), std::string::npos) << addresses.output;
                      const vrt::test::CommandResult ping = runCommand({"ping", "-c", "3", "-w", "60", "10.77.0.1"});
                      std::printf("%s", ping.output.c_str());
                      std::fflush(stdout);
                      EXPECT_EQ(ping.status, 0) << ping.output;
                  }
                  EXPECT_EQ(write(down[1], "d", 1), 1);
                  const int user = vrt::test::finishAs(side);
                  for (int fd : {up[0], down[0], down[1]})
                      close(fd);
                  EXPECT_TRUE(tunnelUp) << vrtd.log();
                  EXPECT_EQ(user, 0) << vrtd.log();
                  // As init stops it.
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

// ---- the stop, a killed predecessor, and the other users of the machine ----

namespace {

using vrt::test::UserPeer;

constexpr char kOriginalResolver[] = "# the machine's own\nnameserver 192.0.2.53\n";
constexpr char kStopLine[] = "Varmonde Terminal Service is stopping";
constexpr uid_t kOtherUid = 1001;

// Without the key password the connect asks for it.
std::string connectPayload(const std::string &password = VrtdSandbox::kKeyPassword)
{
    UserInterface::ConnectRequest request;
    request.user = VrtdSandbox::kUser;
    request.profile = VrtdSandbox::kAccount;
    request.password = password;
    const UserInterface::Message connect = request.toMessage();
    return std::string(reinterpret_cast<const char *>(connect.payload()), connect.payloadSize());
}



// The user connects through their peer; true once the connection is up.
bool connectAndWait(UserPeer &user)
{
    if (!user.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE, connectPayload()))
        return false;
    bool up = false;
    vrt::test::waitUntil(
        [&] {
            for (const PeerFrame &f : user.frames()) {
                if (f.code == REPLY_SUCCESS_TYPE && textOf(f).find("established") != std::string::npos)
                    up = true;
                if (f.code == REPLY_FINISH_TYPE && finishCode(f) < 0)
                    return true;
            }
            return up;
        },
        kWait);
    return up;
}

void printNetwork(const char *when, const VrtdSandbox::Network &n)
{
    std::printf("  network %s: blocking table %s, %d hook(s), tun [", when, n.blockingTable ? "present" : "absent",
                n.hooks);
    for (const std::string &t : n.tunnels)
        std::printf(" %s", t.c_str());
    std::printf(" ], resolver %s\n", n.resolver == kOriginalResolver ? "the original" : "the tunnel's");
    std::fflush(stdout);
}


// The success text comes as the protocol reports the connection; the
// tunnel's configuration (addresses, resolver file, blocking, then the
// hook) completes right after it.
VrtdSandbox::Network waitForBlockingTunnel()
{
    VrtdSandbox::Network n;
    vrt::test::waitUntil(
        [&] {
            n = VrtdSandbox::network();
            return n.blockingTable && n.hooks > 0 && !n.tunnels.empty() && n.resolver != kOriginalResolver;
        },
        kWait);
    return n;
}

// The machine with a resolver file of its own and the TLS service's chain
// in the filter table; the service started, and the user's connection up
// through a tunnel that blocks the networks outside it. What the network
// looked like before is printed.
void startBlockingTunnel(VrtdSandbox &vrtd, UserPeer &user)
{
    vrt::test::writeTextFile("/etc/resolv.conf", kOriginalResolver);
    ASSERT_TRUE(VrtdSandbox::createRedirectionChain());
    ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
    ASSERT_TRUE(vrtd.startStandIn(true)) << vrtd.standInOutput();
    ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
    ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
    printNetwork("before", VrtdSandbox::network());
    ASSERT_TRUE(connectAndWait(user)) << vrtd.log();
}

void expectUp(const VrtdSandbox::Network &n)
{
    EXPECT_TRUE(n.blockingTable);
    EXPECT_EQ(n.hooks, 1);
    EXPECT_EQ(n.tunnels.size(), 1u);
    EXPECT_NE(n.resolver, kOriginalResolver);
}

void expectRestored(const VrtdSandbox::Network &n)
{
    EXPECT_FALSE(n.blockingTable);
    EXPECT_EQ(n.hooks, 0);
    EXPECT_TRUE(n.tunnels.empty());
    EXPECT_EQ(n.resolver, kOriginalResolver);
}

// A TCP server of the test's own on 127.0.0.1 that does to each connection
// what `serve` says, on its own thread; the port stays bound until it goes.
class BrokenServer {
public:
    enum class Kind { Refuses, Resets, Garbage, Stalls };

    explicit BrokenServer(Kind kind) : kind(kind)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        // A port nobody listens on refuses: bound, never listening.
        if (kind == Kind::Refuses || listen(fd, 16) != 0)
            return;
        thread = std::thread([this] { serve(); });
    }
    ~BrokenServer()
    {
        stopping = true;
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        for (int c : held)
            close(c);
        if (fd >= 0)
            close(fd);
    }
    uint16_t port = 0;
    std::atomic<int> accepted{0};

private:
    void serve()
    {
        while (!stopping) {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            ++accepted;
            if (kind == Kind::Resets) {
                const linger reset{1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(c);
            } else if (kind == Kind::Garbage) {
                const char junk[] = "HTTP/1.1 200 OK\r\n\r\n\x16\x03\x01 not a handshake at all";
                (void)!write(c, junk, sizeof junk);
                close(c);
            } else {
                held.push_back(c); // stalls: never a byte
            }
        }
    }
    Kind kind;
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::vector<int> held;
    std::thread thread;
};

} // namespace

// A stop signal while a blocking tunnel is up: SIGTERM as init sends it,
// SIGQUIT as Ctrl+\ sends it to a service in debug mode, SIGPWR as the
// power-failure notice. The user hears of the disconnect, and the machine
// gets its network back as it was.
class StopSignalWithABlockingTunnelUp : public VrtdAtWork, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalWithABlockingTunnelUp, LeavesTheNetworkAsItWas)
{
    const int signal = GetParam();
    const int status = vrt::test::runSandboxed([signal](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        ASSERT_NO_FATAL_FAILURE(startBlockingTunnel(vrtd, user));
        const VrtdSandbox::Network up = waitForBlockingTunnel();
        printNetwork("with the tunnel up", up);
        expectUp(up);

        EXPECT_EQ(vrtd.terminateVrtd(signal), 0) << vrtd.log();
        const VrtdSandbox::Network after = VrtdSandbox::network();
        printNetwork((std::string("after SIG") + sigabbrev_np(signal)).c_str(), after);
        expectRestored(after);
        const std::string log = vrtd.log();
        EXPECT_NE(log.find("Signal " + std::to_string(signal) + " received"), std::string::npos) << log;
        EXPECT_EQ(vrt::test::occurrences(log, kStopLine), 1u) << log;
        EXPECT_FALSE(std::filesystem::exists("/var/run/vrtd.pid"));
        // The connection was closed by the service, not lost: the user was
        // told.
        bool told = false;
        for (const PeerFrame &f : user.frames())
            told = told || (f.code == REPLY_CONNECTION_INFO_TYPE &&
                            textOf(f).find("Disconnecting from the access server") != std::string::npos);
        EXPECT_TRUE(told);
    });
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(VrtdAtWork, StopSignalWithABlockingTunnelUp, ::testing::Values(SIGTERM, SIGQUIT, SIGPWR),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

// A service killed with its blocking tunnel up leaves the machine without
// its network; the next start finds what it left and gives it back.
TEST_F(VrtdAtWork, AStartAfterAKillRestoresWhatTheKilledServiceLeft)
{
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        ASSERT_NO_FATAL_FAILURE(startBlockingTunnel(vrtd, user));
        expectUp(waitForBlockingTunnel());

        vrtd.killVrtd();
        const VrtdSandbox::Network left = VrtdSandbox::network();
        printNetwork("after kill -9", left);
        EXPECT_TRUE(left.blockingTable);
        EXPECT_EQ(left.hooks, 1);
        EXPECT_NE(left.resolver, kOriginalResolver);
        // The pid file of the killed service stays; it blocks no start.
        std::filesystem::remove("/var/run/vrtd.pid");

        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
        const VrtdSandbox::Network after = VrtdSandbox::network();
        printNetwork("after the next start", after);
        expectRestored(after);
        const std::string log = vrtd.log();
        EXPECT_NE(log.find("Left by an earlier run: the blocking of unprotected networks removed"), std::string::npos)
            << log;
        EXPECT_NE(log.find("Left by an earlier run: 1 iptables hook(s) of the redirection chain removed"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Left by an earlier run: the resolver file restored"), std::string::npos) << log;
        EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

// A connect that waits on a server that never answers does not hold the
// stop: it ends in order (status 0), not by its time limit (status 1).
TEST_F(VrtdAtWork, AStopDuringAStalledConnectEndsInOrder)
{
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        BrokenServer stalled(BrokenServer::Kind::Stalls);
        ASSERT_NE(stalled.port, 0);
        ASSERT_TRUE(vrtd.makeUser(stalled.port)) << readText("/tmp/make_fixture.out");
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
        ASSERT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE, connectPayload()));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return stalled.accepted.load() > 0; }, kWait)) << vrtd.log();
        EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
        const std::string log = vrtd.log();
        EXPECT_EQ(vrt::test::occurrences(log, kStopLine), 1u) << log;
        EXPECT_EQ(log.find("The stop did not end"), std::string::npos) << log;
    });
    EXPECT_EQ(status, 0);
}

// Another local account while a user's connection is up: its disconnect
// ends nothing of the user's, its statistics request shows nothing of
// theirs, and it hears none of the user's notices. Root hears them all.
TEST_F(VrtdAtWork, AnotherUserNeitherEndsNorHearsTheConnection)
{
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        vrtd.writeAccounts("other:x:1001:1001::/home/other:/bin/sh\n");
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        UserPeer other(kOtherUid, kOtherUid);
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
        ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
        // Both listen from the start, as a GUI of each would.
        DatagramPeer root;
        ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
        ASSERT_TRUE(root.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
        ASSERT_TRUE(other.waitForFrames(1));
        ASSERT_TRUE(connectAndWait(user)) << vrtd.log();

        // The other user: statistics, then a disconnect of everything
        // (no payload), then one naming the user.
        ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_STATS_TYPE));
        ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE));
        ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE, connectPayload()));
        int finishes = 0;
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                finishes = 0;
                for (const PeerFrame &f : other.frames())
                    finishes += f.code == REPLY_FINISH_TYPE;
                return finishes >= 4;
            },
            kWait));
        for (const PeerFrame &f : other.frames())
            EXPECT_TRUE(f.code == REPLY_FINISH_TYPE || f.code == REPLY_FINISH_CHECK_CHECKSUMS)
                << "the other user heard " << f.code << " " << textOf(f);
        EXPECT_EQ(VrtdSandbox::network().tunnels.size(), 1u) << "the connection stays";
        const vrt::test::CommandResult ping = runCommand({"ping", "-c", "1", "-w", "30", "10.77.0.1"});
        EXPECT_EQ(ping.status, 0) << ping.output;

        // Root hears the user's connection (its success text, which answers
        // the user's connect, as connection information) and sees its state.
        const size_t before = root.frames().size();
        ASSERT_TRUE(root.send(VrtdSandbox::kCommandSocket, COMMAND_STATS_TYPE));
        EXPECT_GE(waitForFrame(root, before, {REPLY_STATE_TYPE}), 0);
        bool heard = false;
        for (const PeerFrame &f : root.frames())
            heard = heard ||
                    (f.code == REPLY_CONNECTION_INFO_TYPE && textOf(f).find("established") != std::string::npos);
        EXPECT_TRUE(heard);

        // The user's own disconnect still works.
        const size_t mine = user.frames().size();
        ASSERT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE));
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] {
                const std::vector<PeerFrame> frames = user.frames();
                for (size_t i = mine; i < frames.size(); ++i)
                    if ((frames[i].code == REPLY_SUCCESS_TYPE || frames[i].code == REPLY_CONNECTION_INFO_TYPE) &&
                        textOf(frames[i]).find("Disconnection completed") != std::string::npos)
                        return true;
                return false;
            },
            kWait))
            << vrtd.log();
        EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

// Another user's disconnect while the user's connect waits for the key
// password: the question stays open, and the answer that comes after it
// still brings the connection up.
TEST_F(VrtdAtWork, AnotherUsersDisconnectLeavesAConnectInProgress)
{
    EXPECT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  vrtd.writeAccounts("other:x:1001:1001::/home/other:/bin/sh\n");
                  UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
                  UserPeer other(kOtherUid, kOtherUid);
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                  ASSERT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE, connectPayload("")));
                  std::vector<int32_t> asked;
                  ASSERT_TRUE(vrt::test::waitUntil(
                      [&] {
                          for (const PeerFrame &f : user.frames())
                              if (f.code == REPLY_INCORRECT_KEYPASS_ACT_TYPE || f.code == REPLY_NEED_KEYPASS_UPD_ACT_TYPE)
                                  return true;
                          return false;
                      },
                      kWait))
                      << vrtd.log();

                  // No payload: "everything of mine", from a user who has
                  // nothing.
                  ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE));
                  ASSERT_TRUE(vrt::test::waitUntil(
                      [&] {
                          for (const PeerFrame &f : other.frames())
                              if (f.code == REPLY_FINISH_TYPE)
                                  return true;
                          return false;
                      },
                      kWait));
                  for (const PeerFrame &f : user.frames())
                      EXPECT_NE(f.code, REPLY_FINISH_TYPE) << "the connect ended: " << finishCode(f);

                  const std::string answer = std::string(VrtdSandbox::kKeyPassword) + '\0';
                  ASSERT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_KEY_PASSWORD_CORRECTED_TYPE, answer));
                  EXPECT_TRUE(vrt::test::waitUntil([&] { return toldEstablished(user.frames()); }, kWait))
                      << vrtd.log();
                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
              }),
              0);
}

// The user connects again right after a disconnect (its finish, then a
// pause of each length of the table), with the service's supervision free,
// or held (its thread stopped from outside, as a loaded machine can keep it)
// until the connect waits, so that the stopped connection is still listed
// when the connect looks: every connect makes its connection with its
// tunnel, never "already established" with nothing up.
TEST_F(VrtdAtWork, AConnectRightAfterADisconnectMakesItsConnection)
{
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
        ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();

        // Up (its own success text, not "already"), or failed; with the
        // texts that came meanwhile.
        struct Outcome {
            bool made = false, failed = false, waiting = false;
            std::vector<std::string> texts;
        };
        const auto outcomeSince = [&](size_t from) {
            Outcome o;
            const std::vector<PeerFrame> frames = user.frames();
            for (size_t i = from; i < frames.size(); ++i) {
                const PeerFrame &f = frames[i];
                const std::string text = textOf(f);
                if (f.code == REPLY_SUCCESS_TYPE || f.code == REPLY_CONNECTION_INFO_TYPE)
                    o.texts.push_back(text);
                const bool already = text.find("already established") != std::string::npos;
                o.made = o.made || (f.code == REPLY_SUCCESS_TYPE && !already &&
                                    text.find("established") != std::string::npos);
                // Told as the connect's answer, it ends the connect's wait.
                o.failed = o.failed || (f.code == REPLY_FINISH_TYPE && finishCode(f) < 0) ||
                           (f.code == REPLY_SUCCESS_TYPE && already);
                o.waiting = o.waiting || (f.code == REPLY_CONNECTION_INFO_TYPE &&
                                          text == "Awaiting for the previous connection close");
            }
            return o;
        };
        const auto connect = [&](vrt::test::ThreadHold *supervision) {
            const size_t from = user.frames().size();
            EXPECT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE, connectPayload()));
            if (supervision) {
                vrt::test::waitUntil([&] {
                    const Outcome o = outcomeSince(from);
                    return o.waiting || o.made || o.failed;
                });
                supervision->release();
            }
            Outcome o;
            vrt::test::waitUntil(
                [&] {
                    o = outcomeSince(from);
                    return o.made || o.failed;
                },
                kWait);
            return o;
        };
        const auto disconnect = [&] {
            const size_t from = user.frames().size();
            EXPECT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE));
            return vrt::test::waitUntil(
                [&] {
                    const std::vector<PeerFrame> frames = user.frames();
                    for (size_t i = from; i < frames.size(); ++i)
                        if (frames[i].code == REPLY_FINISH_TYPE)
                            return true;
                    return false;
                },
                kWait);
        };

        ASSERT_TRUE(connect(nullptr).made) << vrtd.log();
        for (const bool held : {false, true})
            for (const int pause : {0, 100, 300, 600, 1000, 1500}) {
                SCOPED_TRACE("connect " + std::to_string(pause) + " ms after the disconnect's finish" +
                             (held ? ", the supervision held" : ""));
                std::optional<vrt::test::ThreadHold> supervision;
                if (held) {
                    // The service's main thread runs the supervision.
                    supervision.emplace(vrtd.vrtdPid());
                    ASSERT_TRUE(supervision->held());
                }
                ASSERT_TRUE(disconnect()) << vrtd.log();
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                const Outcome o = connect(held ? &*supervision : nullptr);
                for (const std::string &text : o.texts)
                    EXPECT_EQ(text.find("already established"), std::string::npos) << text;
                ASSERT_TRUE(o.made) << vrtd.log();
                EXPECT_TRUE(vrt::test::waitUntil([] { return VrtdSandbox::network().tunnels.size() == 1; }, kWait));
            }
        ASSERT_TRUE(disconnect());
        EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

// Another account's connect while the user's connection is up, sent before
// the stand-in drops that connection or running while it drops (waiting for
// that account's key password), with nobody logged in (both accounts may
// connect) and with the user logged in: the user's connection fails over
// to the next of the user's servers and comes up again, the user told. The
// other account's connect ends with its own answer on its own socket (the
// wait for the user's connection given up, or the user logged in), hears
// nothing of the user's connection, and makes no connection of its own.
TEST_F(VrtdAtWork, AnotherAccountsConnectLeavesTheConnectionAndItsFailover)
{
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        vrtd.writeAccounts("other:x:1001:1001::/home/other:/bin/sh\n");
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        UserPeer other(kOtherUid, kOtherUid);
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
        // Each account lists the stand-in twice: a lost connection fails over.
        ASSERT_TRUE(vrtd.makeUser(0, 2)) << readText("/tmp/make_fixture.out");
        ASSERT_TRUE(vrtd.makeAccount("other", kOtherUid, 0, 2)) << readText("/tmp/make_fixture.out");
        vrt::test::writeSessions({});
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
        ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_NOP_TYPE));
        ASSERT_TRUE(other.waitForFrames(1));
        ASSERT_TRUE(connectAndWait(user)) << vrtd.log();

        const auto othersConnect = [](const std::string &password) {
            UserInterface::ConnectRequest request;
            request.user = "other";
            request.profile = VrtdSandbox::kAccount;
            request.password = password;
            const UserInterface::Message connect = request.toMessage();
            return std::string(reinterpret_cast<const char *>(connect.payload()), connect.payloadSize());
        };
        const auto since = [](UserPeer &peer, size_t from) {
            std::vector<PeerFrame> frames = peer.frames();
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames.size())));
            return frames;
        };
        const auto finishSince = [&](UserPeer &peer, size_t from) {
            std::optional<int32_t> code;
            vrt::test::waitUntil(
                [&] {
                    for (const PeerFrame &f : since(peer, from))
                        if (f.code == REPLY_FINISH_TYPE)
                            code = finishCode(f);
                    return code.has_value();
                },
                kWait);
            return code;
        };
        // Nobody logged in first: a connection made while the user is
        // logged in ends when nobody is.
        const struct {
            const char *name;
            bool during;
            bool userLoggedIn;
            int32_t answer;
        } cases[] = {
            {"sent before the drop, nobody logged in", false, false, -1022},
            {"running during the drop, nobody logged in", true, false, -1022},
            {"sent before the drop, the user logged in", false, true, -1202},
            {"running during the drop, the user logged in", true, true, -1202},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            vrt::test::writeSessions(c.userLoggedIn ? std::vector<std::string>{VrtdSandbox::kUser}
                                                    : std::vector<std::string>{});
            const size_t mine = user.frames().size();
            const size_t theirs = other.frames().size();
            ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE,
                                   othersConnect(c.during ? "" : VrtdSandbox::kKeyPassword)));
            if (c.during) {
                ASSERT_TRUE(vrt::test::waitUntil(
                    [&] {
                        for (const PeerFrame &f : since(other, theirs))
                            if (f.code == REPLY_INCORRECT_KEYPASS_ACT_TYPE)
                                return true;
                        return false;
                    },
                    kWait))
                    << vrtd.log();
            } else {
                EXPECT_EQ(finishSince(other, theirs), c.answer) << vrtd.log();
            }

            vrtd.dropStandInConnection();
            // Lost, then up again on the user's next server: told as
            // connection information, no command of the user's waiting.
            const int lost = waitForFrame(user, mine, {REPLY_ERROR_TYPE});
            ASSERT_GE(lost, 0) << vrtd.log();
            bool again = false;
            vrt::test::waitUntil(
                [&] {
                    for (const PeerFrame &f : since(user, static_cast<size_t>(lost)))
                        again = again || ((f.code == REPLY_SUCCESS_TYPE || f.code == REPLY_CONNECTION_INFO_TYPE) &&
                                          textOf(f).find("already") == std::string::npos &&
                                          textOf(f).find("established") != std::string::npos);
                    return again;
                },
                kWait);
            ASSERT_TRUE(again) << vrtd.log();

            if (c.during) {
                const std::string answer = std::string(VrtdSandbox::kKeyPassword) + '\0';
                ASSERT_TRUE(other.send(VrtdSandbox::kCommandSocket, COMMAND_KEY_PASSWORD_CORRECTED_TYPE, answer));
                EXPECT_EQ(finishSince(other, theirs), c.answer) << vrtd.log();
            }
            EXPECT_TRUE(vrt::test::waitUntil([] { return VrtdSandbox::network().tunnels.size() == 1; }, kWait));
            const vrt::test::CommandResult ping = runCommand({"ping", "-c", "1", "-w", "30", "10.77.0.1"});
            EXPECT_EQ(ping.status, 0) << ping.output;

            // Each heard only of its own: the other account nothing of the
            // user's connection; the user neither the other's question nor
            // its answer.
            for (const PeerFrame &f : since(other, theirs)) {
                EXPECT_NE(f.code, REPLY_SUCCESS_TYPE) << textOf(f);
                EXPECT_NE(f.code, REPLY_WARNING_TYPE) << textOf(f);
                EXPECT_EQ(textOf(f).find(VrtdSandbox::kStandInAddress), std::string::npos) << textOf(f);
            }
            for (const PeerFrame &f : since(user, mine)) {
                EXPECT_NE(f.code, REPLY_INCORRECT_KEYPASS_ACT_TYPE);
                EXPECT_FALSE(f.code == REPLY_FINISH_TYPE && finishCode(f) == c.answer) << "the other's answer";
            }
        }
        // The connection is still the user's own: the user's disconnect ends
        // it, and the service's log tells of no connection of the other's.
        const size_t before = user.frames().size();
        ASSERT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE));
        EXPECT_GE(waitForFrame(user, before, {REPLY_SUCCESS_TYPE, REPLY_CONNECTION_INFO_TYPE}, "Disconnection completed"),
                  0)
            << vrtd.log();
        EXPECT_EQ(vrtd.log().find("<other>"), std::string::npos) << vrtd.log();
        EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

// A connect whose server refuses, resets or answers garbage ends with its
// failure, while another user's commands keep the service busy: never
// with a finish of 0 after its error.
TEST_F(VrtdAtWork, AConnectThatFailsAtOnceEndsWithItsFailure)
{
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        vrtd.writeAccounts("other:x:1001:1001::/home/other:/bin/sh\n");
        UserPeer user(VrtdSandbox::kUid, VrtdSandbox::kUid);
        UserPeer other(kOtherUid, kOtherUid);
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        const struct {
            const char *what;
            BrokenServer::Kind kind;
        } cases[] = {{"refused", BrokenServer::Kind::Refuses},
                     {"reset", BrokenServer::Kind::Resets},
                     {"garbage", BrokenServer::Kind::Garbage}};
        bool started = false;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            BrokenServer server(c.kind);
            ASSERT_NE(server.port, 0);
            ASSERT_TRUE(vrtd.makeUser(server.port)) << readText("/tmp/make_fixture.out");
            if (!started) {
                ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
                started = true;
            }
            const size_t from = user.frames().size();
            ASSERT_TRUE(user.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE, connectPayload()));
            // The other user's statistics requests clear the shared result
            // all the while.
            int32_t first = 1;
            ASSERT_TRUE(vrt::test::waitUntil(
                [&] {
                    other.send(VrtdSandbox::kCommandSocket, COMMAND_STATS_TYPE);
                    const std::vector<PeerFrame> frames = user.frames();
                    for (size_t i = from; i < frames.size(); ++i)
                        if (frames[i].code == REPLY_FINISH_TYPE) {
                            first = finishCode(frames[i]);
                            return true;
                        }
                    return false;
                },
                kWait))
                << vrtd.log();
            EXPECT_LT(first, 0) << vrtd.log();
        }
        EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

} // namespace vrtd_at_work_test
