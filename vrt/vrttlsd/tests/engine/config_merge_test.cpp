/*
 * Checks how a configuration downloaded from one TLS server is merged into the user's settings,
 * which may also hold entries of other servers. Each merging test builds the current settings and
 * a download with the small helpers, hands both to ConfigMerger with the server's id, and compares
 * the resulting lists. Entries are matched by host, without its scheme, and port; an unchanged set
 * leaves the list alone, a changed one replaces that server's entries. New entries take ids above
 * those present, and new tunnels also get a free local port from 2000 up. Where log lines are
 * checked, the RecordLog is created before the merge so that it sees them.
 */
#include "Engine/ConfigMerger.h"

#include "record_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config_merge_test {

namespace {

using engine::ConfigMerger;
using engine::ProxyResource;
using engine::ResourceConfig;
using engine::TunnelResource;

// Downloads in these tests belong to server 5. Entries of server 9 must survive a merge, unless
// the download names the same host and port.
constexpr uint64_t kThisServer = 5;
constexpr uint64_t kOtherServer = 9;

// Name, host and handshake host get the same text, as they do in an entry the merger makes from a
// download. Type 1 is used for proxies and type 2 for tunnels.
Resource entry(uint64_t id, uint32_t type, const std::string &host, uint16_t remotePort, uint16_t localPort,
               uint64_t server, bool favourite = false)
{
    Resource r;
    r.id = id;
    r.type = type;
    r.name = r.host = r.hostForHandshake = host;
    r.remotePort = remotePort;
    r.localPort = localPort;
    r.tlsServerId = server;
    r.isFavourite = favourite;
    return r;
}

// A downloaded proxy brings a single port, which the merged entry uses as both remote and local
// port: 8080 becomes (8080, 8080).
ProxyResource proxy(const std::string &name, uint16_t port, bool startPage = false)
{
    ProxyResource p;
    p.frontendname = name;
    p.localport = port;
    p.with_startpage = startPage;
    return p;
}

// A downloaded tunnel brings only the remote port; the local one is chosen during the merge.
TunnelResource tunnel(const std::string &name, uint16_t port)
{
    TunnelResource t;
    t.name = name;
    t.serverport = port;
    return t;
}

// (id, host, remote port, local port, server, favourite) of each entry.
using Row = std::tuple<uint64_t, std::string, uint16_t, uint16_t, uint64_t, bool>;
// Reduces entries to the fields a merge decides on, so that a whole list can be compared in order.
// Type, names and the start-page mark are not in the row and need their own checks.
std::vector<Row> rows(const std::vector<Resource> &list)
{
    std::vector<Row> out;
    for (const Resource &r : list)
        out.emplace_back(r.id, r.host, r.remotePort, r.localPort, r.tlsServerId, r.isFavourite);
    return out;
}

TEST(ConfigMergeTest, StripScheme)
{
    for (const auto &[in, out] : std::vector<std::pair<std::string, std::string>>{
             {"http://a.example", "a.example"},
             {"https://a.example/path/", "a.example/path/"},
             {"HTTPS://a.example", "HTTPS://a.example"},
             {"a.example", "a.example"},
             {"http://https://a.example", "https://a.example"},
             {"", ""},
             {"http:/", "http:/"}})
        EXPECT_EQ(engine::stripScheme(in), out) << in;
}

// The stored list has b before a, the download a before b, so the comparison must not depend on
// order. Ids, favourite marks and the tunnel's local port 2000 all stay as they were.
TEST(ConfigMergeTest, SamePairsInAnotherOrderChangeNothing)
{
    UserSettingsData current;
    current.resources = {entry(4, 1, "b.example", 443, 443, kThisServer, true),
                         entry(2, 1, "a.example", 8443, 8443, kThisServer)};
    current.tunnels = {entry(6, 2, "ssh.example", 22, 2000, kThisServer, true)};
    current.updateUserInfo = {{kThisServer, "cert", "hash"}};
    ResourceConfig download;
    // A scheme or a start-page mark alone is no change.
    download.proxies = {proxy("https://a.example", 8443, true), proxy("http://b.example", 443)};
    download.tunnels = {tunnel("ssh.example", 22)};

    vrt::test::RecordLog log;
    const UserSettingsData merged = ConfigMerger(current, download, kThisServer).merge();
    EXPECT_EQ(merged.resources, current.resources);
    EXPECT_EQ(merged.tunnels, current.tunnels);
    ASSERT_EQ(merged.updateUserInfo.size(), 1u);
    // "Configuration changed" is not contained in "Configuration not changed", so the two checks
    // cannot satisfy or spoil each other.
    EXPECT_TRUE(log.has(7, "Configuration not changed"));
    EXPECT_FALSE(log.has(7, "Configuration changed"));
}

// The stored pairs {a:443, b:443} differ from the downloaded {a:443, c:8080}, so both entries of
// this server go, even a, which is in both sets, and new ones are appended behind what is left.
TEST(ConfigMergeTest, ChangedListReplacesOnlyThisServersEntries)
{
    UserSettingsData current;
    current.resources = {entry(1, 1, "a.example", 443, 443, kThisServer, true),
                         entry(2, 1, "other.example", 443, 443, kOtherServer, true),
                         entry(3, 1, "b.example", 443, 443, kThisServer)};
    ResourceConfig download;
    download.proxies = {proxy("https://a.example", 443, true), proxy("c.example", 8080)};

    vrt::test::RecordLog log;
    const UserSettingsData merged = ConfigMerger(current, download, kThisServer).merge();
    // The other server's entry stays where it was; A comes back with a new id
    // and without its favourite mark.
    EXPECT_EQ(rows(merged.resources), (std::vector<Row>{{2, "other.example", 443, 443, kOtherServer, true},
                                                        {3, "a.example", 443, 443, kThisServer, false},
                                                        {4, "c.example", 8080, 8080, kThisServer, false}}));
    // The new entries follow the one that was kept, so a is at index 1.
    const Resource &a = merged.resources[1];
    EXPECT_EQ(a.type, 1u);
    EXPECT_EQ(a.name, "a.example");
    EXPECT_EQ(a.hostForHandshake, "a.example");
    EXPECT_TRUE(a.isStartPage);
    EXPECT_TRUE(a.description.empty());
    EXPECT_TRUE(log.has(7, "Configuration changed"));
    EXPECT_TRUE(log.has(7, "Add resource c.example:8080 to config"));
}

// Nothing here belongs to this server yet, but the download names a pair held by another one. That
// entry changes owner instead of being added a second time.
TEST(ConfigMergeTest, AnotherServersEntryIsTakenOverInPlace)
{
    UserSettingsData current;
    current.resources = {entry(7, 1, "shared.example", 443, 443, kOtherServer, true),
                         entry(8, 1, "x.example", 443, 443, kOtherServer),
                         entry(9, 1, "shared.example", 443, 443, kOtherServer)};
    ResourceConfig download;
    // Two items with one pair: one entry, the first one's id, the second's fields.
    download.proxies = {proxy("shared.example", 443, false), proxy("https://shared.example", 443, true)};

    vrt::test::RecordLog log;
    const UserSettingsData merged = ConfigMerger(current, download, kThisServer).merge();
    // Entry 7 keeps its id, position and favourite mark because it is updated, not removed and
    // made anew. Entry 9 has the same host and port and disappears, so the pair is left in the
    // list once.
    EXPECT_EQ(rows(merged.resources), (std::vector<Row>{{7, "shared.example", 443, 443, kThisServer, true},
                                                        {8, "x.example", 443, 443, kOtherServer, false}}));
    EXPECT_TRUE(merged.resources[0].isStartPage);
    EXPECT_TRUE(log.has(7, "Update resource shared.example:443 in config"));
}

TEST(ConfigMergeTest, EmptyDownloadRemovesTheServersEntries)
{
    UserSettingsData current;
    current.resources = {entry(1, 1, "a.example", 443, 443, kThisServer),
                         entry(2, 1, "o.example", 443, 443, kOtherServer)};
    current.tunnels = {entry(3, 2, "ssh.example", 22, 2000, kThisServer)};
    // An empty download is a valid result that differs from what is stored: this server loses its
    // resource and its tunnel, and the other server's entry keeps its id.
    const UserSettingsData merged = ConfigMerger(current, ResourceConfig{}, kThisServer).merge();
    EXPECT_EQ(rows(merged.resources), (std::vector<Row>{{2, "o.example", 443, 443, kOtherServer, false}}));
    EXPECT_TRUE(merged.tunnels.empty());
}

// Resources and tunnels share one id sequence: with resources 3 and 7 and tunnel 12 the next id is
// 13. UINT64_MAX has no successor, so numbering goes on from the other list: resource 2 beside
// tunnel UINT64_MAX gives 3, and with no tunnels it starts at 1.
TEST(ConfigMergeTest, NewIdsFollowTheLargestOfBothLists)
{
    struct Case {
        std::vector<uint64_t> resourceIds, tunnelIds;
        uint64_t firstNew;
    };
    for (const Case &c : {Case{{3, 7}, {12}, 13}, Case{{3, 70}, {12}, 71}, Case{{}, {}, 1}, Case{{}, {4}, 5},
                          Case{{UINT64_MAX}, {}, 1}, Case{{2}, {UINT64_MAX}, 3}}) {
        UserSettingsData current;
        // The stored entries belong to the other server and share no host with the download, so
        // none is removed or taken over and the new entries start right behind them.
        for (uint64_t id : c.resourceIds)
            current.resources.push_back(entry(id, 1, "r" + std::to_string(id), 80, 80, kOtherServer));
        for (uint64_t id : c.tunnelIds)
            current.tunnels.push_back(entry(id, 2, "t" + std::to_string(id), 22, 3000, kOtherServer));
        ResourceConfig download;
        download.proxies = {proxy("new.example", 443), proxy("new2.example", 443)};
        const UserSettingsData merged = ConfigMerger(current, download, kThisServer).merge();
        ASSERT_EQ(merged.resources.size(), c.resourceIds.size() + 2);
        EXPECT_EQ(merged.resources[c.resourceIds.size()].id, c.firstNew) << c.firstNew;
        EXPECT_EQ(merged.resources.back().id, c.firstNew + 1);
    }
}

// Ports are handed out upwards from 2000, skipping the local ports of both lists: 2000 is held by
// a tunnel and 2002 by a resource, which leaves 2001, 2003 and 2004 in download order.
TEST(ConfigMergeTest, TunnelPortsSkipEveryPortInUse)
{
    UserSettingsData current;
    current.resources = {entry(1, 1, "w.example", 2002, 2002, kOtherServer)};
    current.tunnels = {entry(2, 2, "t.example", 22, 2000, kOtherServer)};
    ResourceConfig download;
    download.tunnels = {tunnel("https://one.example", 22), tunnel("two.example", 3389), tunnel("three.example", 5900)};
    UserSettingsData merged = ConfigMerger(current, download, kThisServer).merge();
    EXPECT_EQ(rows(merged.tunnels), (std::vector<Row>{{2, "t.example", 22, 2000, kOtherServer, false},
                                                      {3, "one.example", 22, 2001, kThisServer, false},
                                                      {4, "two.example", 3389, 2003, kThisServer, false},
                                                      {5, "three.example", 5900, 2004, kThisServer, false}}));
    EXPECT_EQ(merged.tunnels[1].type, 2u);

    // A downloaded proxy on 2001 is placed first and pushes the tunnel on.
    download.proxies = {proxy("p.example", 2001)};
    // With 2000, 2001 and 2002 all taken, the first new tunnel now gets 2003 and the second 2004.
    merged = ConfigMerger(current, download, kThisServer).merge();
    ASSERT_EQ(merged.tunnels.size(), 4u);
    EXPECT_EQ(merged.tunnels[1].localPort, 2003);
    EXPECT_EQ(merged.tunnels[2].localPort, 2004);
}

// The range ends at 65535, which can still be assigned. When no port is left, the remaining
// tunnels are dropped while those already made are kept.
TEST(ConfigMergeTest, TunnelPortsRunOut)
{
    struct Case {
        uint16_t firstFree; // every port from 2000 up is taken but this one (0: none)
        size_t tunnels;
    };
    for (const Case &c : {Case{0, 0}, Case{65535, 1}, Case{65000, 1}}) {
        SCOPED_TRACE(c.firstFree);
        UserSettingsData current;
        // The counter is 32 bits wide because a uint16_t could never exceed 65535 and the loop
        // would not end.
        for (uint32_t port = 2000; port <= 65535; ++port)
            if (port != c.firstFree)
                current.tunnels.push_back(entry(port, 2, "t", 22, static_cast<uint16_t>(port), kOtherServer));
        ResourceConfig download;
        download.tunnels = {tunnel("a.example", 22), tunnel("b.example", 23)};
        vrt::test::RecordLog log;
        // parseTunnels is called directly, so the result holds only the new tunnels and not the
        // tens of thousands of stored ones.
        const std::vector<Resource> made = ConfigMerger(current, download, kThisServer).parseTunnels();
        ASSERT_EQ(made.size(), c.tunnels);
        if (!made.empty()) {
            EXPECT_EQ(made[0].localPort, c.firstFree);
        }
        // The message appears once per run, even in the first case, where neither of the two
        // tunnels gets a port.
        int lines = 0;
        for (const std::string &text : log.texts())
            lines += text.find("No more free port numbers available to assign") != std::string::npos;
        EXPECT_EQ(lines, 1);
    }
}

} // namespace

} // namespace config_merge_test
