// Proxy bypass rules: parsing rule texts, addresses and networks, host
// patterns, and matching host texts with and without name resolution.
#include "Proxy/BypassRules.h"

#include "log_capture.h"
#include "run_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bypass_rules_test {

namespace {

using proxy::BypassRules;
using proxy::HostPortMatchRule;
using proxy::Ip;
using proxy::IpBlockMatchRule;
using proxy::IpMatchRule;
using proxy::Netmask;
using testing_coro::runMain;

// A rule as text: "host <scheme> <pattern> <port>", "ip <scheme> <address>
// <port>", "net <scheme> <network>", or "none".
std::string describe(const proxy::Rule *rule)
{
    // A null pointer stands for a text that parseRule turned down, so rejected rows can be
    // compared like the rest.
    if (!rule)
        return "none";
    // An empty scheme still gets its space on both sides, hence the two blanks in "host  localhost
    // -1". Port -1 means that the rule named no port.
    if (const auto *h = dynamic_cast<const HostPortMatchRule *>(rule))
        return "host " + h->scheme + " " + h->pattern + " " + std::to_string(h->port);
    if (const auto *i = dynamic_cast<const IpMatchRule *>(rule))
        return "ip " + i->scheme + " " + i->ip.toString() + " " + std::to_string(i->port);
    // A network rule prints no port, just the scheme and the prefix notation.
    if (const auto *n = dynamic_cast<const IpBlockMatchRule *>(rule))
        return "net " + n->scheme + " " + n->network.toString();
    // No expected text in this file is "?", so a rule of some other type fails its comparison
    // instead of slipping through.
    return "?";
}

TEST(BypassRules, ParseRule)
{
    struct Case {
        const char *text;
        const char *rule;
    };
    const Case cases[] = {
        {"localhost", "host  localhost -1"},
        {"  Example.TEST\t", "host  example.test -1"},
        {"HTTPS://Host.Test:8443", "host https host.test 8443"},
        {".corp.test", "host  *.corp.test -1"},
        {"*.corp.test", "host  *.corp.test -1"},
        {"host.test:65535", "host  host.test 65535"},
        {"host.test:65536", "none"},
        {"host.test:", "host  host.test 0"},
        {"10.1.2.3", "ip  10.1.2.3 -1"},
        {"10.1.2.3:80", "ip  10.1.2.3 80"},
        {"10", "ip  10.0.0.0 -1"},
        {"10.1", "ip  10.1.0.0 -1"},
        {"[::1]", "ip  [::1] -1"},
        {"[::1]:8080", "ip  [::1] 8080"},
        {"[2001:DB8::1]", "ip  [2001:db8::1] -1"},
        {"[::ffff:10.0.0.1]", "ip  [::ffff:10.0.0.1] -1"},
        {"::1", "host  : 1"}, // split at the last colon: no address
        {"[::1", "host  [::1 -1"},
        {"[1::2::3]", "host  [1::2::3] -1"},
        {"[12345::]", "host  [12345::] -1"},
        {"10.0.0.0/8", "net  10.0.0.0/8"},
        {"ftp://192.168.0.0/16", "net ftp 192.168.0.0/16"},
        {"10.1.2.3/32", "net  10.1.2.3/32"},
        {"10.0.0.0/33", "none"},
        {"10.0.0.0/", "none"},
        {"10.0.0.0/x", "none"},
        {"[fe80::]/10", "net  [fe80::]/10"},
        {"[fe80::]/129", "none"},
        {"host.test/path", "none"},
        {"256.0.0.1", "host  256.0.0.1 -1"},
        {"1.2.3.4.5", "host  1.2.3.4.5 -1"},
        {"://host", "none"},
        {"http://", "none"},
        {"", "none"},
        {"   ", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The returned owner is a temporary that lives until the end of the full expression, so
        // the raw pointer stays valid while describe reads it.
        EXPECT_EQ(describe(proxy::parseRule(c.text).get()), c.rule);
    }
}

TEST(BypassRules, ParseList)
{
    BypassRules rules;
    // Blanks around a piece are trimmed and the empty pieces after the last semicolons add
    // nothing, so three rules remain, in the order of the text.
    rules.parse("localhost; 10.0.0.0/8 ;*.corp.test;;");
    std::vector<std::string> got;
    for (const auto &rule : rules.rules())
        got.push_back(describe(rule.get()));
    EXPECT_EQ(got, (std::vector<std::string>{"host  localhost -1", "net  10.0.0.0/8", "host  *.corp.test -1"}));
    // A second parse replaces the rules, bad pieces left out.
    rules.parse("a.test;10.0.0.0/40;b.test:99999;c.test");
    // Of four pieces two are dropped: a prefix of 40 exceeds the 32 bits of IPv4, and port 99999
    // exceeds 65535. The good pieces after a bad one still count, as c.test shows.
    EXPECT_EQ(rules.rules().size(), 2u);
    EXPECT_TRUE(rules.matches("c.test"));
    EXPECT_FALSE(rules.matches("localhost"));
    rules.parse("");
    EXPECT_TRUE(rules.rules().empty());
}

TEST(BypassRules, AddressesAndNetworks)
{
    // These helpers return a value, so they cannot use the fatal ASSERT macros. After a failed
    // parse the test goes on with whatever the output object holds, and the streamed text names
    // the culprit.
    const auto ip = [](const char *text) {
        Ip out;
        EXPECT_TRUE(Ip::fromString(text, out)) << text;
        return out;
    };
    const auto net = [](const char *text) {
        Netmask out;
        EXPECT_TRUE(Netmask::fromString(text, out)) << text;
        return out;
    };
    EXPECT_EQ(ip("1.2.3.4").bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(ip(" +1.2.3.4x").bytes, (std::vector<std::uint8_t>{1, 2, 3, 4})); // read as std::stoi reads
    EXPECT_EQ(ip("[::1]").bytes.size(), 16u);
    // The dotted tail fills the last two groups in hexadecimal: 1.2 becomes 0x0102, printed as
    // 102, and 3.4 becomes 0x0304, printed as 304.
    EXPECT_EQ(ip("[1:2:3:4:5:6:1.2.3.4]").toString(), "[1:2:3:4:5:6:102:304]");
    // IPv6 text needs both brackets here. The last entry is too large for an int and must come
    // back as false, not as an exception out of the parser.
    for (const char *bad : {"", "1..2", "1.2.3.", "a.b.c.d", "-1.0.0.0", "1.2.3.256", "1.2.3.4.5", "::1", "[::1",
                            "[:::1]", "[1:2:3:4:5:6:7:8:9]", "[fe80::1%eth0]", "1.2.3.99999999999"}) {
        Ip out;
        EXPECT_FALSE(Ip::fromString(bad, out)) << bad;
    }

    struct Case {
        const char *network;
        const char *address;
        bool inside;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"10.1.2.3/8", "10.9.9.9", true}, // bits past the prefix stay, unused
        {"192.168.0.0/23", "192.168.1.200", true},
        {"192.168.0.0/23", "192.168.2.1", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"10.1.2.3/32", "10.1.2.4", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"[::]/0", "[2001:db8::1]", true},
        {"[2001:db8::]/32", "[2001:db8:ffff::1]", true},
        {"[2001:db8::]/33", "[2001:db8:8000::1]", false},
        {"[::ffff:10.0.0.0]/104", "10.2.3.4", true}, // IPv4 in its mapped form
        {"10.0.0.0/8", "[::ffff:10.2.3.4]", true},
        {"10.0.0.0/8", "[::10.2.3.4]", false},
        {"0.0.0.0/0", "[2001:db8::1]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.address);
        EXPECT_EQ(net(c.network).contains(ip(c.address)), c.inside);
        EXPECT_EQ(net(c.network).matches(ip(c.address)), c.inside);
    }

    // Single addresses compare across the two families as well, whichever side holds the mapped
    // form.
    EXPECT_TRUE(ip("10.0.0.1").contains(ip("[::ffff:10.0.0.1]")));
    EXPECT_TRUE(ip("[::ffff:10.0.0.1]").matches(ip("10.0.0.1")));
    EXPECT_FALSE(ip("10.0.0.1").contains(ip("10.0.0.2")));
    EXPECT_TRUE(net("10.0.0.0/8").equalsNetmask(net("10.0.0.0/8")));
    // The same base address with another prefix length is a different network, even though one
    // lies within the other.
    EXPECT_FALSE(net("10.0.0.0/8").matchesNetmask(net("10.0.0.0/16")));
    EXPECT_FALSE(Netmask().contains(ip("10.0.0.1"))); // never parsed
}

TEST(BypassRules, HostPatterns)
{
    struct Case {
        const char *pattern;
        const char *host;
        bool match;
    };
    // The text after a leading star must reach the end of the host, so "ab.testx" fails, and in
    // "x.aab.test" the match has to get past the first "a". A leading question mark stands for one
    // character or none: "?b.test" takes "b.test" but needs a second mark for "aab.test". A
    // backslash makes the next character literal, and one at the very end stands for itself.
    const Case cases[] = {
        {"*.example.test", "www.example.test", true},
        {"*.example.test", "a.b.example.test", true},
        {"*.example.test", ".example.test", true},
        {"*.example.test", "example.test", false},
        {"*ab.test", "xab.test", true},
        {"*ab.test", "x.aab.test", true},
        {"*ab.test", "ab.testx", false},
        {"192.168.*", "192.168.10.1", true},
        {"192.168.*", "192.169.0.1", false},
        {"*", "anything", true},
        {"*", "", true},
        {"exact.test", "exact.test", true},
        {"exact.test", "exact.test.", false},
        {"?b.test", "ab.test", true},
        {"?b.test", "b.test", true},
        {"?b.test", "aab.test", false},
        {"??b.test", "aab.test", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"a?c", "abc", true}, // a wildcard after the lead ends the comparison
        {"a?c", "xbc", false},
        {"trailing\\", "trailing\\", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.host);
        EXPECT_EQ(proxy::matchHostPattern(c.pattern, c.host), c.match);
    }
}

TEST(BypassRules, MatchHostTexts)
{
    BypassRules rules;
    rules.parse("*.corp.test; host.test:8080; https://secure.test; 10.1.2.3; 192.168.0.0/16; [::1]; intra");
    struct Case {
        const char *host;
        bool match;
    };
    const Case cases[] = {
        {"www.corp.test", true},
        {"WWW.Corp.Test", true},
        {"corp.test", false},
        // The TCP client passes bare host names: rules with a port or a
        // scheme never match those.
        {"host.test", false},
        {"host.test:8080", true},
        {"secure.test", false},
        {"https://secure.test/path", true},
        {"10.1.2.3", true},
        {"10.1.2.4", false},
        {"192.168.77.1", true},
        {"[::1]", true},
        {"[::ffff:192.168.1.1]", true},
        {"intra", true},
        {"intranet", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(rules.matches(c.host), c.match);
    }

    // Numbers alone are addresses for the rules.
    const proxy::Url ten("10");
    EXPECT_TRUE(ten.isIp);
    EXPECT_EQ(ten.host, "10");
    rules.parse("10.0.0.0");
    EXPECT_TRUE(rules.matches("10"));
    rules.parse("10.1.0.0/16");
    EXPECT_TRUE(rules.matches("10.1"));

    const proxy::Url url("HTTP://User.Test:99999/x/y");
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "user.test");
    // A URL keeps a port beyond 65535, whereas a rule text with such a port is dropped.
    EXPECT_EQ(url.port, 99999);
    EXPECT_FALSE(url.isIp);
}

TEST(BypassRules, MatchThroughResolution)
{
    runMain([] {
        BypassRules rules;
        rules.parse("127.0.0.1");
        EXPECT_TRUE(rules.matchesHostOrAddress("localhost"));
        rules.parse("127.0.0.0/8");
        EXPECT_TRUE(rules.matchesHostOrAddress("localhost"));
        rules.parse("10.0.0.0/8");
        EXPECT_FALSE(rules.matchesHostOrAddress("localhost"));
        rules.parse("LOCALHOST");
        EXPECT_TRUE(rules.matchesHostOrAddress("localhost"));

        // A name the resolver does not know: no match (the connection goes
        // to the proxy), and no resolution at all when only host rules
        // exist.
        testing_log::CaptureScope log;
        rules.parse("*.corp.test; other.test");
        // The top-level name "invalid" is reserved and belongs to no real host, so a lookup of it
        // fails.
        EXPECT_FALSE(rules.matchesHostOrAddress("unknown-host.invalid"));
        rules.parse("");
        EXPECT_FALSE(rules.matchesHostOrAddress("unknown-host.invalid"));
        // This check must stay ahead of the address rule below: both share one capture, and the
        // later lookup writes the very line that has to be absent here.
        EXPECT_FALSE(log.contains("throw system error")) << "resolved although no rule needs an address";
        rules.parse("10.0.0.0/8");
        EXPECT_FALSE(rules.matchesHostOrAddress("unknown-host.invalid"));
        // Both kinds of rules return false for this host, so the log line is what tells a failed
        // lookup from one that was not tried.
        EXPECT_TRUE(log.contains("throw system error")) << "an address rule needs the resolution";
    });
}

} // namespace

} // namespace bypass_rules_test
