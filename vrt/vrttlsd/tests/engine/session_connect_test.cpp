// The TLS sessions' side that needs no network: what the server handshake
// hands the connection, the order of the connect strategies with each way a
// strategy can fail (over a scripted connection), one session at a time in
// the strategies with the flag cleared on every way out, a second session
// that takes the certificate the first one cached, the proxy settings'
// authentication names, and the active TLS session count.
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificatesCache.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/Session.h"
#include "Utils/Exceptions.h"
#include "log_capture.h"
#include "net_util.h"
#include "run_main.h"
#include "settings/proxy_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace session_connect_test {

namespace {

using testing_coro::runMain;
using testing_net::sleepFor;
using testing_net::waitUntil;

// The connect code tells failures apart by exception type, so the script needs one value per type.
// The rows of StrategiesInTurn show the difference: VerifyFails ends connect at whichever step
// meets it, while Runtime ends it at the anonymous step but not at the cached certificate.
enum class Outcome { Connects, VerifyFails, Nonfatal, Runtime, OtherStd };

// Turns a scripted outcome into what the caller of a connect operation sees: a plain return for
// success, a throw for the rest. The message texts matter, because StrategiesInTurn compares
// what() with them exactly.
void play(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Connects:
        return;
    case Outcome::VerifyFails:
        throw crypto_utils::CertificateVerificationError(__FILE__, __func__, __LINE__, "server certificate revoked");
    case Outcome::Nonfatal:
        throw utils::NonfatalError(__FILE__, __func__, __LINE__, "Cannot connect to the server");
    case Outcome::Runtime:
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, "runtime failure");
    case Outcome::OtherStd:
        throw std::logic_error("other failure");
    }
}

// A connection whose connect operations follow a script and note each call.
class ScriptedConnection : public crypto_utils::AbstractSslConnection {
public:
    ScriptedConnection() : crypto_utils::AbstractSslConnection(false, nullptr) {}

    // One outcome per connect operation. They start as Connects, so a test sets just the steps
    // that are to fail. withCertificate and withDefault both serve connectWithCertificate(), which
    // picks between them by the certificate's subject.
    Outcome withCertificate = Outcome::Connects;
    Outcome withDefault = Outcome::Connects;
    Outcome anonymous = Outcome::Connects;
    Outcome asking = Outcome::Connects;
    // The user's pick, cached under the connection's key when asking works.
    CertificatesCache::Entry chosen{"Chosen User", "0A0B"};
    // How long the user takes to answer.
    std::chrono::milliseconds answerTime{0};
    // Entries are added before the outcome is played, so an attempt that throws is listed too.
    // That is what lets a test check the order of failed strategies.
    std::vector<std::string> calls;
    bool sessionLoggingSeen = false;
    // Shared by the setter and the getter below, so a test can read back what the session handed
    // over.
    proxy::ProxyConfig proxy;

    void setProxyConfig(const proxy::ProxyConfig &config) override { proxy = config; }
    proxy::ProxyConfig &getProxyConfig() override { return proxy; }
    void connectAskingForCertificate() override { calls.push_back("asking"); }
    void connectWithoutCertificate() override
    {
        calls.push_back("anonymous");
        play(anonymous);
    }
    void connectWithCertificate(const std::pair<std::string, std::string> &certificate) override
    {
        calls.push_back("certificate " + certificate.first + "/" + certificate.second);
        // The cached and the default certificate arrive through the same call, and the subject
        // tells them apart: "Default User" follows withDefault, "Cached User" follows
        // withCertificate. A test must therefore give the two different subjects.
        play(certificate.first == defaultCertificateSubject ? withDefault : withCertificate);
    }
    void connectWithClientCertificate(std::shared_ptr<crypto_utils::Certificate>) override {}
    void askUserForCertificateAndConnect() override
    {
        calls.push_back("ask " + resourceName);
        // With the default of zero the answer comes at once. A longer time suspends this coroutine
        // in the middle of the strategies, which gives another session the chance to run while the
        // connect flag is held.
        if (answerTime.count())
            sleepFor(answerTime);
        // Play comes before the cache entry: when the user declines, the throw skips the next line
        // and nothing is cached for later sessions.
        play(asking);
        CertificatesCache::addCertificateToCache(cacheKey(), chosen);
    }
    bool isOpen() override { return true; }
    // The transfer operations do nothing, because HandshakeSession::run() stops after the
    // handshake and carries no traffic.
    void write(const void *, std::size_t) override {}
    std::size_t readSome(void *, std::size_t) override { return 0; }
    void read(void *, std::size_t) override {}
    void shutdownSend() override {}
    void setValidateCertificate(bool) override {}
    void setAskForAddingCertificate(bool) override {}
    std::shared_ptr<crypto_utils::Certificate> getServerCertificate() override { return nullptr; }

    // This and defaultSerial() expose state inherited from the base class, so that the tests can
    // check what the session stored there.
    bool loggingFlag() const { return sessionLogging; }
    std::string defaultSerial() const { return defaultCertificateSerial; }
};

// Host and handshake host are fixed, so sessions made here share the cache key
// "res.test/front.res.test" whatever their name. SecondSessionWaitsAndTakesTheCachedChoice depends
// on that, and SessionCount looks for this host and port in the log.
Resource resourceNamed(const std::string &name)
{
    Resource resource;
    resource.name = name;
    resource.host = "res.test";
    resource.hostForHandshake = "front.res.test";
    resource.remotePort = 4443;
    return resource;
}

// A TLS session whose run is the server handshake alone.
class HandshakeSession : public engine::TlsSession<Resource> {
public:
    // The local side is a default-constructed stream, as no application is connected. The session
    // takes ownership of the script; tests reach it afterwards through script().
    HandshakeSession(const Resource &resource, std::unique_ptr<ScriptedConnection> scripted)
        : engine::TlsSession<Resource>(coro::TcpStream(), resource, std::move(scripted))
    {
    }
    void run(http::Bytes) override
    {
        // A failed handshake throws from here and skips establish(), so the session stays
        // unestablished and is not counted as active. Swapping the two lines would break both
        // StrategiesInTurn and SessionCount.
        handshakeWithServer();
        establish();
    }
    // The cast holds because the constructor accepts nothing but a ScriptedConnection.
    ScriptedConnection &script() { return static_cast<ScriptedConnection &>(*connection); }
    // Shows the proxy settings as soon as setProxySettings() returns, without running a handshake.
    const proxy::ProxyConfig &upstreamConfig() const { return upstream.getProxyConfig(); }
};

// The setup runs while the script is still owned here, before it moves into the session, so the
// outcomes are in place before any connect can start.
std::unique_ptr<HandshakeSession> sessionWith(const std::function<void(ScriptedConnection &)> &setup,
                                              const std::string &name = "Portal")
{
    auto scripted = std::make_unique<ScriptedConnection>();
    setup(*scripted);
    return std::make_unique<HandshakeSession>(resourceNamed(name), std::move(scripted));
}

// The certificate cache and the poll interval are shared by the whole process, so both are set
// before a test and put back after it. An entry left over would make the next session try a cached
// certificate first and change its list of calls.
class SessionConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        CertificatesCache::clear();
        // The short interval keeps a waiting session quick to notice that the flag is free. It
        // must stay well below the 60 ms answer and the 20 ms sleep used in the tests that wait.
        engine::setConnectPollInterval(std::chrono::milliseconds(5));
    }
    void TearDown() override
    {
        CertificatesCache::clear();
        engine::setConnectPollInterval(std::chrono::milliseconds(100));
    }
};

TEST_F(SessionConnect, HandshakeHandsTheResourceAndOptionsToTheConnection)
{
    runMain([] {
        for (const char *name : {"Portal", ""}) {
            auto session = sessionWith([](ScriptedConnection &) {}, name);
            ProxySettingsData settings;
            settings.enabled = true;
            settings.address = "proxy.test";
            settings.port = 3128;
            settings.auth_type = "Basic";
            settings.auth_login = "alice";
            session->setProxySettings(settings);
            session->setSessionLogging(true);
            // An expired default is still handed to the connection, as the checks below show. It
            // just isn't used to connect: the scripted anonymous attempt succeeds instead.
            session->setDefaultCertificate("Default User", "01FF", crypto_utils::CertState("expired"));
            session->run({});

            ScriptedConnection &c = session->script();
            SCOPED_TRACE(name);
            EXPECT_EQ(c.getHost(), "res.test");
            EXPECT_EQ(c.getServerName(), "front.res.test");
            // Without a name the user is shown the host.
            EXPECT_EQ(c.getResourceName(), *name ? name : "res.test");
            EXPECT_EQ(c.getPort(), 4443);
            EXPECT_TRUE(c.loggingFlag());
            EXPECT_TRUE(c.proxy.enabled);
            EXPECT_EQ(c.proxy.options.get_host(), "proxy.test");
            EXPECT_EQ(c.proxy.options.get_port(), 3128);
            EXPECT_EQ(c.proxy.auth_login, "alice");
            EXPECT_EQ(c.getDefaultCertificateSubject(), "Default User");
            EXPECT_EQ(c.defaultSerial(), "01FF");
        }
    });
}

TEST(SessionProxySettings, AuthenticationNamesAndFlags)
{
    struct Case {
        const char *name;
        int type;
    };
    // Names match exactly, including letter case: "Ntlm" gives 2, while "NTLM", "basic" and the
    // empty name give 0, the same as "Non_authentication".
    const Case cases[] = {{"Non_authentication", 0}, {"Basic", 1}, {"Ntlm", 2},  {"Negotiate", 4},
                          {"Automatic", 5},          {"NTLM", 0},  {"basic", 0}, {"", 0}};
    runMain([&] {
        for (const Case &c : cases) {
            // Disabling the proxy changes just the enabled flag; the type, address, exceptions and
            // credentials must be copied in both rounds.
            for (bool enabled : {true, false}) {
                HandshakeSession session(resourceNamed("Portal"), std::make_unique<ScriptedConnection>());
                ProxySettingsData settings;
                settings.enabled = enabled;
                settings.auth_type = c.name;
                settings.address = "10.0.0.8";
                settings.port = 8080;
                settings.exceptions = "*.local;10.*";
                settings.use_current_session_credentials = true;
                settings.auth_domain = "CORP";
                settings.auth_login = "bob";
                settings.auth_password = "pw";
                session.setProxySettings(settings);
                const proxy::ProxyConfig &config = session.upstreamConfig();
                SCOPED_TRACE(std::string(c.name) + (enabled ? " enabled" : " disabled"));
                EXPECT_EQ(config.options.get_auth_type(), c.type);
                EXPECT_EQ(config.enabled, enabled);
                EXPECT_TRUE(config.use_current_session_credentials);
                EXPECT_EQ(config.options.get_host(), "10.0.0.8");
                EXPECT_EQ(config.options.get_port(), 8080);
                EXPECT_EQ(config.exceptions, "*.local;10.*");
                EXPECT_EQ(config.auth_domain, "CORP");
                EXPECT_EQ(config.auth_login, "bob");
            }
        }
    });
}

// One row of the strategy table: what is on offer (a cached entry, a default certificate with its
// serial and state), how each operation ends, and the exact calls and failure text expected.
struct StrategyCase {
    const char *what;
    bool cached;
    const char *defaultSerial;
    const char *defaultState;
    Outcome withCertificate, withDefault, anonymous, asking;
    std::vector<std::string> calls;
    // The text of the failure that leaves connect, "" when it connects.
    const char *failure;
};

// The order under test is cached certificate, default certificate, anonymous, then asking the
// user. A step with nothing to offer is skipped without a call, and the first success ends the
// search.
TEST_F(SessionConnect, StrategiesInTurn)
{
    const Outcome ok = Outcome::Connects;
    // These two strings must have the form that connectWithCertificate() records: "certificate",
    // then subject, slash and serial.
    const std::string cached = "certificate Cached User/0C";
    const std::string byDefault = "certificate Default User/0D";
    // For example, "cached certificate gone: default" caches an entry and scripts a runtime error
    // for it. The first call fails, the valid default 0D is tried next and connects, so two calls
    // are listed and the failure is empty. The same runtime error in the anonymous step leaves
    // connect instead, and the user is not asked.
    const StrategyCase cases[] = {
        {"cached certificate", true, "0D", "valid", ok, ok, ok, ok, {cached}, ""},
        {"default valid", false, "0D", "valid", ok, ok, ok, ok, {byDefault}, ""},
        {"default expired: anonymous", false, "0D", "expired", ok, ok, ok, ok, {"anonymous"}, ""},
        {"default without serial: anonymous", false, "", "valid", ok, ok, ok, ok, {"anonymous"}, ""},
        {"anonymous refused: ask", false, "", "valid", ok, ok, Outcome::Nonfatal, ok, {"anonymous", "ask Portal"},
         ""},
        {"user declines", false, "", "valid", ok, ok, Outcome::Nonfatal, Outcome::Runtime,
         {"anonymous", "ask Portal"}, "runtime failure"},
        {"cached meets a revoked server", true, "0D", "valid", Outcome::VerifyFails, ok, ok, ok, {cached},
         "server certificate revoked"},
        {"cached certificate gone: default", true, "0D", "valid", Outcome::Runtime, ok, ok, ok, {cached, byDefault},
         ""},
        {"default fails: anonymous", false, "0D", "valid", ok, Outcome::Nonfatal, ok, ok, {byDefault, "anonymous"},
         ""},
        {"default meets a revoked server", false, "0D", "valid", ok, Outcome::VerifyFails, ok, ok, {byDefault},
         "server certificate revoked"},
        {"anonymous runtime error ends connect", false, "", "valid", ok, ok, Outcome::Runtime, ok, {"anonymous"},
         "runtime failure"},
        {"anonymous other error: ask", false, "", "valid", ok, ok, Outcome::OtherStd, ok,
         {"anonymous", "ask Portal"}, ""},
        {"anonymous revoked server", false, "", "valid", ok, ok, Outcome::VerifyFails, ok, {"anonymous"},
         "server certificate revoked"},
    };
    runMain([&] {
        for (const StrategyCase &c : cases) {
            SCOPED_TRACE(c.what);
            // SetUp() runs once for the whole table, and a row in which asking works leaves
            // "Chosen User" in the cache. Without this the following row would start with a cached
            // certificate.
            CertificatesCache::clear();
            // The key must equal the connection's cacheKey(): the host, a slash, and the handshake
            // host from resourceNamed().
            if (c.cached)
                CertificatesCache::addCertificateToCache("res.test/front.res.test", {"Cached User", "0C"});
            auto session = sessionWith([&](ScriptedConnection &s) {
                s.withCertificate = c.withCertificate;
                s.withDefault = c.withDefault;
                s.anonymous = c.anonymous;
                s.asking = c.asking;
            });
            session->setDefaultCertificate("Default User", c.defaultSerial, crypto_utils::CertState(c.defaultState));
            // Stays empty when run() returns, so one string serves both as the expected text and
            // as the sign of success for isEstablished().
            std::string failure;
            try {
                session->run({});
            } catch (const std::exception &e) {
                failure = e.what();
            }
            EXPECT_EQ(failure, c.failure);
            EXPECT_EQ(session->script().calls, c.calls);
            EXPECT_EQ(session->isEstablished(), failure.empty());
            // Checked after failures as well as successes: a flag left set by one row would block
            // the next session.
            EXPECT_FALSE(engine::isConnectInProgress());
        }
    });
}

TEST_F(SessionConnect, SecondSessionWaitsAndTakesTheCachedChoice)
{
    runMain([] {
        auto first = sessionWith([](ScriptedConnection &s) {
            s.anonymous = Outcome::Nonfatal;
            s.answerTime = std::chrono::milliseconds(60);
        });
        // Anonymous is refused here too. If this session missed the cached choice it would record
        // "anonymous" and ask the user, so the single expected call proves the cache was used.
        auto second = sessionWith([](ScriptedConnection &s) { s.anonymous = Outcome::Nonfatal; });
        coro::CoroPool pool;
        // The first session runs inside exec() until it sleeps for the user's answer, so the flag
        // is already set on the next line.
        pool.exec([&] { first->run({}); });
        EXPECT_TRUE(engine::isConnectInProgress());
        pool.exec([&] { second->run({}); });
        // Waiting, not in the strategies.
        EXPECT_TRUE(second->script().calls.empty());
        pool.waitAll();
        EXPECT_EQ(first->script().calls, (std::vector<std::string>{"anonymous", "ask Portal"}));
        // The first session caches "Chosen User" after 60 ms and gives up the flag. The second
        // looks in the cache after its wait, not before, and so finds the entry.
        EXPECT_EQ(second->script().calls, std::vector<std::string>{"certificate Chosen User/0A0B"});
        EXPECT_TRUE(first->isEstablished());
        EXPECT_TRUE(second->isEstablished());
        EXPECT_FALSE(engine::isConnectInProgress());
    });
}

TEST_F(SessionConnect, CancellationsLeaveTheFlagToItsHolder)
{
    runMain([] {
        auto holder = sessionWith([](ScriptedConnection &s) {
            s.anonymous = Outcome::Nonfatal;
            // Far longer than the test takes, so the holder is still asking when it is cancelled.
            s.answerTime = std::chrono::seconds(30);
        });
        auto waiter = sessionWith([](ScriptedConnection &) {});
        {
            // Separate pools let the waiter be cancelled without touching the holder. Both are
            // declared after the sessions their coroutines refer to, so they are destroyed first.
            coro::CoroPool holderPool;
            holderPool.exec([&] { holder->run({}); });
            {
                coro::CoroPool waiterPool;
                waiterPool.exec([&] { waiter->run({}); });
                // Time for several polls of 5 ms, so the waiter is cancelled in its waiting loop.
                sleepFor(std::chrono::milliseconds(20));
                // The waiter is cancelled while it waits: the flag stays with
                // the session asking the user.
                waiterPool.cancelAll();
                waiterPool.waitAll(true);
            }
            EXPECT_TRUE(waiter->script().calls.empty());
            EXPECT_TRUE(engine::isConnectInProgress());
            // The session asking the user is cancelled: the flag goes with it.
            holderPool.cancelAll();
            holderPool.waitAll(true);
        }
        EXPECT_FALSE(engine::isConnectInProgress());
        EXPECT_FALSE(holder->isEstablished());
        // The next session is not blocked.
        auto next = sessionWith([](ScriptedConnection &) {});
        // Runs directly in the main coroutine with an empty cache and no default certificate, so
        // the anonymous attempt connects at once. A flag left behind would keep it waiting here.
        next->run({});
        EXPECT_TRUE(next->isEstablished());
    });
}

TEST(SessionCount, CountsEstablishedTlsSessionsOnly)
{
    runMain([] {
        // The counter belongs to the process, so the checks are relative to the value found at the
        // start.
        const int before = engine::activeTlsSessionCount();
        auto first = sessionWith([](ScriptedConnection &) {});
        auto second = sessionWith([](ScriptedConnection &) {});
        // With no cached or default certificate the first step is the anonymous one, and its
        // runtime error leaves run() before establish().
        auto failed = sessionWith([](ScriptedConnection &s) { s.anonymous = Outcome::Runtime; });
        first->run({});
        second->run({});
        EXPECT_THROW(failed->run({}), std::runtime_error);
        EXPECT_EQ(engine::activeTlsSessionCount(), before + 2);
        {
            testing_log::CaptureScope logs;
            // Destroying an established session lowers the count by one. Destroying the failed one
            // right after must not lower it again, hence before + 1 below and not before.
            first.reset();
            failed.reset();
            EXPECT_TRUE(logs.contains("Session with res.test:4443 closed"));
        }
        EXPECT_EQ(engine::activeTlsSessionCount(), before + 1);
        second.reset();
        EXPECT_EQ(engine::activeTlsSessionCount(), before);
    });
}

} // namespace

} // namespace session_connect_test
