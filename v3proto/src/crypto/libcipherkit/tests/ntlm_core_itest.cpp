// The NTLM core that libcipherkit shares with libv4proto: the NTLM2 session
// response with an injected client challenge (MS-NLMP 4.2.3), and the
// password's UTF-16LE form.
#include "ntlm/ntlm_response.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace ntlm_core_itest {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(NtlmCore, MsNlmpExample)
{
    for (auto &v : vrt::test::readVectorFile(std::string(CK_VECTORS_DIR) + "/ntlm.txt")) {
        Bytes server = fromHex(v["ServerChallenge"]), client = fromHex(v["ClientChallenge"]);
        std::string lm = "x", nt = "y"; // the responses are appended
        ntlm::ntlm2SessionResponse(v["Password"], server.data(), server.size(), client.data(), lm, nt);
        EXPECT_EQ(toHex(bytesOf(lm.substr(1))), v["LmResponse"]);
        EXPECT_EQ(toHex(bytesOf(nt.substr(1))), v["NtResponse"]);
    }
}

TEST(NtlmCore, ClientChallengesAreFresh)
{
    // Eight bytes from the kernel: two draws that match would mean a fixed or
    // unseeded source (a 2^-64 chance otherwise).
    unsigned char a[8] = {}, b[8] = {};
    ntlm::randomClientChallenge(a);
    ntlm::randomClientChallenge(b);
    EXPECT_NE(toHex(Bytes(a, a + 8)), toHex(Bytes(b, b + 8)));
    EXPECT_NE(toHex(Bytes(a, a + 8)), std::string(16, '0'));
}

TEST(NtlmCore, PasswordsAreUtf16le)
{
    struct Case {
        std::string utf8;
        Bytes utf16;
    } cases[] = {
        {"", {}},
        {"Ab1", {'A', 0, 'b', 0, '1', 0}},
        // "Пароль": two-byte sequences become one code unit each.
        {"\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
         {0x1F, 0x04, 0x30, 0x04, 0x40, 0x04, 0x3E, 0x04, 0x3B, 0x04, 0x4C, 0x04}},
        // Euro sign (three bytes), a character outside the BMP (surrogate
        // pair), then bytes that start no valid sequence stand for themselves.
        {"\xE2\x82\xAC\xF0\x9F\x94\x91\xFF\xC3", {0xAC, 0x20, 0x3D, 0xD8, 0x11, 0xDD, 0xFF, 0x00, 0xC3, 0x00}},
        // An overlong form and an encoded surrogate are no characters.
        {"\xC0\xAF", {0xC0, 0x00, 0xAF, 0x00}},
        {"\xED\xA0\x80", {0xED, 0x00, 0xA0, 0x00, 0x80, 0x00}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toHex(bytesOf(ntlm::utf16le(c.utf8))), toHex(c.utf16)) << toHex(bytesOf(c.utf8));
}

} // namespace

} // namespace ntlm_core_itest
