// The GOST R 34.13-2015 context: modes, streaming, MAC, ACPKM, saved state,
// one-shot functions and the known-answer self test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost15_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

// Maps the mode names used in the vector files to the library's constants. Lookups go through
// at(), so an unknown name throws and fails the test instead of quietly becoming mode 0.
const std::map<std::string, uint32_t> kModes = {
    {"MAC", HLC_MODE_MAC}, {"ECB", HLC_MODE_ECB}, {"CTR", HLC_MODE_CTR},
    {"OFB", HLC_MODE_OFB}, {"CBC", HLC_MODE_CBC}, {"CFB", HLC_MODE_CFB},
    {"CTR-ACPKM", HLC_MODE_CTR_ACPKM}, {"OMAC-ACPKM", HLC_MODE_OMAC_ACPKM}};

uint64_t blockOf(const std::string &cipher) { return cipher == "kuznyechik" ? 16 : 8; }

// A key holder with an XOR mask, the way the library's callers keep keys.
class Key {
public:
    explicit Key(const Bytes &k, int32_t kind = GENKEY_MASK_XOR)
    {
        EXPECT_EQ(genkey_alloc(&g_, k.size(), kind), HLC_STATUS_OK);
        // The reset is skipped when the chosen kind leaves the holder without a mask buffer.
        if (g_.mask.data)
            hlc_memreset_s(g_.mask.data, static_cast<int64_t>(g_.mask.len));
        binstr_t s{k.size(), const_cast<uint8_t *>(k.data())};
        EXPECT_EQ(genkey_load(&g_, &s, nullptr), HLC_STATUS_OK);
        genkey_mask(&g_);
    }
    ~Key() { genkey_free(&g_); }
    // Both copies would pass the same buffers to genkey_free, so copying is ruled out.
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    const genkey_t *get() const { return &g_; }

private:
    genkey_t g_{};
};

struct CtxDeleter {
    void operator()(hlcGost15Ctx *c) const { hlcGost15CtxFree(c); }
};
using Ctx = std::unique_ptr<hlcGost15Ctx, CtxDeleter>;

// Builds a context in the order the tests rely on: allocate, set the mode, then the IV, then the
// re-keying parameters. Failures are reported with EXPECT because the ASSERT macros need a
// function that returns void.
Ctx makeCtx(uint64_t n, uint32_t mode, const Bytes &iv, uint64_t acpkmN = 0, uint64_t acpkmT = 0)
{
    hlcGost15Ctx *c = nullptr;
    EXPECT_EQ(hlcGost15CtxAllocInitialized(&c, 1, n), HLC_STATUS_OK);
    EXPECT_EQ(hlcGost15SetMode(c, mode, 0), HLC_STATUS_OK);
    // An empty IV means the state is not set at all, as for ECB and for the MAC contexts from
    // macOf.
    if (!iv.empty()) {
        EXPECT_EQ(hlcGost15SetStateSimple(c, iv.data(), iv.size()), HLC_STATUS_OK);
    }
    if (mode == HLC_MODE_CTR_ACPKM || mode == HLC_MODE_OMAC_ACPKM) {
        EXPECT_EQ(hlcGost15SetParametersACPKM(c, acpkmN, acpkmT), HLC_STATUS_OK);
    }
    // Ownership passes to the smart pointer only here; from then on the deleter frees the context.
    return Ctx(c);
}

// What a one-shot call writes: ECB and CBC round up to whole blocks.
size_t outLen(uint32_t mode, size_t len, uint64_t n)
{
    return (mode == HLC_MODE_ECB || mode == HLC_MODE_CBC) ? (len + n - 1) / n * n : len;
}

// Runs a whole message through the one-shot function for the chosen direction and returns exactly
// the bytes that outLen predicts.
Bytes oneShot(uint64_t n, uint32_t mode, const Bytes &key, const Bytes &iv, uint64_t acpkmN, const Bytes &in,
              bool decrypt)
{
    Key k(key);
    // One extra byte of 0xEE sits behind the expected output. If it has changed after the call,
    // the function wrote too far; it is removed before the result is returned.
    Bytes out(outLen(mode, in.size(), n) + 1, 0xEE);
    hlcStatus_t st = decrypt ? gost15_decrypt_example(in.data(), in.size(), k.get(), iv.data(), iv.size(), mode, n,
                                                      acpkmN, out.data())
                             : gost15_encrypt_example(in.data(), in.size(), k.get(), iv.data(), iv.size(), mode, n,
                                                      acpkmN, out.data());
    EXPECT_EQ(st, HLC_STATUS_OK);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the output";
    out.pop_back();
    return out;
}

// Update in the given pieces (cycled), then Final; each output exactly sized.
Bytes streamed(uint64_t n, uint32_t mode, const Bytes &key, const Bytes &iv, uint64_t acpkmN, const Bytes &in,
               bool decrypt, const std::vector<size_t> &pieces)
{
    Key k(key);
    Ctx c = makeCtx(n, mode, iv, acpkmN);
    Bytes out;
    size_t off = 0;
    for (size_t i = 0; off < in.size(); ++i) {
        // The last piece is cut to what remains: sizes 3, 5, 7 over 16 bytes give pieces of 3, 5,
        // 7 and 1.
        size_t len = std::min(pieces[i % pieces.size()], in.size() - off);
        uint64_t need = 0;
        auto upd = decrypt ? hlcGost15DecryptUpdate : hlcGost15EncryptUpdate;
        // A null output only asks for the size. The same piece is passed again below, so this
        // query must leave the context unchanged or the data would be counted twice.
        EXPECT_EQ(upd(c.get(), k.get(), in.data() + off, len, nullptr, &need), HLC_STATUS_OK);
        Bytes chunk(need + 1, 0xEE);
        uint64_t got = need;
        EXPECT_EQ(upd(c.get(), k.get(), in.data() + off, len, chunk.data(), &got), HLC_STATUS_OK);
        EXPECT_EQ(chunk.back(), 0xEE);
        // Appends the piece's output without its guard byte. A piece may yield nothing, for
        // instance while a block is still filling up.
        out.insert(out.end(), chunk.begin(), chunk.end() - 1);
        off += len;
    }
    auto fin = decrypt ? hlcGost15DecryptFinal : hlcGost15EncryptFinal;
    uint64_t need = 0;
    EXPECT_EQ(fin(c.get(), k.get(), nullptr, &need), HLC_STATUS_OK);
    Bytes chunk(need);
    // Final is called a second time only when the query reported bytes still to come.
    if (need) {
        EXPECT_EQ(fin(c.get(), k.get(), chunk.data(), &need), HLC_STATUS_OK);
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

// Computes a tag over the message, in one call when pieces is empty and otherwise through updates
// of the given sizes, cycled. It returns the full n bytes, which may be longer than a published
// tag.
Bytes macOf(uint64_t n, uint32_t mode, const Bytes &key, const Bytes &msg, uint64_t N, uint64_t T,
            const std::vector<size_t> &pieces = {})
{
    Key k(key);
    Ctx c = makeCtx(n, mode, {}, N, T);
    if (pieces.empty()) {
        // An empty message is expected to give status 9 here, any other message 0.
        EXPECT_EQ(hlcGost15MACSimple(c.get(), k.get(), msg.data(), msg.size()), msg.empty() ? 9u : 0u);
    } else {
        size_t off = 0;
        for (size_t i = 0; off < msg.size(); ++i) {
            size_t len = std::min(pieces[i % pieces.size()], msg.size() - off);
            EXPECT_EQ(hlcGost15MACUpdate(c.get(), k.get(), msg.data() + off, len), HLC_STATUS_OK);
            off += len;
        }
    }
    Bytes tag(n);
    EXPECT_EQ(hlcGost15MACGetValue(c.get(), k.get(), tag.data()), HLC_STATUS_OK);
    return tag;
}

class Gost15 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

// Piece sizes chosen around block limits: 8 is a whole block for one cipher and half of one for
// the other, 15 then 17 straddles a limit and ends on 32, and 31 then 1 stops one byte short
// before completing the second 16-byte block.
const std::vector<std::vector<size_t>> kPieceSets = {{1}, {3, 5, 7}, {15, 17, 12, 20}, {8}, {16}, {31, 1, 2}};

TEST_F(Gost15, PublishedExamplesOneShotAndStreamed)
{
    auto cases = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost15.txt");
    // The exact count stops a missing or shortened vector file from passing with an empty loop.
    ASSERT_EQ(cases.size(), 12u);
    for (auto &c : cases) {
        SCOPED_TRACE(c["Cipher"] + " " + c["Mode"]);
        uint64_t n = blockOf(c["Cipher"]);
        uint32_t mode = kModes.at(c["Mode"]);
        // The field is tested with count first, because looking up an absent one gives an empty
        // string, on which stoull throws.
        uint64_t N = c.count("N") ? std::stoull(c["N"]) : 0;
        Bytes key = fromHex(c["Key"]), iv = fromHex(c["IV"]), p = fromHex(c["Plain"]), ct = fromHex(c["Cipher_text"]);
        EXPECT_EQ(toHex(oneShot(n, mode, key, iv, N, p, false)), toHex(ct));
        EXPECT_EQ(toHex(oneShot(n, mode, key, iv, N, ct, true)), toHex(p));
        for (auto &pieces : kPieceSets) {
            // Each piece set has to give the same bytes as the one-shot call. The first size is
            // printed to tell which set failed.
            EXPECT_EQ(toHex(streamed(n, mode, key, iv, N, p, false, pieces)), toHex(ct)) << pieces[0];
            EXPECT_EQ(toHex(streamed(n, mode, key, iv, N, ct, true, pieces)), toHex(p)) << pieces[0];
        }
    }
}

TEST_F(Gost15, PublishedMacExamples)
{
    auto cases = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost15_mac.txt");
    ASSERT_EQ(cases.size(), 8u);
    for (auto &c : cases) {
        SCOPED_TRACE(c["Cipher"] + " " + c["Mode"] + " " + c["Message"]);
        uint64_t n = blockOf(c["Cipher"]);
        uint32_t mode = kModes.at(c["Mode"]);
        uint64_t N = c.count("N") ? std::stoull(c["N"]) : 0, T = c.count("T") ? std::stoull(c["T"]) : 0;
        Bytes key = fromHex(c["Key"]), msg = fromHex(c["Message"]);
        std::string tag = c["Tag"];
        // Published tags can be shorter than a block, so the computed hex is cut to their length:
        // a tag of 8 digits compares the first 4 bytes.
        EXPECT_EQ(toHex(macOf(n, mode, key, msg, N, T)).substr(0, tag.size()), tag);
        for (auto &pieces : kPieceSets)
            EXPECT_EQ(toHex(macOf(n, mode, key, msg, N, T, pieces)).substr(0, tag.size()), tag) << pieces[0];
        Key k(key);
        // Sixteen bytes are enough for either block size; with n = 8 only the front of the buffer
        // matters.
        Bytes out(16, 0);
        binstr_t data{msg.size(), msg.data()};
        EXPECT_EQ(gost15_mac_entire_example(&data, k.get(), mode, out.data(), n, N, T), HLC_STATUS_OK);
        EXPECT_EQ(toHex(out).substr(0, tag.size()), tag);
    }
}

TEST_F(Gost15, SelfTest)
{
    EXPECT_EQ(gost15_self_test(&hlcpInstance), HLC_STATUS_OK);
    // A missing instance must be refused with an error status.
    EXPECT_EQ(gost15_self_test(nullptr), HLC_STATUS_BAD_ARGUMENT);
}

} // namespace

} // namespace gost15_test
