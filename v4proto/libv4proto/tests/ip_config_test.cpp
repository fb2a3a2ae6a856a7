// The server's tunnel configuration: parsing, what a failed parse keeps, and
// the packet check against the protected networks.
#include "ip_config.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include <string>
#include <vector>

namespace v4proto {
// Parses JSON configurations into IpConfig, then checks the stored values and which destinations
// its packet check lets through. One helper builds a complete configuration that tests extend or
// break in one place, another builds a bare IPv4 header, and a third sends such a header to a
// loaded object. Parsing has to come before the packet checks, since admission follows the routes
// and blocking flag it stored; some tests parse repeatedly into one object to show what survives.
// This operator sits in Route's own namespace so that comparing vectors of routes finds it by
// argument-dependent lookup.
static bool operator==(const Route &a, const Route &b) { return a.ip == b.ip && a.mask == b.mask; }
} // namespace v4proto

namespace ip_config_test {

using v4proto::IpConfig;
using v4proto::Route;

namespace {

// A configuration with every required key; `extra` adds keys (a leading
// comma included) and `dns` the three DNS texts.
std::string config(const std::string &extra, const std::string &block = "true",
                   const std::string &dns = R"("primaryDns":"10.1.1.1","secondaryDns":"0.0.0.0","thirdDns":"0.0.0.0")")
{
    // The blocking value is inserted without quotes, so a test can pass 1 and get a number where a
    // boolean belongs.
    return R"({"mask":24,"clientAddress":"172.16.0.2","serverAddress":"172.16.0.1",)" + dns +
           R"(,"blockUnprotectedConnections":)" + block + extra + "}";
}

std::vector<char> packetTo(const std::string &destination, int version = 4, size_t size = 20)
{
    std::vector<char> p(size, 0);
    // The high half of the first byte is the IP version, the low half the header length in 32-bit
    // words: version 4 gives 0x45, meaning 20 bytes, and version 6 gives 0x65.
    p[0] = static_cast<char>((version << 4) | 5);
    in_addr a{};
    // inet_pton yields network byte order, so the four bytes go unchanged into offsets 16 to 19,
    // the IPv4 destination field. Text that does not convert leaves 0.0.0.0.
    inet_pton(AF_INET, destination.c_str(), &a);
    // A shorter buffer has no room for the destination; without this test the copy would write
    // past its end.
    if (size >= 20)
        std::memcpy(p.data() + 16, &a.s_addr, 4);
    return p;
}

bool admits(IpConfig &c, const std::string &destination)
{
    auto p = packetTo(destination);
    return c.validateIpPacket(p.data(), p.size());
}

} // namespace

TEST(IpConfig, PacketCheckByRoutes)
{
    struct Case {
        const char *name;
        std::string json;
        std::vector<std::pair<std::string, bool>> destinations;
    };
    const Case cases[] = {
        {"no routes, blocking: nothing passes", config(""), {{"10.0.0.1", false}, {"0.0.0.0", false}}},
        {"no blocking: everything passes", config("", "false"), {{"8.8.8.8", true}, {"255.255.255.255", true}}},
        {"/8",
         config(R"(,"routes":[{"ip":"10.0.0.0","mask":8}])"),
         {{"10.0.0.0", true}, {"10.255.255.255", true}, {"11.0.0.0", false}, {"9.255.255.255", false}}},
        {"/8 given inside its network", config(R"(,"routes":[{"ip":"10.20.30.40","mask":8}])"),
         {{"10.0.0.0", true}, {"10.255.255.255", true}, {"11.0.0.0", false}}},
        {"/0", config(R"(,"routes":[{"ip":"1.2.3.4","mask":0}])"),
         {{"0.0.0.0", true}, {"128.0.0.1", true}, {"255.255.255.255", true}}},
        {"/32", config(R"(,"routes":[{"ip":"192.168.7.9","mask":32}])"),
         {{"192.168.7.9", true}, {"192.168.7.8", false}, {"192.168.7.10", false}}},
        {"two routes", config(R"(,"routes":[{"ip":"10.0.0.0","mask":8},{"ip":"192.168.0.0","mask":16}])"),
         {{"10.1.1.1", true}, {"192.168.255.1", true}, {"192.169.0.0", false}}},
        {"trusted networks admit nothing", config(R"(,"trustedNetworks":[{"ip":"10.0.0.0","mask":8}])"),
         {{"10.1.1.1", false}}},
        {"an address that does not convert counts as 0.0.0.0",
         config(R"(,"routes":[{"ip":"not-an-address","mask":8}])"), {{"0.255.0.1", true}, {"1.0.0.0", false}}},
        {"prefixes 33 and -1 are skipped",
         config(R"(,"routes":[{"ip":"10.0.0.0","mask":33},{"ip":"11.0.0.0","mask":-1},{"ip":"12.0.0.0","mask":8}])"),
         {{"10.0.0.0", false}, {"11.0.0.0", false}, {"12.0.0.1", true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row keeps the ranges of one configuration from admitting packets
        // in the next.
        IpConfig ip;
        ASSERT_TRUE(ip.fromJsonString(c.json)) << c.json;
        for (const auto &[destination, admitted] : c.destinations)
            EXPECT_EQ(admits(ip, destination), admitted) << destination;
    }
}

TEST(IpConfig, ParsedValues)
{
    IpConfig ip;
    // -1 marks a mask that no parse has set yet.
    EXPECT_EQ(ip.mask(), -1);
    ASSERT_TRUE(ip.fromJsonString(config(
        R"(,"routes":[{"ip":"10.0.0.0","mask":8,"metric":3},{"ip":"1.1.1.1","mask":33}],)"
        R"("trustedNetworks":[{"mask":16,"ip":"192.168.0.0"}],"other_servers":["a.example","b.example"],"x":1)",
        "true", R"("primaryDns":"10.1.1.1","secondaryDns":"0.0.0.0","thirdDns":"10.1.1.3")")));
    // The unknown keys "metric" and "x" do not disturb the parse, and the order of "ip" and "mask"
    // inside a network does not matter.
    EXPECT_EQ(ip.mask(), 24);
    EXPECT_EQ(ip.clientAddress(), "172.16.0.2");
    EXPECT_EQ(ip.serverAddress(), "172.16.0.1");
    EXPECT_EQ(ip.dnsServers(), std::vector<std::string>({"10.1.1.1", "10.1.1.3"}));
    EXPECT_TRUE(ip.onlyProtectNet());
    EXPECT_EQ(ip.tunnelNets(), std::vector<Route>({{"10.0.0.0", 8}}));
    EXPECT_EQ(ip.trustNets(), std::vector<Route>({{"192.168.0.0", 16}}));
    EXPECT_EQ(ip.otherServers(), std::vector<std::string>({"a.example", "b.example"}));
    EXPECT_TRUE(ip.allowedDomains().empty());

    // A copy is whole and independent of the next parse.
    IpConfig copy = ip;
    ASSERT_TRUE(ip.fromJsonString(config("", "false")));
    EXPECT_TRUE(admits(ip, "8.8.8.8"));
    EXPECT_FALSE(admits(copy, "8.8.8.8"));
    EXPECT_TRUE(admits(copy, "10.9.9.9"));
    EXPECT_EQ(copy.tunnelNets().size(), 1u);

    ip.setAllowedDomains({"vpn.example", ""});
    // The setter stores the list as given, empty strings included.
    EXPECT_EQ(ip.allowedDomains(), std::vector<std::string>({"vpn.example", ""}));
    ip.setOtherServers({"c.example"});
    EXPECT_EQ(ip.otherServers(), std::vector<std::string>({"c.example"}));
}

TEST(IpConfig, WhatEachParseKeeps)
{
    // One object serves the whole test, and each step starts from what the previous parse left, so
    // the steps cannot be reordered.
    IpConfig ip;
    ASSERT_TRUE(ip.fromJsonString(config(R"(,"routes":[{"ip":"10.0.0.0","mask":8}],)"
                                         R"("trustedNetworks":[{"mask":16,"ip":"192.168.0.0"}],)"
                                         R"("other_servers":["a.example"])")));
    // A second good parse without other_servers keeps the list.
    ASSERT_TRUE(ip.fromJsonString(config("")));
    EXPECT_EQ(ip.otherServers(), std::vector<std::string>({"a.example"}));
    // Unlike other_servers, a missing "routes" key empties the list.
    EXPECT_TRUE(ip.tunnelNets().empty());

    {
        v4test::LogCapture log;
        // "mask" as a string: the parse fails at once and mask keeps 24.
        std::string text = config("");
        // The first "24" in the text is the mask, because config writes that key first; it becomes
        // the quoted string "16".
        text.replace(text.find("24"), 2, "\"16\"");
        EXPECT_FALSE(ip.fromJsonString(text));
        EXPECT_EQ(ip.mask(), 24);
        EXPECT_TRUE(log.contains("IpConfig::fromJsonString ")) << log.text();
    }

    // Not JSON: false, and the lists of the previous parse are gone.
    ASSERT_TRUE(ip.fromJsonString(config(R"(,"routes":[{"ip":"10.0.0.0","mask":8}],)"
                                         R"("trustedNetworks":[{"mask":16,"ip":"192.168.0.0"}])")));
    EXPECT_FALSE(ip.fromJsonString("mask: 24"));
    EXPECT_TRUE(ip.dnsServers().empty());
    EXPECT_TRUE(ip.tunnelNets().empty());
    EXPECT_TRUE(ip.trustNets().empty());
    EXPECT_FALSE(admits(ip, "10.0.0.1")); // the ranges went with them

    // Keys before the failing one stay stored.
    EXPECT_FALSE(ip.fromJsonString(R"({"mask":30,"clientAddress":"172.16.9.9"})"));
    // The parse fails because required keys are missing, yet mask and client address are already
    // replaced while the server address is still the old one. A false result therefore does not
    // mean that the object is unchanged.
    EXPECT_EQ(ip.mask(), 30);
    EXPECT_EQ(ip.clientAddress(), "172.16.9.9");
    EXPECT_EQ(ip.serverAddress(), "172.16.0.1");
}

TEST(IpConfig, MalformedConfigurationsFail)
{
    // Each text breaks one thing: the top-level type, a missing key, a wrong value type or a
    // number out of range. The cut at 40 characters ends right after the comma behind
    // clientAddress. 4294967304 is 2^32 + 8 and would pass as 8 if cut to 32 bits, so it has to
    // fail the parse, whereas a prefix of 33 merely skips its route.
    const std::string cases[] = {
        "",
        "[]",
        "null",
        "42",
        R"({"mask":24})",
        config("").substr(0, 40),
        config(R"(,"routes":{"ip":"10.0.0.0","mask":8})"),
        config(R"(,"routes":[5])"),
        config(R"(,"routes":[{"ip":10,"mask":8}])"),
        config(R"(,"routes":[{"ip":"10.0.0.0"}])"),
        config(R"(,"routes":[{"ip":"10.0.0.0","mask":1e300}])"),
        config(R"(,"routes":[{"ip":"10.0.0.0","mask":4294967304}])"),
        config(R"(,"trustedNetworks":[{"ip":"10.0.0.0","mask":"8"}])"),
        config(R"(,"other_servers":"a.example")"),
        config(R"(,"other_servers":[1])"),
        config("", "1"),
        R"({"mask":-1e300,"clientAddress":"a","serverAddress":"b"})",
        R"({"mask":18446744073709551615})",
    };
    for (const std::string &text : cases) {
        IpConfig ip;
        EXPECT_FALSE(ip.fromJsonString(text)) << text;
    }
}

TEST(IpConfig, PacketsThatAreNoIpv4)
{
    IpConfig ip;
    // With blocking off any IPv4 destination passes, so the refusals below come from the packet's
    // form and not from the routes.
    ASSERT_TRUE(ip.fromJsonString(config("", "false")));
    v4test::LogCapture log;
    auto v6 = packetTo("10.0.0.1", 6);
    EXPECT_FALSE(ip.validateIpPacket(v6.data(), v6.size()));
    EXPECT_TRUE(log.contains("IpConfig::isIpPacketValid error")) << log.text();
    // 19 bytes is one short of the smallest IPv4 header.
    auto shortOne = packetTo("10.0.0.1", 4, 19);
    EXPECT_FALSE(ip.validateIpPacket(shortOne.data(), shortOne.size()));
    // An empty packet must be refused before its pointer is read.
    EXPECT_FALSE(ip.validateIpPacket(nullptr, 0));
}

TEST(IpConfig, DropIsLoggedWithTheDestination)
{
    IpConfig ip;
    ASSERT_TRUE(ip.fromJsonString(config(R"(,"routes":[{"ip":"10.0.0.0","mask":8}])")));
    v4test::LogCapture log;
    EXPECT_FALSE(admits(ip, "11.2.3.4"));
    EXPECT_TRUE(log.contains("IpConfig::isIpPacketValid drop 11.2.3.4 ")) << log.text();
}

TEST(IpConfig, DnsFilter)
{
    IpConfig ip;
    // Nothing has been parsed yet, so the filter depends on the text alone, and an empty text
    // passes.
    EXPECT_TRUE(ip.validateDns("10.1.1.1"));
    EXPECT_TRUE(ip.validateDns(""));
    EXPECT_FALSE(ip.validateDns("0.0.0.0"));
    EXPECT_FALSE(ip.validateDns("10.0.0.0.0")); // the text is searched, not parsed
}

} // namespace ip_config_test
