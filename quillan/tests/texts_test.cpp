// The checks of what callers pass and the texts handed to nftables and the
// resolver file, without root.
#include "quillan_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace texts_test {

namespace {

// Text that inet_addr cannot parse becomes INADDR_NONE, which is how the table below builds its
// bad address.
quillan_net net(const char *address, int prefix)
{
    return quillan_net{inet_addr(address), prefix};
}

TEST(QuillanNets, RefusesWhatNoRouteCanCarry)
{
    struct Case {
        quillan_net entry;
        const char *reason; // empty: accepted
    } cases[] = {
        {net("10.0.0.0", 8), ""},
        {net("0.0.0.0", 0), ""},
        {net("192.0.2.7", 32), ""},
        {net("no.such.text", 24), "not an IPv4 address"},
        {net("10.0.0.0", 33), "prefix 33 outside 0-32"},
        {net("10.0.0.0", -1), "prefix -1 outside 0-32"},
    };
    for (const Case &c : cases) {
        // One entry is passed as an array of length one, so a refusal always names network 0.
        const std::string problem = quillan::checkNets(&c.entry, 1);
        // The reason is searched for inside the message because checkNets puts "network 0: " in
        // front of it.
        if (*c.reason)
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        else
            EXPECT_EQ(problem, "") << quillan::dotted(c.entry.address);
    }
    EXPECT_EQ(quillan::checkNets(nullptr, 0), "");
    // A null array is fine with a count of 0 but not with 2, where reading the first entry would
    // crash.
    EXPECT_NE(quillan::checkNets(nullptr, 2), "");
}

TEST(QuillanNets, RoutesDropDuplicatesAndSplitTheDefaultRoute)
{
    const quillan_net nets[] = {net("10.1.2.3", 16), net("10.1.0.0", 16), net("0.0.0.0", 0),
                                net("192.0.2.9", 32)};
    std::vector<std::string> routes;
    for (const quillan::Network &n : quillan::tunnelRoutes(nets, 4))
        routes.push_back(quillan::text(n));
    EXPECT_EQ(routes, (std::vector<std::string>{"10.1.0.0/16", "0.0.0.0/1", "128.0.0.0/1", "192.0.2.9/32"}));
}

TEST(QuillanFirewall, RulesetLetsThroughLoopbackTunnelAndAllowedNetworksOnly)
{
    const std::string rules =
        quillan::blockRuleset("vrt3", {quillan::Network{inet_addr("10.0.0.0"), 8}, {inet_addr("192.0.2.1"), 32}});
    // One transaction that replaces an older table of the same name.
    EXPECT_EQ(rules.find("table inet quillan\ndelete table inet quillan\ntable inet quillan {"), 0u);
    // Without this policy the accept rules below would change nothing, since packets matching none
    // of them would pass anyway.
    EXPECT_NE(rules.find("policy drop;"), std::string::npos);
    EXPECT_NE(rules.find("oifname \"lo\" accept"), std::string::npos);
    EXPECT_NE(rules.find("oifname \"vrt3\" accept"), std::string::npos);
    EXPECT_NE(rules.find("elements = { 10.0.0.0/8, 192.0.2.1/32 }"), std::string::npos);
    // Without networks the set stays empty rather than malformed.
    EXPECT_EQ(quillan::blockRuleset("", {}).find("elements"), std::string::npos);
    // An empty tunnel name must add no rule at all. The loopback rule is still there, so the
    // search is for an empty quoted name.
    EXPECT_EQ(quillan::blockRuleset("", {}).find("oifname \"\""), std::string::npos);
}

TEST(QuillanFirewall, OnlyPlainInterfaceNamesReachTheRules)
{
    EXPECT_TRUE(quillan::plainInterfaceName("vrt0"));
    EXPECT_FALSE(quillan::plainInterfaceName(""));
    // The quotation mark would close the name inside the ruleset and turn the rest into rule text.
    EXPECT_FALSE(quillan::plainInterfaceName("vrt0\" accept"));
    // Has 21 characters, each of them permitted, so the length alone refuses it.
    EXPECT_FALSE(quillan::plainInterfaceName("a-name-longer-than-15"));
}

TEST(QuillanResolver, OnlyAddressesBecomeNameserverLines)
{
    const char *good[] = {"10.0.0.53", "2001:db8::53"};
    EXPECT_EQ(quillan::checkDnsServers(good, 2), "");
    // Cuts off the leading comment line, so that its wording can change without breaking this
    // test.
    EXPECT_EQ(quillan::resolverText(good, 2).substr(quillan::resolverText(good, 2).find('\n') + 1),
              "nameserver 10.0.0.53\nnameserver 2001:db8::53\n");
    // A server's text that would add options to the file.
    const char *injected[] = {"10.0.0.53\noptions ndots:15"};
    EXPECT_NE(quillan::checkDnsServers(injected, 1), "");
    const char *names[] = {"dns.example"};
    EXPECT_NE(quillan::checkDnsServers(names, 1), "");
    const char *null[] = {nullptr};
    EXPECT_NE(quillan::checkDnsServers(null, 1), "");
}

// The callbacks are plain functions without a context argument, so they record their calls in this
// shared list.
std::vector<std::string> g_seen;
void firstError(const char *what, const char *) { g_seen.push_back(std::string("first ") + what); }
void secondError(const char *what, const char *) { g_seen.push_back(std::string("second ") + what); }

TEST(QuillanCallbacks, ALaterRegistrationReplacesTheEarlierOne)
{
    g_seen.clear();
    // A prefix of 40 lies outside 0-32, so the calls below have a reason to fail even without
    // root.
    const quillan_net bad = net("10.0.0.0", 40);
    quillan_register_error_clbk(firstError);
    EXPECT_NE(vpn_block_networks(&bad, 1, nullptr, 0), 0);
    quillan_register_error_clbk(secondError);
    EXPECT_NE(vpn_block_networks(&bad, 1, nullptr, 0), 0);
    quillan_register_error_clbk(nullptr);
    EXPECT_NE(vpn_block_networks(&bad, 1, nullptr, 0), 0);
    // Three calls fail but two entries appear: the second callback took the place of the first,
    // and registering null switched reporting off.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"first vpn_block_networks", "second vpn_block_networks"}));
}

TEST(QuillanRead, WaitsForAPacketOrTheTimeOut)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A pipe takes the place of the tunnel descriptor. While it is empty the wait runs out and
    // returns 0.
    EXPECT_EQ(vpn_read(p[0], 1000), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    // The byte is already waiting, so the call returns a positive value. The longer limit is only
    // an upper bound.
    EXPECT_GT(vpn_read(p[0], 100000), 0);
    close(p[0]);
    close(p[1]);
}

TEST(QuillanProtect, LoopbackNeedsNothingAndTextsAreChecked)
{
    EXPECT_EQ(vpn_protect_by_ip(-1, "127.0.0.1"), 1);
    // Host names are not looked up: text that is not an address gives 0, the value for failure.
    EXPECT_EQ(vpn_protect_by_ip(-1, "server.example"), 0);
    EXPECT_EQ(vpn_protect_by_ip(-1, nullptr), 0);
}

TEST(QuillanInit, NameBufferIsChecked)
{
    EXPECT_EQ(vpn_init(nullptr, 128), -1);
    // Has to follow the refused call directly, since another library call could change errno.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vpn_get_tun_index("no-such-if0"), -1);
    // A null name gives the same -1 as an unknown interface, so callers have a single failure
    // value to test.
    EXPECT_EQ(vpn_get_tun_index(nullptr), -1);
}

} // namespace

} // namespace texts_test
