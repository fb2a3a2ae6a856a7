// The client surface: enumeration texts, the library table and wrappers,
// the shared log of several clients, and the fake client's scripts (run at
// test speed, one through the public client in real time).
#include "client_impl_fake.h"
#include "stream_fakes.h"
#include "v3_test_util.h"
#include "v3proto.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace client_test {

using namespace V3Proto;
using namespace std::chrono_literals;
using v3test::clearCaptured;
using v3test::logged;

// The inputs mix enumerator names with raw numbers, so the test pins the numbering as well as the
// texts: 26 must read "ServerNotResponding". 12 lies below that valid value and is still unknown,
// so Error has a gap that a plain upper bound check would not catch.
TEST(EnumToString, NamesEveryValueAndMarksOthers)
{
    struct Case {
        // Keeping both sides as std::string makes EXPECT_EQ compare the text, not pointers.
        std::string got, expected;
    };
    const Case cases[] = {
        {enumToString(StatusIdle), "StatusIdle"},
        {enumToString(StatusConnected), "StatusConnected"},
        {enumToString(static_cast<Status>(3)), "unknown status"},
        {enumToString(InitialConnecting), "InitialConnecting"},
        {enumToString(ConfiguringNetwork), "ConfiguringNetwork"},
        {enumToString(static_cast<ConnectingStage>(-1)), "unknown stage"},
        {enumToString(Transport(0)), "Udp"},
        {enumToString(Transport(1)), "Tcp"},
        {enumToString(Transport(2)), "unknown transport"},
        {enumToString(NoAuth), "NoAuth"},
        {enumToString(NTLM), "NTLM"},
        {enumToString(Kerberos), "Kerberos"},
        {enumToString(static_cast<ProxyAuth>(5)), "unknown auth"},
        {enumToString(ServerUnreach), "ServerUnreach"},
        {enumToString(ServerBlocked), "ServerBlocked"},
        {enumToString(static_cast<Error>(12)), "unknown error"},
        {enumToString(MultipleConnectionsNotAllowed), "MultipleConnectionsNotAllowed"},
        {enumToString(static_cast<Error>(26)), "ServerNotResponding"},
        {enumToString(UnknownError), "UnknownError"},
        {enumToString(static_cast<Error>(34)), "unknown error"},
        {enumToString(static_cast<Error>(99)), "unknown error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected);
    // These two pin raw values that a reordering of the enumerators would shift without a compile
    // error.
    EXPECT_EQ(static_cast<int>(TimeOutOnProxy), 32);
    EXPECT_EQ(static_cast<int>(Udp), 0);
}

TEST(Library, PlatformSetupStartsAllZero)
{
    // This holds only while nothing in this process has called initialize with a filled table,
    // which is one reason the test that does so runs in a child.
    const PlatformSetup &t = platformSetup();
    EXPECT_EQ(sizeof t.entries, 512 * sizeof(void *));
    // ASSERT stops at the first slot that is not null, so a filled table gives one failure with
    // its index instead of 512.
    for (size_t i = 0; i < PlatformSetup::entryCount; ++i)
        ASSERT_EQ(t.entries[i], nullptr) << i;
}

// In a child: initialize starts and stops libhlcrypt and the shared log.
TEST(LibraryDeathTest, InitializeCopiesThePlatformTable)
{
    // The filled table stays in the forked child. Failed expectations there would not reach the
    // parent, so the outcome is gathered in ok and handed over as the exit code. Addresses of
    // locals serve as recognizable values for the first and last slot, 0 and 511, and slot 1 must
    // still be null, which shows that neighbours were not overwritten.
    EXPECT_EXIT(
        {
            PlatformSetup s = {};
            int marker = 0;
            s.entries[0] = &marker;
            s.entries[511] = &s;
            bool ok = initialize(s);
            ok = ok && platformSetup().entries[0] == &marker && platformSetup().entries[511] == &s;
            ok = ok && platformSetup().entries[1] == nullptr;
            deinitialize();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Library, FakeDescriptionsLeaveTheProviderAlone)
{
    // No certificate at all: a call to the provider could not give these.
    EXPECT_EQ(getX509CertDescription(nullptr, 1000, true), "SUBJECT=123 ISSUER=456");
    // The last argument selects the fixed texts before the data is looked at: a length of 1000 on
    // a null pointer could not be read.
    EXPECT_EQ(getPkcs7ChainDescription(nullptr, 1000, true),
              (std::vector<std::string>{"SUBJECT=aaa ISSUER=bb", "SUBJECT=ccc ISSUER=dd"}));
}

// The wrappers hand back what the provider's own object answers.
TEST(Library, WrappersForwardToTheProvider)
{
    // This separate object computes the expected values, so the checks below prove agreement with
    // the provider, not that an answer is right in itself.
    std::unique_ptr<Utils> u(CryptoFactory::instance()->createUtils());
    // None of the five bytes is zero, so building the string from a C literal keeps them all.
    const std::string junk = "\x30\x03\x02\x01\x05";
    EXPECT_EQ(getX509CertDescription(junk.data(), junk.size(), false), u->getX509CertDescription(junk.data(), junk.size()));
    EXPECT_EQ(getPkcs7ChainDescription(junk.data(), junk.size(), false),
              u->getPkcs7ChainDescription(junk.data(), junk.size()));
    EXPECT_EQ(verifyPkcs7CaCert(junk, junk), u->verifyPkcs7CaCert(junk, junk));
    EXPECT_EQ(verifyBinaryChain(junk, {junk}), u->verifyBinaryChain(junk, {junk}));
    EXPECT_EQ(getPublicKeyFromCert(junk), u->getPublicKeyFromCert(junk));
    // Each call gets its own output structure. Only the return codes are compared below, not what
    // was written to a and b.
    CrlInfo a{}, b{};
    EXPECT_EQ(getCrlInfo(junk, &a), static_cast<int>(u->getCrlInfo(junk, &b)));
    const char data[] = "checksum input";
    // sizeof counts the terminating zero too, so both sides hash 15 bytes: 14 characters and the
    // zero.
    EXPECT_EQ(CheckSum::generate("pre", 3, data, sizeof data, 4), u->generateCheckSum("pre", 3, data, sizeof data, 4));
    EXPECT_EQ(Random::getSeedSize(), 40u);
}

namespace {

// Records what the client reports, for the test thread to wait on.
class Recorder : public IStatusMonitor, public IDataMonitor, public ICredProvider {
public:
    // Guarded by m_lock, like packets and config. The order of entries is the order of the calls,
    // and the tests compare whole lists.
    std::vector<std::string> events;
    std::vector<std::string> packets;
    IpConfig config;
    // Set it before connect. When false, getValue leaves its output untouched and refuses.
    bool giveCredentials = true;
    int getValueCalls = 0, eraseCalls = 0;

    // None of the expected lists contains "socket", so the exact comparisons also require that the
    // fake never reports one.
    void onSocketCreated(int) override { add("socket"); }
    void onIdle() override { add("idle"); }
    void onConnecting(ConnectingStage s) override { add(std::string("connecting ") + enumToString(s)); }
    // The configuration and the event are stored under one lock, so whoever sees "connected" also
    // sees the matching config. It cannot call add while holding m_lock, because add takes that
    // same non-recursive mutex.
    void onConnected(const IpConfig &c) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        config = c;
        events.push_back("connected");
        m_cv.notify_all();
    }
    void onReconnecting(Error e) override { add(std::string("reconnecting ") + enumToString(e)); }
    void onDisconnected(Error e) override { add(std::string("disconnected ") + enumToString(e)); }
    void onNotify(Error e) override { add(std::string("notify ") + enumToString(e)); }
    void onData(const char *data, size_t len) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Built from pointer and length, so zero bytes inside a packet survive and the copy does
        // not depend on the caller's buffer.
        packets.emplace_back(data, len);
        m_cv.notify_all();
    }
    bool getValue(const std::string &, Credentials *out) override
    {
        // Counted before the refusal, so a refused request counts as well: the noCredentials case
        // expects 1.
        ++getValueCalls;
        if (!giveCredentials)
            return false;
        out->keyContainer = "key";
        out->password = "secret";
        return true;
    }
    void erase() override { ++eraseCalls; }
    bool updateKeyContainer(const char *, size_t) override { return true; }
    bool acceptServerCertificate(const std::string &, const std::string &, const std::vector<std::string> &,
                                 bool) override
    {
        // Refuses every certificate. The fake's scripts reach "connected" all the same, so they do
        // not depend on this answer.
        return false;
    }

    // Waits until the last event is `last` (or packets reach `count`).
    bool waitFor(const std::string &last, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // Only the newest event is compared, so an event that is quickly followed by another can
        // be missed. Wait for one that stays last, such as a script's final event. The predicate
        // is tested before sleeping, so an event that has already come returns at once, and a
        // timeout gives false.
        return m_cv.wait_for(g, limit, [&] { return !events.empty() && events.back() == last; });
    }
    bool waitForPackets(size_t count, std::chrono::milliseconds limit = 5000ms)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // At least count, not exactly: more packets may arrive before the waiting thread wakes.
        return m_cv.wait_for(g, limit, [&] { return packets.size() >= count; });
    }
    // Returns a copy, because the script may append while the test compares.
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return events;
    }

private:
    void add(const std::string &e)
    {
        std::lock_guard<std::mutex> g(m_lock);
        events.push_back(e);
        m_cv.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
};

const std::vector<std::string> upToAuthenticating = {"connecting InitialConnecting", "connecting SearchingServer",
                                                     "connecting Authenticating"};

// Takes the first list by value, so the shared constants passed in stay unchanged.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Built from upToAuthenticating at start-up, so it must stay below it: globals in one source file
// are initialized in the order of their definitions.
const std::vector<std::string> connected =
    plus(upToAuthenticating, {"connecting VerifyingServer", "connecting ConfiguringNetwork", "connected"});

// The two ports do not name real endpoints here; their values choose which script the fake plays.
struct ScriptCase {
    const char *name;
    int localPort, serverPort;
    bool credentials;
    std::vector<std::string> events;
    int getValueCalls, eraseCalls;
};

// Local port 1 fails before authentication, so credentials are never asked for (0 calls). Local
// port 2 asks once and is refused. Server port 1 connects fully, then drops the client, and is the
// one case that erases the credentials. With 0 and 0 the outcome depends on the provider: a
// refusal ends in LoginFail, otherwise the script runs on until it is stopped, which the later
// tests use.
const ScriptCase scriptCases[] = {
    {"serverNotResponding", 1, 0, true, {"connecting InitialConnecting", "disconnected ServerNotResponding"}, 0, 0},
    {"noCredentials", 0, 0, false, plus(upToAuthenticating, {"disconnected LoginFail"}), 1, 0},
    {"loginFails", 2, 0, true, plus(upToAuthenticating, {"disconnected LoginFail"}), 1, 0},
    {"disconnectedByServer", 0, 1, true, plus(connected, {"disconnected DisconnectedByServer"}), 1, 1},
};

ConnectionParams paramsFor(int localPort, int serverPort)
{
    ConnectionParams p;
    // The log check in the script test expects this exact address.
    p.serverAddress = "vpn.example";
    p.localPort = localPort;
    p.serverPort = serverPort;
    return p;
}

} // namespace

// Each script that ends by itself, at a test speed of 2 ms a step. A new
// connection can start once one has ended.
TEST(ClientImplFake, ScriptsThatEndByThemselves)
{
    for (const auto &c : scriptCases) {
        SCOPED_TRACE(c.name);
        // Declared before the fake, so it is destroyed after it: the fake may still report while
        // it shuts down.
        Recorder r;
        r.giveCredentials = c.credentials;
        ClientImplFake fake(r, r, &r, 2ms);
        // Drops the lines of earlier cases, so each logged check can match only this run.
        clearCaptured();
        fake.connect(paramsFor(c.localPort, c.serverPort), "client-1", "", "", "", 0, 0, 0, false, false);
        EXPECT_TRUE(logged("ClientImplFake::connect(vpn.example, client-1)"));
        ASSERT_TRUE(r.waitFor(c.events.back()));
        // Twenty milliseconds are ten script steps, enough for a stray event to show up in the
        // exact comparison below.
        std::this_thread::sleep_for(20ms); // nothing follows, no onIdle
        EXPECT_EQ(r.snapshot(), c.events);
        EXPECT_EQ(r.getValueCalls, c.getValueCalls);
        EXPECT_EQ(r.eraseCalls, c.eraseCalls);
        if (!c.credentials) {
            EXPECT_TRUE(logged("Could not get credentials, canceling"));
        }
        // The client is idle although onIdle was never called: a script that ends by itself
        // reports only the disconnect.
        EXPECT_EQ(fake.getStatus(), StatusIdle);
    }
}

TEST(ClientImplFake, DeliversPacketsUntilDisconnect)
{
    Recorder r;
    ClientImplFake fake(r, r, &r, 2ms);
    fake.connect(paramsFor(0, 0), "client-2", "", "", "", 0, 0, 0, false, false);
    // Three packets show that delivery repeats. Packets are kept apart from events, so they do not
    // disturb the event list checked below.
    ASSERT_TRUE(r.waitForPackets(3));
    fake.disconnect();
    // There is no wait here, so disconnect must have delivered "idle" before it returned.
    EXPECT_EQ(r.snapshot(), plus(connected, {"idle"}));
    EXPECT_TRUE(logged("Got auth credentials for client 'client-2'"));
    EXPECT_TRUE(logged("ClientImplFake::disconnect"));

    // The fields are read without the lock from here on, which relies on disconnect having ended
    // the script.
    EXPECT_EQ(r.config.clientAddress, "192.168.0.1");
    EXPECT_EQ(r.config.serverAddress, "192.168.0.253");
    EXPECT_EQ(r.config.dnsServers, (std::vector<std::string>{"192.168.0.100", "192.168.0.101"}));
    ASSERT_EQ(r.config.tunnelNets.size(), 1u);
    EXPECT_EQ(r.config.tunnelNets[0].address, "10.0.0.1");
    EXPECT_EQ(r.config.tunnelNets[0].prefix, 8);
    ASSERT_EQ(r.config.trustNets.size(), 1u);
    EXPECT_EQ(r.config.trustNets[0].address, "11.0.0.2");
    EXPECT_FALSE(r.config.onlyProtectNet);
    EXPECT_EQ(r.packets[0], v3test::fromHexStr("45 00 00 20 00 00 40 00 40 01 D2 A2 AC 11 09 EB AC 11 06 2D 08 00 "
                                               "E2 E3 13 17 00 01 00 01 02 03"));

    const SessionStat &s = fake.getSessionStat();
    // Packets were delivered, yet the sum of all six counters is zero: the fake keeps no
    // statistics.
    EXPECT_EQ(s.sentPackets + s.receivedPackets + s.droppedPackets + s.sentBytes + s.receivedBytes + s.droppedBytes,
              0u);
    // The fake accepts data even after the disconnect.
    EXPECT_TRUE(fake.sendData("x", 1));
}

// Destroying a client whose script still runs stops the script first.
TEST(ClientImplFake, DestructionStopsARunningScript)
{
    Recorder r;
    {
        // No credential provider is given, and the script must still get as far as "connected".
        ClientImplFake fake(r, r, nullptr, 2ms);
        fake.connect(paramsFor(0, 0), "client-3", "", "", "", 0, 0, 0, false, false);
        ASSERT_TRUE(r.waitFor("connected"));
    }
    // "connected" was the last event inside the block, so "idle" can only come from the
    // destructor.
    EXPECT_EQ(r.snapshot().back(), "idle");
}

TEST(ClientImplFakeDeathTest, OneScriptAtATime)
{
    Recorder r;
    ClientImplFake fake(r, r, nullptr, 2ms);
    // Nothing was started, so disconnect must hit the assertion. The death test matches its
    // pattern against the child's stderr, hence the redirection of stdout first.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            fake.disconnect();
        },
        "gThread != 0");
    // Runs in a child of its own, where the first connect succeeds and the second must fail. Ports
    // 0 and 0 pick the script that does not end by itself, so the first is sure to be still
    // running.
    EXPECT_DEATH(
        {
            v3test::stdoutToStderr();
            fake.connect(paramsFor(0, 0), "a", "", "", "", 0, 0, 0, false, false);
            fake.connect(paramsFor(0, 0), "a", "", "", "", 0, 0, 0, false, false);
        },
        "gThread == 0");
}

// Through the public client, in real time: the script's one-second step.
TEST(Client, FakeReportsServerNotRespondingAfterOneSecond)
{
    Recorder r;
    // The first argument selects the fake behind the public class. No step time can be passed
    // here, so the script runs at its real speed.
    Client client(true, r, r, &r);
    auto start = std::chrono::steady_clock::now();
    client.connect(paramsFor(1, 0), "client-4", "", "", "", 0, 0, 0, false, false);
    // A loaded machine may take many times the step: wait far longer.
    ASSERT_TRUE(r.waitFor("disconnected ServerNotResponding", 20000ms));
    // The bound lies a little below the one-second step to leave room for timer tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"connecting InitialConnecting",
                                                      "disconnected ServerNotResponding"}));
    EXPECT_EQ(client.getStatus(), StatusIdle);
}

// In a child that starts without the test program's log: the first client
// makes the instance, the second shares it, the last one out frees it.
TEST(ClientDeathTest, ClientsShareOneLog)
{
    // The count goes 1 with a, 2 with b, 1 after a is deleted and 0 after b, while the instance
    // pointer stays the same until the last step. The test program's own log must be detached
    // first, or the instance would not start as null. Testing log before its members keeps a
    // missing instance from being dereferenced. The callback is set while b still holds the log.
    EXPECT_EXIT(
        {
            detachLog();
            Recorder r;
            bool ok = Log::m_instance == nullptr;
            auto *a = new Client(true, r, r);
            Log *log = Log::m_instance;
            ok = ok && log && std::string(log->m_path) == "/tmp/v3proto.txt" && Log::m_count == 1;
            ok = ok && log->m_sinkParams.time && log->m_sinkParams.pid && log->m_stderrParams.time &&
                 !log->m_syslogParams.time && log->m_syslogParams.pid && log->m_sink == nullptr;
            auto *b = new Client(true, r, r, 7);
            ok = ok && Log::m_instance == log && Log::m_count == 2;
            delete a;
            ok = ok && Log::m_instance == log && Log::m_count == 1;
            setLogCallback(v3test::captureSink);
            Log::inf("through the callback");
            ok = ok && v3test::logged("through the callback");
            delete b;
            ok = ok && Log::m_instance == nullptr && Log::m_count == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Log, PerrAddsTheSystemErrorText)
{
    clearCaptured();
    // Set directly before perr, after clearCaptured, because any call in between could change
    // errno.
    errno = ENOENT;
    Log::perr("open");
    EXPECT_TRUE(logged("open: No such file or directory (2)"));
}

} // namespace client_test
