/*
 * Tests the redirection of chosen endpoints to local ports at three depths. The setter is checked
 * for the commands it issues and the lines it logs. The map, which keeps one type for an endpoint
 * and uses the setter for its rules, is checked mostly against a recorder in place of iptables, so
 * an expected list shows both what must run and what must not. The last test runs real iptables in
 * isolation and reads the chains back. Adding an entry to a map sets no rule: rules come from
 * separate calls afterwards, while clear and update delete those of dropped endpoints.
 */
#include "Engine/RedirectionFilterSetter.h"
#include "Engine/RedirectionMap.h"
#include "Utils/Netfilter.h"

#include "cmd_handler_double.h"
#include "record_log.h"
#include "test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace redirection_test {

namespace {

using engine::FilterCommands;
using engine::RedirectionFilterSetter;
using engine::RedirectionMap;
using engine::ResourceType;

// Stands in for iptables: writes each operation down as one line and answers
// from the rules it pretends to hold.
struct Recorder {
    // Operations in the order they were asked for, whether they succeeded or not. take() empties
    // the list, so the next check sees only what ran since.
    std::vector<std::string> calls;
    // Outlives take(), which is how hasRedirection can still find a rule added by an earlier step
    // of the same test.
    std::set<std::string> rules; // "address:port"
    // The answer to hasOutputJump. insertOutputJump does not set it, so a test that wants the jump
    // in place sets it by hand.
    bool outputJump = false;
    // The result of the commands that change something. The two questions, hasOutputJump and
    // hasRedirection, do not depend on it.
    bool commandsSucceed = true;

    // The lambdas keep `this`, so a Recorder must outlive the setter or map built on them and must
    // not move; the tests declare it first for that reason. The fields are read when a command
    // runs, not when it is made, so a test can change an answer while the setter is already in
    // use.
    FilterCommands commands()
    {
        // Builds a command without arguments that logs its name. With `flag` it answers what the
        // flag holds at the time of the call; without, it answers commandsSucceed. The flag is
        // passed by pointer because a copy would freeze the answer at the value it had here.
        auto simple = [this](const char *name, bool *flag = nullptr) {
            return [this, name, flag] {
                calls.push_back(name);
                return flag ? *flag : commandsSucceed;
            };
        };
        FilterCommands c;
        c.createNatChain = simple("createNatChain");
        c.createFilterChain = simple("createFilterChain");
        c.flushNatRules = simple("flushNatRules");
        c.flushFilterRules = simple("flushFilterRules");
        c.hasOutputJump = simple("hasOutputJump", &outputJump);
        c.insertOutputJump = simple("insertOutputJump");
        c.addRedirection = [this](const std::string &a, uint16_t p, const std::string &to, uint16_t toPort) {
            calls.push_back("add " + a + ":" + std::to_string(p) + " " + to + ":" + std::to_string(toPort));
            // A failed add leaves no rule behind, so hasRedirection goes on answering no for that
            // endpoint.
            if (commandsSucceed)
                rules.insert(a + ":" + std::to_string(p));
            return commandsSucceed;
        };
        c.hasRedirection = [this](const std::string &a, uint16_t p) {
            calls.push_back("has " + a + ":" + std::to_string(p));
            // Looks for the same text that addRedirection stored, so an address has to be spelled
            // alike in both calls to be found.
            return rules.count(a + ":" + std::to_string(p)) > 0;
        };
        c.deleteRedirection = [this](const std::string &a, uint16_t p) {
            calls.push_back("delete " + a + ":" + std::to_string(p));
            rules.erase(a + ":" + std::to_string(p));
            return commandsSucceed;
        };
        c.acceptDestination = [this](const std::string &a) {
            calls.push_back("acceptDestination " + a);
            return commandsSucceed;
        };
        c.acceptSource = [this](const std::string &a) {
            calls.push_back("acceptSource " + a);
            return commandsSucceed;
        };
        return c;
    }
    // The calls of one operation only.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

// The order matters in each sequence: a chain has to exist before it can be flushed or filled. The
// steps share one Recorder, and each take() separates one step from the next.
TEST(RedirectionFilterSetterTest, CommandSequences)
{
    Recorder r;
    const RedirectionFilterSetter setter(r.commands());

    setter.resetNatRules();
    EXPECT_EQ(r.take(), (Calls{"createNatChain", "flushNatRules", "hasOutputJump", "insertOutputJump"}));
    // With the jump reported as present, the reset must leave out the insert; otherwise each reset
    // would put one more jump into the output chain.
    r.outputJump = true;
    setter.resetNatRules();
    EXPECT_EQ(r.take(), (Calls{"createNatChain", "flushNatRules", "hasOutputJump"}));

    setter.resetFilterRules();
    EXPECT_EQ(r.take(), (Calls{"createFilterChain", "flushFilterRules"}));

    // Even with no addresses the loopback address is accepted, both as destination and as source.
    // The addresses given are accepted as destinations only, after the loopback pair and in the
    // order given.
    setter.setFilterRules({});
    EXPECT_EQ(r.take(), (Calls{"createFilterChain", "flushFilterRules", "acceptDestination 127.0.0.1",
                               "acceptSource 127.0.0.1"}));
    setter.setFilterRules({"10.0.0.1", "10.0.0.2"});
    EXPECT_EQ(r.take(), (Calls{"createFilterChain", "flushFilterRules", "acceptDestination 127.0.0.1",
                               "acceptSource 127.0.0.1", "acceptDestination 10.0.0.1", "acceptDestination 10.0.0.2"}));

    // Failing chain commands change nothing in the sequence.
    r.commandsSucceed = false;
    // The flush still has to run when the creation fails, since iptables also refuses to create a
    // chain that exists already, and its old rules must go all the same.
    setter.resetFilterRules();
    EXPECT_EQ(r.take(), (Calls{"createFilterChain", "flushFilterRules"}));
}

TEST(RedirectionFilterSetterTest, DiversionsLogTheirOutcome)
{
    struct Case {
        bool succeed;
        const char *addLine;
        const char *removeLine;
    };
    for (const Case &c : {Case{true, "Redirection 10.1.2.3:443 => 127.0.0.1:8443 status: Added", "redirection removed"},
                          Case{false, "Redirection 10.1.2.3:443 => 127.0.0.1:8443 status: Failed to add",
                               "redirection removing failed"}}) {
        SCOPED_TRACE(c.addLine);
        // Recorder and log are new for each case, so a line logged in the succeeding case cannot
        // satisfy a check of the failing one.
        Recorder r;
        r.commandsSucceed = c.succeed;
        const RedirectionFilterSetter setter(r.commands());
        vrt::test::RecordLog log;
        setter.addRedirection(8443, "10.1.2.3", 443);
        EXPECT_EQ(r.take(), Calls{"add 10.1.2.3:443 127.0.0.1:8443"});
        EXPECT_TRUE(log.has(6, c.addLine));
        setter.removeRedirection("10.1.2.3", 443);
        EXPECT_EQ(r.take(), Calls{"delete 10.1.2.3:443"});
        EXPECT_TRUE(log.has(7, "remove redirection from ip 10.1.2.3"));
        EXPECT_TRUE(log.has(7, c.removeLine));
    }
}

// Numbers outside the named types, on either side, must still give a printable text, because the
// map puts these names into its log lines.
TEST(RedirectionMapTest, TypeNames)
{
    EXPECT_STREQ(engine::resourceTypeName(ResourceType::Proxy), "Proxy");
    EXPECT_STREQ(engine::resourceTypeName(ResourceType::SoftUpdate), "SoftUpdate");
    EXPECT_STREQ(engine::resourceTypeName(ResourceType::ConfigUpdate), "ConfigUpdate");
    EXPECT_STREQ(engine::resourceTypeName(ResourceType::Tunnel), "Tunnel");
    EXPECT_STREQ(engine::resourceTypeName(static_cast<ResourceType>(4)), "Unknown");
    EXPECT_STREQ(engine::resourceTypeName(static_cast<ResourceType>(-1)), "Unknown");
}

// The endpoint alone is the key and the type is its value: a second add for the same endpoint
// replaces the type, while a removal must name the type now stored or it does nothing.
TEST(RedirectionMapTest, OneEntryPerEndpointAndRemovalOnlyWithItsType)
{
    Recorder r;
    RedirectionMap map(RedirectionFilterSetter(r.commands()));
    vrt::test::RecordLog log;
    map.addAddress("10.0.0.5", 443, ResourceType::Proxy);
    map.addAddress("10.0.0.5", 443, ResourceType::Tunnel);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.entries().begin()->second, ResourceType::Tunnel);
    EXPECT_TRUE(log.has(7, "10.0.0.5:443 added to list of redirections (resource type: Tunnel)"));

    // The record count is compared because a question with the matching type must log nothing,
    // while one with another type is also answered true but logs who uses the endpoint.
    const std::size_t before = log.records().size();
    EXPECT_TRUE(map.isRedirected("10.0.0.5", 443, ResourceType::Tunnel));
    EXPECT_EQ(log.records().size(), before);
    EXPECT_TRUE(map.isRedirected("10.0.0.5", 443, ResourceType::Proxy));
    EXPECT_TRUE(log.has(7, "Address 10.0.0.5 and port 443 is already in use for redirection to resource of type "
                           "\"Tunnel\""));
    EXPECT_FALSE(map.isRedirected("10.0.0.5", 80, ResourceType::Tunnel));
    EXPECT_FALSE(map.isRedirected("10.0.0.50", 443, ResourceType::Tunnel));

    map.removeAddress("10.0.0.5", 443, ResourceType::Proxy);
    EXPECT_EQ(map.size(), 1u);
    map.removeAddress("10.0.0.5", 443, ResourceType::Tunnel);
    EXPECT_TRUE(map.empty());
    // Map maintenance never touches the packet filter.
    EXPECT_TRUE(r.calls.empty());

    map.addAddresses({"10.0.0.1", "10.0.0.2"}, 80, ResourceType::ConfigUpdate);
    // The list form keeps the same rule for each address: a type that does not match leaves both
    // entries, so the size stays 2.
    map.removeAddresses({"10.0.0.1", "10.0.0.2"}, 80, ResourceType::Proxy);
    EXPECT_EQ(map.size(), 2u);
    map.removeAddresses({"10.0.0.1", "10.0.0.2"}, 80, ResourceType::ConfigUpdate);
    EXPECT_TRUE(map.empty());
}

// Only a bare address in full is taken: no host name, trailing space, missing part, number above
// 255 or prefix length. A refused call throws and leaves the map as it was.
TEST(RedirectionMapTest, AddressesThatAreNotIpAreRefused)
{
    // No Recorder is needed here, as adding, removing and asking send no commands to the packet
    // filter.
    RedirectionMap map;
    map.addAddress("10.0.0.5", 443, ResourceType::Proxy);
    for (const char *bad : {"", "10.0.0", "host.example", "10.0.0.5 ", "10.0.0.256", "::g", "10.0.0.5/32"}) {
        SCOPED_TRACE(bad);
        try {
            map.addAddress(bad, 443, ResourceType::Proxy);
            FAIL();
        } catch (const std::system_error &e) {
            // The exception must be the standard library's. The parse error that Boost.Asio throws
            // by itself is of a class not derived from std::system_error and would escape this
            // handler, so callers can rely on one type and one code.
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::invalid_argument));
        }
        // Removing and asking refuse a bad address too, rather than treating it as one that is
        // simply not in the map.
        EXPECT_THROW(map.removeAddress(bad, 443, ResourceType::Proxy), std::system_error);
        EXPECT_THROW(map.isRedirected(bad, 443, ResourceType::Proxy), std::system_error);
        EXPECT_EQ(map.size(), 1u);
    }
}

TEST(RedirectionMapTest, Ipv4BeforeIpv6ThenByAddressAndPort)
{
    Recorder r;
    RedirectionMap map(RedirectionFilterSetter(r.commands()));
    map.addAddress("fe80::1", 80, ResourceType::Proxy);
    map.addAddress("::1", 80, ResourceType::Proxy);
    map.addAddress("10.0.0.10", 80, ResourceType::Proxy);
    map.addAddress("10.0.0.9", 443, ResourceType::Proxy);
    map.addAddress("10.0.0.9", 80, ResourceType::Proxy);
    map.addAddress("::ffff:1.2.3.4", 80, ResourceType::Proxy);
    std::vector<std::string> order;
    for (const auto &[endpoint, type] : map.entries())
        order.push_back(endpoint.address().to_string() + " " + std::to_string(endpoint.port()));
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.9 80", "10.0.0.9 443", "10.0.0.10 80", "::1 80",
                                               "::ffff:1.2.3.4 80", "fe80::1 80"}));

    // The rule commands follow the same order, with canonical address texts.
    map.clear();
    // No rule was ever set for these entries, yet each gets a delete: clear does not ask first
    // whether a rule exists. The second clear below finds no entries and sends nothing.
    EXPECT_EQ(r.take(), (Calls{"delete 10.0.0.9:80", "delete 10.0.0.9:443", "delete 10.0.0.10:80", "delete ::1:80",
                               "delete ::ffff:1.2.3.4:80", "delete fe80::1:80"}));
    EXPECT_TRUE(map.empty());
    map.clear();
    EXPECT_TRUE(r.calls.empty());
}

TEST(RedirectionMapTest, EqualityIgnoresTypes)
{
    RedirectionMap a, b;
    a.addAddress("10.0.0.1", 443, ResourceType::Proxy);
    b.addAddress("10.0.0.1", 443, ResourceType::Tunnel);
    EXPECT_TRUE(a == b);
    b.addAddress("10.0.0.1", 80, ResourceType::Proxy);
    EXPECT_TRUE(a != b);
    a.addAddress("10.0.0.2", 80, ResourceType::Proxy);
    EXPECT_TRUE(a != b);
}

// update makes the map's endpoints those of its argument and deletes the rules of endpoints that
// drop out. Endpoints in both maps are left alone, so their rules stay in force without a gap.
TEST(RedirectionMapTest, UpdateAddsAndRemovesOnlyTheDifference)
{
    Recorder r;
    RedirectionMap current(RedirectionFilterSetter(r.commands()));
    current.addAddress("10.0.0.1", 443, ResourceType::Proxy);
    current.addAddress("10.0.0.1", 80, ResourceType::Proxy);
    current.addAddress("10.0.0.2", 22, ResourceType::Tunnel);
    current.addAddress("10.0.0.3", 80, ResourceType::ConfigUpdate);

    // Same endpoints, other types: nothing changes, types stay.
    RedirectionMap same;
    same.addAddress("10.0.0.1", 443, ResourceType::Tunnel);
    same.addAddress("10.0.0.1", 80, ResourceType::Tunnel);
    same.addAddress("10.0.0.2", 22, ResourceType::Proxy);
    same.addAddress("10.0.0.3", 80, ResourceType::Proxy);
    RedirectionMap result = current.update(same);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(current.entries().begin()->second, ResourceType::Proxy);
    EXPECT_TRUE(result == current);

    // The resource moved from 443 to 8443, the tunnel is gone, the update
    // server stays, and a new address arrives.
    RedirectionMap next;
    next.addAddress("10.0.0.1", 8443, ResourceType::Proxy);
    next.addAddress("10.0.0.1", 80, ResourceType::Proxy);
    next.addAddress("10.0.0.3", 80, ResourceType::ConfigUpdate);
    next.addAddress("10.0.0.4", 443, ResourceType::Proxy);
    result = current.update(next);
    EXPECT_EQ(r.take(), (Calls{"delete 10.0.0.1:443", "delete 10.0.0.2:22"}));
    EXPECT_TRUE(current == next);
    EXPECT_TRUE(result == next);
    EXPECT_EQ(current.entries().at(RedirectionMap::Endpoint(boost::asio::ip::make_address("10.0.0.3"), 80)),
              ResourceType::ConfigUpdate);

    // An empty map clears, rules included.
    result = current.update(RedirectionMap());
    EXPECT_EQ(r.take(), (Calls{"delete 10.0.0.1:80", "delete 10.0.0.1:8443", "delete 10.0.0.3:80",
                               "delete 10.0.0.4:443"}));
    EXPECT_TRUE(current.empty());
    EXPECT_TRUE(result.empty());
}

// Each selection asks for a rule before adding it and returns true only if it added one. An
// endpoint whose type does not fit the call gives no commands at all, not even the question.
TEST(RedirectionMapTest, RuleSelections)
{
    Recorder r;
    RedirectionMap map(RedirectionFilterSetter(r.commands()));
    map.addAddress("10.0.0.5", 80, ResourceType::ConfigUpdate);
    map.addAddress("10.0.0.6", 443, ResourceType::Proxy);
    map.addAddress("10.0.0.6", 80, ResourceType::Proxy);
    map.addAddress("10.0.0.7", 443, ResourceType::Tunnel);
    map.addAddress("10.0.0.8", 443, ResourceType::Proxy);

    struct Case {
        const char *what;
        std::function<bool()> run;
        Calls calls;
    };
    const Case cases[] = {
        {"every port 80", [&] { return map.setProxyRules(15197, false, "", 0); },
         {"has 10.0.0.5:80", "add 10.0.0.5:80 127.0.0.1:15197", "has 10.0.0.6:80",
          "add 10.0.0.6:80 127.0.0.1:15197"}},
        // Already there: asked again, not added again.
        {"again", [&] { return map.setProxyRules(15197, false, "", 0); }, {"has 10.0.0.5:80", "has 10.0.0.6:80"}},
        {"proxy endpoint", [&] { return map.setProxyRules(8443, true, "10.0.0.6", 443); },
         {"has 10.0.0.6:443", "add 10.0.0.6:443 127.0.0.1:8443"}},
        {"proxy endpoint of a tunnel", [&] { return map.setProxyRules(8443, true, "10.0.0.7", 443); }, {}},
        {"tunnel endpoint", [&] { return map.setTunnelRules(2222, "10.0.0.7", 443); },
         {"has 10.0.0.7:443", "add 10.0.0.7:443 127.0.0.1:2222"}},
        {"tunnel endpoint of a proxy", [&] { return map.setTunnelRules(2222, "10.0.0.8", 443); }, {}},
        {"type", [&] { return map.setRulesForType(9000, ResourceType::Proxy); },
         {"has 10.0.0.6:80", "has 10.0.0.6:443", "has 10.0.0.8:443", "add 10.0.0.8:443 127.0.0.1:9000"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool added = c.run();
        const Calls calls = r.take();
        EXPECT_EQ(calls, c.calls);
        // The expected result comes from the recorded calls: true exactly when one of them begins
        // with "add ".
        EXPECT_EQ(added, std::any_of(calls.begin(), calls.end(), [](const std::string &s) {
                      return s.rfind("add ", 0) == 0;
                  }));
    }
}

TEST(RedirectionMapTest, ResetAndFilterRules)
{
    Recorder r;
    r.outputJump = true;
    RedirectionMap map(RedirectionFilterSetter(r.commands()));
    map.resetRules();
    EXPECT_EQ(r.take(), (Calls{"createNatChain", "flushNatRules", "hasOutputJump", "createFilterChain",
                               "flushFilterRules"}));

    map.addAddress("10.0.0.9", 443, ResourceType::Proxy);
    map.addAddress("10.0.0.10", 80, ResourceType::Proxy);
    map.addAddress("10.0.0.10", 443, ResourceType::Proxy);
    map.addAddress("10.0.0.1", 22, ResourceType::Tunnel);
    map.applyFilterRules();
    // Sorted byte by byte, each address once.
    EXPECT_EQ(r.take(), (Calls{"createFilterChain", "flushFilterRules", "acceptDestination 127.0.0.1",
                               "acceptSource 127.0.0.1", "acceptDestination 10.0.0.1",
                               "acceptDestination 10.0.0.10", "acceptDestination 10.0.0.9"}));
}

// Real iptables in a network namespace of the test's own.
class RedirectionIptablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for a network namespace";
        if (::access(netfilter::detail::kIptables, X_OK) != 0)
            GTEST_SKIP() << "iptables is not installed";
    }

    // The listing also has a line that declares the chain; only the "-A" lines are rules. They
    // come in chain order, which the comparisons rely on.
    static std::vector<std::string> natRules()
    {
        const vrt::test::CommandResult r =
            vrt::test::runCommand({netfilter::detail::kIptables, "-t", "nat", "-S", "VQR-REDIRECTOR"});
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("-A ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // The text has to match what iptables prints, not what was typed, hence the /32 on a single
    // address and the repeated "-m tcp". The rule takes packets of `uid` except those sent under
    // the test's own group.
    static std::string dnat(const char *address, int port, int uid, int localPort)
    {
        return std::string("-A VQR-REDIRECTOR -d ") + address + "/32 -p tcp -m owner --uid-owner " +
               std::to_string(uid) + " ! --gid-owner " + std::to_string(::getgid()) + " -m tcp --dport " +
               std::to_string(port) + " -j DNAT --to-destination 127.0.0.1:" + std::to_string(localPort);
    }
};

// Two users' rules share one chain here, so each step also shows that the map finds, adds and
// deletes only those of its own user.
TEST_F(RedirectionIptablesTest, MapRulesFollowTheEntries)
{
    EXPECT_EQ(0, vrt::test::runIsolated({}, [this] {
                  // Another user's rule for the same endpoint, put there first.
                  vrt::test::setFrontendUserName("bin"); // uid 2
                  RedirectionMap other;
                  other.resetRules();
                  other.addAddress("10.1.2.3", 443, ResourceType::Proxy);
                  EXPECT_TRUE(other.setProxyRules(9999, true, "10.1.2.3", 443));

                  vrt::test::setFrontendUserName("daemon"); // uid 1
                  RedirectionMap map;
                  // The listing below still has the rule of uid 2, so the reset must spare other
                  // users' rules and not empty the whole chain.
                  map.resetRules();
                  map.addAddress("10.1.2.3", 443, ResourceType::Proxy);
                  map.addAddress("10.1.2.33", 443, ResourceType::Proxy);
                  map.addAddress("10.1.2.3", 80, ResourceType::ConfigUpdate);
                  EXPECT_TRUE(map.setProxyRules(15197, false, "", 0));
                  // Returns true although uid 2 already has a rule for this endpoint: the question
                  // before the add has to look at the user as well as at address and port.
                  EXPECT_TRUE(map.setProxyRules(8443, true, "10.1.2.3", 443));
                  EXPECT_TRUE(map.setProxyRules(8443, true, "10.1.2.33", 443));
                  EXPECT_FALSE(map.setProxyRules(8443, true, "10.1.2.3", 443)); // already there
                  // The rules are in the order of the calls, not of the map. Port 80 comes before
                  // 443 because its selection ran first.
                  EXPECT_EQ(natRules(), (std::vector<std::string>{dnat("10.1.2.3", 443, 2, 9999),
                                                                  dnat("10.1.2.3", 80, 1, 15197),
                                                                  dnat("10.1.2.3", 443, 1, 8443),
                                                                  dnat("10.1.2.33", 443, 1, 8443)}));

                  // Dropping 10.1.2.3:443 leaves 10.1.2.33:443 and the other
                  // user's rule for the same endpoint.
                  RedirectionMap next;
                  next.addAddress("10.1.2.33", 443, ResourceType::Proxy);
                  next.addAddress("10.1.2.3", 80, ResourceType::ConfigUpdate);
                  map.update(next);
                  EXPECT_EQ(natRules(), (std::vector<std::string>{dnat("10.1.2.3", 443, 2, 9999),
                                                                  dnat("10.1.2.3", 80, 1, 15197),
                                                                  dnat("10.1.2.33", 443, 1, 8443)}));

                  map.applyFilterRules();
                  const vrt::test::CommandResult filter =
                      vrt::test::runCommand({netfilter::detail::kIptables, "-t", "filter", "-S", "VQR-REDIRECTOR"});
                  // The listing is the reverse of the order in which the accepts are sent,
                  // loopback destination first, because each one is put at the head of the chain.
                  // The four lines must stand together, so no other rule may lie between them.
                  EXPECT_NE(filter.output.find("-A VQR-REDIRECTOR -d 10.1.2.33/32 -m owner --uid-owner 1 -j ACCEPT\n"
                                               "-A VQR-REDIRECTOR -d 10.1.2.3/32 -m owner --uid-owner 1 -j ACCEPT\n"
                                               "-A VQR-REDIRECTOR -s 127.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT\n"
                                               "-A VQR-REDIRECTOR -d 127.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT"),
                            std::string::npos)
                      << filter.output;

                  // clear removes ours only.
                  map.clear();
                  EXPECT_EQ(natRules(), std::vector<std::string>{dnat("10.1.2.3", 443, 2, 9999)});
                  vrt::test::setFrontendUserName("");
              }));
}

} // namespace

} // namespace redirection_test
