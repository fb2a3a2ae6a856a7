// MD4 and MD5 against the test suites of RFC 1320 and RFC 1321.
#include "ntlm/legacy_md.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace legacy_md_itest {

namespace {

using vrt::test::toHex;

struct Case {
    const char *message;
    const char *md4;
    const char *md5;
};

// The messages are 0, 1, 3, 14, 26, 62 and 80 bytes long. At 62 bytes the padding no longer fits
// into the first block, and at 80 the message itself spans two.
const Case kCases[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "d9130a8164549fe818874806e1c7014b", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", "57edf4a22be3c955ac49da2e2107b67a"},
};

// Runs either hash through one code path, with CTX deduced from the function pointers, and feeds
// the message in two parts cut at split.
template <class CTX>
std::string digest(const std::string &m, void (*init)(CTX *), void (*upd)(CTX *, const void *, unsigned long),
                   void (*fin)(unsigned char *, CTX *), size_t split)
{
    CTX ctx;
    init(&ctx);
    // The cut is limited to the message length, or the subtraction below would wrap around. For
    // "abc" and split 55 the first update gets 3 bytes and the second gets none.
    size_t first = split < m.size() ? split : m.size();
    upd(&ctx, m.data(), first);
    upd(&ctx, m.data() + first, m.size() - first);
    unsigned char d[16];
    fin(d, &ctx);
    return toHex(d, sizeof d);
}

TEST(LegacyMd, RfcSuites)
{
    for (const Case &c : kCases) {
        std::string m = c.message;
        // Whole, and split across a block boundary and inside the padding area.
        for (size_t split : {m.size(), size_t(1), size_t(55), size_t(64)}) {
            EXPECT_EQ(digest(m, legacy::MD4_Init, legacy::MD4_Update, legacy::MD4_Final, split), c.md4) << m;
            EXPECT_EQ(digest(m, legacy::MD5_Init, legacy::MD5_Update, legacy::MD5_Final, split), c.md5) << m;
        }
    }
}

// Lengths around the padding boundary (55, 56, 63, 64 bytes) against a
// byte-at-a-time feed of the same message.
TEST(LegacyMd, PaddingBoundaries)
{
    // Padding takes at least 9 bytes, one marker and eight of length. So 55 bytes fill one block
    // exactly (55 + 9 = 64) and 56 need a second; 119 and 120 repeat this one block later.
    for (size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        std::string m(len, 'q');
        legacy::MD5_CTX a;
        legacy::MD5_Init(&a);
        for (char ch : m)
            legacy::MD5_Update(&a, &ch, 1);
        unsigned char d[16];
        legacy::MD5_Final(d, &a);
        // With split equal to len, digest() passes the whole message in one update followed by an
        // empty one.
        EXPECT_EQ(toHex(d, 16), digest(m, legacy::MD5_Init, legacy::MD5_Update, legacy::MD5_Final, len)) << len;
    }
}

} // namespace

} // namespace legacy_md_itest
