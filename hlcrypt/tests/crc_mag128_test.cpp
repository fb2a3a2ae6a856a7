// CRC-32 and MAG128: the catalogue and reference values, a bitwise CRC as an
// independent reference, and the argument checks of MAG128. Neither needs a
// started library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace crc_mag128_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Zero-padded to eight lowercase digits so that the text compares directly with the vector file.
// The ninth byte holds the terminator.
std::string hex32(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// Bit at a time, straight from the definition.
uint32_t bitwiseCrc32(const Bytes &m)
{
    // The register starts as all ones and is inverted at the end, so an empty message gives 0, as
    // the null input below expects.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : m) {
        crc ^= b;
        // 0u - (crc & 1u) is a mask: all ones when the low bit is set, 0 otherwise. The polynomial
        // is therefore applied only when a 1 is shifted out.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(Crc32, KnownAnswers)
{
    for (auto &b : vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/crc32.txt")) {
        Bytes m = fromHex(b.at("Msg"));
        EXPECT_EQ(hex32(hlcCRC32(m.data(), m.size())), b.at("Crc")) << b.at("Msg");
    }
    EXPECT_EQ(hlcCRC32(nullptr, 0), 0u);
}

TEST(Crc32, MatchesTheBitwiseDefinition)
{
    for (size_t n : {1u, 7u, 255u, 4096u}) {
        Bytes m = vrt::test::randomBytes(n, n);
        EXPECT_EQ(hlcCRC32(m.data(), m.size()), bitwiseCrc32(m)) << n;
    }
}

TEST(Mag128, ReferenceValuesAndInputUntouched)
{
    for (auto &b : vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/mag128.txt")) {
        Bytes block = fromHex(b.at("Block"));
        ASSERT_EQ(block.size(), 1024u);
        Bytes copy = block;
        uint8_t out[16];
        // The length goes in as the buffer size and comes back as the bytes written.
        uint64_t outLen = sizeof out;
        ASSERT_EQ(hlcMAG128(block.data(), block.size(), out, &outLen), 0u) << b.at("Name");
        EXPECT_EQ(outLen, 16u);
        EXPECT_EQ(toHex(out, 16), b.at("Out")) << b.at("Name");
        EXPECT_EQ(block, copy) << "the block is read only";
    }
}

TEST(Mag128, LengthQueryAndBadSizes)
{
    Bytes block(1025, 0x5A);
    // A null output buffer turns the call into a size query, which needs somewhere to store the
    // answer. Without a length pointer it fails with 2.
    uint64_t len = 0;
    EXPECT_EQ(hlcMAG128(block.data(), 7, nullptr, &len), 0u) << "a query ignores the block length";
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(hlcMAG128(block.data(), 1024, nullptr, nullptr), 2u);

    // Each case spoils one value of the valid pair 1024/16. Since 17 is refused like 15, the
    // output size must match exactly.
    struct Case {
        uint64_t blockLen, outLen;
    } cases[] = {{1023, 16}, {1025, 16}, {1024, 15}, {1024, 17}, {0, 16}};
    for (auto &c : cases) {
        // 17 bytes hold the largest size claimed. Filled with 0xEE they print as 34 times 'e', so
        // a single write would show.
        uint8_t out[17];
        memset(out, 0xEE, sizeof out);
        uint64_t outLen = c.outLen;
        EXPECT_EQ(hlcMAG128(block.data(), c.blockLen, out, &outLen), 2u) << c.blockLen << "/" << c.outLen;
        EXPECT_EQ(toHex(out, sizeof out), std::string(34, 'e')) << "nothing written";
        EXPECT_EQ(outLen, c.outLen);
    }
    uint8_t out[16];
    EXPECT_EQ(hlcMAG128(block.data(), 1024, out, nullptr), 2u);
    uint64_t outLen = 16;
    // With both lengths right, a null block has its own status, 3.
    EXPECT_EQ(hlcMAG128(nullptr, 1024, out, &outLen), 3u);
}

} // namespace

} // namespace crc_mag128_test
