/*
 * Checks the code that sends a user's TCP connections to a local port through iptables, on three
 * levels. The first tests build command lines and pick rules out of listing text without running
 * anything. The next ones set a GUI user name through the command handler double and see that a
 * bad name or address is refused before iptables starts. The last ones run the real iptables in an
 * isolated network namespace and read the rules back. Throughout, a rule belongs to the user whose
 * uid it names, and work for one user must leave the rules of others alone.
 */
#include "Utils/Netfilter.h"

#include "cmd_handler_double.h"
#include "record_log.h"
#include "test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace netfilter_test {

namespace {

using netfilter::detail::Argv;
using netfilter::detail::commandText;

// Users of every Debian system: the GUI user of a test and another one.
constexpr const char *kUserA = "daemon"; // uid 1
constexpr const char *kUserB = "bin";    // uid 2

// Makes a name the GUI user for the length of a scope. The end of the scope sets the empty name,
// not the earlier one, so these scopes must follow each other and not nest.
class FrontendUser {
public:
    explicit FrontendUser(const std::string &name) { vrt::test::setFrontendUserName(name); }
    ~FrontendUser() { vrt::test::setFrontendUserName(""); }
};

TEST(NetfilterArgvTest, Goldens)
{
    using namespace netfilter::detail;
    // User and group ids differ, so a command that swapped them would not match its text.
    const Owner owner{1000, 1001};
    struct Case {
        Argv argv;
        const char *text;
    };
    // The builders that take an address return an optional, which is dereferenced here because
    // these addresses are good. A refused one is covered by the next test.
    const Case cases[] = {
        {createChainArgv("nat"), "iptables -t nat -N VQR-REDIRECTOR"},
        {createChainArgv("filter"), "iptables -t filter -N VQR-REDIRECTOR"},
        {listArgv("filter"), "iptables -t filter -S VQR-REDIRECTOR"},
        {outputJumpArgv("-C"), "iptables -t nat -C OUTPUT -j VQR-REDIRECTOR"},
        {outputJumpArgv("-I"), "iptables -t nat -I OUTPUT -j VQR-REDIRECTOR"},
        {listNatArgv(), "iptables -t nat -S VQR-REDIRECTOR"},
        {*addRedirectionArgv(owner, "10.1.2.3", 443, "127.0.0.1", 15197),
         "iptables -t nat -A VQR-REDIRECTOR -p tcp -m owner --uid-owner 1000 ! --gid-owner 1001 -d 10.1.2.3 --dport "
         "443 -j DNAT --to-destination 127.0.0.1:15197"},
        {*acceptArgv(1000, "-d", "10.0.0.1"),
         "iptables -t filter -I VQR-REDIRECTOR -j ACCEPT -m owner --uid-owner 1000 -d 10.0.0.1"},
        {*acceptArgv(1000, "-s", "127.0.0.1"),
         "iptables -t filter -I VQR-REDIRECTOR -j ACCEPT -m owner --uid-owner 1000 -s 127.0.0.1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(commandText(c.argv), c.text);
        ASSERT_FALSE(c.argv.empty());
        EXPECT_EQ(c.argv[0], "iptables");
    }
    // Each piece is one argument: nothing is split again.
    const Argv add = *addRedirectionArgv(owner, "10.1.2.3", 443, "127.0.0.1", 15197);
    EXPECT_EQ(add.size(), 22u);
}

TEST(NetfilterArgvTest, RefusesWhatIsNotAnIpv4Address)
{
    using namespace netfilter::detail;
    const Owner owner{1000, 1001};
    // Each text is tried in both address positions beside a good one, so a check missing on either
    // side shows. The list holds short forms, a trailing space, a netmask, IPv6, a host name, and
    // texts that a shell or iptables would read as something more.
    for (const char *bad : {"", "10.1.2", "10.1.2.3.4", "256.1.1.1", "10.1.2.3 ", "10.1.2.3;reboot", "$(id)", "::1",
                            "10.1.2.3/32", "-j ACCEPT", "host.example"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isIpv4(bad));
        EXPECT_FALSE(addRedirectionArgv(owner, bad, 443, "127.0.0.1", 1));
        EXPECT_FALSE(addRedirectionArgv(owner, "10.1.2.3", 443, bad, 1));
        EXPECT_FALSE(acceptArgv(1000, "-d", bad));
    }
    EXPECT_TRUE(isIpv4("10.1.2.3"));
}

TEST(NetfilterRulesTest, MatchesExactlyTheUsersAddressAndPort)
{
    // The target port tells the rules apart. Wanted are 15197 and 15206; the others differ in one
    // respect each: 15198 in the user, 15199 in the address, 15200 in the port, 15201 in uid 11
    // instead of 1, 15202 and 15203 in a negated match, 15204 in a source port, 15205 in the
    // chain. A plain text search would take several of them. The last line has no newline and must
    // still be read.
    const std::string listing =
        "-N VQR-REDIRECTOR\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 ! --gid-owner 0 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15197\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 2 ! --gid-owner 0 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15198\n"
        "-A VQR-REDIRECTOR -d 10.1.2.33/32 -p tcp -m owner --uid-owner 1 ! --gid-owner 0 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15199\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 ! --gid-owner 0 -m tcp --dport 4431 -j DNAT "
        "--to-destination 127.0.0.1:15200\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 11 ! --gid-owner 0 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15201\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner ! --uid-owner 1 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15202\n"
        "-A VQR-REDIRECTOR ! -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15203\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 -m tcp --sport 443 -j DNAT "
        "--to-destination 127.0.0.1:15204\n"
        "-A OTHER -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15205\n"
        "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 ! --gid-owner 0 -m tcp --dport 443 -j DNAT "
        "--to-destination 127.0.0.1:15206";
    const std::vector<Argv> rules = netfilter::detail::matchingRules(listing, "10.1.2.3", 443, 1);
    ASSERT_EQ(rules.size(), 2u);
    // A listed rule becomes its own delete command: "-A" turns into "-D" and the rest stays as
    // iptables printed it, since a delete by specification has to match the whole rule.
    EXPECT_EQ(commandText(rules[0]),
              "iptables -t nat -D VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 ! --gid-owner 0 -m tcp "
              "--dport 443 -j DNAT --to-destination 127.0.0.1:15197");
    EXPECT_NE(commandText(rules[1]).find("127.0.0.1:15206"), std::string::npos);

    // 44 is the beginning of 443, so this catches a comparison by prefix.
    EXPECT_TRUE(netfilter::detail::matchingRules(listing, "10.1.2.3", 44, 1).empty());
    EXPECT_TRUE(netfilter::detail::matchingRules(listing, "10.1.2.3", 443, 3).empty());
    EXPECT_EQ(netfilter::detail::matchingRules(listing, "10.1.2.33", 443, 1).size(), 1u);
    EXPECT_TRUE(netfilter::detail::matchingRules("", "10.1.2.3", 443, 1).empty());
}

TEST(NetfilterRulesTest, FlushTakesOnlyTheUsersRules)
{
    // Two rules belong to uid 1, the first and the last. The others name uid 11, negate the owner,
    // name no owner, or sit in another chain, and a flush must leave them in place.
    const std::string listing = "-N VQR-REDIRECTOR\n"
                                "-A VQR-REDIRECTOR -d 10.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT\n"
                                "-A VQR-REDIRECTOR -d 10.0.0.1/32 -m owner --uid-owner 11 -j ACCEPT\n"
                                "-A VQR-REDIRECTOR -d 10.0.0.1/32 -m owner ! --uid-owner 1 -j ACCEPT\n"
                                "-A VQR-REDIRECTOR -d 10.0.0.1/32 -j ACCEPT\n"
                                "-A OUTPUT -m owner --uid-owner 1 -j ACCEPT\n"
                                "-A VQR-REDIRECTOR -s 127.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT";
    // The table is given by the caller because the listing does not name it; it goes into the
    // delete commands unchanged.
    const std::vector<Argv> rules = netfilter::detail::ownedRules("filter", listing, 1);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(commandText(rules[0]),
              "iptables -t filter -D VQR-REDIRECTOR -d 10.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT");
    EXPECT_EQ(commandText(rules[1]),
              "iptables -t filter -D VQR-REDIRECTOR -s 127.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT");
    EXPECT_TRUE(netfilter::detail::ownedRules("nat", listing, 3).empty());
}

TEST(NetfilterRulesTest, DumpDropsOneFinalNewline)
{
    using netfilter::detail::joinDump;
    // Each part follows its heading, filter first, and one newline is cut from the end of the
    // whole text. So "x\n\n" at the end keeps one newline, and two empty parts leave the bare
    // headings.
    EXPECT_EQ(joinDump("-P INPUT ACCEPT\n", "-P OUTPUT ACCEPT\n"),
              "filter rules\n-P INPUT ACCEPT\nnat rules\n-P OUTPUT ACCEPT");
    EXPECT_EQ(joinDump("", ""), "filter rules\nnat rules");
    EXPECT_EQ(joinDump("", "x\n\n"), "filter rules\nnat rules\nx\n");
}

TEST(NetfilterOwnerTest, OnlyAKnownGuiUserGivesAnOwner)
{
    // "daemon " with a trailing space must not pass for the existing account daemon: the name is
    // looked up as it stands, not trimmed.
    for (const char *name : {"", "a;reboot", "$(id)", "daemon ", "no-such-user-here"}) {
        SCOPED_TRACE(name);
        FrontendUser user(name);
        EXPECT_FALSE(netfilter::detail::frontendOwner());
    }
    FrontendUser user(kUserA);
    const auto owner = netfilter::detail::frontendOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->uid, 1u);
    // The group is that of the running process, not the user's. The rules negate it, so
    // connections made by processes of this group are not redirected, even when they run under the
    // user's uid.
    EXPECT_EQ(owner->gid, ::getgid());
}

// Every function that names the user, with good addresses: none may run
// iptables without a user of this system in the GUI.
const std::vector<std::pair<const char *, std::function<bool()>>> &userCommands()
{
    // The addresses are good here, so a refusal can only come from the user name.
    static const std::vector<std::pair<const char *, std::function<bool()>>> commands = {
        {"flushNatRules", netfilter::flushNatRules},
        {"flushFilterRules", netfilter::flushFilterRules},
        {"addRedirection", [] { return netfilter::addRedirection("10.1.2.3", 443, "127.0.0.1", 15197); }},
        {"hasRedirection", [] { return netfilter::hasRedirection("10.1.2.3", 443); }},
        {"deleteRedirection", [] { return netfilter::deleteRedirection("10.1.2.3", 443); }},
        {"acceptDestination", [] { return netfilter::acceptDestination("10.1.2.3"); }},
        {"acceptSource", [] { return netfilter::acceptSource("10.1.2.3"); }},
    };
    return commands;
}

TEST(NetfilterRefusalTest, NothingRunsWithoutAUserOrWithABadAddress)
{
    for (const char *name : {"", "a;reboot", "$(id)"}) {
        FrontendUser user(name);
        for (const auto &[what, command] : userCommands()) {
            SCOPED_TRACE(std::string(what) + " for \"" + name + "\"");
            // A new log for each command, so that a line from an earlier one cannot satisfy or
            // spoil the checks.
            vrt::test::RecordLog log;
            EXPECT_FALSE(command());
            // Commands that run are logged with their text, which starts with "iptables -t", so
            // its absence shows that none was started.
            EXPECT_FALSE(log.contains("iptables -t"));
            EXPECT_TRUE(log.contains("not run"));
        }
    }

    FrontendUser user(kUserA);
    // Now the user is good and one address in each call is bad, which makes the address the only
    // reason for a refusal.
    const std::vector<std::pair<const char *, std::function<bool()>>> badAddresses = {
        {"addRedirection", [] { return netfilter::addRedirection("10.1.2.3;reboot", 443, "127.0.0.1", 1); }},
        {"addRedirection local", [] { return netfilter::addRedirection("10.1.2.3", 443, "$(id)", 1); }},
        {"hasRedirection", [] { return netfilter::hasRedirection("10.1.2.", 443); }},
        {"deleteRedirection", [] { return netfilter::deleteRedirection("10.1.2.3 -j", 443); }},
        {"acceptDestination", [] { return netfilter::acceptDestination("0/0"); }},
        {"acceptSource", [] { return netfilter::acceptSource(""); }},
    };
    for (const auto &[what, command] : badAddresses) {
        SCOPED_TRACE(what);
        vrt::test::RecordLog log;
        EXPECT_FALSE(command());
        EXPECT_FALSE(log.contains("iptables -t"));
    }
}

// Real iptables in a network namespace of the test's own.
class NetfilterIsolatedTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests need no check of their
    // own.
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for a network namespace";
        if (::access(netfilter::detail::kIptables, X_OK) != 0)
            GTEST_SKIP() << "iptables is not installed";
    }

    // Returns the rules of a chain as iptables prints them, in chain order. rfind with position 0
    // tests for a prefix, which leaves out the lines that declare the chain or its policy.
    static std::vector<std::string> rules(const char *table, const char *chain)
    {
        const vrt::test::CommandResult r =
            vrt::test::runCommand({netfilter::detail::kIptables, "-t", table, "-S", chain});
        std::vector<std::string> lines;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("-A ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    // Sets the tables up for the current GUI user and may be repeated. The chain has to exist
    // before OUTPUT can jump to it. The results of creating and flushing are ignored, as creating
    // fails when the chain is already there. The jump is looked up first because inserting it
    // again would add a second one.
    static void prepare()
    {
        netfilter::createNatChain();
        netfilter::flushNatRules();
        if (!netfilter::hasOutputJump()) {
            EXPECT_TRUE(netfilter::insertOutputJump());
        }
        netfilter::createFilterChain();
        netfilter::flushFilterRules();
    }

    // The lookup goes by address and port, not by local port, so a redirection that already exists
    // keeps its old target.
    static void addIfMissing(const std::string &address, uint16_t port, uint16_t localPort)
    {
        if (!netfilter::hasRedirection(address, port)) {
            EXPECT_TRUE(netfilter::addRedirection(address, port, "127.0.0.1", localPort));
        }
    }

    // Each call gets a namespace of its own, so the rules of one test never reach another or the
    // machine itself.
    static void run(const std::function<void()> &body) { EXPECT_EQ(vrt::test::runIsolated({}, body), 0); }
};

TEST_F(NetfilterIsolatedTest, PreparingTwiceLeavesOneOutputJump)
{
    run([] {
        FrontendUser user(kUserA);
        // A new namespace starts without the jump, so the one found later was made by prepare.
        EXPECT_FALSE(netfilter::hasOutputJump());
        prepare();
        EXPECT_TRUE(netfilter::hasOutputJump());
        prepare();
        EXPECT_EQ(rules("nat", "OUTPUT"), std::vector<std::string>{"-A OUTPUT -j VQR-REDIRECTOR"});
        EXPECT_FALSE(netfilter::createNatChain()); // already there
    });
}

TEST_F(NetfilterIsolatedTest, OneUsersRedirectionsLeaveTheOthersAlone)
{
    run([] {
        {
            FrontendUser user(kUserA);
            prepare();
            addIfMissing("10.1.2.3", 443, 15197);
            addIfMissing("10.1.2.33", 443, 15198);
            addIfMissing("10.1.2.3", 443, 15199); // already listed: not added again
        }
        {
            FrontendUser user(kUserB);
            // User A already has a rule for this address and port, but the lookup counts the
            // current user's rules, so B still gets one.
            addIfMissing("10.1.2.3", 443, 15200);
            EXPECT_TRUE(netfilter::hasRedirection("10.1.2.3", 443));
        }
        const std::vector<std::string> before = rules("nat", "VQR-REDIRECTOR");
        // Two rules of A and one of B; the call with port 15199 added nothing.
        ASSERT_EQ(before.size(), 3u);
        // Redirections are appended, so A's first one leads the list. The "/32" and the "-m tcp"
        // are added by iptables when it prints the rule, which is why the matching code has to
        // work on the printed form.
        EXPECT_EQ(before[0], "-A VQR-REDIRECTOR -d 10.1.2.3/32 -p tcp -m owner --uid-owner 1 ! --gid-owner " +
                                 std::to_string(::getgid()) +
                                 " -m tcp --dport 443 -j DNAT --to-destination 127.0.0.1:15197");

        FrontendUser user(kUserA);
        // Opened after the setup, so it holds just the commands of the steps below.
        vrt::test::RecordLog log;
        EXPECT_TRUE(netfilter::hasRedirection("10.1.2.3", 443));
        EXPECT_FALSE(netfilter::hasRedirection("10.1.2.3", 44));
        EXPECT_FALSE(netfilter::hasRedirection("10.1.2.4", 443));
        EXPECT_TRUE(netfilter::deleteRedirection("10.1.2.3", 443));
        EXPECT_FALSE(netfilter::hasRedirection("10.1.2.3", 443));
        EXPECT_TRUE(netfilter::deleteRedirection("10.1.2.3", 443)); // nothing left to delete
        EXPECT_TRUE(log.contains("iptables -t nat -S VQR-REDIRECTOR (0)"));
        EXPECT_TRUE(log.contains("iptables -t nat -D VQR-REDIRECTOR -d 10.1.2.3/32"));

        const std::vector<std::string> after = rules("nat", "VQR-REDIRECTOR");
        // Exactly the first rule is gone, and the rest keep their order.
        EXPECT_EQ(after, std::vector<std::string>(before.begin() + 1, before.end()));
    });
}

TEST_F(NetfilterIsolatedTest, FlushingLeavesOtherUsersRules)
{
    run([] {
        {
            FrontendUser user(kUserB);
            prepare();
            addIfMissing("10.1.2.3", 443, 15200);
            EXPECT_TRUE(netfilter::acceptDestination("10.0.0.2"));
        }
        FrontendUser user(kUserA);
        // Preparing for A flushes as well, so this already tests that B's rules outlive another
        // user's setup.
        prepare();
        addIfMissing("10.1.2.3", 443, 15197);
        addIfMissing("10.1.2.4", 80, 15197);
        EXPECT_TRUE(netfilter::acceptDestination("10.0.0.1"));
        EXPECT_TRUE(netfilter::flushNatRules());
        EXPECT_TRUE(netfilter::flushFilterRules());
        // Flushing when the user has no rules counts as success, so callers need not check first.
        EXPECT_TRUE(netfilter::flushNatRules()); // nothing left of ours
        const std::vector<std::string> nat = rules("nat", "VQR-REDIRECTOR");
        ASSERT_EQ(nat.size(), 1u);
        // The space after the 2 keeps a uid such as 20 from matching.
        EXPECT_NE(nat[0].find("--uid-owner 2 "), std::string::npos);
        EXPECT_EQ(rules("filter", "VQR-REDIRECTOR"),
                  std::vector<std::string>{"-A VQR-REDIRECTOR -d 10.0.0.2/32 -m owner --uid-owner 2 -j ACCEPT"});
    });
}

TEST_F(NetfilterIsolatedTest, AcceptRulesAndDump)
{
    run([] {
        FrontendUser user(kUserA);
        prepare();
        EXPECT_TRUE(netfilter::acceptDestination("127.0.0.1"));
        EXPECT_TRUE(netfilter::acceptSource("127.0.0.1"));
        EXPECT_TRUE(netfilter::acceptDestination("10.0.0.1"));
        // Accept rules are inserted at the head of the chain, so the listing shows them in the
        // reverse order of the calls.
        EXPECT_EQ(rules("filter", "VQR-REDIRECTOR"),
                  (std::vector<std::string>{"-A VQR-REDIRECTOR -d 10.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT",
                                            "-A VQR-REDIRECTOR -s 127.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT",
                                            "-A VQR-REDIRECTOR -d 127.0.0.1/32 -m owner --uid-owner 1 -j ACCEPT"}));

        const std::string dump = netfilter::dumpRules();
        EXPECT_EQ(dump.rfind("filter rules\n-P INPUT ACCEPT\n", 0), 0u) << dump;
        EXPECT_NE(dump.find("\nnat rules\n"), std::string::npos);
        EXPECT_NE(dump.find("-A OUTPUT -j VQR-REDIRECTOR"), std::string::npos);
        EXPECT_NE(dump.find("-A VQR-REDIRECTOR -d 10.0.0.1/32"), std::string::npos);
        // back() on an empty string is undefined, so the test has to stop here if the dump is
        // empty.
        ASSERT_FALSE(dump.empty());
        EXPECT_NE(dump.back(), '\n');
    });
}

TEST_F(NetfilterIsolatedTest, NoGuiUserChangesNothing)
{
    run([] {
        {
            FrontendUser user(kUserA);
            prepare();
            // The same address and port that userCommands deletes, so a deletion that got through
            // without a user would show in the comparison below.
            addIfMissing("10.1.2.3", 443, 15197);
            EXPECT_TRUE(netfilter::acceptDestination("10.0.0.1"));
        }
        const std::vector<std::string> nat = rules("nat", "VQR-REDIRECTOR");
        const std::vector<std::string> filter = rules("filter", "VQR-REDIRECTOR");
        for (const char *name : {"", "$(id)", "a;reboot"}) {
            FrontendUser user(name);
            for (const auto &[what, command] : userCommands()) {
                SCOPED_TRACE(what);
                EXPECT_FALSE(command());
            }
        }
        // Whole listings are compared, so an added, removed or reordered rule would fail the test.
        EXPECT_EQ(rules("nat", "VQR-REDIRECTOR"), nat);
        EXPECT_EQ(rules("filter", "VQR-REDIRECTOR"), filter);
    });
}

} // namespace

} // namespace netfilter_test
