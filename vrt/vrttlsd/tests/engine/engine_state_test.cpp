/*
 * Checks how the engine's settings snapshot is filled from disk and how its lists are handed to
 * readers. The file tests build a known snapshot, save each group through its own settings class,
 * load the files back with the engine's loader and compare the groups as JSON. They run in private
 * mounts, since the loader uses fixed paths. A loaded state must depend on the files alone, so
 * several tests load into a state that already holds other values. The last test needs no files:
 * it publishes lists while a second thread reads them.
 */
#include "Engine/EngineState.h"

#include "cmd_handler_double.h"
#include "record_log.h"
#include "test_util.h"

#include "settings/entropy_seed_settings.h"

#include <pwd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace engine_state_test {

namespace {

using engine::EngineState;

// Each group as its settings class writes it: equal texts, equal records.
struct Groups {
    nlohmann::json global, user, pub, general, proxy;
    std::string seed;
};

// The settings objects serve only as converters here: each takes a copy of one group and renders
// it, and no file is read or written. The seed is passed on as raw bytes because it has no JSON
// form in this comparison.
Groups groupsOf(const EngineState &state)
{
    GlobalSettings global;
    global.data = state.globalSettings;
    UserSettings user("root");
    user.data = state.userSettings;
    PublicSettings pub("root");
    pub.data = state.publicSettings;
    GeneralSettings general;
    general.data = state.generalSettings;
    ProxySettings proxy("");
    proxy.data = state.proxySettings;
    return {global.toJson(), user.toJson(), pub.toJson(), general.toJson(), proxy.toJson(), state.entropySeed};
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

// A snapshot in which every group differs from its defaults.
EngineState changedState()
{
    EngineState s;
    s.globalSettings.use_nontransparent_proxy = true;
    s.globalSettings.port = 18080;
    // Copied as they stand, however odd.
    s.globalSettings.protocol_version = kTlsProtocol1_0;
    s.globalSettings.timeout_connection = 0;
    // Above 2147483647, so the value survives only if it stays unsigned all the way through saving
    // and loading.
    s.globalSettings.max_attempt_count = 4000000000u;
    s.globalSettings.simple_mode = true;
    Resource web;
    web.id = 7;
    web.name = "portal";
    web.host = "portal.example";
    web.remotePort = 443;
    web.tlsServerId = 1;
    s.userSettings.resources = {web};
    // The same object is changed and reused, so the tunnel keeps the name "portal" and the server
    // id 1 of the resource, and differs in id, host and port.
    web.id = 8;
    web.host = "10.0.0.8";
    web.remotePort = 22;
    s.userSettings.tunnels = {web};
    s.publicSettings.servers = {TlsServer{1, "main", "as.example", true}};
    s.publicSettings.logging.sessionLogsEnabled = true;
    s.generalSettings.cert_ask_for_adding = false;
    s.generalSettings.crl_allowed_expiration_days = 3;
    s.proxySettings.enabled = true;
    s.proxySettings.address = "proxy.example";
    s.proxySettings.port = 3128;
    // The explicit length keeps the zero byte and what follows it. Built from the literal alone,
    // the string would end after two bytes.
    s.entropySeed = std::string("\x01\x02\x00\xff", 4);
    return s;
}

// Writes all six files that the loader reads back. A failed save ends this helper at once, leaving
// the later files unwritten, but the calling test still goes on, because a fatal assertion returns
// only from the function it stands in.
void saveState(const EngineState &s)
{
    GlobalSettings global("root");
    global.data = s.globalSettings;
    UserSettings user("root");
    user.data = s.userSettings;
    PublicSettings pub("root");
    pub.data = s.publicSettings;
    GeneralSettings general("root");
    general.data = s.generalSettings;
    ProxySettings proxy("");
    proxy.data = s.proxySettings;
    EntropySeedSettings seed("root");
    seed.data.seed = s.entropySeed;
    seed.data.timestamp = 1;
    for (SettingsFile *file : std::initializer_list<SettingsFile *>{&global, &user, &pub, &general, &proxy, &seed})
        ASSERT_TRUE(file->saveConfig()) << file->getPath();
}

// The files live in root's home and /etc/vrt: each test gets empty ones of
// its own in private mounts, with root as the GUI's user.
void runWithFiles(const std::function<void()> &body)
{
    const passwd *root = ::getpwuid(0);
    // Skipping also returns only from this function. The tests call it as their last statement, so
    // nothing runs without the isolation.
    if (!vrt::test::canIsolate() || !root)
        GTEST_SKIP() << "needs root and mount namespaces";
    // Copied at once, because getpwuid hands out static storage that a later lookup may overwrite.
    const std::string home = root->pw_dir;
    EXPECT_EQ(0, vrt::test::runIsolated({home, "/etc/vrt"}, [&] {
                  vrt::test::setFrontendUserName("root");
                  body();
              }, 0755));
}

// Pins the defaults as literal values without touching any file. The other tests compare against a
// fresh EngineState, so a default changed by accident would go unnoticed there.
TEST(EngineStateTest, FreshStateHoldsTheSettingsDefaults)
{
    const EngineState state;
    const Groups groups = groupsOf(state);
    EXPECT_EQ(groups.global["port"], 15197);
    EXPECT_EQ(groups.global["protocol_version"], "1_0_OR_1_2");
    EXPECT_FALSE(state.globalSettings.use_nontransparent_proxy);
    EXPECT_TRUE(state.globalSettings.auto_update);
    EXPECT_EQ(state.globalSettings.check_update_period, 1);
    EXPECT_TRUE(state.generalSettings.cert_ask_for_adding);
    EXPECT_TRUE(state.generalSettings.cert_check_against_crl);
    EXPECT_EQ(state.generalSettings.crl_update_period, 12u);
    EXPECT_EQ(state.proxySettings.auth_type, "Automatic");
    EXPECT_TRUE(state.userSettings.resources.empty());
    EXPECT_TRUE(state.publicSettings.servers.empty());
    EXPECT_TRUE(state.entropySeed.empty());
}

TEST(EngineStateTest, AllFilesMissingGivesTheDefaults)
{
    runWithFiles([] {
        // Starting from changed values shows that a missing file resets its group. With a fresh
        // state, a loader that did nothing would pass as well.
        EngineState state = changedState();
        vrt::test::RecordLog log;
        engine::loadEngineState(state);
        const Groups got = groupsOf(state);
        const Groups defaults = groupsOf(EngineState());
        EXPECT_EQ(got.global, defaults.global);
        EXPECT_EQ(got.user, defaults.user);
        EXPECT_EQ(got.pub, defaults.pub);
        EXPECT_EQ(got.general, defaults.general);
        EXPECT_EQ(got.proxy, defaults.proxy);
        EXPECT_TRUE(got.seed.empty());

        EXPECT_TRUE(log.has(7, "Cannot open file \"/etc/vrt/settings-tlsGlobal.json\" for reading"));
        EXPECT_TRUE(log.has(7, "Cannot open file \"/root/.vrt/settings-tlsUser.json\" for reading"));
        EXPECT_TRUE(log.has(7, "Cannot open file \"/etc/vrt/settings-proxy-vqr.json\" for reading"));
        const std::vector<std::string> texts = log.texts();
        // Guards the index below: with fewer than two records, the unsigned size() - 2 would wrap
        // round.
        ASSERT_GE(texts.size(), 2u);
        // The loader's summary must be the last thing logged, with the certificate line directly
        // before the security line.
        EXPECT_NE(texts[texts.size() - 2].find("\tloadEngineState:\t"), std::string::npos);
        EXPECT_TRUE(texts[texts.size() - 2].find("Ask user to accept server certificate: On") != std::string::npos)
            << texts[texts.size() - 2];
        EXPECT_TRUE(texts.back().find("Low security mode: Off") != std::string::npos) << texts.back();
    });
}

// Round trip: what saveState wrote must come back in every group, with no "Cannot " message in the
// log.
TEST(EngineStateTest, EveryGroupComesFromItsFile)
{
    runWithFiles([] {
        const EngineState written = changedState();
        saveState(written);
        EngineState state;
        vrt::test::RecordLog log;
        engine::loadEngineState(state);
        const Groups got = groupsOf(state);
        const Groups want = groupsOf(written);
        EXPECT_EQ(got.global, want.global);
        EXPECT_EQ(got.user, want.user);
        EXPECT_EQ(got.pub, want.pub);
        EXPECT_EQ(got.general, want.general);
        EXPECT_EQ(got.proxy, want.proxy);
        EXPECT_EQ(got.seed, want.seed);
        // Checked on the state itself as well, because the JSON comparison sends both sides
        // through the same toJson and would hide a value that it renders wrongly in both.
        EXPECT_EQ(state.globalSettings.protocol_version, kTlsProtocol1_0);
        EXPECT_EQ(state.globalSettings.timeout_connection, 0);
        EXPECT_EQ(state.globalSettings.max_attempt_count, 4000000000u);
        EXPECT_TRUE(log.contains("Ask user to accept server certificate: Off"));
        EXPECT_TRUE(log.contains("Low security mode: On"));
        EXPECT_FALSE(log.contains("Cannot "));
    });
}

TEST(EngineStateTest, ADamagedFileResetsOnlyItsOwnGroup)
{
    struct Case {
        const char *path;
        const char *text;
        // Receives the groups after the damage, those that were saved, and the defaults, so a case
        // can tell a reset group from one that was kept.
        std::function<void(const Groups &got, const Groups &want, const Groups &defaults)> check;
    };
    const Case cases[] = {
        {"/etc/vrt/settings-tlsGlobal.json", "{\"port\": ",
         [](const Groups &got, const Groups &want, const Groups &defaults) {
             EXPECT_EQ(got.global, defaults.global);
             EXPECT_EQ(got.user, want.user);
             EXPECT_EQ(got.general, want.general);
         }},
        {"/root/.vrt/settings-tlsUser.json", "[1, 2]",
         [](const Groups &got, const Groups &want, const Groups &defaults) {
             EXPECT_EQ(got.user, defaults.user);
             EXPECT_EQ(got.global, want.global);
             EXPECT_EQ(got.pub, want.pub);
         }},
        {"/etc/vrt/settings-general.json", "not json",
         [](const Groups &got, const Groups &want, const Groups &defaults) {
             EXPECT_EQ(got.general, defaults.general);
             EXPECT_EQ(got.proxy, want.proxy);
             EXPECT_EQ(got.seed, want.seed);
         }},
        // A value of the wrong kind: the keys read before it stay.
        {"/etc/vrt/settings-proxy-vqr.json", "{\"enabled\": true, \"address\": \"p.example\", \"port\": \"80\"}",
         [](const Groups &got, const Groups &want, const Groups &) {
             EXPECT_EQ(got.proxy["enabled"], true);
             EXPECT_EQ(got.proxy["address"], "p.example");
             // The saved port was 3128. Reading 0 shows that the group was reset before the
             // damaged file was read, and that the text "80" was not turned into a number.
             EXPECT_EQ(got.proxy["port"], 0);
             EXPECT_EQ(got.global, want.global);
         }},
    };
    runWithFiles([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.path);
            const EngineState written = changedState();
            // Also repairs the file that the previous case damaged, so just one file is bad at a
            // time.
            saveState(written);
            EngineState state;
            engine::loadEngineState(state);
            // Makes sure the intact files were loaded before one is damaged. The second load goes
            // into the same state, so a group found at its defaults was really reset and not just
            // never filled.
            ASSERT_EQ(groupsOf(state).global, groupsOf(written).global);

            writeText(c.path, c.text);
            vrt::test::RecordLog log;
            engine::loadEngineState(state);
            EXPECT_TRUE(log.has(7, "Cannot parse settings from json: "));
            c.check(groupsOf(state), groupsOf(written), groupsOf(EngineState()));
        }
    });
}

// A pointer taken from current() must go on showing the lists it was taken with, whatever is
// published later.
TEST(EngineStateTest, ReadersKeepTheListsTheyWereGiven)
{
    engine::PublishedResourceLists published;
    // Before the first publish, current() already gives a usable object with empty lists, so
    // readers need no null check.
    EXPECT_TRUE(published.current()->resources.empty());

    EngineState state = changedState();
    published.publish(state);
    const auto held = published.current();
    ASSERT_EQ(held->resources.size(), 1u);
    EXPECT_EQ(held->resources[0].host, "portal.example");
    EXPECT_EQ(held->tunnels.size(), 1u);
    EXPECT_EQ(held->servers.size(), 1u);

    // The engine replaces its lists while another thread reads; in every
    // copy a reader gets, each host is as long as the list.
    state.userSettings.resources.clear();
    // Published before the reader starts, because the first lists would break its rule: one
    // resource, but a host of 14 characters.
    published.publish(state);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const auto lists = published.current();
            const std::size_t n = lists->resources.size();
            for (const Resource &r : lists->resources)
                ASSERT_EQ(r.host.size(), n);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Sizes run through 0 to 4. For i = 3 there are three resources, each with the host "hhh";
        // a reader that saw a half-replaced list would meet a host whose length differs from the
        // count.
        state.userSettings.resources.assign(static_cast<std::size_t>(i % 5), Resource{});
        for (Resource &r : state.userSettings.resources)
            r.host.assign(state.userSettings.resources.size(), 'h');
        published.publish(state);
    }
    // Must come before join, as the reader loops until it sees the flag.
    stop = true;
    reader.join();
    // Still the first lists, after 2001 further publishes.
    EXPECT_EQ(held->resources[0].host, "portal.example");
}

} // namespace

} // namespace engine_state_test
