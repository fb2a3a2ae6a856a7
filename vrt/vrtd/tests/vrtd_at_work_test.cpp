// The VPN service at work, as root in the daemons' sandbox: the real
// service from the build tree, the newer protocol's access-server stand-in
// as a program on 127.0.0.1, and a user who connects through the command
// socket with the frame the command engine sends. The tunnel comes up, a
// ping crosses it to the stand-in and back, and the user's disconnect
// takes it down. The state lines go to the standard output: the setup
// script shows them.
#include "datagram_peer.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using vrt::test::DatagramPeer;
using vrt::test::PeerFrame;
using vrt::test::readText;
using vrt::test::runCommand;
using vrt::test::VrtdSandbox;

constexpr int kWait = 120;

std::string textOf(const PeerFrame &f)
{
    return f.payload.substr(0, f.payload.find('\0'));
}

// Waits until a frame of `code` after the first `from` frames holds
// `text` (any frame of `code` when `text` is empty); its index, or -1.
int waitForFrame(const DatagramPeer &peer, size_t from, int32_t code, const std::string &text = {})
{
    int found = -1;
    vrt::test::waitUntil(
        [&] {
            const std::vector<PeerFrame> frames = peer.frames();
            for (size_t i = from; i < frames.size(); ++i)
                if (frames[i].code == code && textOf(frames[i]).find(text) != std::string::npos) {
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

// A byte on `fd` (true), or `ended`, or the end of the wait (false).
bool waitForByte(int fd, const std::atomic<bool> &ended)
{
    char byte = 0;
    return vrt::test::waitUntil(
               [&] {
                   pollfd p{fd, POLLIN, 0};
                   return ended || poll(&p, 1, 100) == 1;
               },
               kWait) &&
           !ended && read(fd, &byte, 1) == 1;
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
    const int done = waitForFrame(gui, before, REPLY_SUCCESS_TYPE, "Disconnection completed");
    const int finished = done < 0 ? -1 : waitForFrame(gui, before, REPLY_FINISH_TYPE);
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

TEST(VrtdAtWork, UserConnectsPingsThroughTheTunnelAndDisconnects)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the service runs in mount and network namespaces of the test's own";
    if (vrt::test::underThreadSanitizer())
        GTEST_SKIP() << vrt::test::kThreadedForkUnderTsan;
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  // No 10.x packet may ever leave this machine: the
                  // tunnel and its route exist only in the sandbox's own
                  // network namespace.
                  const std::string own = netNamespace("self");
                  ASSERT_FALSE(own.empty());
                  ASSERT_NE(own, netNamespace("1"));

                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
                  ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
                  ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();

                  int up[2], down[2];
                  ASSERT_EQ(pipe(up), 0);
                  ASSERT_EQ(pipe(down), 0);
                  int user = -1;
                  std::atomic<bool> ended{false};
                  std::thread side([&] {
                      user = vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [&] {
                          return userSide(up[1], down[0]);
                      });
                      ended = true;
                  });
                  const bool tunnelUp = waitForByte(up[0], ended);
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
                  side.join();
                  for (int fd : {up[0], up[1], down[0], down[1]})
                      close(fd);
                  EXPECT_TRUE(tunnelUp) << vrtd.log();
                  EXPECT_EQ(user, 0) << vrtd.log();
                  EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}
