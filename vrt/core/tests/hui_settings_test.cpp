// The settings commands: what the system-wide ones send to a scripted
// configuration service (with /etc/vrt a tmpfs of the test's own), and the
// per-user files the others write in a fresh home.
#include "hui/codes.h"
#include "hui_front_end.h"
#include "hui_home.h"
#include "settings/proxy_settings.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

namespace hui_settings_test {

using namespace hui_test;
using nlohmann::json;

namespace {

// Result of one command run against a scripted service. `result` is what SendCommand returned,
// `sent` tells whether the service received a frame at all, and `body` is the first frame's
// payload as JSON. When `sent` is false, `body` stays a null JSON value, so tests assert or
// compare `sent` before they trust its fields.
struct Sent {
    int result = 0;
    bool sent = false;
    json body;
};

// Runs `command` on `bag` against a configuration service that answers
// `answer`; what came back and what the service received.
Sent runAgainstService(HUI::Options options, int command, HUI::ParameterBag bag, int answer = 0)
{
    vrt::test::DatagramPeer service;
    // `options` is a copy, so pointing it at this peer does not touch the caller's. That has to
    // happen before the FrontEnd below is built from it.
    options.configPeer = service.name();
    // All five request types get the same scripted answer, whatever command runs. A command that
    // sends the wrong type is therefore still answered and recorded, and shows up when the test
    // compares `type`.
    for (int type : {CFG_SET_PROXY_SETTINGS, CFG_RESET_PROXY_PASSWORD, CFG_SET_GENERAL_SETTINGS,
                     CFG_SET_TLS_GLOBAL_SETTINGS, CFG_RUN_COMMAND})
        service.script(type, {{REPLY_FINISH_TYPE, le32(answer)}});
    FrontEnd engine(options);
    Sent out;
    // A command refused before sending returns its own code, such as -4 while the scripted answer
    // is 0, or -22 while it is 12. The comparison below then skips a wait for a frame that will
    // not come. A new caller should pick an answer that differs from the refusal code it expects.
    out.result = engine.SendCommand(command, bag);
    // The peer records a frame after it answered it.
    if (out.result == answer)
        service.waitForFrames(1);
    const auto frames = service.frames();
    out.sent = !frames.empty();
    if (out.sent) {
        // Besides the JSON itself, two rules are checked for every request that passes through
        // here: the type inside the body repeats the frame's own code, and `user` is the name the
        // engine runs under.
        out.body = json::parse(frames.front().payload);
        EXPECT_EQ(frames.front().code, out.body["type"].get<int>());
        EXPECT_EQ(out.body["user"], engine.username);
    }
    return out;
}

// Ids are plain ints so that tests can also pass raw numbers such as 96 to 110. Entries keep their
// order and repeated ids are not merged, which the tests of "the later value wins" depend on.
HUI::ParameterBag bag(std::vector<std::pair<int, int>> numbers, std::vector<std::pair<int, std::string>> strings = {})
{
    HUI::ParameterBag b;
    for (const auto &[id, value] : numbers)
        b.numbers.push_back({id, value});
    for (const auto &[id, value] : strings)
        b.strings.emplace_back(static_cast<ParameterType>(id), value);
    return b;
}

// Creates missing parent directories and replaces whatever the file held, so one test can write
// the same settings file several times with different content.
void writeFile(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

class SystemSettingsTest : public FrontEndTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so without the needed rights the base fixture is not set
        // up and the test body does not run.
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root: /etc/vrt is a tmpfs of the test's own";
        FrontEndTest::SetUp();
    }
    // `body` as root with a fresh /etc/vrt, on a thread of its own: the
    // fixture's peers already run.
    void isolated(const std::function<void()> &body)
    {
        // A nonzero return fails the test, so a body that could not be run properly does not pass
        // unnoticed. An ASSERT inside `body` leaves only the lambda, so code placed after a call
        // to isolated() would still run.
        EXPECT_EQ(vrt::test::runWithPrivateMounts({"/etc/vrt"}, body), 0);
    }
};

} // namespace

// Command 26 builds its request from defaults and parameters alone, unlike 27 and 32, which begin
// with the stored file. The file written first holds port 3128 and an address, and the request
// still shows port 0 and an empty address.
TEST_F(SystemSettingsTest, ProxySettingsStartFromTheDefaultsNotTheFile)
{
    isolated([&] {
        writeFile("/etc/vrt/settings-proxy-vqr.json",
                  R"({"enabled": false, "address": "stored.proxy", "port": 3128, "auth_type": "Basic"})");
        // Only the enabled flag: everything else is the record's default,
        // and without a password the request carries none, so the service
        // keeps the one it stores.
        Sent only = runAgainstService(options(), 26, bag({{PT_PROXY_ENABLED, 1}}));
        EXPECT_EQ(only.result, 0);
        ASSERT_TRUE(only.sent);
        EXPECT_EQ(only.body["type"], CFG_SET_PROXY_SETTINGS);
        // Comparing the whole dump also proves what is absent: any `auth_password` key would
        // change the text. The order is stable because nlohmann::json keeps object keys sorted by
        // name.
        EXPECT_EQ(only.body["data"].dump(),
                  R"({"address":"","auth_domain":"","auth_login":"","auth_type":"Automatic",)"
                  R"("enabled":true,"exceptions":"","port":0,"use_current_session_credentials":false})");
        // An empty password typed on purpose is sent as given.
        Sent empty = runAgainstService(options(), 26, bag({}, {{PT_PROXY_PASSWORD, ""}}));
        EXPECT_EQ(empty.body["data"]["auth_password"], "");

        // Every field; a repeated id takes its later value, the port its low
        // 16 bits, and the password travels masked.
        Sent all = runAgainstService(options(), 26,
                                     bag({{PT_PROXY_ENABLED, 7}, {PT_PROXY_PORT, 70000}, {PT_PROXY_ENABLED, 0},
                                          {PT_PROXY_SESSION_CREDENTIALS, 1}},
                                         {{PT_PROXY_IP, "first"},
                                          {PT_PROXY_IP, "proxy.local"},
                                          {PT_PROXY_EXCEPTIONS, "*.lan"},
                                          {PT_PROXY_AUTH, "NTLM"},
                                          {PT_PROXY_DOMAIN, "CORP"},
                                          {PT_PROXY_LOGIN, "ann"},
                                          {PT_PROXY_PASSWORD, "s3cret"}}),
                                     -13);
        // The service's own integer comes back unchanged as the command's result, negative ones
        // included.
        EXPECT_EQ(all.result, -13);
        // Port 70000 becomes 70000 - 65536 = 4464. The enabled flag is given as 7 and then 0, so
        // it ends false, and "proxy.local" replaces "first".
        const json expected = {{"enabled", false},
                               {"address", "proxy.local"},
                               {"port", 4464},
                               {"exceptions", "*.lan"},
                               {"auth_type", "NTLM"},
                               {"use_current_session_credentials", true},
                               {"auth_domain", "CORP"},
                               {"auth_login", "ann"},
                               {"auth_password", ProxySettings::togglePasswordMask("s3cret")}};
        EXPECT_EQ(all.body["data"], expected);
        // Searches the whole body rather than just `data`, so the plain password may not turn up
        // in any other field either.
        EXPECT_EQ(all.body.dump().find("s3cret"), std::string::npos);

        // Text the frame cannot carry: -4 and nothing sent.
        Sent bad = runAgainstService(options(), 26, bag({}, {{PT_PROXY_IP, "proxy\xff"}}));
        // A lone \xff byte is not valid UTF-8, which JSON text requires. The scripted answer was
        // 0, so -4 can only come from the engine's side.
        EXPECT_EQ(bad.result, -4);
        EXPECT_FALSE(bad.sent);

        // Command 37 takes no parameters, and its request carries a null `data` instead of an
        // object.
        Sent reset = runAgainstService(options(), 37, bag({}));
        EXPECT_EQ(reset.result, 0);
        EXPECT_EQ(reset.body["type"], CFG_RESET_PROXY_PASSWORD);
        EXPECT_TRUE(reset.body["data"].is_null());
    });
}

// The configuration name held by another user's process while the service
// is down: the proxy password does not go to it, and the save fails at
// once with "vrt service is not available". Settings without a secret are
// not held back.
TEST_F(SystemSettingsTest, ProxyPasswordGoesOnlyToARootService)
{
    isolated([&] {
        // The process id keeps test runs that overlap from claiming the same name.
        const std::string name = "/tmp/vrt_test_fake_config_" + std::to_string(getpid());
        vrt::test::UserPeer impostor(65534, 65534, name);
        // Without a live holder of the name, the refusal checked below could simply mean that
        // nobody was listening.
        ASSERT_TRUE(impostor.running());
        // The impostor would answer success. If the password did reach it, the command would
        // return 0 and not -1080.
        impostor.script(CFG_SET_PROXY_SETTINGS, {{REPLY_FINISH_TYPE, le32(0)}});
        HUI::Options o = options();
        o.configPeer = name;
        FrontEnd engine(o);
        HUI::ParameterBag withPassword =
            bag({{PT_PROXY_ENABLED, 1}}, {{PT_PROXY_LOGIN, "ann"}, {PT_PROXY_PASSWORD, "s3cret"}});
        EXPECT_EQ(engine.SendCommand(26, withPassword), -1080);
        // Nor any frame of the channel. Datagrams queue in the order they
        // were sent: another socket's marker is the first.
        EXPECT_EQ(engine.configClient->Transmit(Message(COMMAND_NOP_TYPE)), -1);
        vrt::test::DatagramPeer marker;
        ASSERT_TRUE(marker.send(name, COMMAND_NOP_TYPE));
        ASSERT_TRUE(impostor.waitForFrames(1));
        const auto got = impostor.frames();
        // Exactly one frame, and it is the marker's. Anything the engine had sent earlier would
        // sit ahead of it in the queue and change both the count and the first sender.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].from, marker.name());
    });
}

// Command 27 sends the complete record of seven fields however few parameters it gets. Values come
// from the defaults, then the stored file, then the parameters, each layer overriding the one
// before.
TEST_F(SystemSettingsTest, GeneralSettingsStartFromTheStoredFile)
{
    isolated([&] {
        // Missing file: the defaults, changed by the parameters.
        Sent fresh = runAgainstService(options(), 27, bag({{PT_CRL_UPDATE_PERIOD, 24}, {PT_ASK_ADD_CERTS, 0}}));
        EXPECT_EQ(fresh.result, 0);
        EXPECT_EQ(fresh.body["type"], CFG_SET_GENERAL_SETTINGS);
        // Only `crl_update_period` and `cert_ask_for_adding` come from the parameters; the other
        // five values are defaults.
        EXPECT_EQ(fresh.body["data"], json({{"keys_warning_expiration_days", 14},
                                            {"cert_warning_expiration_days", 14},
                                            {"cert_ask_for_adding", false},
                                            {"cert_check_against_crl", true},
                                            {"crl_allowed_expiration_days", 0},
                                            {"crl_auto_update", true},
                                            {"crl_update_period", 24}}));

        // No parameter: the stored settings unchanged.
        const json stored = {{"keys_warning_expiration_days", 30}, {"cert_warning_expiration_days", 7},
                             {"cert_ask_for_adding", false},       {"cert_check_against_crl", false},
                             {"crl_allowed_expiration_days", 2},   {"crl_auto_update", false},
                             {"crl_update_period", 6}};
        // The five fields whose defaults the first case reveals hold different values here, for
        // example 30 days instead of 14, so a request that ignored the file would not match.
        writeFile("/etc/vrt/settings-general.json", stored.dump(4));
        Sent unchanged = runAgainstService(options(), 27, bag({}));
        EXPECT_EQ(unchanged.body["data"], stored);

        // Every field, the 32-bit ones whole.
        Sent all = runAgainstService(options(), 27,
                                     bag({{PT_KEY_EXPIRY_DAYS, 70000},
                                          {PT_CERT_EXPIRY_DAYS, 1},
                                          {PT_ASK_ADD_CERTS, 2},
                                          {PT_CHECK_CRLS, 1},
                                          {PT_CRL_EXPIRY_DAYS, 3},
                                          {PT_CRL_AUTO_UPDATE, 1},
                                          {PT_CRL_UPDATE_PERIOD, 48}}));
        // 70000 arrives whole, unlike the proxy port, because these fields are 32 bits wide. The
        // flag given as 2 becomes true: any nonzero number switches it on.
        EXPECT_EQ(all.body["data"], json({{"keys_warning_expiration_days", 70000},
                                          {"cert_warning_expiration_days", 1},
                                          {"cert_ask_for_adding", true},
                                          {"cert_check_against_crl", true},
                                          {"crl_allowed_expiration_days", 3},
                                          {"crl_auto_update", true},
                                          {"crl_update_period", 48}}));

        // A file that is not JSON leaves the defaults.
        writeFile("/etc/vrt/settings-general.json", "{ not json");
        Sent broken = runAgainstService(options(), 27, bag({}));
        // 14 is the default. The 30 stored earlier is gone with the file that held it, and the
        // unreadable content does not stop the command from sending.
        EXPECT_EQ(broken.body["data"]["keys_warning_expiration_days"], 14);
    });
}

// Command 32 follows the same rule as the general settings: with an empty bag the request repeats
// what the file holds.
TEST_F(SystemSettingsTest, TlsSettingsStartFromTheStoredFile)
{
    isolated([&] {
        writeFile("/etc/vrt/settings-tlsGlobal.json",
                  json({{"default_browser", "/usr/bin/firefox"}, {"port", 15000}, {"max_attempt_count", 9},
                        {"protocol_version", "1_2"}, {"self_test", false}})
                      .dump());
        Sent stored = runAgainstService(options(), 32, bag({}));
        EXPECT_EQ(stored.result, 0);
        EXPECT_EQ(stored.body["type"], CFG_SET_TLS_GLOBAL_SETTINGS);
        const json &d = stored.body["data"];
        EXPECT_EQ(d["default_browser"], "/usr/bin/firefox");
        EXPECT_EQ(d["port"], 15000);
        EXPECT_EQ(d["max_attempt_count"], 9);
        EXPECT_EQ(d["self_test"], false);
        EXPECT_EQ(d["protocol_version"], "1_2");

        // 70000 in a 16-bit field: its low 16 bits, as the settings read it back.
        std::vector<std::pair<int, int>> numbers;
        // Raw ids cover the whole range in one go. 97 and 105 get 70000, 106 gets 192 and the rest
        // get 1, so the flags checked at the end should all be true.
        for (int id = 96; id <= 110; ++id)
            numbers.push_back({id, id == 97 ? 70000 : id == 106 ? 192 : id == 105 ? 70000 : 1});
        Sent all = runAgainstService(options(), 32,
                                     bag(numbers, {{PT_TLS_CERT_SUBJECT, "CN=ann"},
                                                   {PT_TLS_BROWSER, "/usr/bin/chromium"},
                                                   {PT_TLS_CERT_SERIAL, "01ab"}}));
        const json &a = all.body["data"];
        // The same input of 70000 ends differently by field width: the port keeps 70000 - 65536 =
        // 4464, while `max_attempt_count` keeps the full number.
        EXPECT_EQ(a["port"], 4464);
        EXPECT_EQ(a["max_attempt_count"], 70000);
        EXPECT_EQ(a["check_update_period"], 1);
        EXPECT_EQ(a["protocol_version"], "1_0");
        EXPECT_EQ(a["default_certificate_subject"], "CN=ann");
        EXPECT_EQ(a["default_browser"], "/usr/bin/chromium");
        EXPECT_EQ(a["default_certificate_serial"], "01ab");
        // The file written above stores `self_test` as false, so finding it true here also shows
        // that a parameter overrides the stored value. The key is added to the message because the
        // loop would otherwise hide which flag failed.
        for (const char *key : {"use_nontransparent_proxy", "self_test", "tunneled_applications", "notify_launch",
                                "validate_certificate", "auto_update", "set_cipher_params", "disable_magma",
                                "disable_grasshopper", "simple_mode"})
            EXPECT_EQ(a[key], true) << key;
    });
}

// Command 38 forwards its command line only when it equals the built-in query in full. The last
// row shows that merely beginning with the query is not enough. The fixture is the plain
// FrontEndTest, since /etc/vrt plays no part here.
TEST_F(FrontEndTest, PolicyQuerySendsOnlyTheBuiltInQuery)
{
    const std::string query = vrt::settings::kPasswordPolicyQuery;
    struct Case {
        const char *name;
        std::vector<std::pair<int, std::string>> strings;
        int result;
        bool sent;
    };
    const Case cases[] = {
        {"the policy query", {{PT_POLICY_COMMAND, query}}, 12, true},
        {"no command line", {}, -22, false},
        {"an empty command line", {{PT_POLICY_COMMAND, ""}}, -22, false},
        {"any other command line", {{PT_POLICY_COMMAND, "id; touch /etc/owned"}}, -22, false},
        {"the query with more appended", {{PT_POLICY_COMMAND, query + "; id"}}, -22, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The service answers with the integer it read from the query's output.
        Sent out = runAgainstService(options(), 38, bag({}, c.strings), 12);
        // 12 is the service's integer passed through, while -22 is the engine's refusal. The two
        // differ, so the helper does not wait for a frame in the refused rows.
        EXPECT_EQ(out.result, c.result);
        ASSERT_EQ(out.sent, c.sent);
        if (c.sent) {
            EXPECT_EQ(out.body["type"], CFG_RUN_COMMAND);
            // Here `data` is the query string itself, not an object as in the settings requests.
            EXPECT_EQ(out.body["data"], query);
        }
    }
}

namespace {

// These paths are fixed to root's home, so they match the engine's files only when it runs as
// root; inHome() checks that before each body.
constexpr char kGui[] = "/root/.vrt/settings.conf";
constexpr char kPublic[] = "/root/.vrt/settings-tlsPublic.json";
constexpr char kUser[] = "/root/.vrt/settings-tlsUser.json";

json readJson(const std::string &path)
{
    // Content that is not JSON makes parse() throw, which fails the test, so each use also checks
    // that the engine wrote well-formed JSON.
    return json::parse(huihome::readText(path));
}

// Uses lstat so that a symbolic link is reported as a link and not as its target; the planted-link
// test needs that. The result includes the file type, so callers mask it with 07777 to compare
// permissions. If lstat fails, the zeroed struct yields 0, which is neither a regular file nor
// mode 0644.
mode_t modeOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

void inHome(const std::function<void(vrt::test::ScriptedFrontEnd &)> &body)
{
    huihome::inFreshHome([&](vrt::test::ScriptedFrontEnd &engine) {
        // The ASSERT returns from the lambda before `body` runs, so under another user name the
        // tests do not go on to check the wrong paths.
        ASSERT_EQ(engine.username, "root");
        body(engine);
    });
}

// Unlike SystemSettingsTest this does not build on FrontEndTest: the engine is handed to each body
// by inHome(), together with its fresh home.
class UserSettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!huihome::canRun())
            GTEST_SKIP() << "needs root: the engine's home is a tmpfs of the test's own";
    }
};

} // namespace

// Command 29 reads the user's file, applies the parameters and writes the whole record back. No
// configuration service is scripted, because the result is checked in the file.
TEST_F(UserSettingsFiles, GuiSettingsAreMergedIntoTheUsersFile)
{
    inHome([](vrt::test::ScriptedFrontEnd &engine) {
        certfx::writeText(kGui, R"({"color_theme": 2, "auto_connect": true, "auto_start": false})");
        HUI::ParameterBag b = bag({{PT_GUI_THEME, 5}, {PT_GUI_AUTO_CONNECT, 0}, {PT_GUI_THEME, 3},
                                   {PT_GUI_MINIMISE, 0}, {PT_GUI_HEARTBEAT, 9}});
        EXPECT_EQ(engine.SendCommand(29, b), 0);
        const std::string text = huihome::readText(kGui);
        // The layout is checked on the raw text, since parsing would lose it: one key per line,
        // indented by four spaces.
        EXPECT_NE(text.find("\n    \"auto_connect\": false"), std::string::npos) << text;
        // Theme is given as 5 and then 3, so 3 wins over the stored 2. Heartbeat 9 becomes true.
        // `auto_disconnect` and `confirm_connection_reset` are in neither the file nor the bag and
        // show their defaults.
        EXPECT_EQ(json::parse(text), json({{"color_theme", 3},
                                           {"auto_connect", false},
                                           {"auto_disconnect", false},
                                           {"minimize_on_start", false},
                                           {"auto_start", false},
                                           {"confirm_connection_reset", true},
                                           {"confirm_enable_Heartbeat", true}}));
        EXPECT_EQ(modeOf(kGui) & 07777, 0644u);

        // The older INI form is read too.
        certfx::writeText(kGui, "[settings]\ncolorTheme=4\nauto_disconnect=true\n");
        HUI::ParameterBag none;
        // An empty bag still rewrites the file. The INI key `colorTheme` comes back as
        // `color_theme`, and readJson() succeeds only because the INI text has been replaced by
        // JSON.
        EXPECT_EQ(engine.SendCommand(29, none), 0);
        EXPECT_EQ(readJson(kGui)["color_theme"], 4);
        EXPECT_EQ(readJson(kGui)["auto_disconnect"], true);
    });
}

TEST_F(UserSettingsFiles, GuiSettingsNeverFollowWhatIsPlantedAtThePath)
{
    inHome([](vrt::test::ScriptedFrontEnd &engine) {
        // A link to a file the user must not reach through the engine.
        certfx::writeText("/root/victim", "untouched");
        ASSERT_EQ(symlink("/root/victim", kGui), 0);
        HUI::ParameterBag b = bag({{PT_GUI_THEME, 1}});
        EXPECT_EQ(engine.SendCommand(29, b), 0);
        EXPECT_EQ(huihome::readText("/root/victim"), "untouched");
        // The link itself was replaced by a regular file. An untouched victim alone would not show
        // where the new settings went.
        EXPECT_TRUE(S_ISREG(modeOf(kGui)));
        EXPECT_EQ(readJson(kGui)["color_theme"], 1);

        // A FIFO neither hangs the read nor takes the write.
        std::filesystem::remove(kGui);
        // The path must be cleared first, as mkfifo fails on an existing name. Opening a FIFO for
        // reading normally blocks until a writer appears, so a plain open in the engine would hang
        // the test here.
        ASSERT_EQ(mkfifo(kGui, 0644), 0);
        EXPECT_EQ(engine.SendCommand(29, b), 0);
        EXPECT_TRUE(S_ISREG(modeOf(kGui)));

        // Something that cannot be replaced by a file: -14.
        std::filesystem::remove(kGui);
        // The entry inside keeps the directory from being empty, so neither an unlink nor an rmdir
        // can clear the path for the new file.
        std::filesystem::create_directories(std::string(kGui) + "/inside");
        EXPECT_EQ(engine.SendCommand(29, b), -14);
    });
}

// Command 36 edits the `servers` list of the tlsPublic file, and PT_LIST_OPERATION picks the edit:
// 0 appends, 1 changes, 2 removes. Each step below works on the list left by the one before, so
// their order matters.
TEST_F(UserSettingsFiles, AccessServerListOperations)
{
    inHome([](vrt::test::ScriptedFrontEnd &engine) {
        // This block has nothing to do with servers. It is there to show that rewriting the list
        // carries the rest of the file over unchanged.
        const json logging = {{"fileLoggingEnabled", true},
                              {"sessionLogsEnabled", false},
                              {"fileLoggingDirectory", "/var/log/x"},
                              {"fileLogMaxSize", 100},
                              {"logLevel", 3}};
        certfx::writeText(
            kPublic, json({{"servers", json::array({{{"tlsServerId", 7}, {"name", "old"}, {"host", "h7"},
                                                      {"isConfigActual", true}}})},
                           {"logging", logging}})
                         .dump());
        const auto server = [](int op, int id, const std::string &name, const std::string &host) {
            return bag({{PT_LIST_OPERATION, op}, {PT_TLS_SERVER_ID, id}},
                       {{PT_TLS_SERVER_NAME, name}, {PT_TLS_SERVER_HOST, host}});
        };
        // Reads the file again on each call, so the checks see what was saved and not a copy from
        // before the command.
        const auto servers = [] { return readJson(kPublic)["servers"]; };
        // `isConfigActual` is expected false for added entries and for changed ones. The first
        // entry starts with true, so the change below has to reset it.
        const auto entry = [](int id, const std::string &name, const std::string &host) {
            return json({{"tlsServerId", id}, {"name", name}, {"host", host}, {"isConfigActual", false}});
        };

        // 0 appends (a second entry of id 7 too).
        for (auto [id, name] : {std::pair{9, "nine"}, std::pair{7, "seven"}}) {
            HUI::ParameterBag b = server(0, id, name, std::string("host-") + name);
            EXPECT_EQ(engine.SendCommand(36, b), 0);
        }
        ASSERT_EQ(servers().size(), 3u);
        EXPECT_EQ(servers()[1], entry(9, "nine", "host-nine"));
        EXPECT_EQ(readJson(kPublic)["logging"], logging);
        EXPECT_EQ(modeOf(kPublic) & 07777, 0644u);

        // 1 changes every entry of the id.
        HUI::ParameterBag change = server(1, 7, "renamed", "h");
        EXPECT_EQ(engine.SendCommand(36, change), 0);
        // Ids stand as 7, 9, 7 and both sevens are renamed in place. Positions do not move, which
        // the removal below relies on.
        EXPECT_EQ(servers(), json::array({entry(7, "renamed", "h"), entry(9, "nine", "host-nine"),
                                          entry(7, "renamed", "h")}));

        // 2 removes the first entry of the id; an id nobody has changes nothing.
        HUI::ParameterBag remove = server(2, 7, "", "");
        EXPECT_EQ(engine.SendCommand(36, remove), 0);
        HUI::ParameterBag nobody = server(2, 1234, "", "");
        EXPECT_EQ(engine.SendCommand(36, nobody), 0);
        // From 7, 9, 7 the first seven goes, leaving 9, 7. Removing id 1234 also returns 0, so
        // success does not mean that an entry was found.
        EXPECT_EQ(servers(), json::array({entry(9, "nine", "host-nine"), entry(7, "renamed", "h")}));

        // No operation, or one of no meaning: -22 and the file as it was.
        const std::string before = huihome::readText(kPublic);
        // The third bag has an id but no operation at all, so a missing operation is not taken as
        // 0, append. The loop copies each bag because the elements of a braced list are const.
        for (auto b : {server(3, 9, "x", "y"), server(-1, 9, "x", "y"), bag({{PT_TLS_SERVER_ID, 9}})}) {
            EXPECT_EQ(engine.SendCommand(36, b), -22);
            EXPECT_EQ(huihome::readText(kPublic), before);
        }
    });
}

// Command 35 works on two lists of the tlsUser file: type 1 selects `resources`, type 2 `tunnels`.
// Operations have the same numbers as in the server list.
TEST_F(UserSettingsFiles, ResourceListOperations)
{
    inHome([](vrt::test::ScriptedFrontEnd &engine) {
        const json updates = json::array({{{"tlsServerId", 4}, {"updateCertName", "u"}, {"hashConfig", "00FF"}}});
        certfx::writeText(
            kUser, json({{"resources", json::array()}, {"tunnels", json::array()}, {"updateUserInfo", updates}})
                       .dump());
        const auto resource = [](int op, int type, int id, const std::string &name) {
            return bag({{PT_LIST_OPERATION, op},
                        {PT_RESOURCE_TYPE, type},
                        {PT_RESOURCE_ID, id},
                        {PT_RESOURCE_REMOTE_PORT, 70000},
                        {PT_RESOURCE_LOCAL_PORT, 8080},
                        {PT_RESOURCE_SERVER_ID, 4},
                        {PT_RESOURCE_START_PAGE, 1},
                        {PT_RESOURCE_FAVOURITE, 0}},
                       {{PT_RESOURCE_NAME, name}, {PT_RESOURCE_HOST, "intra.lan"}, {PT_RESOURCE_TEXT, "memo"}});
        };
        HUI::ParameterBag web = resource(0, 1, 1, "web");
        EXPECT_EQ(engine.SendCommand(35, web), 0);
        // Same id as the web entry but another type. Ids are told apart within a list, so both
        // entries can exist side by side.
        HUI::ParameterBag tunnel = resource(0, 2, 1, "tunnel");
        EXPECT_EQ(engine.SendCommand(35, tunnel), 0);
        json file = readJson(kUser);
        ASSERT_EQ(file["resources"].size(), 1u);
        ASSERT_EQ(file["tunnels"].size(), 1u);
        // `r` refers into `file`, which is assigned anew further down, so it must not be used
        // after that point.
        const json &r = file["resources"][0];
        EXPECT_EQ(r["name"], "web");
        EXPECT_EQ(r["type"], 1);
        EXPECT_EQ(r["host"], "intra.lan");
        // The host is given once and fills both fields.
        EXPECT_EQ(r["hostForHandshake"], "intra.lan");
        // The remote port is cut to 16 bits: 70000 - 65536 = 4464. The local 8080 fits and stays
        // as it is.
        EXPECT_EQ(r["remotePort"], 4464);
        EXPECT_EQ(r["localPort"], 8080);
        EXPECT_EQ(r["tlsServerId"], 4);
        EXPECT_EQ(r["isStartPage"], true);
        EXPECT_EQ(r["isFavourite"], false);
        // PT_RESOURCE_TEXT is accepted without an error, but its text is not stored anywhere in
        // the file.
        EXPECT_EQ(file.dump().find("memo"), std::string::npos);
        EXPECT_EQ(file["tunnels"][0]["name"], "tunnel");
        EXPECT_EQ(file["updateUserInfo"], updates);
        EXPECT_EQ(modeOf(kUser) & 07777, 0644u);

        // Change and remove touch only the list the type names.
        HUI::ParameterBag renamed = resource(1, 2, 1, "renamed");
        EXPECT_EQ(engine.SendCommand(35, renamed), 0);
        file = readJson(kUser);
        EXPECT_EQ(file["tunnels"][0]["name"], "renamed");
        EXPECT_EQ(file["resources"][0]["name"], "web");
        HUI::ParameterBag removed = resource(2, 1, 1, "");
        EXPECT_EQ(engine.SendCommand(35, removed), 0);
        file = readJson(kUser);
        EXPECT_TRUE(file["resources"].empty());
        EXPECT_EQ(file["tunnels"].size(), 1u);

        // A list or an operation of no meaning: -22, the file as it was.
        const std::string before = huihome::readText(kUser);
        // Types 3 and 0 name no list, 5 is no operation, and the last bag lacks the operation.
        // Comparing the raw text afterwards shows that a refused command did not even reformat the
        // file.
        for (auto b : {resource(0, 3, 1, "x"), resource(0, 0, 1, "x"), resource(5, 1, 1, "x"),
                       bag({{PT_RESOURCE_TYPE, 1}})}) {
            EXPECT_EQ(engine.SendCommand(35, b), -22);
            EXPECT_EQ(huihome::readText(kUser), before);
        }
    });
}

TEST_F(UserSettingsFiles, ListSaveThatFailsIsReported)
{
    inHome([](vrt::test::ScriptedFrontEnd &engine) {
        // Non-empty directories stand where both files belong, so neither can be written. The list
        // commands must then return -14, as the GUI command does, instead of reporting success for
        // an edit that was lost.
        std::filesystem::create_directories(std::string(kPublic) + "/inside");
        std::filesystem::create_directories(std::string(kUser) + "/inside");
        HUI::ParameterBag server = bag({{PT_LIST_OPERATION, 0}, {PT_TLS_SERVER_ID, 1}});
        EXPECT_EQ(engine.SendCommand(36, server), -14);
        HUI::ParameterBag resource = bag({{PT_LIST_OPERATION, 0}, {PT_RESOURCE_TYPE, 1}});
        EXPECT_EQ(engine.SendCommand(35, resource), -14);
    });
}

} // namespace hui_settings_test
