// The integrity checksum: reference values, the self test, slicing, record
// and prefix rules, Finalize semantics, and the one-shot form checked against
// its composition from the public hash and CRC-32.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace checksum_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

class Checksum : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// A spec is either the name of a generated pattern or plain hex. The ramp repeats every 251 bytes,
// which does not divide 1024: byte 1024 is 20, not 0, so successive blocks differ.
Bytes content(const std::string &spec)
{
    if (spec == "ramp3000") {
        Bytes b(3000);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i % 251);
        return b;
    }
    return fromHex(spec);
}

std::string hex32(uint32_t v)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// The context is passed by reference and stays usable, which lets tests finalize it repeatedly or
// add records afterwards.
Bytes finalize(hlcCheckSummFsbCtx &ctx)
{
    Bytes out(32);
    EXPECT_EQ(hlcCheckSummFsbFinalize(&ctx, out.data()), 0u);
    return out;
}

// One record: the prefix alone, then the content in slices of the given size.
void record(hlcCheckSummFsbCtx &ctx, const std::string &prefix, const Bytes &data, size_t slice)
{
    // A call with a prefix opens the record, and the calls below continue it by passing no prefix.
    // An ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(hlcCheckSummFsbUpdate(&ctx, prefix.data(), prefix.size(), nullptr, 0), 0u);
    for (size_t off = 0; off < data.size(); off += slice) {
        // The last slice is cut to what remains, so no read goes past the data.
        size_t n = std::min(slice, data.size() - off);
        ASSERT_EQ(hlcCheckSummFsbUpdate(&ctx, nullptr, 0, data.data() + off, n), 0u);
    }
}

Bytes streebog256(const Bytes &m)
{
    Bytes d(32);
    // The last argument is the digest size in bytes: 32 selects the 256-bit hash.
    EXPECT_EQ(hash2012_example(m.data(), m.size(), d.data(), 32), 0u);
    return d;
}

// XORs the eight little-endian 32-bit words of a digest into one. The top byte is cast before its
// shift because a value of 0x80 or more would not fit a signed int when moved up by 24.
uint32_t fold(const Bytes &d)
{
    uint32_t r = 0;
    for (size_t i = 0; i < 32; i += 4)
        r ^= d[i] | d[i + 1] << 8 | d[i + 2] << 16 | static_cast<uint32_t>(d[i + 3]) << 24;
    return r;
}

TEST_F(Checksum, ReferenceValues)
{
    for (auto &b : vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/checksum.txt")) {
        Bytes prefix = fromHex(b.at("Prefix"));
        Bytes data = content(b.at("Content"));
        SCOPED_TRACE(b.at("Kind") + " " + b.at("Out"));
        // Stream entries go through the context and expect the full 32-byte digest. The others use
        // the one-shot call with the chunk size from the file and expect eight hex digits.
        if (b.at("Kind") == "stream") {
            hlcCheckSummFsbCtx ctx;
            ASSERT_EQ(hlcCheckSummFsbInit(&ctx), 0u);
            ASSERT_EQ(hlcCheckSummFsbUpdate(&ctx, prefix.data(), prefix.size(), data.data(), data.size()), 0u);
            EXPECT_EQ(toHex(finalize(ctx)), b.at("Out"));
        } else {
            uint64_t chunk = std::stoull(b.at("Chunk"));
            uint32_t v = hlcChecksumFsb(prefix.empty() ? nullptr : prefix.data(), prefix.size(), data.data(),
                                        data.size(), chunk);
            EXPECT_EQ(hex32(v), b.at("Out"));
        }
    }
}

TEST_F(Checksum, SelfTestPasses)
{
    EXPECT_EQ(checkSummFsbSelfTest(&hlcpInstance), 0u);
}

TEST_F(Checksum, SlicesGiveTheSameValue)
{
    // 5000 bytes are four blocks of 1024 and a tail of 904, so both whole and partial blocks are
    // covered.
    Bytes data = vrt::test::randomBytes(5000, 3);
    hlcCheckSummFsbCtx whole;
    ASSERT_EQ(hlcCheckSummFsbInit(&whole), 0u);
    record(whole, "/usr/bin/x", data, data.size());
    Bytes want = finalize(whole);
    // The sizes sit around the 1024-byte block: single bytes, one less, an exact fit and one more.
    // Where the caller cuts the content must not show in the result.
    for (size_t slice : {1u, 1023u, 1024u, 1025u}) {
        hlcCheckSummFsbCtx ctx;
        ASSERT_EQ(hlcCheckSummFsbInit(&ctx), 0u);
        record(ctx, "/usr/bin/x", data, slice);
        EXPECT_EQ(finalize(ctx), want) << "slice " << slice;
    }
}

TEST_F(Checksum, PrefixRules)
{
    hlcCheckSummFsbCtx ctx;
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(hlcCheckSummFsbInit(&ctx), 0u);
    // Status 3 is a refusal for bad arguments or order. Content needs an open record, and only a
    // prefix with both a pointer and a length above 0 opens one.
    EXPECT_EQ(hlcCheckSummFsbUpdate(&ctx, nullptr, 0, data, 3), 3u) << "content before any prefix";
    EXPECT_EQ(hlcCheckSummFsbUpdate(&ctx, "p", 0, data, 3), 3u) << "an empty prefix is no prefix";
    ASSERT_EQ(hlcCheckSummFsbUpdate(&ctx, "p", 1, data, 3), 0u);
    EXPECT_EQ(hlcCheckSummFsbUpdate(&ctx, nullptr, 0, data, 3), 0u) << "more content of the same record";
    EXPECT_EQ(hlcCheckSummFsbUpdate(&ctx, nullptr, 0, nullptr, 0), 3u) << "neither prefix nor content";
    EXPECT_EQ(hlcCheckSummFsbUpdate(&ctx, nullptr, 5, nullptr, 0), 3u) << "a prefix length without bytes";
    Bytes v1 = finalize(ctx);
    // Finalize closes the current record but keeps what was hashed, so further content has to
    // start with a new prefix.
    EXPECT_EQ(hlcCheckSummFsbUpdate(&ctx, nullptr, 0, data, 3), 3u) << "after Finalize a prefix comes first";
    // A null context gives 6, while a null output buffer with a valid context gives 3.
    EXPECT_EQ(hlcCheckSummFsbUpdate(nullptr, "p", 1, data, 3), 6u);
    EXPECT_EQ(hlcCheckSummFsbInit(nullptr), 6u);
    uint8_t out[32];
    EXPECT_EQ(hlcCheckSummFsbFinalize(nullptr, out), 6u);
    EXPECT_EQ(hlcCheckSummFsbFinalize(&ctx, nullptr), 3u);
    // Equality with v1 also shows that the second Finalize started from the same state as the
    // first.
    EXPECT_EQ(finalize(ctx), v1) << "the refused calls changed nothing";
}

TEST_F(Checksum, FinalizeLeavesTheContextGoing)
{
    Bytes a = vrt::test::randomBytes(1500, 1), b = vrt::test::randomBytes(700, 2);
    hlcCheckSummFsbCtx ctx, all;
    ASSERT_EQ(hlcCheckSummFsbInit(&ctx), 0u);
    record(ctx, "a", a, 100);
    Bytes v1 = finalize(ctx);
    // Closing the hash must happen without altering the running state, or the second value would
    // differ from the first.
    EXPECT_EQ(finalize(ctx), v1) << "twice in a row";
    record(ctx, "b", b, 100);
    Bytes v2 = finalize(ctx);

    // The reference context takes both records in single slices with no Finalize in between.
    // Matching v2 proves that the two early Finalize calls left no trace.
    ASSERT_EQ(hlcCheckSummFsbInit(&all), 0u);
    record(all, "a", a, a.size());
    record(all, "b", b, b.size());
    EXPECT_EQ(finalize(all), v2);
    EXPECT_NE(v1, v2);
}

TEST_F(Checksum, WholeBlocksAreNotPadded)
{
    // A 1024-byte record is the hash of the prefix and one block value.
    Bytes data = vrt::test::randomBytes(1024, 9);
    hlcCheckSummFsbCtx ctx;
    ASSERT_EQ(hlcCheckSummFsbInit(&ctx), 0u);
    // Slices of 300 do not line up with 1024: three make 900 bytes and the fourth adds 124, so the
    // block is assembled across calls.
    record(ctx, "name", data, 300);
    uint8_t value[16];
    uint64_t len = 16;
    ASSERT_EQ(hlcMAG128(data.data(), 1024, value, &len), 0u);
    // The expected hash input is 20 bytes: the 4 prefix bytes as they are, then the 16-byte value
    // of the block.
    Bytes composed = {'n', 'a', 'm', 'e'};
    composed.insert(composed.end(), value, value + 16);
    EXPECT_EQ(finalize(ctx), streebog256(composed));

    // One byte more adds a second, padded block.
    Bytes longer = data;
    // If the short tail were dropped, 1025 bytes would hash to the same value as 1024.
    longer.push_back(0);
    hlcCheckSummFsbCtx ctx2;
    ASSERT_EQ(hlcCheckSummFsbInit(&ctx2), 0u);
    record(ctx2, "name", longer, longer.size());
    EXPECT_NE(finalize(ctx2), streebog256(composed));
}

TEST_F(Checksum, OneShotIsTheHashOfChunkCrcs)
{
    Bytes data = vrt::test::randomBytes(2500, 4);
    // Builds the expected value by hand: the prefix, then one little-endian CRC per chunk, hashed
    // and folded. With chunk 1024 the 2500 bytes split into 1024, 1024 and 452, so three CRCs
    // follow the 2-byte prefix and 14 bytes are hashed.
    auto composed = [&](const Bytes &prefix, size_t chunk) {
        Bytes m = prefix;
        for (size_t off = 0; off < data.size(); off += chunk) {
            uint32_t crc = hlcCRC32(data.data() + off, std::min(chunk, data.size() - off));
            for (int i = 0; i < 4; ++i)
                m.push_back(static_cast<uint8_t>(crc >> (8 * i)));
        }
        return fold(streebog256(m));
    };
    Bytes prefix = {'x', 'y'};
    EXPECT_EQ(hlcChecksumFsb(prefix.data(), 2, data.data(), data.size(), 1024), composed(prefix, 1024));
    EXPECT_EQ(hlcChecksumFsb(nullptr, 0, data.data(), data.size(), 7), composed({}, 7));
    // The reference gets the full size in place of 0, since a step of 0 would never end its loop.
    EXPECT_EQ(hlcChecksumFsb(nullptr, 0, data.data(), data.size(), 0), composed({}, data.size()))
        << "chunk 0 is one CRC over all the data";
    EXPECT_EQ(hlcChecksumFsb(prefix.data(), 2, data.data(), 0, 1024), fold(streebog256(prefix)))
        << "no data: the prefix alone";
    EXPECT_EQ(hlcChecksumFsb(prefix.data(), 2, nullptr, 100, 1024), fold(streebog256(prefix)))
        << "missing data counts as none";
}

} // namespace

} // namespace checksum_test
