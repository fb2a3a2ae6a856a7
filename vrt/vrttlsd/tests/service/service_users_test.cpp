// The real vrttlsd program on a machine it shares with other accounts, in
// the daemons' sandbox (vrttlsd_sandbox.h): root is the GUI's user, the
// resource "res.test" asks for the user's certificate (so each session asks
// the GUI for the key's password), and a second account, nobody (65534),
// runs real processes of its own beside it. What another account does
// changes nothing for the GUI's user:
// - its requests through the proxy port are refused with a 403 and a log
//   line, and never make the service ask the GUI anything;
// - its commands on the service's socket are refused;
// - it may make and empty the semaphore name the service once used;
// - a thousand of its idle connections are closed, not kept;
// while the GUI thinks about one session's question, the service serves
// other sessions; the GUI's user's own connections beyond the account's
// share are closed; a request head that trickles in is cut off; SIGTERM
// stops the service in order. A name that is the GUI's plus a zero byte and
// a tag is not the GUI. Thousands of another account's subordinate ids
// cost root and the GUI's user no record, and fill no more than one
// account's bound beside the service's log.
#include "Engine/SessionStart.h"
#include "process_lines.h"

#include "log_senders.h"
#include "sandbox.h"
#include "test_util.h"
#include "service_peers.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"
#include "web_stand_in.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace service_users_test {

namespace {

using vrt::test::VrttlsdSandbox;

using service_test::asNobody;
using service_test::curl;
using service_test::PlainOrigin;

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::size_t questions(const vrt::test::DatagramPeer &gui, int32_t code)
{
    std::size_t n = 0;
    for (const vrt::test::PeerFrame &frame : gui.frames())
        n += frame.code == code;
    return n;
}

// A python program that opens `count` connections to the proxy port (as
// whoever runs it), sends `head` on each as soon as it is open (the
// service's deadline for a head runs from its accept), and says how many the
// service closed within `seconds`: "open N" once they are open, then
// "closed M" (at once when all are closed).
std::vector<std::string> connectionFlood(int count, const std::string &head, int seconds)
{
    const std::string program =
        "import resource, socket, sys, time\n"
        "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))\n"
        "count, head, seconds = int(sys.argv[1]), sys.argv[2].encode(), float(sys.argv[3])\n"
        "conns = []\n"
        "for _ in range(count):\n"
        "    c = socket.create_connection(('127.0.0.1', " +
        std::to_string(VrttlsdSandbox::kProxyPort) +
        "))\n"
        "    conns.append(c)\n"
        "    try:\n"
        "        if head: c.sendall(head)\n"
        "    except OSError:\n"
        "        pass\n"
        "print('open', len(conns), flush=True)\n"
        "end, closed = time.monotonic() + seconds, 0\n"
        "for c in conns:\n"
        "    c.settimeout(max(0.01, end - time.monotonic()))\n"
        "    try:\n"
        "        while c.recv(4096): pass\n"
        "        closed += 1\n"
        "    except ConnectionResetError:\n"
        "        closed += 1\n"
        "    except OSError:\n"
        "        pass\n"
        "print('closed', closed, flush=True)\n";
    return {"/usr/bin/python3", "-c", program, std::to_string(count), head, std::to_string(seconds)};
}

// A python origin on a port the system picks ("port N") that takes every
// connection and never answers: a request the service forwards to it waits
// for the answer without a deadline of the service's.
std::vector<std::string> silentOrigin()
{
    return {"/usr/bin/python3", "-u", "-c",
            "import resource, socket\n"
            "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
            "resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))\n"
            "s = socket.socket()\n"
            "s.bind(('127.0.0.1', 0))\n"
            "s.listen(4096)\n"
            "print('port', s.getsockname()[1], flush=True)\n"
            "held = []\n"
            "while True:\n"
            "    held.append(s.accept()[0])\n"};
}

// The connections the service holds open on its proxy port, from the
// kernel's table of this network namespace: accepted sockets have an inode,
// those still waiting in the listen queue and those in TIME_WAIT none.
std::size_t heldProxyConnections()
{
    std::size_t held = 0;
    for (const service_test::TcpSocket &socket : service_test::tcpSockets())
        held += socket.localPort == VrttlsdSandbox::kProxyPort && socket.state != "0A" && socket.inode != "0";
    return held;
}

// Where the service keeps nobody's records and its lines about nobody.
std::string nobodysLog()
{
    return std::string(VrttlsdSandbox::kLogFile) + ".uid65534";
}

void otherAccounts(VrttlsdSandbox &tls)
{
    VrttlsdSandbox::Options options;
    options.resourceAsksForCertificate = true;
    ASSERT_NO_FATAL_FAILURE(tls.prepare(options));
    // A plain origin of the test's own: its sessions ask the GUI nothing.
    PlainOrigin origin;
    ASSERT_TRUE(origin.serving()) << origin.output();

    service_test::Peers peers;
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    ASSERT_TRUE(tls.waitForLog(VrttlsdSandbox::kNotModified, 120)) << tls.log();
    const std::string resource = std::string("http://") + VrttlsdSandbox::kResource + "/";

    // Another account's request: refused, logged, and no question asked.
    {
        const vrt::test::CommandResult refused =
            vrt::test::runCommand(asNobody(curl(resource, {"-o", "/dev/null", "-w", "%{http_code}"})));
        EXPECT_EQ(refused.output, "403") << tls.log() << tls.vrttlsdOutput() << tls.sanitizerReports();
        // In nobody's own file beside the service's log, not in it.
        EXPECT_TRUE(vrt::test::waitForFileText(nobodysLog(), "(uid 65534) refused"))
            << vrt::test::readText(nobodysLog());
        EXPECT_EQ(tls.log().find("(uid 65534)"), std::string::npos) << tls.log();
        EXPECT_EQ(questions(peers.gui, 26), 0u);
        EXPECT_EQ(questions(peers.gui, 28), 0u);
        EXPECT_EQ(tls.standIn().requestLog().find("GET / HTTP"), std::string::npos);
    }

    // Another account's commands on the service's socket: refused, logged,
    // and nothing goes to the GUI (no session count, no resource list, for
    // which every host would be resolved on the command thread).
    {
        vrt::test::UserPeer other(65534, 65534);
        ASSERT_TRUE(other.running());
        for (const int32_t code : {58, 60, 38, 67})
            EXPECT_TRUE(other.send(service_test::kSelf, code));
        // The refusals are kept with nobody's records, not the service's.
        for (const char *line : {"Config update with shift refused: the sender is neither root nor the frontend user",
                                 "List of resources refused", "Active tls session count refused"})
            EXPECT_TRUE(vrt::test::waitForFileText(nobodysLog(), line))
                << vrt::test::readText(nobodysLog());
        EXPECT_EQ(tls.log().find("refused: the sender is neither root"), std::string::npos) << tls.log();
        EXPECT_EQ(questions(peers.gui, 59), 0u);
        EXPECT_EQ(questions(peers.gui, 61), 0u);
        EXPECT_EQ(tls.log().find("Config update has been requested"), std::string::npos) << tls.log();
    }

    // Nobody opens the service's old semaphore name and empties it; then
    // one root session asks the GUI which certificate to use while the GUI
    // takes its time, and a second root session to a plain origin is served
    // meanwhile. The answer comes, the key's password is asked and given,
    // the first session gets its page.
    {
        const vrt::test::CommandResult held = vrt::test::runCommand(asNobody(
            {"/usr/bin/python3", "-c",
             "import ctypes, os\n"
             "rt = ctypes.CDLL('libc.so.6', use_errno=True)\n"
             "rt.sem_open.restype = ctypes.c_void_p\n"
             "s = rt.sem_open(b'/vrt_tls_sem', os.O_CREAT, 0o666, 0)\n"
             "while s and rt.sem_trywait(ctypes.c_void_p(s)) == 0: pass\n"
             "print('held' if s else 'none')\n"}));
        EXPECT_EQ(held.output, "held\n");
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess asking(curl(resource), scratch.file("asking.out"));
        ASSERT_TRUE(vrt::test::waitUntil([&] { return questions(peers.gui, 26) == 1; }, 60)) << tls.log();
        const vrt::test::CommandResult meanwhile = vrt::test::runCommand(curl(PlainOrigin::url()));
        EXPECT_EQ(meanwhile.output, PlainOrigin::kText) << tls.log();
        EXPECT_TRUE(asking.running());
        // The GUI answers at last: the first session goes on.
        peers.gui.script(28, {{29, std::string(VrttlsdSandbox::kKeyPassword) + '\0'}});
        peers.gui.send(service_test::kSelf, 27, vrt::test::int32Payload(tls.userCertificateIndex()));
        EXPECT_TRUE(vrt::test::waitUntil([&] { return !asking.running(); }, 60));
        EXPECT_EQ(asking.output(), VrttlsdSandbox::kPage) << tls.log() << tls.vrttlsdOutput();
    }

    // A thousand and more idle connections of nobody: each is refused and
    // closed at once, and root is served beside them.
    {
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess flood(asNobody(connectionFlood(1100, "", 600)), scratch.file("flood.out"));
        EXPECT_TRUE(flood.waitForOutput("closed 1100", 630)) << flood.output();
        const vrt::test::CommandResult served = vrt::test::runCommand(curl(PlainOrigin::url()));
        EXPECT_EQ(served.output, PlainOrigin::kText) << tls.log();
        EXPECT_EQ(questions(peers.gui, 26), 1u);
        // Every refusal is nobody's line, with its records: the service's
        // log gains none of them, at any rate.
        const std::string log = tls.log();
        EXPECT_EQ(log.find("(uid 65534)"), std::string::npos) << log;
        EXPECT_EQ(log.find("more connections refused meanwhile"), std::string::npos) << log;
        EXPECT_GE(occurrences(vrt::test::readText(nobodysLog()), "(uid 65534) refused"), 1000u);
    }

    // The GUI's user's own connections beyond the account's share at once
    // are closed at once. The share is filled by requests that the service
    // forwards to an origin that never answers: they wait with no deadline
    // of the service's, so the share fills however slowly the machine lets
    // the service accept them (heads that trickle in would be closed by
    // their deadline before a slow machine had accepted the share).
    {
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess silent(silentOrigin(), scratch.file("silent.out"));
        const int port = vrt::test::waitForPortAfter(silent, "port ", 30);
        ASSERT_NE(port, 0) << silent.output();
        const std::string origin = "127.0.0.1:" + std::to_string(port);
        vrt::test::BackgroundProcess holders(
            connectionFlood(1100, "GET http://" + origin + "/ HTTP/1.1\r\nHost: " + origin + "\r\n\r\n", 3600),
            scratch.file("holders.out"));
        EXPECT_TRUE(tls.waitForLog("(uid 0) closed: that account holds", 600)) << holders.output() << tls.log();
        // The holders go first, then the origin: the service's sessions end
        // either way.
    }
    ASSERT_TRUE(vrt::test::waitUntil([] { return heldProxyConnections() == 0; }, 300)) << tls.log();

    // Heads that trickle in are closed by the head's deadline; the port
    // serves again afterwards.
    {
        vrt::test::TempDir scratch;
        vrt::test::BackgroundProcess slow(connectionFlood(20, "GET http://res.test/ HTTP/1.1\r\nHost: res", 600),
                                          scratch.file("slow.out"));
        EXPECT_TRUE(slow.waitForOutput("closed 20", 630)) << slow.output() << tls.log();
        EXPECT_TRUE(tls.waitForLog("No request from 127.0.0.1:")) << tls.log();
        const vrt::test::CommandResult served = vrt::test::runCommand(curl(PlainOrigin::url()));
        EXPECT_EQ(served.output, PlainOrigin::kText) << tls.log();
    }

    // SIGTERM as the stop command: the engine stops in order, the pid file
    // goes.
    ASSERT_EQ(::kill(tls.vrttlsdPid(), SIGTERM), 0);
    EXPECT_TRUE(vrt::test::waitUntil([&] { return !tls.vrttlsdRunning(); }, 60));
    struct stat st;
    EXPECT_NE(::stat(VrttlsdSandbox::kPidFile, &st), 0);
    EXPECT_TRUE(tls.waitForLog("Signal 15 received, terminating"));
    const std::string log = tls.log();
    EXPECT_NE(log.find(VrttlsdSandbox::kStopLine, log.find("Signal 15 received, terminating")), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Exception"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Semaphore busy"), 0u) << log;
}

TEST(TlsServiceAndOtherAccounts, NothingAnotherAccountDoesReachesTheGuiUser)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const int status = vrt::test::runWithVrttlsd(pki, otherAccounts);
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

// A socket of another account named as the GUI's name plus a zero byte and
// a tag is another name to the kernel, and to the service: its answer to the
// user-name question does not make its account the GUI's user, and its
// requests are not answered at the GUI's socket.
void aNameLikeTheGuis(VrttlsdSandbox &tls)
{
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    vrt::test::DatagramPeer vpn(service_test::kVpn), gui(service_test::kGui);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    vrt::test::UserPeer other(65534, 65534, std::string(service_test::kGui) + std::string("\0tag", 4));
    ASSERT_TRUE(other.frames().empty()); // binds its name
    ASSERT_TRUE(other.running());
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    // The service asks the GUI for its user; the other account answers
    // first, with its own name.
    ASSERT_TRUE(vrt::test::waitUntil([&] { return questions(gui, 34) > 0; }, 60)) << tls.log();
    ASSERT_TRUE(other.send(service_test::kSelf, 35, "nobody"));
    EXPECT_TRUE(vrt::test::waitForFileText(nobodysLog(),
                                           "Answer 35 from \"/tmp/vrtguicmdm.soc\\x00tag\" (uid 65534) ignored"))
        << vrt::test::readText(nobodysLog());
    ASSERT_TRUE(gui.send(service_test::kSelf, 35, "root"));
    EXPECT_TRUE(tls.waitForLog("Frontend is online (username: \"root\")", 30)) << tls.log();

    // The resource list asked from the other name: refused, nothing at the
    // GUI's socket; asked by the GUI: answered there.
    ASSERT_TRUE(other.send(service_test::kSelf, 60));
    EXPECT_TRUE(vrt::test::waitForFileText(nobodysLog(), "List of resources refused"))
        << vrt::test::readText(nobodysLog());
    ASSERT_TRUE(gui.send(service_test::kSelf, 60));
    ASSERT_TRUE(vrt::test::waitUntil([&] { return questions(gui, 61) == 1; }, 60)) << tls.log();
    EXPECT_EQ(questions(gui, 61), 1u);
    EXPECT_TRUE(other.frames().empty());
    const std::string log = tls.log();
    EXPECT_EQ(log.find("username: \"nobody\""), std::string::npos) << log;
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, ANameLikeTheGuisIsNotTheGui)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, aNameLikeTheGuis), 0)
        << "the part in the sandbox failed (its messages are above)";
}

// An account with subordinate ids (nobody, given a range in the test's own
// /etc/subuid) sends from thousands of them, and bursts from a dozen: the
// records of root's programs and of the GUI user's (worker) are kept, the
// drops summed up in the service's log, one account's bound holds all of
// it, and each account reads its own file alone.
void manyIdsOfOneAccount(VrttlsdSandbox &tls)
{
    vrt::test::overlayFile("/etc/passwd", vrt::test::readText("/etc/passwd") +
                                              "worker:x:1000:1000::/nonexistent:/usr/sbin/nologin\n");
    vrt::test::overlayFile("/etc/subuid", vrt::test::subordinateIds());
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    service_test::Peers peers;
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    const std::string logSocket = "/tmp/vrttlslogm.soc";
    vrt::test::floodFromSubordinateIds(VrttlsdSandbox::kLogFile, logSocket, [&](const std::string &text) {
        ASSERT_TRUE(vrt::test::sendLogRecordsAs({vrt::test::kGuiAccount}, logSocket, text));
    });
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndOtherAccounts, ManyIdsOfOneAccountCostNoOneRecordsNorTheDisk)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, manyIdsOfOneAccount), 0)
        << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_users_test
