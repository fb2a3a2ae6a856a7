// Where the proxy credentials come from: the cache, a settings file with a
// masked password, and the GUI's answer (the command-handler double), with
// the remember flag, the time-out and the cache's removal and clearing.
#include "Proxy/ProxyCredentials.h"

#include "proxy_test_util.h"
#include "test_util.h"
#include "utils/cmd_handler_double.h"
#include "utils/record_log.h"

#include "settings/proxy_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace proxy_credentials_test {

using proxytest::plain;
using vrt::test::TempDir;

namespace {

// The proxy settings file at a test's own path.
class SettingsAt : public ProxySettings {
public:
    // The base class is built before path is set, so getPath() gives the test's path only once the
    // object is complete. writeSettings() therefore saves after construction.
    explicit SettingsAt(std::string path) : ProxySettings(""), path(std::move(path)) {}
    std::string getPath() const override { return path; }

private:
    std::string path;
};

// Takes the password in plain text and returns the path, which a test hands to ProxyCredentials as
// the settings file. The save is checked with EXPECT_TRUE because ASSERT_TRUE needs a function
// that returns void.
std::string writeSettings(const TempDir &dir, const std::string &domain, const std::string &login,
                          const std::string &password)
{
    SettingsAt settings(dir.file("settings-proxy-vqr.json"));
    settings.data.enabled = true;
    settings.data.address = "proxy.example";
    settings.data.port = 3128;
    settings.data.auth_domain = domain;
    settings.data.auth_login = login;
    settings.data.auth_password = password;
    EXPECT_TRUE(settings.saveConfig());
    return settings.getPath();
}

// The GUI's answer: the password masked as in the settings file.
std::string answer(const std::string &domain, const std::string &login, const std::string &password)
{
    // The mask is undone by the code under test: "pw~!" goes in masked here and is expected back
    // as "pw~!" from getPassword().
    return nlohmann::json{{"auth_domain", domain},
                          {"auth_login", login},
                          {"auth_password", ProxySettings::togglePasswordMask(password)}}
        .dump();
}

// Checks the single getters and the credentials() copy of the login against the same values.
// hasLogin() must follow the login alone: "bob" with an empty password still counts as having one.
void expectCredentials(const proxy::IProxyCredentials &c, const std::string &domain, const std::string &login,
                       const std::string &password)
{
    EXPECT_EQ(c.getDomain(), domain);
    EXPECT_EQ(c.getLogin(), login);
    EXPECT_EQ(plain(c.getPassword()), password);
    EXPECT_EQ(c.credentials().login, login);
    EXPECT_EQ(c.hasLogin(), !login.empty());
}

class ProxyCredentialsTest : public ::testing::Test {
protected:
    // The double's answer outlives a test, so it is reset on both sides. The question counter is
    // not reset, which is why tests compare it with a value read beforehand.
    void SetUp() override { vrt::test::setProxyCredentials(false, ""); }
    void TearDown() override { vrt::test::setProxyCredentials(false, ""); }

    // A key of this test's own, so that no test sees another's cache entries.
    std::string key(const std::string &suffix = "") const
    {
        // The suffix gives one test several entries, such as
        // "AsksTheUserAndCachesOnlyWhenAskedTo-remember" and the same name with "-forget".
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
    }

    // Must stay declared before noSettings, whose initializer calls dir.file(); members are
    // initialized in the order of declaration.
    TempDir dir;
    // No file: no stored credentials.
    std::string noSettings = dir.file("missing.json");
};

TEST_F(ProxyCredentialsTest, FromTheSettingsFile)
{
    // The colon and the space in the password would show up a value that is cut or trimmed on its
    // way through the file.
    const std::string path = writeSettings(dir, "CORP", "alice", "p4ss: word");
    // The file holds the password masked only.
    const auto text = vrt::test::readFile(path);
    EXPECT_EQ(std::string(text.begin(), text.end()).find("p4ss: word"), std::string::npos);

    const int asked = vrt::test::proxyCredentialsQuestions();
    // The constructor alone loads the file, as the check before initCredentials() shows. The later
    // call finds a login already present, so it changes nothing and the question count stays the
    // same.
    proxy::ProxyCredentials c(key(), proxy::Credentials(), path);
    expectCredentials(c, "CORP", "alice", "p4ss: word");
    c.initCredentials();
    expectCredentials(c, "CORP", "alice", "p4ss: word");
    EXPECT_EQ(vrt::test::proxyCredentialsQuestions(), asked);

    // Given credentials with a login are taken as they are.
    proxy::Credentials given;
    // Only the login is set. The file's "CORP" and its password must not fill the gaps, so domain
    // and password are expected empty.
    given.login = "bob";
    proxy::ProxyCredentials g(key(), given, path);
    expectCredentials(g, "", "bob", "");
}

TEST_F(ProxyCredentialsTest, MissingOrBrokenSettingsGiveNothing)
{
    // Has to exist before the objects are built, since the constructor is what reads the file and
    // logs the failure.
    vrt::test::RecordLog log;
    proxy::ProxyCredentials missing(key(), proxy::Credentials(), noSettings);
    expectCredentials(missing, "", "", "");
    EXPECT_TRUE(log.has(7, "Cannot open file \"" + noSettings + "\" for reading"));

    // The two bytes {" make a file that opens but ends in the middle of a key, so the parse step
    // fails and not the opening. The constructor must not throw in either case.
    vrt::test::writeFile(dir.file("broken.json"), {'{', '"'});
    proxy::ProxyCredentials broken(key(), proxy::Credentials(), dir.file("broken.json"));
    expectCredentials(broken, "", "", "");
    EXPECT_TRUE(log.has(7, "Cannot parse settings from json"));
}

TEST_F(ProxyCredentialsTest, AsksTheUserAndCachesOnlyWhenAskedTo)
{
    for (bool rememberFlag : {false, true}) {
        SCOPED_TRACE(rememberFlag);
        const std::string host = key(rememberFlag ? "-remember" : "-forget");
        vrt::test::setProxyCredentials(rememberFlag, answer("D", "bob", "pw~!"));
        // Read anew in each pass, because the counter keeps growing over the loop.
        const int asked = vrt::test::proxyCredentialsQuestions();
        {
            proxy::ProxyCredentials c(host, proxy::Credentials(), noSettings);
            expectCredentials(c, "", "", "");
            vrt::test::RecordLog log;
            c.initCredentials();
            EXPECT_TRUE(log.has(7, "initCredentials success"));
            EXPECT_EQ(vrt::test::proxyCredentialsQuestions(), asked + 1);
            expectCredentials(c, "D", "bob", "pw~!");
            EXPECT_EQ(c.getRemember(), rememberFlag);
            // Called in both passes: the remember flag that came with the answer decides whether
            // an entry is really kept.
            c.storeInCache(); // the proxy answered 200
        }
        // A different answer from now on tells the two sources apart. With the flag set, the new
        // object gets "bob" from the cache and the count stays at asked + 1; without it, the user
        // is asked again, "other" arrives and the count is asked + 2.
        vrt::test::setProxyCredentials(false, answer("", "other", "x"));
        proxy::ProxyCredentials later(host, proxy::Credentials(), noSettings);
        later.initCredentials();
        if (rememberFlag) {
            expectCredentials(later, "D", "bob", "pw~!");
            EXPECT_EQ(vrt::test::proxyCredentialsQuestions(), asked + 1);
        } else {
            expectCredentials(later, "", "other", "x");
            EXPECT_EQ(vrt::test::proxyCredentialsQuestions(), asked + 2);
        }
    }
}

TEST_F(ProxyCredentialsTest, UnusableAnswersLeaveTheObjectEmpty)
{
    struct Case {
        const char *what;
        std::string answer;
        bool notDefined; // else the JSON library's parse error
    } cases[] = {
        {"time-out", "", true},
        {"empty login", answer("D", "", "pw"), true},
        {"no login", R"({"auth_domain":"D","auth_password":"x"})", true},
        {"login not a text", R"({"auth_login":5})", true},
        {"not an object", "[1,2]", true},
        {"not JSON", "{auth_login", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The remember flag is true for every case, so the getRemember() check below proves that a
        // rejected answer does not pass its flag on.
        vrt::test::setProxyCredentials(true, c.answer);
        proxy::ProxyCredentials creds(key(), proxy::Credentials(), noSettings);
        // The order of the handlers hides nothing: the JSON library's parse_error does not derive
        // from std::runtime_error, so it reaches its own handler.
        try {
            creds.initCredentials();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_TRUE(c.notDefined);
            EXPECT_STREQ(e.what(), "Proxy credentials is not defined");
        } catch (const nlohmann::json::parse_error &) {
            EXPECT_FALSE(c.notDefined);
        }
        expectCredentials(creds, "", "", "");
        EXPECT_FALSE(creds.getRemember());
    }
}

TEST_F(ProxyCredentialsTest, CacheComesBeforeTheSettings)
{
    const std::string path = writeSettings(dir, "CORP", "alice", "stored");
    vrt::test::setProxyCredentials(true, answer("", "carol", "typed"));
    // Built without a settings file on purpose. With the stored login "alice" it would not ask,
    // and "carol" would never get into the cache.
    proxy::ProxyCredentials c(key(), proxy::Credentials(), noSettings);
    c.initCredentials();
    c.storeInCache();

    // No initCredentials() here: the constructor itself looks in the cache first and turns to the
    // file only when there is no entry.
    proxy::ProxyCredentials cached(key(), proxy::Credentials(), path);
    expectCredentials(cached, "", "carol", "typed");
    // Another name of the same machine has an entry of its own.
    proxy::ProxyCredentials other(key(".example.com"), proxy::Credentials(), path);
    // The lookup takes the whole key, so the longer name misses carol's entry and falls back to
    // the file.
    expectCredentials(other, "CORP", "alice", "stored");
}

TEST_F(ProxyCredentialsTest, RemoveAndClear)
{
    const std::string path = writeSettings(dir, "CORP", "alice", "stored");
    vrt::test::setProxyCredentials(true, answer("", "carol", "typed"));
    proxy::ProxyCredentials c(key(), proxy::Credentials(), noSettings);
    c.initCredentials();
    c.storeInCache();

    // Removal keeps the object's credentials; a new object no longer finds them.
    c.removeFromCache();
    expectCredentials(c, "", "carol", "typed");
    expectCredentials(proxy::ProxyCredentials(key(), proxy::Credentials(), path), "CORP", "alice", "stored");

    // Puts the entry back after the removal above. Otherwise the check after clear() would pass
    // even if clear() left the cache alone.
    c.storeInCache();
    c.clear();
    expectCredentials(c, "", "", "");
    expectCredentials(proxy::ProxyCredentials(key(), proxy::Credentials(), path), "CORP", "alice", "stored");

    // After clear, initCredentials reloads the settings and does not ask.
    proxy::ProxyCredentials s(key(), proxy::Credentials(), path);
    // The constructor had already loaded "alice", so clear() is needed to make initCredentials()
    // start from an empty object. The double would still answer "carol", which would reveal a
    // question.
    s.clear();
    const int asked = vrt::test::proxyCredentialsQuestions();
    s.initCredentials();
    expectCredentials(s, "CORP", "alice", "stored");
    EXPECT_EQ(vrt::test::proxyCredentialsQuestions(), asked);
}

} // namespace

} // namespace proxy_credentials_test
