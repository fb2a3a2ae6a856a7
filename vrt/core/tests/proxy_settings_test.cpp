// The proxy settings file: its exact form with the masked password, the
// two login texts of the proxy clients, and the proxy of the environment.
#include "settings/proxy_settings.h"

#include "settings_files.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace proxy_settings_test {

namespace {

using vrt::test::readText;
using vrt::test::SettingsAt;
using vrt::test::TempDir;
using vrt::test::writeText;
using ProxyAt = SettingsAt<ProxySettings>;

ProxySettingsData fullRecord()
{
    ProxySettingsData d;
    d.enabled = true;
    d.address = "proxy.example";
    d.port = 3128;
    d.exceptions = "localhost;*.lan";
    d.auth_type = "ntlm";
    d.auth_domain = "CORP";
    d.auth_login = "alice";
    d.auth_password = "Pr0xy-passw0rd";
    return d;
}

// The masked password is pinned: files written by every earlier release
// must still read back, so the key may never change. The settings file,
// which every user reads, carries an empty password; the masked one is in
// the root-only file beside it.
TEST(ProxySettings, FileFormIsExactAndPasswordKeptApart)
{
    TempDir dir;
    ProxyAt writer(dir.file("proxy.json"), "");
    EXPECT_EQ(writer.getSecretPath(), dir.file("proxy.secret"));
    writer.setData(fullRecord());
    ASSERT_TRUE(writer.saveConfig());
    EXPECT_EQ(readText(dir.file("proxy.json")), R"({
    "address": "proxy.example",
    "auth_domain": "CORP",
    "auth_login": "alice",
    "auth_password": "",
    "auth_type": "ntlm",
    "enabled": true,
    "exceptions": "localhost;*.lan",
    "port": 3128,
    "use_current_session_credentials": false
})");
    EXPECT_EQ(readText(dir.file("proxy.secret")), R"({
    "auth_password": "2D\u0006\u0019J\u0015CXKAC\tK\u0007"
})");
    EXPECT_EQ(vrt::test::fileMode(dir.file("proxy.json")), 0644);
    EXPECT_EQ(vrt::test::fileMode(dir.file("proxy.secret")), 0600);
    EXPECT_EQ(writer.data.auth_password, "Pr0xy-passw0rd") << "saving masks a copy only";
    EXPECT_EQ(writer.toJson().at("auth_password"), "2D\u0006\u0019J\u0015CXKAC\tK\u0007")
        << "a configuration command still carries it";

    ProxyAt reader(dir.file("proxy.json"), "");
    ASSERT_TRUE(reader.loadConfig());
    const ProxySettingsData &d = reader.data;
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.address, "proxy.example");
    EXPECT_EQ(d.port, 3128);
    EXPECT_EQ(d.exceptions, "localhost;*.lan");
    EXPECT_EQ(d.auth_type, "ntlm");
    EXPECT_FALSE(d.use_current_session_credentials);
    EXPECT_EQ(d.auth_domain, "CORP");
    EXPECT_EQ(d.auth_login, "alice");
    EXPECT_EQ(d.auth_password, "Pr0xy-passw0rd");
}

// A file of the earlier layout (the masked password in the settings file
// itself) keeps its proxy: read as it is, moved at the first save. Another
// user reads everything but the password.
TEST(ProxySettings, EarlierLayoutMovesAndOthersReadNoPassword)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir.file("proxy.json"), secret = dir.file("proxy.secret");
    writeText(file, R"({"address": "proxy.example", "auth_login": "alice", "enabled": true, "port": 3128,
                        "auth_password": "2D\u0006\u0019J\u0015CXKAC\tK\u0007"})");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);

    ProxyAt old(file, "");
    ASSERT_TRUE(old.loadConfig());
    EXPECT_EQ(old.data.auth_password, "Pr0xy-passw0rd");
    ASSERT_TRUE(old.saveConfig());
    EXPECT_EQ(vrt::test::fileMode(secret), 0600);
    EXPECT_EQ(readText(file).find("2D"), std::string::npos) << readText(file);

    // A save that cannot write the password leaves both files as they were.
    const std::string before = readText(file);
    ProxyAt blocked(file, "");
    blocked.data.auth_password = "changed";
    ASSERT_EQ(unlink(secret.c_str()), 0);
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    EXPECT_FALSE(blocked.saveConfig());
    EXPECT_EQ(readText(file), before);
    ASSERT_EQ(rmdir(secret.c_str()), 0);
    ASSERT_TRUE(old.saveConfig());

    ProxyAt root(file, "");
    ASSERT_TRUE(root.loadConfig());
    EXPECT_EQ(root.data.auth_password, "Pr0xy-passw0rd");

    if (geteuid() != 0)
        return;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        ProxyAt other(file, "");
        const bool loaded = other.loadConfig();
        _exit(!loaded ? 4 : other.data.address != "proxy.example" ? 5 : !other.data.auth_password.empty() ? 6 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(ProxySettings, FreshObjectWritesTheDefaults)
{
    EXPECT_EQ(ProxySettings("").toJson().dump(4), R"({
    "address": "",
    "auth_domain": "",
    "auth_login": "",
    "auth_password": "",
    "auth_type": "Automatic",
    "enabled": false,
    "exceptions": "",
    "port": 0,
    "use_current_session_credentials": false
})");
    EXPECT_EQ(ProxySettings("").getPath(), "/etc/vrt/settings-proxy-vqr.json");
}

TEST(ProxySettings, PasswordsOfEveryLengthRoundTrip)
{
    // Longer than the key, so the key repeats from byte 64 on; and every
    // byte value a masked ASCII password can take, 0 included.
    std::string longPassword;
    for (int i = 0; i < 130; ++i)
        longPassword += static_cast<char>(0x20 + i % 95);
    for (const std::string &password : {std::string(), std::string("x"), std::string("b"), longPassword}) {
        const std::string masked = ProxySettings::togglePasswordMask(password);
        ASSERT_EQ(masked.size(), password.size());
        EXPECT_EQ(ProxySettings::togglePasswordMask(masked), password);
        if (password.size() > 64) {
            EXPECT_EQ(masked[64] ^ password[64], masked[0] ^ password[0]);
        }

        ProxySettings settings("");
        settings.data.auth_password = password;
        const nlohmann::json json = settings.toJson();
        EXPECT_EQ(json.at("auth_password").get<std::string>(), masked);
        if (!password.empty()) {
            EXPECT_NE(masked, password);
        }

        // Through the text a configuration command carries.
        ProxySettings receiver("");
        ASSERT_TRUE(receiver.fromText(json.dump()));
        EXPECT_EQ(receiver.data.auth_password, password);
    }
    // "b" is the key's first character: its masked form is a NUL byte.
    EXPECT_EQ(ProxySettings::togglePasswordMask("b"), std::string(1, '\0'));
}

TEST(ProxySettings, MissingAndWrongMembers)
{
    ProxySettings settings("");
    settings.data.auth_password = "kept";
    ASSERT_TRUE(settings.fromText(R"({"address": "p", "auth_password": null})"));
    EXPECT_EQ(settings.data.address, "p");
    EXPECT_EQ(settings.data.auth_password, "kept");

    // The members before the wrong one are applied, the later ones are not.
    ProxySettings wrong("");
    EXPECT_FALSE(wrong.fromText(R"({"enabled": true, "address": "a", "port": "3128", "auth_login": "bob"})"));
    EXPECT_TRUE(wrong.data.enabled);
    EXPECT_EQ(wrong.data.address, "a");
    EXPECT_EQ(wrong.data.port, 0);
    EXPECT_EQ(wrong.data.auth_login, "");

    TempDir dir;
    ProxyAt missing(dir.file("none.json"), "");
    EXPECT_FALSE(missing.loadConfig());
    EXPECT_EQ(missing.data.auth_type, "Automatic");
}

TEST(ProxySettings, LoginTexts)
{
    struct Case {
        const char *type, *domain, *login, *password;
        const char *fullLogin, *credentials;
    };
    const Case cases[] = {
        {"Automatic", "CORP", "alice", "pw", "CORP\\alice", "CORP\\alice:pw"},
        {"ntlm", "CORP", "alice", "pw", "CORP\\alice", "CORP\\alice:pw"},
        {"ntlm", "CORP", "alice", "", "CORP\\alice", "CORP\\alice"},
        {"basic", "CORP", "alice", "pw", "alice", "alice:pw"},
        {"Basic", "CORP", "alice", "pw", "alice", "alice:pw"},
        {"BASIC", "CORP", "alice", "", "alice", "alice"},
        {"Automatic", "", "alice", "pw", "alice", "alice:pw"},
        {"Automatic", "", "alice@corp.example", "pw", "alice@corp.example", "alice@corp.example:pw"},
        {"Automatic", "CORP", "", "pw", "", ""},
        {"basic", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        ProxySettings settings("");
        settings.data.auth_type = c.type;
        settings.data.auth_domain = c.domain;
        settings.data.auth_login = c.login;
        settings.data.auth_password = c.password;
        EXPECT_EQ(settings.getFullLogin(), c.fullLogin) << c.type << " " << c.domain << " " << c.login;
        EXPECT_EQ(settings.getCredentials(), c.credentials) << c.type << " " << c.domain << " " << c.login;
    }
}

TEST(ProxySettings, ProxyOfTheEnvironment)
{
    struct Case {
        const char *value; // nullptr: unset
        const char *domain, *login, *password, *address;
        uint16_t port;
    };
    const Case accepted[] = {
        {"http://CORP\\alice:s3cret@proxy.example:3128", "CORP", "alice", "s3cret", "proxy.example", 3128},
        {"proxy.example:8080", "", "", "", "proxy.example", 8080},
        {"http://proxy.example:3128/", "", "", "", "proxy.example", 3128},
        {"https://bob:p w@10.0.0.1:443/", "", "bob", "p w", "10.0.0.1", 443},
        {"CORP\\carol:x@proxy", "CORP", "carol", "x", "proxy", 0},
        {"http://proxy.example", "", "", "", "proxy.example", 0},
        {"proxy:65535", "", "", "", "proxy", 65535},
    };
    for (const Case &c : accepted) {
        setenv("http_proxy", c.value, 1);
        const ProxySettingsData d = ProxySettings::fromSystem("http");
        EXPECT_EQ(d.auth_domain, c.domain) << c.value;
        EXPECT_EQ(d.auth_login, c.login) << c.value;
        EXPECT_EQ(d.auth_password, c.password) << c.value;
        EXPECT_EQ(d.address, c.address) << c.value;
        EXPECT_EQ(d.port, c.port) << c.value;
        EXPECT_FALSE(d.enabled);
        EXPECT_EQ(d.auth_type, "Automatic");
        EXPECT_EQ(d.exceptions, "");
        EXPECT_FALSE(d.use_current_session_credentials);
    }

    const char *refused[] = {
        nullptr,
        "",
        "::::",
        "http://",
        "http://proxy:port",
        "proxy:3128/path",
        "ftp://proxy:21",
        "proxy:70000",
        "proxy:99999999999999999999999",
    };
    for (const char *value : refused) {
        if (value)
            setenv("http_proxy", value, 1);
        else
            unsetenv("http_proxy");
        try {
            ProxySettings::fromSystem("http");
            ADD_FAILURE() << "accepted " << (value ? value : "(unset)");
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "cannot parse system proxy") << (value ? value : "(unset)");
        }
    }

    // The scheme names the variable.
    unsetenv("http_proxy");
    setenv("https_proxy", "secure.example:443", 1);
    EXPECT_EQ(ProxySettings::fromSystem("https").address, "secure.example");
    EXPECT_THROW(ProxySettings::fromSystem("http"), std::runtime_error);
    unsetenv("https_proxy");
}

} // namespace

} // namespace proxy_settings_test
