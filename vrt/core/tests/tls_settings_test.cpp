// The TLS service's per-user files: access servers and logging, resources,
// tunnels and update records.
#include "settings/public_settings.h"
#include "settings/personals.h"
#include "settings/user_settings.h"

#include "settings_files.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tls_settings_test {

namespace {

using vrt::test::readText;
using vrt::test::SettingsAt;
using vrt::test::TempDir;
using vrt::test::writeText;
using PublicAt = SettingsAt<PublicSettings>;
using UserAt = SettingsAt<UserSettings>;

// The first id is the largest unsigned 64-bit value, which a signed or floating-point step would
// change. The servers are in order of neither id nor name, so sorting them would break the match,
// while the keys inside each object are alphabetical.
constexpr char kPublicFile[] = R"({
    "logging": {
        "fileLogMaxSize": 10485760,
        "fileLoggingDirectory": "/var/log/vrt-tls",
        "fileLoggingEnabled": true,
        "logLevel": 7,
        "sessionLogsEnabled": false
    },
    "servers": [
        {
            "host": "gw2.example",
            "isConfigActual": true,
            "name": "Second",
            "tlsServerId": 18446744073709551615
        },
        {
            "host": "10.1.2.3",
            "isConfigActual": false,
            "name": "Первый",
            "tlsServerId": 1
        }
    ]
})";

TEST(PublicSettings, FileRoundTripKeepsTheServerOrder)
{
    TempDir dir;
    PublicAt writer(dir.file("public.json"), "someone");
    // The values go in by position: id, name, host, then whether the configuration is current. The
    // file orders its keys differently, so the text comparison catches a mixed-up mapping.
    writer.data.servers = {{18446744073709551615ull, "Second", "gw2.example", true}, {1, "Первый", "10.1.2.3", false}};
    // The two flags stand side by side, file logging first and session logs second. Swapping them
    // in the struct would still compile, so they have different values here.
    writer.data.logging = {true, false, "/var/log/vrt-tls", 10485760, 7};
    ASSERT_TRUE(writer.saveConfig());
    EXPECT_EQ(readText(dir.file("public.json")), kPublicFile);

    PublicAt reader(dir.file("public.json"), "someone");
    ASSERT_TRUE(reader.loadConfig());
    // Uses the TlsServer comparison, which a test of its own below checks field by field. The
    // logging members are compared singly.
    EXPECT_EQ(reader.data.servers, writer.data.servers);
    const TlsLoggingSettings &l = reader.data.logging;
    EXPECT_TRUE(l.fileLoggingEnabled);
    EXPECT_FALSE(l.sessionLogsEnabled);
    EXPECT_EQ(l.fileLoggingDirectory, "/var/log/vrt-tls");
    EXPECT_EQ(l.fileLogMaxSize, 10485760u);
    EXPECT_EQ(l.logLevel, 7u);

    // A record that was never filled still writes each member, with the server list as [] and not
    // null. The reader needs both "servers" and "logging" to be present.
    EXPECT_EQ(PublicSettings("someone").toJson().dump(4), R"({
    "logging": {
        "fileLogMaxSize": 0,
        "fileLoggingDirectory": "",
        "fileLoggingEnabled": false,
        "logLevel": 0,
        "sessionLogsEnabled": false
    },
    "servers": []
})");
}

TEST(PublicSettings, RequiredMembersAndElementForms)
{
    struct Case {
        const char *json;
        bool result;
        size_t servers;
        uint32_t logLevel;
    };
    // Each row gives the result, the number of servers and the log level afterwards. Numbers are
    // converted: true becomes 1, 2.7 becomes 2 and -1 wraps to 4294967295. The element 5 still
    // adds a server, but an id given as a string ends the load before its server is added.
    const Case cases[] = {
        // Missing members keep what the record held.
        {R"({"servers": [], "logging": {}})", true, 0, 9},
        {R"({"servers": null, "logging": {"logLevel": true}})", true, 0, 1},
        {R"({"servers": [{"tlsServerId": 3}, 5], "logging": {"logLevel": -1}})", true, 2, 4294967295u},
        // Member values of an object count as elements; any other value is one.
        {R"({"servers": {"a": {"name": "x"}, "b": {}}, "logging": {"logLevel": 2.7}})", true, 2, 2},
        {R"({"servers": "gw.example", "logging": {}})", true, 1, 9},
        // Without "logging" the servers read before the failure stay.
        {R"({"servers": [{"tlsServerId": 3}, {"tlsServerId": 4}]})", false, 2, 9},
        {R"({"logging": {}})", false, 0, 9},
        {R"([])", false, 0, 9},
        {R"(5)", false, 0, 9},
        {R"({"servers": [{"tlsServerId": "3"}], "logging": {}})", false, 0, 9},
        {R"({"servers": [], "logging": {"logLevel": "7"}})", false, 0, 9},
    };
    for (const Case &c : cases) {
        PublicSettings settings("someone");
        // This old server is dropped even when the load fails: after [] or 5 the list is empty. A
        // caller that needs the previous list must keep its own copy.
        settings.data.servers = {{1, "old", "old", true}};
        // 9 differs from the default 0, so the rows that expect 9 show a level that was left
        // alone, not one that was reset.
        settings.data.logging.logLevel = 9;
        EXPECT_EQ(settings.fromText(c.json), c.result) << c.json;
        EXPECT_EQ(settings.data.servers.size(), c.servers) << c.json;
        EXPECT_EQ(settings.data.logging.logLevel, c.logLevel) << c.json;
    }

    PublicSettings settings("someone");
    // The load fails because "logging" is absent, but both servers were read by then. The members
    // the first one lacks have their empty defaults.
    ASSERT_FALSE(settings.fromText(R"({"servers": [{"tlsServerId": 3, "name": "a"}, {"tlsServerId": 4}]})"));
    ASSERT_EQ(settings.data.servers.size(), 2u);
    // The extra parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(settings.data.servers[0], (TlsServer{3, "a", "", false}));
}

TEST(TlsSettingsEquality, EveryFieldCounts)
{
    const TlsServer server{7, "name", "host", true};
    EXPECT_TRUE(server == TlsServer(server));
    EXPECT_FALSE(server != TlsServer(server));
    // Each variant differs from the original in one field. The second differs only in a capital
    // letter, so names are compared with regard to case.
    for (TlsServer other : {TlsServer{8, "name", "host", true}, TlsServer{7, "Name", "host", true},
                            TlsServer{7, "name", "host2", true}, TlsServer{7, "name", "host", false}}) {
        EXPECT_FALSE(server == other);
        EXPECT_TRUE(server != other);
    }

    // Also filled by position: id, type, name, host, remote port, local port, description, server
    // id, handshake host, start page, favourite.
    const Resource resource{1, 2, "n", "h", 443, 10443, "d", 7, "hs", true, false};
    EXPECT_TRUE(resource == Resource(resource));
    // Works on a copy, so the changes do not add up and each entry differs from the original in
    // just the field its lambda sets. A new field in Resource needs an entry of its own.
    const auto changed = [&](auto change) {
        Resource other = resource;
        change(other);
        return other;
    };
    // The entries follow the order of the struct. The description is at index 6, which the end of
    // this test relies on, so new entries belong after it.
    const Resource others[] = {
        changed([](Resource &r) { r.id = 9; }),
        changed([](Resource &r) { r.type = 9; }),
        changed([](Resource &r) { r.name = "x"; }),
        changed([](Resource &r) { r.host = "x"; }),
        changed([](Resource &r) { r.remotePort = 9; }),
        changed([](Resource &r) { r.localPort = 9; }),
        changed([](Resource &r) { r.description = "x"; }),
        changed([](Resource &r) { r.tlsServerId = 9; }),
        changed([](Resource &r) { r.hostForHandshake = "x"; }),
        changed([](Resource &r) { r.isStartPage = false; }),
        changed([](Resource &r) { r.isFavourite = true; }),
    };
    for (const Resource &other : others) {
        EXPECT_FALSE(resource == other);
        EXPECT_TRUE(resource != other);
    }

    // Two resources that differ only in the description are saved alike.
    UserSettings settings("someone");
    // The description takes part in the comparison but is not saved. A resource that has one will
    // therefore not equal its reloaded copy.
    EXPECT_EQ(settings.resourceToJson(resource), settings.resourceToJson(others[6]));
}

// The resources have id 20 before id 10, so the file must keep the list's order and not sort by
// id. Hashes are stored as upper-case hex, two digits for each byte.
constexpr char kUserFile[] = R"({
    "resources": [
        {
            "host": "intranet.example",
            "hostForHandshake": "gw.example",
            "id": 20,
            "isFavourite": true,
            "isStartPage": false,
            "localPort": 10443,
            "name": "Intranet",
            "remotePort": 443,
            "tlsServerId": 1,
            "type": 4294967295
        },
        {
            "host": "mail.example",
            "hostForHandshake": "",
            "id": 10,
            "isFavourite": false,
            "isStartPage": true,
            "localPort": 0,
            "name": "Mail",
            "remotePort": 993,
            "tlsServerId": 1,
            "type": 2
        }
    ],
    "tunnels": [
        {
            "host": "db.example",
            "hostForHandshake": "gw.example",
            "id": 30,
            "isFavourite": false,
            "isStartPage": false,
            "localPort": 15432,
            "name": "Database",
            "remotePort": 5432,
            "tlsServerId": 2,
            "type": 1
        }
    ],
    "updateUserInfo": [
        {
            "hashConfig": "00A1FF7E",
            "tlsServerId": 1,
            "updateCertName": "update-cert"
        },
        {
            "hashConfig": "",
            "tlsServerId": 2,
            "updateCertName": ""
        }
    ]
})";

TEST(UserSettings, FileRoundTripKeepsTheOrder)
{
    TempDir dir;
    UserAt writer(dir.file("user.json"), "someone");
    // The descriptions are left empty on purpose: the file does not carry them, so any text here
    // would make the comparison after loading fail.
    writer.data.resources = {{20, 4294967295u, "Intranet", "intranet.example", 443, 10443, "", 1, "gw.example", false, true},
                             {10, 2, "Mail", "mail.example", 993, 0, "", 1, "", true, false}};
    writer.data.tunnels = {{30, 1, "Database", "db.example", 5432, 15432, "", 2, "gw.example", false, false}};
    // The length 4 must be given because the first byte is zero; built from the literal alone, the
    // string would be empty. The four bytes are written as 00A1FF7E.
    writer.data.updateUserInfo = {{1, "update-cert", std::string("\x00\xa1\xff\x7e", 4)}, {2, "", ""}};
    ASSERT_TRUE(writer.saveConfig());
    EXPECT_EQ(readText(dir.file("user.json")), kUserFile);

    UserAt reader(dir.file("user.json"), "someone");
    ASSERT_TRUE(reader.loadConfig());
    EXPECT_EQ(reader.data.resources, writer.data.resources);
    EXPECT_EQ(reader.data.tunnels, writer.data.tunnels);
    // An ASSERT, since the loop below indexes both entries.
    ASSERT_EQ(reader.data.updateUserInfo.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reader.data.updateUserInfo[i].tlsServerId, writer.data.updateUserInfo[i].tlsServerId);
        EXPECT_EQ(reader.data.updateUserInfo[i].updateCertName, writer.data.updateUserInfo[i].updateCertName);
        EXPECT_EQ(reader.data.updateUserInfo[i].hashConfig, writer.data.updateUserInfo[i].hashConfig);
    }

    EXPECT_EQ(UserSettings("someone").toJson().dump(4), "{\n    \"resources\": [],\n    \"tunnels\": [],\n"
                                                        "    \"updateUserInfo\": []\n}");
}

TEST(UserSettings, ResourcesAndTheirRequiredKeys)
{
    // A resource without one of id, type, name, host and tlsServerId is kept
    // with what it had, and the result is false.
    const std::string complete = R"({"id": 1, "type": 2, "name": "n", "host": "h", "tlsServerId": 3})";
    // Takes away one required key at a time, so that no other missing key can explain the false
    // result.
    for (const char *missing : {"id", "type", "name", "host", "tlsServerId"}) {
        nlohmann::json partial = nlohmann::json::parse(complete);
        partial.erase(missing);
        UserSettings settings("someone");
        // The incomplete element comes after a complete one and again as the only tunnel. The
        // sizes checked below show that it does not stop the reading of the lists that follow. The
        // explicit array() calls keep nlohmann from guessing the type of the braces.
        const nlohmann::json file = {{"resources", nlohmann::json::array({nlohmann::json::parse(complete), partial})},
                                     {"tunnels", nlohmann::json::array({partial})},
                                     {"updateUserInfo", nlohmann::json::array()}};
        EXPECT_FALSE(settings.fromJson(file)) << missing;
        ASSERT_EQ(settings.data.resources.size(), 2u) << missing;
        EXPECT_EQ(settings.data.tunnels.size(), 1u) << missing;
        EXPECT_EQ(settings.data.resources[0].id, 1u);
        // The keys that were present are still read: the id is 1 unless it is the key taken away,
        // and then it keeps its default 0.
        EXPECT_EQ(settings.data.resources[1].id, std::string(missing) == "id" ? 0u : 1u);
    }

    struct Case {
        const char *resource;
        bool loads;
        uint32_t type;
    };
    // Types are stricter here than for the log level above: true is not taken as a number, nor 1
    // as a flag, and such an element is not added. Numbers still wrap to 32 bits, so 4294967298 -
    // 4294967296 = 2, and null leaves 0.
    const Case cases[] = {
        {R"({"type": 2.9})", true, 2},
        {R"({"type": -1})", true, 4294967295u},
        {R"({"type": 4294967298})", true, 2},
        {R"({"type": null})", true, 0},
        {R"({"type": true})", false, 0},
        {R"({"type": "2"})", false, 0},
        {R"({"remotePort": 70000})", true, 0},
        {R"({"isFavourite": 1})", false, 0},
    };
    for (const Case &c : cases) {
        UserSettings settings("someone");
        const std::string text =
            std::string(R"({"resources": [)") + c.resource + R"(], "tunnels": [], "updateUserInfo": []})";
        // Elements without their required keys load, but fromJson says so.
        EXPECT_FALSE(settings.fromText(text)) << c.resource;
        if (c.loads) {
            ASSERT_EQ(settings.data.resources.size(), 1u) << c.resource;
            EXPECT_EQ(settings.data.resources[0].type, c.type) << c.resource;
        } else {
            EXPECT_TRUE(settings.data.resources.empty()) << c.resource;
        }
    }
    // A port keeps only its low 16 bits: 70000 - 65536 = 4464. The result is not looked at, as it
    // is false anyway for want of the required keys.
    UserSettings port("someone");
    port.fromText(R"({"resources": [{"remotePort": 70000}], "tunnels": [], "updateUserInfo": []})");
    EXPECT_EQ(port.data.resources.at(0).remotePort, 4464);

    // The description is the caller's: loading never fills it.
    UserSettings described("someone");
    described.fromText(R"({"resources": [{"description": "d"}], "tunnels": [], "updateUserInfo": []})");
    EXPECT_EQ(described.data.resources.at(0).description, "");
}

TEST(UserSettings, UpdateRecordsAndHashes)
{
    struct Case {
        const char *info;
        bool loads;
        bool result;
        std::string hash;
    };
    // There are three outcomes. A complete record gives true. One without the certificate name or
    // the hash is kept, but the result is false. A hash that is not a string of whole hex pairs
    // ends the load, and its record is not added. An empty hash is valid, and either letter case
    // is read.
    const Case cases[] = {
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": "00a1ff7e"})", true, true,
         std::string("\x00\xa1\xff\x7e", 4)},
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": "00A1fF7e"})", true, true,
         std::string("\x00\xa1\xff\x7e", 4)},
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": ""})", true, true, ""},
        {R"({"tlsServerId": 1, "updateCertName": "c"})", true, false, ""},
        {R"({"tlsServerId": 1, "hashConfig": "AB"})", true, false, "\xab"},
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": "ABC"})", false, false, ""},
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": "ABCG"})", false, false, ""},
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": " AB"})", false, false, ""},
        {R"({"tlsServerId": 1, "updateCertName": "c", "hashConfig": 171})", false, false, ""},
    };
    const std::string resource = R"({"id": 1, "type": 2, "name": "n", "host": "h", "tlsServerId": 3})";
    for (const Case &c : cases) {
        UserSettings settings("someone");
        // The resource is complete, so only the update record can decide the result.
        const std::string text =
            R"({"resources": [)" + resource + R"(], "tunnels": [], "updateUserInfo": [)" + c.info + "]}";
        EXPECT_EQ(settings.fromText(text), c.result) << c.info;
        if (!c.loads) {
            EXPECT_TRUE(settings.data.updateUserInfo.empty()) << c.info;
            // The resources are read before the update records, so they stay in place when a hash
            // is refused.
            EXPECT_EQ(settings.data.resources.size(), 1u) << "read before the failure";
            continue;
        }
        ASSERT_EQ(settings.data.updateUserInfo.size(), 1u) << c.info;
        EXPECT_EQ(settings.data.updateUserInfo[0].hashConfig, c.hash) << c.info;
    }
    // Written back in upper case.
    UserSettings settings("someone");
    // The byte 0x0f must give two digits, 0F: without the leading zero the text would have an odd
    // length, which the reader refuses.
    EXPECT_EQ(settings.updateUserInfoToJson({1, "c", "\xab\x0f"}).at("hashConfig"), "AB0F");
}

TEST(UserSettings, RequiredLists)
{
    struct Case {
        const char *json;
        bool result;
        size_t resources, tunnels;
    };
    // All three keys must be present, but null passes for an empty list. Lists read before a
    // missing key stay: without "updateUserInfo" the resource and the tunnel are both kept, and
    // without "tunnels" the resource is.
    const Case cases[] = {
        {R"({"resources": [], "tunnels": [], "updateUserInfo": []})", true, 0, 0},
        {R"({"resources": null, "tunnels": null, "updateUserInfo": null})", true, 0, 0},
        {R"({"resources": [{"id": 1, "type": 2, "name": "n", "host": "h", "tlsServerId": 3}], "tunnels": [],
             "updateUserInfo": []})",
         true, 1, 0},
        {R"({"resources": [{"id": 1}], "tunnels": [{"id": 2}]})", false, 1, 1},
        {R"({"resources": [{"id": 1}], "updateUserInfo": []})", false, 1, 0},
        {R"({"tunnels": [], "updateUserInfo": []})", false, 0, 0},
        {R"([])", false, 0, 0},
    };
    for (const Case &c : cases) {
        UserSettings settings("someone");
        // Five tunnels to begin with, a number no row expects. Even [] from which nothing can be
        // read leaves none, so a failed load does not bring the old lists back.
        settings.data.tunnels.resize(5);
        EXPECT_EQ(settings.fromText(c.json), c.result) << c.json;
        EXPECT_EQ(settings.data.resources.size(), c.resources) << c.json;
        EXPECT_EQ(settings.data.tunnels.size(), c.tunnels) << c.json;
    }
}

TEST(TlsSettings, OwnerDefaultsToTheRealUser)
{
    // An empty name means the same as no name, unlike in the system-wide settings, whose user
    // stays empty.
    EXPECT_EQ(PublicSettings().user, Personals::getGUIUsername());
    EXPECT_EQ(PublicSettings("").user, Personals::getGUIUsername());
    EXPECT_EQ(UserSettings().user, Personals::getGUIUsername());
    EXPECT_EQ(UserSettings("").user, Personals::getGUIUsername());
    EXPECT_EQ(UserSettings("someone").user, "someone");
    // For an account that does not exist the path is empty, so callers have to be ready for
    // settings that have no file.
    EXPECT_EQ(PublicSettings("no-such-account-x").getPath(), "");
    EXPECT_EQ(UserSettings("no-such-account-x").getPath(), "");
}

} // namespace

} // namespace tls_settings_test
