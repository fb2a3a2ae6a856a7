// The GOST R 34.13-2015 context against OpenSSL's GOST engine and provider:
// random data of random lengths, the same bytes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost15_openssl_test {

namespace {

using vrt::test::Bytes;
using vrt::test::toHex;

// Owns one 32-byte key under an additive mask for as long as the object lives. The pointer from
// get() is valid only while the Key exists, so each test keeps it as a local next to the calls
// that use it.
class Key {
public:
    explicit Key(const Bytes &k)
    {
        EXPECT_EQ(genkey_alloc(&g_, 32, GENKEY_MASK_ADD), HLC_STATUS_OK);
        // The mask buffer is reached through g_, so the allocation has to come before this reset,
        // and genkey_mask comes last, once the key is loaded.
        hlc_memreset_s(g_.mask.data, 32);
        binstr_t s{32, const_cast<uint8_t *>(k.data())};
        EXPECT_EQ(genkey_load(&g_, &s, nullptr), HLC_STATUS_OK);
        genkey_mask(&g_);
    }
    ~Key() { genkey_free(&g_); }
    const genkey_t *get() const { return &g_; }

private:
    genkey_t g_{};
};

struct Case {
    const char *name;  // openssl cipher
    // Block size in bytes, 16 or 8. It is also the unit that whole-block lengths are rounded to.
    uint64_t n;
    uint32_t mode;
    // Zero means the cipher takes no IV and -iv is left out. The CTR entries use half a block: 8
    // bytes for n = 16, 4 for n = 8.
    size_t ivLen;
    bool wholeBlocks;  // run with -nopad on whole blocks
    uint64_t acpkmN;
};

const Case kCases[] = {
    {"kuznyechik-ecb", 16, HLC_MODE_ECB, 0, true, 0},
    {"kuznyechik-cbc", 16, HLC_MODE_CBC, 16, true, 0},
    {"kuznyechik-ctr", 16, HLC_MODE_CTR, 8, false, 0},
    {"kuznyechik-ofb", 16, HLC_MODE_OFB, 16, false, 0},
    {"kuznyechik-cfb", 16, HLC_MODE_CFB, 16, false, 0},
    {"magma-cbc", 8, HLC_MODE_CBC, 8, true, 0},
    {"magma-ctr", 8, HLC_MODE_CTR, 4, false, 0},
    // The engine re-keys every 4096 bytes.
    {"kuznyechik-ctr-acpkm", 16, HLC_MODE_CTR_ACPKM, 8, false, 4096},
};

class Gost15Openssl : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
        // A skip raised in SetUp keeps the test body from running, so a machine without GOST
        // support reports skipped tests rather than failures.
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl without GOST";
    }
    vrt::test::TempDir dir_;
};

TEST_F(Gost15Openssl, EncryptionMatchesOpensslEnc)
{
    uint64_t seed = 1;
    for (const Case &c : kCases) {
        Bytes lens = vrt::test::randomBytes(4, seed * 31);
        for (int r = 0; r < 4; ++r) {
            ++seed;
            // A random byte gives 1 to 256 bytes. The fourth round adds 1500, or 9000 for the
            // re-keying cipher, so that message is at least 9001 bytes and crosses the 4096-byte
            // section limit twice, at 4096 and 8192.
            size_t len = 1 + lens[r] + (r == 3 ? (c.acpkmN ? 9000 : 1500) : 0);
            // Rounds up to a multiple of n: for n = 16, a length of 17 becomes (17 + 15) / 16 * 16
            // = 32.
            if (c.wholeBlocks)
                len = (len + c.n - 1) / c.n * c.n;
            Bytes key = vrt::test::randomBytes(32, seed), iv = vrt::test::randomBytes(c.ivLen, seed + 7000);
            Bytes data = vrt::test::randomBytes(len, seed + 9000);
            std::string in = dir_.file("in" + std::to_string(seed));
            vrt::test::writeFile(in, data);
            std::vector<std::string> args = {"enc", std::string("-") + c.name, "-K", toHex(key), "-in", in};
            if (c.ivLen) {
                args.push_back("-iv");
                args.push_back(toHex(iv));
            }
            // Without this flag openssl would append a whole padding block to data that already
            // fills its blocks, and the output would be longer than len.
            if (c.wholeBlocks)
                args.push_back("-nopad");
            auto res = vrt::test::runOpenssl(args);
            ASSERT_EQ(res.status, 0) << c.name;
            Bytes want(res.output.begin(), res.output.end());

            Key k(key);
            Bytes out(len);
            ASSERT_EQ(gost15_encrypt_example(data.data(), len, k.get(), iv.data(), iv.size(), c.mode, c.n, c.acpkmN,
                                             out.data()),
                      HLC_STATUS_OK);
            EXPECT_EQ(toHex(out), toHex(want)) << c.name << " length " << len;
            Bytes back(len);
            // Decryption starts from OpenSSL's bytes, not from out, so an error shared by both
            // directions of the library cannot cancel itself out.
            ASSERT_EQ(gost15_decrypt_example(want.data(), len, k.get(), iv.data(), iv.size(), c.mode, c.n, c.acpkmN,
                                             back.data()),
                      HLC_STATUS_OK);
            EXPECT_EQ(back, data) << c.name << " length " << len;
        }
    }
}

TEST_F(Gost15Openssl, MacMatchesOpensslMac)
{
    struct MacCase {
        const char *name;
        uint64_t n;
    } cases[] = {{"kuznyechik-mac", 16}, {"magma-mac", 8}};
    uint64_t seed = 100;
    for (auto &c : cases) {
        // The lengths fall below, on and past the block limits of both ciphers: 8 is one full
        // block for n = 8 but half of one for n = 16, and 33 is two 16-byte blocks plus one byte.
        for (size_t len : {1u, 7u, 8u, 16u, 33u, 64u, 250u, 1027u}) {
            ++seed;
            Bytes key = vrt::test::randomBytes(32, seed), data = vrt::test::randomBytes(len, seed + 5000);
            std::string in = dir_.file("m" + std::to_string(seed));
            vrt::test::writeFile(in, data);
            auto res = vrt::test::runOpenssl({"mac", "-macopt", "hexkey:" + toHex(key), "-in", in, c.name});
            ASSERT_EQ(res.status, 0) << c.name;
            // Keeps two hex digits per tag byte, 32 or 16 characters, and drops whatever openssl
            // prints after them, such as a line end.
            std::string want = res.output.substr(0, 2 * c.n);
            std::transform(want.begin(), want.end(), want.begin(), [](unsigned char ch) { return std::tolower(ch); });

            Key k(key);
            Bytes tag(16, 0);
            binstr_t msg{len, data.data()};
            ASSERT_EQ(gost15_mac_entire_example(&msg, k.get(), HLC_MODE_MAC, tag.data(), c.n, 0, 0), HLC_STATUS_OK);
            EXPECT_EQ(toHex(tag.data(), c.n), want) << c.name << " length " << len;
        }
    }
}

} // namespace

} // namespace gost15_openssl_test
