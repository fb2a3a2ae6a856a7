// The settings exchange file: what each export type holds and how it is
// written, and an import of it through the engine's commands, with the
// sections that could not be applied named to the user.
#include "QmlExecutor.h"
#include "settings_session.h"

#include "config/config.h"
#include "settings/general_settings.h"

#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstring>

namespace settings_exchange_test {

namespace {

using namespace settingstest;
using json = nlohmann::json;

// The two ports differ so that a mix-up of TCP and UDP shows: the export is checked for 8443 under
// tcp_port and the import for 9443 under PT_UDP_PORT.
ConnectionConfigStruct connection(const std::string &name, const std::string &address)
{
    ConnectionConfigStruct c;
    c.name = name;
    c.serverAddressText = address;
    // The address is held twice, as text and in a fixed array, so both are filled with the same
    // value; strncpy zero-fills what a shorter address leaves of the array.
    std::strncpy(c.serverAddress, address.c_str(), sizeof c.serverAddress);
    c.tcp = true;
    c.tcpPort = 8443;
    c.udpPort = 9443;
    c.note = "backup";
    return c;
}

// Two profiles: "Office" with a proxy and one connection, "Plain" bare.
void storeProfiles(Session &s)
{
    // The temporary stream closes at the end of this statement, so the empty root element is on
    // disk before the engine is asked for its account config.
    std::ofstream(s.dir.file("cfg.xml")) << "<CONFIG>\n</CONFIG>\n";
    Config config = s.engine.accountConfig();
    _Account office("Office");
    office.params.serverAddressText = "vpn.example";
    std::strncpy(office.params.serverAddress, "vpn.example", sizeof office.params.serverAddress);
    office.params.serverPort = 4433;
    office.params.rasVersion = 3; // the older protocol keeps its address in the profile
    office.params.proxyIp = "192.0.2.8";
    office.params.proxyPort = 3128;
    office.params.proxyLogin = "pl";
    office.params.proxyPassword = "pp";
    // Each field set above has its bit here, with ProxyAuth added. "Plain" sets no bit and no
    // field, and the tests expect neither a "pp" object nor a proxy address for it.
    office.presenceMask = _Account::RasVersion | _Account::ServerAddress | _Account::ServerPort | _Account::ProxyIp | _Account::ProxyPort |
                          _Account::ProxyLogin | _Account::ProxyPassword | _Account::ProxyAuth;
    office.connections.push_back(connection("Backup", "backup.example"));
    // Office goes in first, and the tests rely on it being profile 0 with Plain at 1. A failed
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(config.AddAccount(office), 0);
    _Account plain("Plain");
    ASSERT_EQ(config.AddAccount(plain), 0);
}

json readJson(const std::string &path)
{
    // With exceptions switched off, text that does not parse gives a discarded value instead of
    // throwing.
    return json::parse(slurp(path), nullptr, false);
}

// The json library keeps object members sorted by key, so the result is alphabetical whatever the
// order in the file, and the expected lists have to be written in that order too.
std::vector<std::string> keys(const json &object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// One set of stored profiles goes out through the three export types, and the resulting files are
// then the input of the imports: first with the engine accepting the profiles, then with it
// refusing them.
TEST(SettingsExchange, ExportTypesAndAnImportOfTheFile)
{
    inSession([] {
        Session s;
        storeProfiles(s);
        QmlExecutor controller(&s.engine, nullptr);
        QSignalSpy exported(&controller, &QmlExecutor::exportSettingsEnd);
        // The types differ in three sections: OnlyProfiles leaves out publicSettings and
        // userSettings, OnlyResources leaves out profiles. The other four are in every export.
        const struct {
            int type;
            std::vector<std::string> keys;
        } cases[] = {
            {QmlExecutor::All, {"general", "gui", "profiles", "proxy", "publicSettings", "tls", "userSettings"}},
            {QmlExecutor::OnlyProfiles, {"general", "gui", "profiles", "proxy", "tls"}},
            {QmlExecutor::OnlyResources, {"general", "gui", "proxy", "publicSettings", "tls", "userSettings"}},
        };
        for (const auto &c : cases) {
            // The file is named after the enum's number. The steps below open export0.json as the
            // full export and export1.json as one with profiles, so renumbering the export types
            // breaks them.
            const std::string file = s.dir.file("export" + std::to_string(c.type) + ".json");
            controller.exportSettings(QString::fromStdString(file), c.type);
            // No event loop runs between the call and this count, so the signal has to be emitted
            // before exportSettings returns. Taking it out of the spy below lets the next round
            // expect one again.
            ASSERT_EQ(exported.size(), 1);
            EXPECT_TRUE(exported.takeFirst().at(0).toBool());
            // An export with profiles carries their proxy passwords in a form the import reads
            // back ("pp" below), so nobody but the owner may read it.
            EXPECT_EQ(modeOf(file), 0600u) << c.type;
            EXPECT_EQ(keys(readJson(file)), c.keys) << c.type;
        }
        const json all = readJson(s.dir.file("export0.json"));
        ASSERT_EQ(all["profiles"].size(), 2u);
        // The document is const, so indexing cannot add a missing key and must only be used on
        // keys that exist; absence is tested with contains.
        const json &office = all["profiles"][0];
        EXPECT_EQ(office["name"], "Office");
        EXPECT_EQ(office["remote_address"], "vpn.example");
        EXPECT_EQ(office["pp"]["proxy_ip"], "192.0.2.8");
        EXPECT_EQ(office["pp"]["proxy_port"], 3128);
        ASSERT_EQ(office["connections"].size(), 1u);
        EXPECT_EQ(office["connections"][0]["conn_name"], "Backup");
        EXPECT_EQ(office["connections"][0]["tcp_port"], 8443);
        // The "pp" object is written only for an element with a proxy of its own: Office has one,
        // its Backup connection and the Plain profile do not.
        EXPECT_FALSE(office["connections"][0].contains("pp"));
        EXPECT_FALSE(all["profiles"][1].contains("pp"));
        // Nobody here could read a stored proxy password: none is written.
        EXPECT_FALSE(all["proxy"].contains("auth_password"));

        // A folder that does not exist: no file, the failure reported.
        controller.exportSettings(QString::fromStdString(s.dir.file("none/x.json")), QmlExecutor::All);
        // A failed export also ends with exactly one signal, so a caller waiting for the end is
        // not left hanging.
        ASSERT_EQ(exported.size(), 1);
        EXPECT_FALSE(exported.takeFirst().at(0).toBool());

        // The file read back: settings first, profiles in file order, each
        // profile's connections after it, the proxy after the profiles.
        QSignalSpy imported(&controller, &QmlExecutor::importSettingsEnd);
        QSignalSpy resources(&controller, &QmlExecutor::tlsResourcesCfgUpdated);
        controller.importSettings(QString::fromStdString(s.dir.file("export0.json")));
        ASSERT_EQ(imported.size(), 1);
        EXPECT_TRUE(imported.takeFirst().at(0).toBool());
        // The file holds tls, publicSettings and userSettings, yet the update is announced once
        // for the whole import.
        EXPECT_EQ(resources.size(), 1);
        // Command 6 carries a profile, 18 a connection and 26 the shared proxy. Reading the list
        // does not clear it, so later counts include the commands of earlier imports.
        const auto profiles = s.engine.commands(6);
        ASSERT_EQ(profiles.size(), 2u);
        EXPECT_EQ(profiles[0].text(UserInterface::PT_ACCOUNT_NAME), "Office");
        EXPECT_EQ(profiles[0].text(UserInterface::PT_SERVER_ADDRESS), "vpn.example");
        EXPECT_EQ(profiles[0].number_of(UserInterface::PT_SERVER_PORT), 4433);
        EXPECT_EQ(profiles[0].text(UserInterface::PT_PROXY_IP), "192.0.2.8");
        EXPECT_EQ(profiles[0].text(UserInterface::PT_PROXY_PASSWORD), "pp");
        // A profile without a proxy sends no proxy parameter at all, not an empty one.
        EXPECT_FALSE(profiles[1].hasText(UserInterface::PT_PROXY_IP));
        const auto connections = s.engine.commands(18);
        ASSERT_EQ(connections.size(), 1u);
        // In a connection's command the account name is the connection's own; the profile it
        // belongs to travels separately as the owner.
        EXPECT_EQ(connections[0].text(UserInterface::PT_ACCOUNT_NAME), "Backup");
        EXPECT_EQ(connections[0].text(UserInterface::PT_OWNER_ACCOUNT), "Office");
        EXPECT_EQ(connections[0].text(UserInterface::PT_NOTE), "backup");
        EXPECT_EQ(connections[0].number_of(UserInterface::PT_UDP_PORT), 9443);
        const auto proxy = s.engine.commands(26);
        ASSERT_EQ(proxy.size(), 1u);
        // No password in the file: none is sent, so the service keeps its own.
        EXPECT_FALSE(proxy[0].hasText(UserInterface::PT_PROXY_PASSWORD));

        // Names taken: no connection follows a refused profile, and the user
        // learns which profiles were not imported.
        s.engine.answer(6, -17);
        QSignalSpy message(&controller, &QmlExecutor::showMessage);
        controller.importSettings(QString::fromStdString(s.dir.file("export1.json")));
        // This is still the one Backup connection from the first import; a connection sent after
        // the refused Office would make it two.
        EXPECT_EQ(s.engine.commands(18).size(), 1u);
        ASSERT_EQ(imported.size(), 1);
        EXPECT_FALSE(imported.takeFirst().at(0).toBool());
        // Failures are collected into a single message. The import goes on after Office is
        // refused, which is why Plain is named as well.
        ASSERT_EQ(message.size(), 1);
        EXPECT_TRUE(message.at(0).at(1).toString().contains("profile \"Office\""));
        EXPECT_TRUE(message.at(0).at(1).toString().contains("profile \"Plain\""));
    });
}

// Follows what a file may do to stored GUI settings, from a lone section that is applied, through
// wrong kinds and unreadable files that change nothing, to a profile list that is applied in part.
TEST(SettingsExchange, GuiSectionAloneAndBadFiles)
{
    inSession([] {
        Session s;
        GuiSettings stored("root");
        stored.data.color_theme = 1;
        // Saved before the controller is built, because it reads its theme at the start; the
        // import below then has a non-default value to reset.
        ASSERT_TRUE(stored.saveConfig());
        QmlExecutor controller(&s.engine, nullptr);
        EXPECT_EQ(controller.colorTheme(), 1);
        QSignalSpy imported(&controller, &QmlExecutor::importSettingsEnd);
        QSignalSpy theme(&controller, &QmlExecutor::colorThemeChanged);
        write(s.dir.file("gui.json"), R"({"gui": {"auto_connect": true}, "unknown": 1})");
        controller.importSettings(QString::fromStdString(s.dir.file("gui.json")));
        ASSERT_EQ(imported.size(), 1);
        // The unknown top-level key beside the section is ignored and does not spoil the result.
        EXPECT_TRUE(imported.takeFirst().at(0).toBool());
        // A key the section lacks takes its default, not the file's value.
        GuiSettings after("root");
        // A fresh object reads the file again, so the checks cover what was stored, and the
        // controller's getters below cover what it mirrors.
        ASSERT_TRUE(after.loadConfig());
        EXPECT_EQ(after.data.color_theme, 0);
        EXPECT_TRUE(after.data.auto_connect);
        EXPECT_EQ(controller.colorTheme(), 0);
        EXPECT_TRUE(controller.autoConnect());
        EXPECT_EQ(theme.size(), 1);
        EXPECT_TRUE(s.engine.commands(6).empty());
        EXPECT_TRUE(s.engine.commands(26).empty());

        // A section of the wrong kind refuses the whole file, naming it:
        // neither the GUI settings nor the good sections beside it change.
        const GuiSettingsData before = after.data;
        QSignalSpy refusal(&controller, &QmlExecutor::showMessage);
        // The first word of each name is the section the message must mention. The profiles row
        // pairs its bad section with a valid gui section that would turn auto_connect off, so
        // applying the file in part would show against the stored true.
        const std::pair<const char *, std::string> wrongKind[] = {
            {"gui a number", R"({"gui": 5})"},
            {"gui a list", R"({"gui": [true], "general": {"crl_update_period": 3}})"},
            {"profiles an object", R"({"gui": {"auto_connect": false}, "profiles": {"name": "x"}})"},
            {"proxy a text", R"({"proxy": "on"})"},
        };
        for (const auto &[name, text] : wrongKind) {
            write(s.dir.file(name), text);
            controller.importSettings(QString::fromStdString(s.dir.file(name)));
            ASSERT_EQ(imported.size(), 1) << name;
            EXPECT_FALSE(imported.takeFirst().at(0).toBool()) << name;
            ASSERT_EQ(refusal.size(), 1) << name;
            const QString said = refusal.takeFirst().at(1).toString();
            // Cuts the name at its first space: "profiles an object" gives "profiles", "gui a
            // number" gives "gui".
            const std::string section = std::string(name).substr(0, std::string(name).find(' '));
            EXPECT_TRUE(said.contains(QString::fromStdString(section))) << name << ": " << said.toStdString();
            GuiSettings unchanged("root");
            ASSERT_TRUE(unchanged.loadConfig());
            EXPECT_EQ(unchanged.data.auto_connect, before.auto_connect) << name;
            EXPECT_EQ(unchanged.data.auto_start, before.auto_start) << name;
            EXPECT_EQ(unchanged.data.color_theme, before.color_theme) << name;
        }
        EXPECT_TRUE(s.engine.commands(6).empty());
        EXPECT_TRUE(s.engine.commands(26).empty());

        // An empty text means that no regular file is written: the fifo is made below and
        // "missing" stays absent.
        const std::pair<const char *, std::string> bad[] = {
            {"not JSON", "{\"gui\": "},
            {"an array", "[1, 2]"},
            {"a fifo", ""},
            {"missing", ""},
        };
        // Opening a fifo to read normally waits for a writer, and none comes here, so an import
        // that simply opened it would hang the test.
        ASSERT_EQ(mkfifo(s.dir.file("a fifo").c_str(), 0600), 0);
        for (const auto &b : bad) {
            // Writing to the fifo would block as well, for want of a reader.
            if (!b.second.empty())
                write(s.dir.file(b.first), b.second);
            controller.importSettings(QString::fromStdString(s.dir.file(b.first)));
            ASSERT_EQ(imported.size(), 1) << b.first;
            EXPECT_FALSE(imported.takeFirst().at(0).toBool()) << b.first;
        }

        // Members of the wrong type: the profile is skipped and named, the
        // good one still goes.
        write(s.dir.file("odd.json"), R"({"profiles": [{"name": "Odd", "ctc": "five"},
            {"name": "Good", "connection_type": 1, "remote_address": "a", "ctc": 1, "cti": 2, "dot": 0,
             "local_port": 7500, "ras_version": 4, "remote_port": 443, "connections": [{"conn_name": 5}]}]})");
        QSignalSpy message(&controller, &QmlExecutor::showMessage);
        controller.importSettings(QString::fromStdString(s.dir.file("odd.json")));
        // "Odd" has a text where "ctc" should be a number, so only "Good" reaches the engine.
        ASSERT_EQ(s.engine.commands(6).size(), 1u);
        EXPECT_EQ(s.engine.commands(6)[0].text(UserInterface::PT_ACCOUNT_NAME), "Good");
        // Good's one connection has a number for its name, so it is dropped without taking its
        // profile with it.
        EXPECT_TRUE(s.engine.commands(18).empty());
        ASSERT_EQ(message.size(), 1);
        EXPECT_TRUE(message.at(0).at(1).toString().contains("profile \"Odd\""));
        ASSERT_EQ(imported.size(), 1);
        // One skipped element is enough for the import to report failure, even though Good was
        // sent.
        EXPECT_FALSE(imported.takeFirst().at(0).toBool());
    });
}

// Parameters are ints: a number in the file beyond them skips its element,
// named to the user, instead of reaching the engine wrapped (a port of
// 4294967739 would arrive as 443, one of 2^31 as a negative number).
TEST(SettingsExchange, NumbersBeyondAParameterSkipTheirElement)
{
    inSession([] {
        // The profile's port and the connection's port are filled in separately, so a row can
        // spoil one element and leave the other valid.
        const std::string profile = R"({"name": "P", "connection_type": 1, "remote_address": "a", "ctc": 1,
            "cti": 2, "dot": 0, "local_port": 7500, "ras_version": 4, "remote_port": %1, "connections": [
            {"conn_name": "C", "connection_type": 0, "note": "", "remote_address": "b", "tcp_port": %2,
             "udp_port": 9}]})";
        // The first row is the largest int and must pass in both places. Wrapped to an int,
        // 18446744073709551615 would become -1 and 4294967296 would become 0. A bad profile port
        // also costs the connection, giving 0 and 0; a bad connection port leaves its profile,
        // giving 1 and 0. A null name means the import succeeds.
        const struct {
            const char *remotePort;
            const char *tcpPort;
            size_t profiles;
            size_t connections;
            const char *named;
        } cases[] = {
            {"2147483647", "2147483647", 1, 1, nullptr},
            {"4432147483648", "1", 0, 0, "profile \"P\""},
            {"2147483648", "1", 0, 0, "profile \"P\""},
            {"4294967739", "1", 0, 0, "profile \"P\""},
            {"18446744073709551615", "1", 0, 0, "profile \"P\""},
            {"443", "4294967296", 1, 0, "connection \"C\" of profile \"P\""},
        };
        for (const auto &c : cases) {
            // Each row gets a new session and engine, so its command counts start from zero.
            Session s;
            QmlExecutor controller(&s.engine, nullptr);
            QSignalSpy imported(&controller, &QmlExecutor::importSettingsEnd);
            QSignalSpy message(&controller, &QmlExecutor::showMessage);
            const QString text = QString::fromStdString(profile).arg(c.remotePort, c.tcpPort);
            write(s.dir.file("numbers.json"), "{\"profiles\": [" + text.toStdString() + "]}");
            controller.importSettings(QString::fromStdString(s.dir.file("numbers.json")));
            ASSERT_EQ(imported.size(), 1) << c.remotePort;
            EXPECT_EQ(imported.at(0).at(0).toBool(), c.named == nullptr) << c.remotePort;
            const auto profiles = s.engine.commands(6);
            const auto connections = s.engine.commands(18);
            ASSERT_EQ(profiles.size(), c.profiles) << c.remotePort;
            ASSERT_EQ(connections.size(), c.connections) << c.remotePort;
            if (!profiles.empty()) {
                EXPECT_GE(profiles[0].number_of(UserInterface::PT_SERVER_PORT), 0);
            }
            if (!connections.empty()) {
                // Only the first row sends a connection, so the largest int must arrive here
                // unchanged.
                EXPECT_EQ(connections[0].number_of(UserInterface::PT_TCP_PORT), 2147483647);
            }
            if (c.named) {
                ASSERT_EQ(message.size(), 1) << c.remotePort;
                EXPECT_TRUE(message.at(0).at(1).toString().contains(c.named)) << c.remotePort;
            } else {
                EXPECT_TRUE(message.isEmpty()) << c.remotePort;
            }
        }
    });
}

// Without the right to write the system-wide files (an ordinary user's
// case), those sections are named and the import does not claim success;
// the user's own sections are applied.
TEST(SettingsExchange, SystemSectionsThatCannotBeWrittenAreNamed)
{
    inSession([] {
        Session s;
        QmlExecutor controller(&s.engine, nullptr);
        write(s.dir.file("system.json"),
              R"({"general": {"cert_check_against_crl": true}, "gui": {"color_theme": 1}, "tls": {}})");
        // Root ignores permission bits, so a read-only mount is what makes its writes fail. A
        // remount alters an existing mount, so /etc/vrt must already be a mount point here. The
        // import file is written beforehand.
        ASSERT_EQ(mount("none", "/etc/vrt", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        QSignalSpy imported(&controller, &QmlExecutor::importSettingsEnd);
        QSignalSpy message(&controller, &QmlExecutor::showMessage);
        controller.importSettings(QString::fromStdString(s.dir.file("system.json")));
        ASSERT_EQ(imported.size(), 1);
        EXPECT_FALSE(imported.at(0).at(0).toBool());
        ASSERT_EQ(message.size(), 1);
        const QString text = message.at(0).at(1).toString();
        EXPECT_TRUE(text.contains("general")) << text.toStdString();
        // The tls section is an empty object, yet it still counts as one to be written and so is
        // named.
        EXPECT_TRUE(text.contains("tls")) << text.toStdString();
        // This searches the whole message, so its fixed wording must not contain "gui" either.
        EXPECT_FALSE(text.contains("gui")) << text.toStdString();
        EXPECT_EQ(controller.colorTheme(), 1);
    });
}

} // namespace

} // namespace settings_exchange_test
