// The per-server update work apart from the network: the text a downloaded
// configuration is hashed by (the stored hashes of deployed clients depend
// on it byte for byte), its SHA-1, the update records in the user settings,
// and the check that needs no request.
#include "Engine/ConfigUpdater.h"

#include "proxies.h"
#include "run_main.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace config_updater_test {

namespace {

// Two lower-case digits per byte, high half first: 0xa9 gives "a9". The loop variable is unsigned
// so that bytes from 0x80 up do not become negative indexes.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Port and version are set although the version 1 hash text contains neither; for a proxy it holds
// only the name and the start-page mark.
engine::ProxyResource proxy(const std::string &name, std::int32_t version)
{
    engine::ProxyResource item;
    item.frontendname = name;
    item.with_startpage = true;
    item.localport = 8443;
    item.version = version;
    return item;
}

// Of these fields the version 1 hash text uses the name and the server port; the version only
// selects how the text is made.
engine::TunnelResource tunnel(const std::string &name, std::int32_t version)
{
    engine::TunnelResource item;
    item.name = name;
    item.serverport = 22;
    item.version = version;
    return item;
}

// The version of the items decides what is hashed: version 1 rebuilds a JSON text from the parsed
// fields, others take the raw answers.
TEST(ConfigUpdaterHash, HashTexts)
{
    struct Case {
        const char *what;
        nlohmann::json value;
        const char *text;
    };
    // The text has a space after each comma, including commas inside string values: "x,y,,z"
    // becomes "x, y, , z". This must stay so, since a corrected spacing would change the hash and
    // no longer match the stored ones.
    const Case cases[] = {
        {"numbers and an empty array", nlohmann::json::parse(R"({"proxies": [1, 2], "tunnels": []})"),
         R"({"proxies": [1, 2], "tunnels": []})"},
        {"a comma inside a string", nlohmann::json::parse(R"({"a": "x,y,,z"})"), R"({"a": "x, y, , z"})"},
        {"nested objects", nlohmann::json::parse(R"({"p": [{"b": true, "n": "q"}], "t": {}})"),
         R"({"p": [{"b": true, "n": "q"}], "t": {}})"},
        {"non-ASCII stays unescaped", nlohmann::json::parse("{\"n\": \"\xd0\xb6\"}"), "{\"n\": \"\xd0\xb6\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConfigUpdater::hashTextOfJson(c.value), c.text);
    }

    // The raw answer text is set to show that version 1 does not use it. The name "a,b" comes out
    // as "a, b" by the comma rule above.
    engine::ResourceConfig v1;
    v1.proxies = {proxy("a,b", 1)};
    v1.tunnels = {tunnel("ssh", 1)};
    v1.proxiesText = "ignored";
    EXPECT_EQ(ConfigUpdater::configurationVersion(v1), 1);
    EXPECT_EQ(ConfigUpdater::configurationHashText(v1),
              R"({"proxies": [{"frontendname": "a, b", "with_startpage": true}], )"
              R"("tunnels": [{"name": "ssh", "serverport": 22}]})");

    // Any other version hashes the answers as they came, byte for byte.
    engine::ResourceConfig v2;
    // With no proxies present the version is taken from the tunnel. The two raw texts are joined,
    // proxies first, with nothing between them.
    v2.tunnels = {tunnel("ssh", 2)};
    v2.proxiesText = "{\"version\": 2,\r\n \"resources\": []}";
    v2.tunnelsText = "{\"version\":2}\n";
    EXPECT_EQ(ConfigUpdater::configurationVersion(v2), 2);
    EXPECT_EQ(ConfigUpdater::configurationHashText(v2), v2.proxiesText + v2.tunnelsText);

    // No item, no version: the hash is not recorded.
    engine::ResourceConfig none;
    none.proxiesText = "[]";
    EXPECT_THROW(ConfigUpdater::configurationVersion(none), std::out_of_range);
    EXPECT_THROW(ConfigUpdater::configurationHashText(none), std::out_of_range);
    TlsServer server;
    server.tlsServerId = 7;
    UserSettingsData settings;
    // The hash text is worked out before the settings are touched, so the exception leaves no
    // half-filled record behind.
    EXPECT_THROW(ConfigUpdater(server, 1).saveHashInUserConfig(settings, none), std::out_of_range);
    EXPECT_TRUE(settings.updateUserInfo.empty());
}

// sha1 gives the 20 raw bytes, hence hex() for comparing with the published digests. Saving finds
// the record by server id 7, replaces "old" and keeps the certificate name; an empty proxy list
// still appears in the hashed text as [].
TEST(ConfigUpdaterHash, Sha1OfTheHashText)
{
    // FIPS 180 examples.
    EXPECT_EQ(hex(ConfigUpdater::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(ConfigUpdater::sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    TlsServer server;
    server.tlsServerId = 7;
    engine::ResourceConfig config;
    config.tunnels = {tunnel("ssh", 1)};
    UserSettingsData settings;
    settings.updateUserInfo = {{7, "CN=User", "old"}};
    ConfigUpdater(server, 1).saveHashInUserConfig(settings, config);
    ASSERT_EQ(settings.updateUserInfo.size(), 1u);
    EXPECT_EQ(settings.updateUserInfo[0].hashConfig,
              ConfigUpdater::sha1(R"({"proxies": [], "tunnels": [{"name": "ssh", "serverport": 22}]})"));
    EXPECT_EQ(settings.updateUserInfo[0].updateCertName, "CN=User");
}

// The two update functions share one record per server: whichever runs first appends it with the
// other field empty, and the later one fills in only its own field.
TEST(ConfigUpdaterRecords, OneEntryPerServer)
{
    UserSettingsData settings;
    settings.updateUserInfo = {{5, "CN=Five", "h5"}, {6, "", ""}};

    UpdateHashInConfig(settings, 9, "h9"); // no entry: appended
    ASSERT_EQ(settings.updateUserInfo.size(), 3u);
    EXPECT_EQ(settings.updateUserInfo[2].tlsServerId, 9u);
    EXPECT_EQ(settings.updateUserInfo[2].updateCertName, "");
    EXPECT_EQ(settings.updateUserInfo[2].hashConfig, "h9");

    UpdateHashInConfig(settings, 5, "h5b"); // existing: only the hash
    EXPECT_EQ(settings.updateUserInfo[0].updateCertName, "CN=Five");
    EXPECT_EQ(settings.updateUserInfo[0].hashConfig, "h5b");

    UpdateCertNameInConfig(settings, 9, "CN=Nine"); // existing: only the name
    EXPECT_EQ(settings.updateUserInfo[2].hashConfig, "h9");
    // Server 4 has no record yet, so setting the name appends one whose hash is still empty.
    UpdateCertNameInConfig(settings, 4, "CN=Four");
    ASSERT_EQ(settings.updateUserInfo.size(), 4u);
    EXPECT_EQ(settings.updateUserInfo[3].hashConfig, "");

    const UpdateUserInfo found = findUpdateUserInfo(settings, 9);
    EXPECT_EQ(found.tlsServerId, 9u);
    EXPECT_EQ(found.updateCertName, "CN=Nine");
    // An unknown server gives a blank record rather than an error; its server id of 0 tells it
    // apart from a stored one.
    const UpdateUserInfo missing = findUpdateUserInfo(settings, 77);
    EXPECT_EQ(missing.tlsServerId, 0u);
    EXPECT_EQ(missing.updateCertName, "");
    EXPECT_EQ(missing.hashConfig, "");
}

TEST(ConfigUpdaterRecords, ArmourAndErase)
{
    // Only the marker texts are removed. The line break after BEGIN and the one after END stay,
    // which is why the result starts with one and ends with two.
    EXPECT_EQ(removeCertificateArmor("-----BEGIN CERTIFICATE-----\nAB\n-----END CERTIFICATE-----\n"), "\nAB\n\n");
    // The four dashes are two occurrences in a row and both go. An empty pattern matches at every
    // position, so it must leave the text alone instead of being searched for repeatedly.
    EXPECT_EQ(eraseAll("a--b----c", "--"), "abc");
    EXPECT_EQ(eraseAll("abc", ""), "abc");
}

// Without both the certificate name and the hash there is nothing to ask
// the server: no connection is opened (nothing listens on the port).
TEST(ConfigUpdaterCheck, NeverCheckedBeforeOpensNoConnection)
{
    testing_coro::runMain([] {
        TlsServer server;
        server.tlsServerId = 3;
        server.host = "as.test";
        const vrt::test::RefusingPort refusing;
        const auto port = static_cast<std::uint16_t>(refusing.port());
        // One record for each way to lack data: it belongs to another server, the certificate name
        // is empty, or the hash is empty.
        const UpdateUserInfo records[] = {{9, "CN=Other", "h"}, {3, "", "h"}, {3, "CN=User", ""}};
        for (const UpdateUserInfo &record : records) {
            UserSettingsData settings;
            settings.updateUserInfo = {record};
            // A connection attempt to this port would throw, so getting a status back shows that
            // none was made.
            EXPECT_EQ(ConfigUpdater(server, port).isConfigUpdateNeed(settings), engine::kNeverCheckedBefore);
        }
        // With both set the request is tried (and fails here).
        UserSettingsData both;
        // Same server and port as before, now with a complete record: the exception proves that
        // the port really refuses, without which the cases above would show nothing.
        both.updateUserInfo = {{3, "CN=User", "h"}};
        EXPECT_ANY_THROW(ConfigUpdater(server, port).isConfigUpdateNeed(both));
    });
}

} // namespace

} // namespace config_updater_test
