// Session start without a network: which failures reach the GUI and with
// which code, the order and values of the options a TLS session gets (the
// default certificate's serial in the store's form), the integrity check in
// front of TLS sessions only, silent plain sessions, cancellation passing
// through, the update headers, and the update certificate name kept per
// access server.
#include "Coro/Coro.h"
#include "CryptoUtils/TlsCertificateVerification.h"
#include "Engine/ConfigUpdater.h"
#include "Engine/EngineState.h"
#include "Engine/Session.h"
#include "Engine/SessionStart.h"
#include "Utils/Exceptions.h"
#include "run_main.h"
#include "settings/proxy_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace session_start_test {

namespace {

using crypto_utils::CertState;

// Answers the calls a SessionStarter makes and keeps a record of them. The fields are public so
// that a test can change them before a call and read them after it. The starter works through a
// reference to this object, so it must be declared before the starter and sees changes made
// between two calls.
class FakeServices : public engine::SessionStartServices {
public:
    engine::EngineState state;
    UserSettingsData user;
    bool integrityFails = false;
    // One (text, code) pair for each message meant for the GUI, in the order sent.
    std::vector<std::pair<std::string, std::int32_t>> sent;
    // Each lookup as "subject/serial", with the serial exactly as the starter passed it, so a test
    // can tell whether it was already normalized.
    std::vector<std::string> storedLookups;
    std::string storedState = CertState::kValid;

    const engine::EngineState &engineState() const override { return state; }
    UserSettingsData &userSettings() override { return user; }
    // Throws the same exception type that a failing session run may throw. The two can therefore
    // be told apart only by where the starter lets them go: out to the caller here, to the GUI or
    // the log there.
    void checkIntegrity() override
    {
        if (integrityFails)
            throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, "files changed");
    }
    void sendErrorMessage(const std::string &text, std::int32_t code) override { sent.emplace_back(text, code); }
    CertState storedCertState(const std::string &subject, const std::string &serial) override
    {
        storedLookups.push_back(subject + "/" + serial);
        return CertState(storedState);
    }
    // No test needs the certificate utilities, so a call that asks for them throws instead of
    // handing out a reference.
    crypto_utils::CertificateUtils &certificateUtils() override { throw std::logic_error("not used here"); }
};

// Notes every option it is given and fails its run as told.
class FakeSession : public engine::Session {
public:
    // The stream is default-constructed and never connected, since run() is overridden and does no
    // I/O. An empty `failure` means that the run ends normally.
    FakeSession(bool isTls, std::function<void()> failure = {})
        : engine::Session(coro::TcpStream()), fail(std::move(failure))
    {
        tls = isTls;
    }
    // One entry per overridden setter call, in call order. The logging flag and the default
    // certificate leave no entry here; the accessors at the end of the class show them.
    std::vector<std::string> calls;
    http::Bytes ranWith;
    bool ran = false;
    std::function<void()> fail;

    void setCrlParams(crypto_utils::CrlParams p) override
    {
        // std::to_string prints a bool as 0 or 1, so a check switched on with three days allowed
        // becomes "crl 1 3".
        calls.push_back("crl " + std::to_string(p.checkAgainstCrl) + " " + std::to_string(p.allowedExpirationDays));
    }
    void setValidateCertificate(bool v) override { calls.push_back("validate " + std::to_string(v)); }
    void setSimpleMode(bool v) override { calls.push_back("simple " + std::to_string(v)); }
    // The list itself is not recorded: the tests fix that ciphers are set and at which point, not
    // which ones.
    void setCipherList(const std::string &) override { calls.push_back("ciphers"); }
    void setAskForAddingCertificate(bool v) override { calls.push_back("ask " + std::to_string(v)); }
    // `ran` and the bytes are stored before the failure is raised, so a session that throws still
    // counts as run. The test of `fail` is needed because calling an empty std::function throws
    // bad_function_call.
    void run(http::Bytes initialBytes) override
    {
        ran = true;
        ranWith = std::move(initialBytes);
        if (fail)
            fail();
    }
    // The starter fills these inherited fields directly or through the base class, so the tests
    // read them back after the options are set.
    std::string defaultSubject() const { return defaultCertificateSubject; }
    std::string defaultSerial() const { return defaultCertificateSerial; }
    std::string defaultState() const { return defaultCertificateState.toString(); }
    bool logging() const { return sessionLogging; }
};

// Makes a failure for FakeSession. E must have the (file, function, line, text) constructor, which
// std::logic_error lacks; that is why the table below throws that one from its own lambda. Only
// the pointer is captured, so `text` must outlive the lambda, as a literal does.
template <class E>
std::function<void()> throws(const char *text)
{
    return [text] { throw E(__FILE__, "run", __LINE__, text); };
}

// Matching is also case-sensitive: the revocation text starting with a small letter is not
// reportable, and neither is an empty text.
TEST(SessionStart, ReportableTexts)
{
    struct Case {
        std::string text;
        bool reportable;
    };
    const Case cases[] = {
        {"Server certificate has been revoked", true},
        {"Server certificate has been revoked!", false}, // exact texts must match whole
        {"Failed to connect to proxy server", true},
        {"Server certificate is self-signed. Updates downloading canceled", true},
        {"Server certificate verification failed: unknown CA", true}, // contained texts anywhere
        {"x: Failed to establish TCP connection with host res.test", true},
        {"Failed to build chain for certificate \"CN=a\"", true},
        {"Connection reset by peer", false},
        {"server certificate has been revoked", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(engine::isReportableError(c.text), c.reportable) << c.text;
}

// Whatever standard exception the run of a TLS session throws here, startSession returns normally;
// what differs is whether the GUI hears of it. The verification and notification errors go out
// whatever their text, while a LogException of runtime_error must first pass the text filter.
TEST(SessionStart, TlsFailuresToTheGui)
{
    // Sessions own a socket of the coroutine runtime.
    testing_coro::runMain([&] {
        struct Case {
            const char *what;
            std::function<void()> failure;
            bool sent;
            // Compared only when `sent` is true, so the silent cases leave it empty.
            const char *text;
        };
        const Case cases[] = {
            {"verification error, any text", throws<crypto_utils::CertificateVerificationError>("Bad chain here"), true,
             "Bad chain here"},
            {"notification, any text", throws<utils::NotificationException>("Choose a certificate"), true,
             "Choose a certificate"},
            {"reportable runtime error", throws<utils::LogException<std::runtime_error>>(
                                             "Server certificate has been revoked"),
             true, "Server certificate has been revoked"},
            {"other runtime error stays in the log", throws<utils::LogException<std::runtime_error>>("reset by peer"),
             false, ""},
            {"a plain standard exception", [] { throw std::logic_error("Failed to connect to proxy server"); }, true,
             "Failed to connect to proxy server"},
            {"normal end", {}, false, ""},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // New services for each case, so that `sent` holds only what this case caused.
            FakeServices services;
            engine::SessionStarter starter(services);
            FakeSession session(true, c.failure);
            EXPECT_NO_THROW(starter.startSession(session, {'G', 'E', 'T'}));
            EXPECT_TRUE(session.ran);
            EXPECT_EQ(session.ranWith, (http::Bytes{'G', 'E', 'T'}));
            if (c.sent) {
                // Fatal because the next lines index the first element. It returns from the
                // lambda, which must therefore return void, and the remaining cases are then not
                // run.
                ASSERT_EQ(services.sent.size(), 1u);
                EXPECT_EQ(services.sent[0].first, c.text);
                EXPECT_EQ(services.sent[0].second, 33);
            } else {
                EXPECT_TRUE(services.sent.empty());
            }
        }
    });
}

// A cancellation has to unwind the coroutine it was raised in, so swallowing it as a session
// failure would let cancelled work carry on. The thrown int is no std::exception, so it shows that
// the starter does not absorb foreign types either.
TEST(SessionStart, CancellationAndNonStandardPassOn)
{
    // Sessions own a socket of the coroutine runtime.
    testing_coro::runMain([&] {
        FakeServices services;
        engine::SessionStarter starter(services);
        FakeSession cancelled(true, [] { throw coro::CancelError(); });
        EXPECT_THROW(starter.startSession(cancelled, {}), coro::CancelError);
        FakeSession odd(true, [] { throw 5; });
        EXPECT_THROW(starter.startSession(odd, {}), int);
        EXPECT_TRUE(services.sent.empty());
    });
}

TEST(SessionStart, IntegrityGuardsTlsSessionsOnly)
{
    // Sessions own a socket of the coroutine runtime.
    testing_coro::runMain([&] {
        FakeServices services;
        services.integrityFails = true;
        engine::SessionStarter starter(services);
        FakeSession tls(true);
        // A failed check leaves startSession as an exception, unlike a failed run, and comes
        // before any option is set or the session is run.
        EXPECT_THROW(starter.startSession(tls, {}), std::runtime_error);
        EXPECT_FALSE(tls.ran);
        EXPECT_TRUE(tls.calls.empty());

        // Plain sessions neither check integrity nor get TLS options, and their
        // failures stay with them.
        FakeSession plain(false, throws<utils::LogException<std::runtime_error>>("Server certificate has been revoked"));
        // integrityFails is still set, so a normal return shows that the check was not made. The
        // text thrown is a reportable one, so the silence comes from the session being plain, not
        // from the filter.
        EXPECT_NO_THROW(starter.startSession(plain, {'x'}));
        EXPECT_TRUE(plain.ran);
        EXPECT_EQ(plain.ranWith, (http::Bytes{'x'}));
        EXPECT_TRUE(plain.calls.empty());
        // The services are shared by both sessions, so this also covers the failed integrity
        // check: it is passed to the caller but not sent to the GUI.
        EXPECT_TRUE(services.sent.empty());
    });
}

// Calls setSessionOptions directly, so neither the integrity check nor a run takes part.
TEST(SessionStart, OptionsInOrderWithTheDefaultCertificate)
{
    // Sessions own a socket of the coroutine runtime.
    testing_coro::runMain([&] {
        FakeServices services;
        services.state.publicSettings.logging.sessionLogsEnabled = true;
        services.state.generalSettings.cert_check_against_crl = true;
        services.state.generalSettings.crl_allowed_expiration_days = 3;
        services.state.generalSettings.cert_ask_for_adding = false;
        services.state.globalSettings.validate_certificate = true;
        services.state.globalSettings.simple_mode = true;
        services.state.globalSettings.default_certificate_subject = "CN=User";
        services.state.globalSettings.default_certificate_serial = "ab:cd";
        engine::SessionStarter starter(services);
        FakeSession session(true);
        starter.setSessionOptions(session);
        // Compares whole vectors, so a missing, additional or reordered call fails. The values
        // differ on purpose: "ask 0" comes from cert_ask_for_adding being false while its
        // neighbours are true, which would expose swapped settings.
        EXPECT_EQ(session.calls,
                  (std::vector<std::string>{"crl 1 3", "ask 0", "validate 1", "simple 1", "ciphers"}));
        EXPECT_TRUE(session.logging());
        // The serial "ab:cd" is normalized before the lookup, and the session gets the same "ABCD"
        // form. A lookup with the configured spelling would show up here as "CN=User/ab:cd".
        EXPECT_EQ(services.storedLookups, std::vector<std::string>{"CN=User/ABCD"});
        EXPECT_EQ(session.defaultSubject(), "CN=User");
        EXPECT_EQ(session.defaultSerial(), "ABCD");
        EXPECT_EQ(session.defaultState(), CertState::kValid);

        // Without a serial nothing is looked up and the state is unknown.
        services.state.globalSettings.default_certificate_serial.clear();
        // The lookup of the first session has to go, or the check for an empty list would see it.
        // The subject is still "CN=User", so the missing serial alone prevents the lookup.
        services.storedLookups.clear();
        FakeSession unset(true);
        starter.setSessionOptions(unset);
        EXPECT_TRUE(services.storedLookups.empty());
        EXPECT_EQ(unset.defaultState(), CertState::kUnknown);
    });
}

// Colons are dropped and letters made upper case, with leading zeros kept: "0a:1b:2c" gives
// "0A1B2C". A serial already in that form is unchanged, and one of colons only becomes empty.
TEST(SessionStart, SerialForm)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ab:cd", "ABCD"}, {"0a:1b:2c", "0A1B2C"}, {"ABCD", "ABCD"}, {"", ""}, {":::", ""}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(engine::normalizeCertificateSerial(in), out) << in;
}

// Header names match without regard to case. Both "true" and "yes" count as set, while an empty
// value counts as absent. Each request has one header and is put to both functions, so a header
// must not trigger the other's answer.
TEST(SessionStart, UpdateHeaders)
{
    struct Case {
        const char *name;
        const char *value;
        bool download;
        bool check;
    };
    const Case cases[] = {
        {"tls-server-download-update-header", "true", true, false},
        {"TLS-Server-Check-Update-Header", "yes", false, true},
        {"tls-server-check-update-header", "", false, false},
        {"x-other", "true", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        http::Message request;
        request.headers.emplace_back(c.name, c.value);
        EXPECT_EQ(engine::hasDownloadUpdateHeader(request), c.download);
        EXPECT_EQ(engine::hasCheckUpdateHeader(request), c.check);
    }
}

TEST(SessionStart, UpdateCertificateNamePerServer)
{
    UserSettingsData settings;
    // Each entry is server id, certificate name, configuration hash. Id 5 is present and must be
    // changed in place; id 9 is absent and must be appended with an empty hash, leaving the entry
    // of id 6 alone.
    settings.updateUserInfo = {{5, "CN=Old", "hash5"}, {6, "CN=Six", ""}};
    UpdateCertNameInConfig(settings, 5, "CN=New");
    UpdateCertNameInConfig(settings, 9, "CN=Nine");
    ASSERT_EQ(settings.updateUserInfo.size(), 3u);
    EXPECT_EQ(settings.updateUserInfo[0].updateCertName, "CN=New");
    EXPECT_EQ(settings.updateUserInfo[0].hashConfig, "hash5"); // the hash stays
    EXPECT_EQ(settings.updateUserInfo[1].updateCertName, "CN=Six");
    EXPECT_EQ(settings.updateUserInfo[2].tlsServerId, 9u);
    EXPECT_EQ(settings.updateUserInfo[2].updateCertName, "CN=Nine");
    EXPECT_TRUE(settings.updateUserInfo[2].hashConfig.empty());
}

} // namespace

} // namespace session_start_test
