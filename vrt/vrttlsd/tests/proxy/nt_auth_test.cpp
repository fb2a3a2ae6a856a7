// The NTLM messages sent to an upstream proxy: the negotiate message's
// bytes, the challenge reader against short and inconsistent messages, the
// authenticate message's layout, and its responses against the [MS-NLMP]
// 4.2.3 example (client challenge injected) and the provider's own.
#include "Proxy/NtAuth.h"

#include "proxy_test_util.h"
#include "test_util.h"

#include "ntlm/ntlm_response.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>

namespace nt_auth_test {

using proxytest::base64Decode;
using proxytest::base64Encode;
using proxytest::le16;
using proxytest::le32;
using proxytest::secret;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

std::string hexOf(const std::string &bytes)
{
    return toHex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string bytesOf(const std::string &hex)
{
    auto b = fromHex(hex);
    return std::string(b.begin(), b.end());
}

void put16(std::string &m, size_t at, uint32_t v)
{
    m[at] = char(v & 0xff);
    m[at + 1] = char(v >> 8);
}

void put32(std::string &m, size_t at, uint32_t v)
{
    put16(m, at, v & 0xffff);
    put16(m, at + 2, v >> 16);
}

// A challenge message of `size` bytes: type 2, the server challenge
// 0123456789abcdef, empty target name and target information.
std::string challengeOf(size_t size)
{
    std::string m(size, '\0');
    m.replace(0, 8, "NTLMSSP\0", 8);
    if (size > 8)
        m[8] = 2;
    if (size >= 32)
        m.replace(24, 8, bytesOf("0123456789abcdef"));
    return m;
}

// Modelled on the challenge of [MS-NLMP] 4.2.3: target name "Server" after
// the version field, server challenge 0123456789abcdef.
std::string msNlmpChallenge()
{
    std::string m = challengeOf(56) + bytesOf("530065007200760065007200");
    put16(m, 12, 12);
    put16(m, 14, 12);
    put32(m, 16, 56);
    put32(m, 20, 0xe28a8233);
    m.replace(48, 8, bytesOf("060070170000000f"));
    return m;
}

const std::string kNegotiateBase64 = "TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=";

TEST(NtAuth, NegotiateMessageIsFixed)
{
    proxy::nt_auth a("NTLM", "proxy.example", "DOMAIN", "alice", secret("secret"));
    proxy::nt_auth b("Negotiate", "other", "", "", secret(""));
    const std::string token = a.get_outgoing_blob("");
    EXPECT_EQ(token, kNegotiateBase64);
    EXPECT_EQ(b.get_outgoing_blob(""), kNegotiateBase64);
    // Signature, type 1, flags 0x00088207, empty domain and workstation.
    EXPECT_EQ(hexOf(base64Decode(token)), "4e544c4d53535000"
                                          "01000000"
                                          "07820800"
                                          "0000000000000000"
                                          "0000000000000000");
}

TEST(NtAuth, ChallengeReader)
{
    struct Case {
        const char *what;
        std::string message;
        bool accepted;
        const char *server = "0123456789abcdef";
    };
    auto with = [](std::string m, size_t at, uint32_t length, uint32_t offset) {
        put16(m, at, length);
        put16(m, at + 2, length);
        put32(m, at + 4, offset);
        return m;
    };
    std::string type3 = challengeOf(40);
    type3[8] = 3;
    const Case cases[] = {
        {"40 bytes, type 2", challengeOf(40), true},
        {"39 bytes", challengeOf(39), false},
        {"empty", std::string(), false},
        {"type 3", type3, false},
        {"[MS-NLMP] 4.2.3 shape", msNlmpChallenge(), true},
        // Fields the reader does not use are not held against the message.
        {"target name past the end", with(challengeOf(50), 12, 10, 41), true},
        {"target information past the end", with(challengeOf(48), 40, 8, 44), true},
        // squid's ntlm_fake_auth: "WORKGROUP" at 40, its offset given as 0xaaaaaaae.
        {"squid's fake helper",
         bytesOf("4e544c4d53535000 02000000 09000900 aeaaaaaa 07820800 5b9f75af1a364996 0000000000003a00"
                 "574f524b47524f5550"),
         true, "5b9f75af1a364996"},
    };
    for (const Case &c : cases) {
        unsigned char server[8] = {};
        EXPECT_EQ(proxy::read_ntlm_challenge(c.message, server), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(toHex(server, 8), c.server) << c.what;
        }
    }
}

TEST(NtAuth, RefusesUnsoundChallenges)
{
    proxy::nt_auth auth("NTLM", "proxy", "D", "U", secret("p"));
    for (const std::string &challenge :
         {base64Encode(challengeOf(39)), base64Encode(challengeOf(12)), std::string("not base64!"),
          std::string("====")}) {
        try {
            auth.get_outgoing_blob(challenge);
            ADD_FAILURE() << "accepted " << challenge;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Cannot parse NTLM challenge blob") << challenge;
        }
    }
    EXPECT_NO_THROW(auth.get_outgoing_blob(base64Encode(challengeOf(40))));
}

// The fields of an authenticate message, checked against the names it was
// made from.
void expectLayout(const std::string &m, const std::string &domain16, const std::string &user16,
                  const std::string &host16)
{
    const size_t d = domain16.size(), u = user16.size(), w = host16.size();
    ASSERT_EQ(m.size(), 64 + d + u + w + 48);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(le32(m, 8), 3u);
    const struct {
        size_t at, length, offset;
    } buffers[] = {
        {12, 24, 64 + d + u + w},      // LM response
        {20, 24, 64 + d + u + w + 24}, // NT response
        {28, d, 64},                   // domain
        {36, u, 64 + d},               // user name
        {44, w, 64 + d + u},           // workstation
        {52, 0, m.size()},             // session key: none, offset at the end
    };
    for (const auto &b : buffers) {
        EXPECT_EQ(le16(m, b.at), b.length) << b.at;
        EXPECT_EQ(le16(m, b.at + 2), b.length) << b.at;
        EXPECT_EQ(le32(m, b.at + 4), b.offset) << b.at;
    }
    EXPECT_EQ(le32(m, 60), 0x00088205u);
    EXPECT_EQ(m.substr(64, d), domain16);
    EXPECT_EQ(m.substr(64 + d, u), user16);
    EXPECT_EQ(m.substr(64 + d + u, w), host16);
}

TEST(NtAuth, AuthenticateLayout)
{
    struct Case {
        const char *what, *domain, *login, *workstation;
        std::string domain16, user16, host16;
    } cases[] = {
        {"one letter each", "D", "U", "W", bytesOf("4400"), bytesOf("5500"), bytesOf("5700")},
        {"no domain", "", "alice", "ws", "", bytesOf("61006c00690063006500"), bytesOf("77007300")},
        {"Cyrillic login", "CORP", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "pc", bytesOf("43004f0052005000"),
         bytesOf("1804320430043d04"), bytesOf("70006300")},
        // A name that is not UTF-8 is sent empty.
        {"login not UTF-8", "D", "\xC3(", "W", bytesOf("4400"), "", bytesOf("5700")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        proxy::nt_auth auth("NTLM", "proxy", c.domain, c.login, secret("pw"));
        auth.workstation = c.workstation;
        const std::string m = base64Decode(auth.get_outgoing_blob(base64Encode(challengeOf(40))));
        expectLayout(m, c.domain16, c.user16, c.host16);
        // LM response: the client challenge, then 16 zero bytes.
        EXPECT_EQ(m.substr(m.size() - 40, 16), std::string(16, '\0'));
    }

    // One ASCII letter each: the offsets of the text's example.
    proxy::nt_auth auth("NTLM", "proxy", "D", "U", secret("pw"));
    auth.workstation = "W";
    const std::string m = base64Decode(auth.get_outgoing_blob(base64Encode(challengeOf(40))));
    EXPECT_EQ(le32(m, 16), 70u);
    EXPECT_EQ(le32(m, 24), 94u);
    EXPECT_EQ(le32(m, 56), 118u);
    EXPECT_EQ(m.size(), 118u);
}

TEST(NtAuth, WorkstationIsTheHostName)
{
    char name[1024] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(proxy::nt_auth("NTLM", "proxy", "", "u", secret("")).workstation, name);
}

TEST(NtAuth, ToUtf16le)
{
    EXPECT_EQ(proxy::nt_auth::to_utf16le(""), "");
    EXPECT_EQ(hexOf(proxy::nt_auth::to_utf16le("Ab")), "41006200");
    // Euro sign and a character outside the BMP (a surrogate pair).
    EXPECT_EQ(hexOf(proxy::nt_auth::to_utf16le("\xE2\x82\xAC\xF0\x9F\x94\x91")), "ac203dd811dd");
    EXPECT_EQ(proxy::nt_auth::to_utf16le("\xFF"), "");
    EXPECT_EQ(proxy::nt_auth::to_utf16le("ok\xE2\x82"), "");
}

// [MS-NLMP] 4.2.3, NTLMv1 with extended session security: user "User",
// domain "Domain", workstation "COMPUTER", password "Password", server
// challenge 0123456789abcdef, client challenge aaaaaaaaaaaaaaaa.
TEST(NtAuth, MsNlmpSessionSecurityExample)
{
    proxy::nt_auth auth("NTLM", "proxy", "Domain", "User", secret("Password"));
    auth.workstation = "COMPUTER";
    const auto client = fromHex("aaaaaaaaaaaaaaaa");
    std::string seenPassword, seenServer;
    auth.set_responder([&](const std::string &password, const unsigned char *server, std::string &lm,
                           std::string &nt) {
        seenPassword = password;
        seenServer.assign(reinterpret_cast<const char *>(server), 8);
        ntlm::ntlm2SessionResponse(password, server, 8, client.data(), lm, nt);
    });
    const std::string m = base64Decode(auth.get_outgoing_blob(base64Encode(msNlmpChallenge())));
    EXPECT_EQ(seenPassword, "Password");
    EXPECT_EQ(hexOf(seenServer), "0123456789abcdef");
    expectLayout(m, bytesOf("44006f006d00610069006e00"), bytesOf("5500730065007200"),
                 bytesOf("43004f004d0050005500540045005200"));
    EXPECT_EQ(hexOf(m.substr(le32(m, 16), 24)), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
    EXPECT_EQ(hexOf(m.substr(le32(m, 24), 24)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
}

// The provider's responses: a fresh client challenge each time, and the NT
// response that the NTLM core gives for it.
TEST(NtAuth, ProviderResponses)
{
    proxy::nt_auth auth("NTLM", "proxy", "Domain", "User", secret("Pa\xC3\x9F" "wort"));
    const std::string challenge = base64Encode(msNlmpChallenge());
    const std::string first = base64Decode(auth.get_outgoing_blob(challenge));
    const std::string second = base64Decode(auth.get_outgoing_blob(challenge));
    ASSERT_EQ(first.size(), second.size());
    const size_t lmAt = le32(first, 16), ntAt = le32(first, 24);
    const std::string clientChallenge = first.substr(lmAt, 8);
    EXPECT_NE(clientChallenge, second.substr(lmAt, 8));
    EXPECT_EQ(first.substr(lmAt + 8, 16), std::string(16, '\0'));

    std::string lm, nt;
    const auto server = fromHex("0123456789abcdef");
    ntlm::ntlm2SessionResponse("Pa\xC3\x9F" "wort", server.data(), 8,
                               reinterpret_cast<const unsigned char *>(clientChallenge.data()), lm, nt);
    EXPECT_EQ(hexOf(first.substr(ntAt, 24)), hexOf(nt));
}

TEST(NtAuth, RefusesNamesBeyondSixteenBitOffsets)
{
    proxy::nt_auth auth("NTLM", "proxy", "", std::string(40000, 'u'), secret("p"));
    auth.workstation = "W";
    EXPECT_THROW(auth.get_outgoing_blob(base64Encode(challengeOf(40))), std::runtime_error);
    proxy::nt_auth fits("NTLM", "proxy", "", std::string(30000, 'u'), secret("p"));
    fits.workstation = "W";
    EXPECT_EQ(base64Decode(fits.get_outgoing_blob(base64Encode(challengeOf(40)))).size(), 64u + 60000 + 2 + 48);
}

} // namespace

} // namespace nt_auth_test
