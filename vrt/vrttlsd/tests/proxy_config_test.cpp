// The proxy configuration: the authentication type tables, the default
// options, and the configuration made from the proxy settings file's record.
#include "Proxy/ProxyConfig.h"

#include "HttpClient/TcpClient.h"
#include "run_main.h"
#include "settings/proxy_settings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace proxy_config_test {

namespace {

using proxy::ProxyConfig;

TEST(ProxyConfig, DefaultOptions)
{
    const proxy::http_proxy_options options;
    EXPECT_EQ(options.get_auth_type(), proxy::AuthAuto);
    // Pins the number behind the enumerator as well, since the name tables and the settings cases
    // below are written with plain numbers.
    EXPECT_EQ(options.get_auth_type(), 5);
    EXPECT_EQ(options.get_port(), 0);
    EXPECT_EQ(options.get_host(), "");
    EXPECT_EQ(options.get_version(), "HTTP/1.1");
    EXPECT_EQ(options.get_agent(), "TLS-Client Agent");

    // With type, host and port given, the agent must still come from the defaults.
    const proxy::http_proxy_options given(proxy::AuthNtlm, "proxy.test", 3128);
    EXPECT_EQ(given.get_auth_type(), 2);
    EXPECT_EQ(given.get_host(), "proxy.test");
    EXPECT_EQ(given.get_port(), 3128);
    EXPECT_EQ(given.get_agent(), "TLS-Client Agent");

    const ProxyConfig config;
    EXPECT_FALSE(config.enabled);
    EXPECT_FALSE(config.use_current_session_credentials);
    EXPECT_TRUE(config.exceptions.empty());
}

TEST(ProxyConfig, NameTables)
{
    // Comparing the whole map makes an extra, missing or renamed entry fail, not just a wrong one.
    // Number 3 has no entry.
    EXPECT_EQ(proxy::proxyAuthTypeNames(), (std::map<int, std::string>{{0, "Non_authentication"},
                                                                       {1, "Basic"},
                                                                       {2, "Ntlm"},
                                                                       {4, "Negotiate"},
                                                                       {5, "Automatic"}}));
    struct Case {
        const char *scheme;
        int type; // -1: not a scheme
    };
    // Scheme names are a vocabulary of their own, matched exactly: "NTLM" is a scheme, while the
    // table's "Ntlm" is not. "Negotiate" and "Kerberos" share type 4, and a trailing space is
    // enough to miss.
    const Case cases[] = {
        {"None", 0},     {"Basic", 1},     {"NTLM", 2},  {"Negotiate", 4}, {"Kerberos", 4}, {"Auto", 5},
        {"kerberos", -1}, {"ntlm", -1},    {"Ntlm", -1}, {"Digest", -1},   {"", -1},        {"Basic ", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme);
        // An empty result becomes -1, which is no type's number, so "not a scheme" stays distinct
        // from "None", whose type is 0.
        EXPECT_EQ(proxy::authTypeFromSchemeName(c.scheme).value_or(-1), c.type);
    }
}

TEST(ProxyConfig, FromSettings)
{
    struct Case {
        const char *authType;
        int type;
    };
    // Here the table's names count, again exactly. Any other text gives 0, no authentication,
    // rather than an error: "NTLM" and "Kerberos", valid as schemes above, both end up as 0.
    const Case cases[] = {
        {"Non_authentication", 0}, {"Basic", 1}, {"Ntlm", 2},     {"Negotiate", 4}, {"Automatic", 5},
        {"ntlm", 0},               {"NTLM", 0},  {"Kerberos", 0}, {"basic", 0},     {"Automatic ", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        // Names the failing case in the output, since the loop shares one expectation.
        SCOPED_TRACE(c.authType);
        ProxySettingsData settings;
        settings.auth_type = c.authType;
        EXPECT_EQ(proxy::makeProxyConfig(settings).options.get_auth_type(), c.type);
    }

    // Every other field, through the settings file's own reader: the
    // password is masked in the file and plain in the configuration.
    ProxySettings file("");
    // Each value differs from the default options checked above, so a field that was not carried
    // over shows up as a mismatch.
    const nlohmann::json json = {
        {"enabled", true},
        {"address", "proxy.corp.test"},
        {"port", 3128},
        {"exceptions", "localhost;*.corp.test"},
        {"auth_type", "Ntlm"},
        {"use_current_session_credentials", true},
        {"auth_domain", "CORP"},
        {"auth_login", "user"},
        {"auth_password", ProxySettings::togglePasswordMask("s3cret")},
    };
    // Stops the test here if the record is refused; the checks below would otherwise run on data
    // that was never filled in.
    ASSERT_TRUE(file.fromJson(json));
    const ProxyConfig config = proxy::makeProxyConfig(file.data);
    EXPECT_TRUE(config.enabled);
    EXPECT_TRUE(config.use_current_session_credentials);
    EXPECT_EQ(config.options.get_host(), "proxy.corp.test");
    EXPECT_EQ(config.options.get_port(), 3128);
    EXPECT_EQ(config.options.get_auth_type(), proxy::AuthNtlm);
    EXPECT_EQ(config.options.get_version(), "HTTP/1.1");
    EXPECT_EQ(config.auth_domain, "CORP");
    EXPECT_EQ(config.auth_login, "user");
    // The password is held in a byte container, so it is copied into a string to compare. Equality
    // with the plain text shows that the mask applied in the record was undone on the way.
    EXPECT_EQ(std::string(config.auth_password.begin(), config.auth_password.end()), "s3cret");
    EXPECT_EQ(config.exceptions, "localhost;*.corp.test");

    // A client given the configuration keeps its rules.
    testing_coro::runMain([&config] {
        // Capturing config by reference is sound because runMain returns only after the
        // application has run the body.
        const http::TcpClient client(config);
        EXPECT_FALSE(client.isProxyUsedFor("www.corp.test"));
        EXPECT_TRUE(client.isProxyUsedFor("www.other.test"));
    });
}

} // namespace

} // namespace proxy_config_test
