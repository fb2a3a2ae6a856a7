// The GOST 28147-89 context: modes, splits, key meshing, lanes and errors,
// cross-checked against OpenSSL's GOST engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost89ctx_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

// SET_Z is the default of the helpers below; SET_A is used where a second set is needed.
constexpr uint32_t SET_Z = 0x01010108, SET_A = 0x01010104;

// A key holder over caller bytes, plain or masked with a fixed mask.
class Key {
public:
    // The holder is allocated, then loaded with the key and mask, then masked, in that order. A
    // plain kind passes no mask. The mask is a local and k may be a temporary, so the class counts
    // on the holder keeping its own bytes after the constructor ends.
    explicit Key(const Bytes &k, int32_t kind = GENKEY_MASK_NONE)
    {
        EXPECT_EQ(genkey_alloc(&g_, 32, kind), HLC_STATUS_OK);
        Bytes mask = vrt::test::randomBytes(32, 99);
        binstr_t s{32, const_cast<uint8_t *>(k.data())}, m{32, mask.data()};
        EXPECT_EQ(genkey_load(&g_, &s, kind ? &m : nullptr), HLC_STATUS_OK);
        genkey_mask(&g_);
    }
    // Ends the holder's life together with the object. A Key must not be copied, as both copies
    // would free the same holder.
    ~Key() { genkey_free(&g_); }
    const genkey_t *get() const { return &g_; }

private:
    genkey_t g_;
};

// Lets a context be freed when a failed ASSERT leaves the test early.
struct CtxDeleter {
    void operator()(hlcGost89Ctx *c) const { hlcGost89CtxFree(c); }
};
using CtxPtr = std::unique_ptr<hlcGost89Ctx, CtxDeleter>;

// The mode has to be set before the synchro, because setting a mode clears it;
// SynchroSetBeforeModeIsLost shows this. With an empty iv the synchro is left as the mode set it,
// which is zero for CTR.
CtxPtr makeCtx(uint32_t mode, uint32_t sbox = SET_Z, const Bytes &iv = {}, bool mesh = false, uint64_t lanes = 1)
{
    hlcGost89Ctx *c = nullptr;
    EXPECT_EQ(hlcGost89CtxAllocInitialized(&c, lanes, sbox), HLC_STATUS_OK);
    EXPECT_EQ(hlcGost89SetMode(c, mode, 0), HLC_STATUS_OK);
    if (!iv.empty()) {
        EXPECT_EQ(hlcGost89SetStateSimple(c, iv.data()), HLC_STATUS_OK);
    }
    if (mesh) {
        EXPECT_EQ(hlcGost89SetCryptoProKeyMeshing(c), HLC_STATUS_OK);
    }
    return CtxPtr(c);
}

// Encrypts (or decrypts) data in the given pieces through one context.
Bytes crypt(uint32_t mode, const Bytes &key, const Bytes &iv, const Bytes &data, std::vector<size_t> pieces = {},
            bool mesh = false, uint32_t sbox = SET_Z, bool decrypt = false, int32_t kind = GENKEY_MASK_NONE)
{
    // One context and one key serve all pieces, so partial blocks, the chaining value and the
    // meshing count must carry from call to call.
    auto ctx = makeCtx(mode, sbox, iv, mesh);
    Key k(key, kind);
    if (pieces.empty())
        pieces = {data.size()};
    Bytes out(data.size());
    size_t at = 0;
    for (size_t p : pieces) {
        auto fn = decrypt ? hlcGost89DecryptSimple : hlcGost89EncryptSimple;
        EXPECT_EQ(fn(ctx.get(), k.get(), data.data() + at, out.data() + at, p), HLC_STATUS_OK) << at << "+" << p;
        at += p;
    }
    // The pieces have to add up to the data size, as {5, 11} does for 16 bytes. This catches a
    // mistyped split, which would leave the tail of out as zeros.
    EXPECT_EQ(at, data.size());
    return out;
}

// Works like crypt but has no output until the end: each piece feeds the register, and the full
// 8-byte value is read once after the last one.
Bytes mac(const Bytes &key, const Bytes &data, std::vector<size_t> pieces = {}, bool mesh = false,
          uint32_t sbox = SET_Z, const Bytes &iv = {})
{
    auto ctx = makeCtx(hlcID_GOST89_MODE_MAC, sbox, iv, mesh);
    Key k(key);
    if (pieces.empty())
        pieces = {data.size()};
    size_t at = 0;
    for (size_t p : pieces) {
        EXPECT_EQ(hlcGost89MACSimple(ctx.get(), k.get(), data.data() + at, p), HLC_STATUS_OK);
        at += p;
    }
    Bytes v(8);
    EXPECT_EQ(hlcGost89MACGetValue(ctx.get(), v.data()), HLC_STATUS_OK);
    return v;
}

class Gost89Ctx : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

TEST_F(Gost89Ctx, KnownAnswersEcb)
{
    auto cases = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost89ctx.txt");
    ASSERT_EQ(cases.size(), 2u);
    for (auto &c : cases) {
        uint32_t sbox = static_cast<uint32_t>(std::stoul(c["Sbox"], nullptr, 16));
        // The options are decimal in the vector file, while the S-box identifier is hex.
        uint32_t options = static_cast<uint32_t>(std::stoul(c["Options"]));
        Bytes key = fromHex(c["Key"]), plain = fromHex(c["Plain"]), out(plain.size());
        // Masking changes how the key is stored, not which key it is, so all three kinds must give
        // the same ciphertext.
        for (int32_t kind : {GENKEY_MASK_NONE, GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
            hlcGost89Ctx *raw = nullptr;
            ASSERT_EQ(hlcGost89CtxAllocInitialized(&raw, 1, sbox), HLC_STATUS_OK);
            // Ownership passes to ctx as soon as the allocation is known to have worked, so the
            // assertions that follow cannot leak it.
            CtxPtr ctx(raw);
            ASSERT_EQ(hlcGost89SetMode(raw, hlcID_GOST89_MODE_ECB, options), HLC_STATUS_OK);
            Key k(key, kind);
            ASSERT_EQ(hlcGost89EncryptSimple(raw, k.get(), plain.data(), out.data(), out.size()), HLC_STATUS_OK);
            EXPECT_EQ(toHex(out), c["Cipher"]) << c["Name"] << " kind " << kind;
            // Decrypts in place through the context that has just encrypted, so one ECB context
            // must serve both directions.
            ASSERT_EQ(hlcGost89DecryptSimple(raw, k.get(), out.data(), out.data(), out.size()), HLC_STATUS_OK);
            EXPECT_EQ(out, plain) << c["Name"] << " kind " << kind;
        }
    }
    EXPECT_EQ(gost89_self_test(&hlcpInstance), HLC_STATUS_OK);
    EXPECT_EQ(gost89_self_test_RDP_SBOXes(&hlcpInstance), HLC_STATUS_OK);
    EXPECT_EQ(gost89_self_test(nullptr), HLC_STATUS_BAD_ARGUMENT);
}

// ---- OpenSSL cross-checks ----

struct ParamSet {
    uint32_t id;
    const char *name;
};
const ParamSet kOpensslSets[] = {
    {0x01010104, "id-Gost28147-89-CryptoPro-A-ParamSet"}, {0x01010105, "id-Gost28147-89-CryptoPro-B-ParamSet"},
    {0x01010106, "id-Gost28147-89-CryptoPro-C-ParamSet"}, {0x01010107, "id-Gost28147-89-CryptoPro-D-ParamSet"},
    {0x01010103, "id-Gost28147-89-TestParamSet"},         {0x01010108, "id-tc26-gost-28147-param-Z"},
};

// The variable is set in this process and inherited by the openssl child, so the object must live
// across the call. Its removal in the destructor lets later tests run with the tool's default set.
class ScopedParams {
public:
    explicit ScopedParams(const char *name) { setenv("CRYPT_PARAMS", name, 1); }
    ~ScopedParams() { unsetenv("CRYPT_PARAMS"); }
};

// Passes the data through files and reads the result before dir goes out of scope. With -nopad a
// CBC input must be a whole number of blocks.
Bytes opensslEnc(const std::string &cipher, const Bytes &key, const Bytes &iv, const Bytes &data)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), data);
    auto r = vrt::test::runOpenssl({"enc", "-" + cipher, "-nopad", "-K", toHex(key), "-iv", toHex(iv), "-in",
                                    dir.file("in"), "-out", dir.file("out")});
    EXPECT_EQ(r.status, 0) << cipher;
    return vrt::test::readFile(dir.file("out"));
}

// size:8 asks for the whole 8-byte register, so that it can be compared with what mac returns.
Bytes opensslMac(const std::string &alg, const Bytes &key, const Bytes &data)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), data);
    auto r = vrt::test::runOpenssl(
        {"mac", "-macopt", "hexkey:" + toHex(key), "-macopt", "size:8", "-in", dir.file("in"), alg});
    EXPECT_EQ(r.status, 0) << alg;
    std::string hex = r.output;
    // The printed line ending has to go before the text is parsed as hex.
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    return fromHex(hex);
}

// Where two byte strings first differ (or -1), so a mismatch reads as a position.
long firstDiff(const Bytes &a, const Bytes &b)
{
    // {1, 2, 3} against {1, 9, 3} gives 1. If one string is the start of the other, the shorter
    // length is returned: {1, 2, 3} against {1, 2} gives 2.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// n is capped at the size, so asking for more than there is returns the whole string.
Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

class Gost89CtxOpenssl : public Gost89Ctx {
protected:
    void SetUp() override
    {
        Gost89Ctx::SetUp();
        // A skip raised in SetUp also keeps the test body from running, so the tests need no check
        // of their own.
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl has no GOST here";
    }
};

// CFB and CBC take the parameter set from CRYPT_PARAMS. In CFB OpenSSL meshes
// the key every 1024 bytes under the set in use, this library under set Z, so
// other sets agree up to the first meshing point.
TEST_F(Gost89CtxOpenssl, CfbAndCbcEverySet)
{
    uint64_t seed = 1;
    for (const auto &set : kOpensslSets) {
        // Lives for one pass of the loop, which covers each openssl call made for this set.
        ScopedParams params(set.name);
        Bytes key = vrt::test::randomBytes(32, seed++), iv = vrt::test::randomBytes(8, seed++);
        bool z = set.id == SET_Z;
        // 5000 bytes cross the meshing points at 1024, 2048, 3072 and 4096. The other sets stop at
        // 1024, before the second key comes into use.
        size_t len = z ? 5000 : 1024;
        Bytes data = vrt::test::randomBytes(len, seed++);
        Bytes cfb = opensslEnc("gost89", key, iv, data);
        EXPECT_EQ(firstDiff(crypt(hlcID_GOST89_MODE_CFB, key, iv, data, {}, true, set.id), cfb), -1) << set.name;
        // Decrypts the tool's own ciphertext, so the reverse direction does not lean on this
        // library's encryption.
        EXPECT_EQ(crypt(hlcID_GOST89_MODE_CFB, key, iv, cfb, {}, true, set.id, true), data) << set.name;
        // OpenSSL's CBC does not mesh.
        Bytes whole = head(data, len / 8 * 8), cbc = opensslEnc("gost89-cbc", key, iv, whole);
        EXPECT_EQ(firstDiff(crypt(hlcID_GOST89_MODE_CBC, key, iv, whole, {}, false, set.id), cbc), -1) << set.name;
        // The split after the first block makes the second call depend on the ciphertext block
        // remembered from the first.
        EXPECT_EQ(crypt(hlcID_GOST89_MODE_CBC, key, iv, cbc, {8, whole.size() - 8}, false, set.id, true), whole);
        // An odd length, well below the meshing point.
        Bytes shortData = head(data, 777);
        // 777 = 97 * 8 + 1, so the last block holds a single byte. Meshing can be off here because
        // the data ends before byte 1024.
        EXPECT_EQ(crypt(hlcID_GOST89_MODE_CFB, key, iv, shortData, {}, false, set.id),
                  opensslEnc("gost89", key, iv, shortData))
            << set.name;
    }
}

// gost89-cnt runs CryptoPro set A, gost89-cnt-12 set Z, both with meshing.
TEST_F(Gost89CtxOpenssl, CtrBothCiphers)
{
    Bytes key = vrt::test::randomBytes(32, 41), iv = vrt::test::randomBytes(8, 42);
    Bytes data = vrt::test::randomBytes(5000, 43);
    Bytes z = opensslEnc("gost89-cnt-12", key, iv, data);
    EXPECT_EQ(firstDiff(crypt(hlcID_GOST89_MODE_CTR, key, iv, data, {}, true, SET_Z), z), -1);
    Bytes a = opensslEnc("gost89-cnt", key, iv, data);
    // Set A is compared up to the first meshing point, for the reason given above
    // CfbAndCbcEverySet.
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CTR, key, iv, head(data, 1024), {}, true, SET_A), head(a, 1024));
    Bytes shortData = head(data, 333);
    // CTR output for a prefix is the prefix of the longer output, so the 5000-byte result can be
    // reused. 333 = 41 * 8 + 5 also tests a partial last block.
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CTR, key, iv, shortData, {}, false, SET_A), head(a, 333));
}

// With set Z every split of a long message meshes like one call.
TEST_F(Gost89CtxOpenssl, MeshingAnySplitSetZ)
{
    Bytes key = vrt::test::randomBytes(32, 51), iv = vrt::test::randomBytes(8, 52);
    Bytes data = vrt::test::randomBytes(5000, 53);
    Bytes cfb = opensslEnc("gost89", key, iv, data), ctr = opensslEnc("gost89-cnt-12", key, iv, data);
    // Each list adds up to 5000. Some pieces end right on a meshing point (1024, or 1500 + 548 =
    // 2048), some just past one (1025), and some inside a block (1500 = 187 * 8 + 4), so both
    // counters have to survive between calls.
    const std::vector<std::vector<size_t>> splits = {
        {1024, 1024, 1024, 1024, 904}, {1500, 548, 2952}, {1, 1023, 1, 2047, 1928}, {3, 5, 7, 4985},
        {2048, 2952}, {1025, 1023, 2952}, {4999, 1}};
    for (const auto &s : splits) {
        EXPECT_EQ(firstDiff(crypt(hlcID_GOST89_MODE_CFB, key, iv, data, s, true), cfb), -1) << s[0] << "," << s[1];
        EXPECT_EQ(firstDiff(crypt(hlcID_GOST89_MODE_CTR, key, iv, data, s, true), ctr), -1) << s[0] << "," << s[1];
        // Decrypting with the same splits checks that meshing happens at the same bytes in this
        // direction.
        EXPECT_EQ(firstDiff(crypt(hlcID_GOST89_MODE_CTR, key, iv, ctr, s, true, SET_Z, true), data), -1);
    }
}

// gost-mac is set A, gost-mac-12 set Z; the value is the full 8-byte register.
TEST_F(Gost89CtxOpenssl, MacBothSets)
{
    uint64_t seed = 60;
    // The lengths cover whole blocks (16), a tail of one byte (17), the meshing point itself
    // (1024), a short run past it (1031) and several keys (5000).
    for (size_t len : {16, 17, 100, 1024, 1031, 5000}) {
        Bytes key = vrt::test::randomBytes(32, seed++), data = vrt::test::randomBytes(len, seed++);
        EXPECT_EQ(toHex(mac(key, data, {}, true, SET_Z)), toHex(opensslMac("gost-mac-12", key, data))) << len;
        // Past 1024 bytes the two sides mesh under different sets when the data uses set A, so
        // longer messages are left out.
        if (len <= 1024) {
            EXPECT_EQ(toHex(mac(key, data, {}, true, SET_A)), toHex(opensslMac("gost-mac", key, data))) << len;
        }
        // The cut at a third usually falls inside a block: 17 is split into 5 and 12, so three
        // bytes of the second piece must complete the first block.
        EXPECT_EQ(mac(key, data, {len / 3, len - len / 3}, true), mac(key, data, {}, true)) << len;
    }
}

// ---- Behaviour of the engine ----

TEST_F(Gost89Ctx, PartialBlocksCarryAcrossCalls)
{
    Bytes key = vrt::test::randomBytes(32, 1), iv = vrt::test::randomBytes(8, 2);
    Bytes d16 = vrt::test::randomBytes(16, 3);
    Bytes ctr = crypt(hlcID_GOST89_MODE_CTR, key, iv, d16);
    // The first call uses five gamma bytes. The second must take the remaining three before a new
    // gamma block is made, or everything after byte 5 would differ.
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CTR, key, iv, d16, {5, 11}), ctr);
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CTR, key, iv, ctr, {5, 11}, false, SET_Z, true), d16);

    // First gamma block: E[E[S] + (C2, C1)].
    Bytes zero(8, 0), expect(8), reg(8);
    {
        // Builds the first gamma block by hand from two ECB calls, so CTR is checked against its
        // definition and not just against itself.
        auto ecb = makeCtx(hlcID_GOST89_MODE_ECB);
        Key k(key);
        ASSERT_EQ(hlcGost89EncryptSimple(ecb.get(), k.get(), iv.data(), reg.data(), 8), HLC_STATUS_OK);
        uint32_t n3, n4;
        std::memcpy(&n3, reg.data(), 4);
        std::memcpy(&n4, reg.data() + 4, 4);
        // The low half is added modulo 2^32, so the wrap of the unsigned sum is wanted.
        n3 += 0x01010101u;
        // The high half is added modulo 2^32 - 1: a carry out comes back as 1. 0xFEFEFEFB gives
        // 0xFFFFFFFF with no carry, while 0xFEFEFEFC wraps to 0 and becomes 1, which is why the
        // comparison uses that limit.
        uint32_t s4 = n4 + 0x01010104u + (n4 > 0xFEFEFEFBu ? 1 : 0);
        std::memcpy(reg.data(), &n3, 4);
        std::memcpy(reg.data() + 4, &s4, 4);
        ASSERT_EQ(hlcGost89EncryptSimple(ecb.get(), k.get(), reg.data(), expect.data(), 8), HLC_STATUS_OK);
    }
    // The gamma is XORed with the plaintext, which gives the first ciphertext block.
    for (int i = 0; i < 8; ++i)
        expect[i] ^= d16[i];
    EXPECT_EQ(head(ctr, 8), expect);

    Bytes d13 = head(d16, 13);
    Bytes cfb = crypt(hlcID_GOST89_MODE_CFB, key, iv, d13);
    // {8, 5} cuts between blocks and {5, 8} inside one. In the second case the feedback block is
    // complete only after the second call, so its first five bytes must be remembered.
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CFB, key, iv, d13, {8, 5}), cfb);
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CFB, key, iv, d13, {5, 8}), cfb);
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CFB, key, iv, cfb, {5, 8}, false, SET_Z, true), d13);
    // Here the first block is put together from three calls, 3 + 3 + 2 bytes, and the last call
    // goes on into the next block.
    EXPECT_EQ(crypt(hlcID_GOST89_MODE_CFB, key, iv, cfb, {3, 3, 7}, false, SET_Z, true), d13);
}

TEST_F(Gost89Ctx, MacOfPartialAndSingleBlocks)
{
    Bytes key = vrt::test::randomBytes(32, 4), d16 = vrt::test::randomBytes(16, 5);
    Key k(key);
    auto ctx = makeCtx(hlcID_GOST89_MODE_MAC);
    // 12 bytes are one whole block and four bytes that wait in the context.
    ASSERT_EQ(hlcGost89MACSimple(ctx.get(), k.get(), d16.data(), 12), HLC_STATUS_OK);
    Bytes v12(8);
    ASSERT_EQ(hlcGost89MACGetValue(ctx.get(), v12.data()), HLC_STATUS_OK);
    // Reading the value early must count the waiting bytes as if padded with zeros to a full
    // block.
    Bytes padded = head(d16, 12);
    padded.resize(16, 0);
    EXPECT_EQ(v12, mac(key, padded));
    // Four more bytes complete the waiting block. The result equals that of an unbroken message,
    // so reading the value must leave the register and the waiting bytes untouched.
    ASSERT_EQ(hlcGost89MACSimple(ctx.get(), k.get(), d16.data() + 12, 4), HLC_STATUS_OK);
    Bytes v16(8);
    ASSERT_EQ(hlcGost89MACGetValue(ctx.get(), v16.data()), HLC_STATUS_OK);
    EXPECT_EQ(v16, mac(key, d16));

    // One block: MAC16[S xor block] with no block added; with a synchro S.
    Bytes iv = vrt::test::randomBytes(8, 6), block = head(d16, 8), state = iv;
    // A zeroed record with the key copied in is a plain key. One direct step from state = iv must
    // equal what the context gives.
    hlcpGost89Key_t rec{};
    std::memcpy(rec.key, key.data(), 32);
    gost89_mac_block(block.data(), state.data(), &rec, hlcpGost89SboxPointer(SET_Z));
    EXPECT_EQ(mac(key, block, {}, false, SET_Z, iv), state);
}

TEST_F(Gost89Ctx, StatusCodes)
{
    // out is filled with 0xAA so that the check after the refused 12-byte call can show that
    // nothing was written.
    Bytes key = vrt::test::randomBytes(32, 7), data(16, 1), out(16, 0xAA);
    Key k(key);
    auto ecb = makeCtx(hlcID_GOST89_MODE_ECB);
    EXPECT_EQ(hlcGost89EncryptSimple(ecb.get(), k.get(), data.data(), out.data(), 12), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(out, Bytes(16, 0xAA));
    // A length of zero has its own status, so a caller can tell the end of the data from a bad
    // length.
    EXPECT_EQ(hlcGost89EncryptSimple(ecb.get(), k.get(), data.data(), out.data(), 0), HLC_STATUS_END_OF_DATA);
    // ECB does not take MAC calls, and the MAC context below does not take encryption. Both are
    // reported as unsupported, not as a bad argument.
    EXPECT_EQ(hlcGost89MACSimple(ecb.get(), k.get(), data.data(), 8), HLC_STATUS_UNSUPPORTED);
    auto cbc = makeCtx(hlcID_GOST89_MODE_CBC, SET_Z, Bytes(8, 0));
    EXPECT_EQ(hlcGost89DecryptSimple(cbc.get(), k.get(), data.data(), out.data(), 12), HLC_STATUS_BAD_LENGTH);
    auto macCtx = makeCtx(hlcID_GOST89_MODE_MAC);
    EXPECT_EQ(hlcGost89EncryptSimple(macCtx.get(), k.get(), data.data(), out.data(), 8), HLC_STATUS_UNSUPPORTED);
    auto cfb = makeCtx(hlcID_GOST89_MODE_CFB);
    Bytes v(8);
    // Asking a CFB context for a MAC value is a bad argument, unlike the unsupported status of the
    // calls above.
    EXPECT_EQ(hlcGost89MACGetValue(cfb.get(), v.data()), HLC_STATUS_BAD_ARGUMENT);

    // Missing key holder, input or output: refused before anything is done.
    EXPECT_EQ(hlcGost89EncryptSimple(cfb.get(), nullptr, data.data(), out.data(), 8), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost89EncryptSimple(cfb.get(), k.get(), nullptr, out.data(), 8), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost89EncryptSimple(cfb.get(), k.get(), data.data(), nullptr, 8), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost89MACSimple(macCtx.get(), nullptr, data.data(), 8), HLC_STATUS_BAD_ARGUMENT);
    // A holder put together by hand with a 16-byte secret, half the 32 bytes the cipher takes. It
    // borrows key's memory, so it must not be passed to genkey_free.
    genkey_t shortKey{{16, key.data()}, {0, nullptr}, {0, nullptr}, GENKEY_MASK_NONE};
    EXPECT_EQ(hlcGost89EncryptSimple(cfb.get(), &shortKey, data.data(), out.data(), 8), HLC_STATUS_BAD_ARGUMENT);

    hlcGost89Ctx *raw = nullptr;
    // Two lanes are refused; the contexts that succeed in these tests have one or eight.
    EXPECT_EQ(hlcGost89CtxAlloc(&raw, 2), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(hlcGost89CtxAlloc(&raw, 1), HLC_STATUS_OK);
    CtxPtr owned(raw);
    std::vector<uint8_t> fresh(4168, 0); // a caller's object that was never expanded
    // The object is all zeros and so has no marker. Initialisation must refuse it and not expand
    // it on the caller's behalf.
    EXPECT_EQ(hlcGost89CtxInit(raw, 1, reinterpret_cast<uintptr_t>(fresh.data())), HLC_STATUS_BAD_ARGUMENT);
    // The context was allocated for one lane, and two are refused here as well.
    EXPECT_EQ(hlcGost89CtxInit(raw, 2, SET_Z), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(hlcGost89CtxInit(raw, 1, SET_Z), HLC_STATUS_OK);
    // The context has an S-box but no mode yet, and encryption reports unsupported until one is
    // set.
    EXPECT_EQ(hlcGost89EncryptSimple(raw, k.get(), data.data(), out.data(), 8), HLC_STATUS_UNSUPPORTED);
    EXPECT_EQ(hlcGost89SetMode(raw, 0x01000104, 0), HLC_STATUS_BAD_ARGUMENT); // OFB
    EXPECT_EQ(hlcGost89SetMode(raw, 0x01000107, 0), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost89SetCryptoProKeyMeshing(nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost89SetMemResetWithConst(nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost89SetMemResetWithConst(raw), HLC_STATUS_OK);
}

TEST_F(Gost89Ctx, SynchroSetBeforeModeIsLost)
{
    Bytes key = vrt::test::randomBytes(32, 8), iv = vrt::test::randomBytes(8, 9), data = vrt::test::randomBytes(24, 10);
    hlcGost89Ctx *raw = nullptr;
    ASSERT_EQ(hlcGost89CtxAllocInitialized(&raw, 1, SET_Z), HLC_STATUS_OK);
    CtxPtr ctx(raw);
    // The call succeeds although its effect is lost, so a caller gets no status that warns of the
    // wrong order.
    ASSERT_EQ(hlcGost89SetStateSimple(raw, iv.data()), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost89SetMode(raw, hlcID_GOST89_MODE_CTR, 0), HLC_STATUS_OK);
    Key k(key);
    Bytes out(24);
    ASSERT_EQ(hlcGost89EncryptSimple(raw, k.get(), data.data(), out.data(), 24), HLC_STATUS_OK);
    // The output matches a zero synchro, which shows that setting the mode cleared the one given
    // before it. The next check rules out that both synchros give the same output.
    EXPECT_EQ(out, crypt(hlcID_GOST89_MODE_CTR, key, Bytes(8, 0), data));
    EXPECT_NE(out, crypt(hlcID_GOST89_MODE_CTR, key, iv, data));
}

// Meshing carries across the calls of one message: every split agrees with
// one call (ECB too), and a new mode starts a new message.
TEST_F(Gost89Ctx, MeshingSplitsAgree)
{
    Bytes key = vrt::test::randomBytes(32, 11), iv = vrt::test::randomBytes(8, 12);
    // 3072 bytes are three stretches of 1024, so two meshing points lie inside the message.
    Bytes data = vrt::test::randomBytes(3072, 13);
    for (uint32_t mode : {hlcID_GOST89_MODE_CTR, hlcID_GOST89_MODE_CFB, hlcID_GOST89_MODE_CBC,
                          hlcID_GOST89_MODE_ECB}) {
        Bytes one = crypt(mode, key, iv, data, {}, true);
        EXPECT_EQ(crypt(mode, key, iv, data, {1024, 1024, 1024}, true), one) << mode;
        // ECB and CBC refuse partial blocks, so each piece must be a multiple of 8: 1504 = 188 *
        // 8. The first cut lies between two meshing points and the second, at 2048, right on one.
        EXPECT_EQ(crypt(mode, key, iv, data, {1504, 544, 1024}, true), one) << mode;
        // Decrypts with another split than any used to encrypt, so the call boundaries must leave
        // no trace in the ciphertext.
        EXPECT_EQ(crypt(mode, key, iv, one, {1024, 2048}, true, SET_Z, true), data) << mode;
        // Without meshing the output after byte 1024 differs.
        Bytes plain = crypt(mode, key, iv, data);
        EXPECT_EQ(head(plain, 1024), head(one, 1024)) << mode;
        // Without this check the comparisons above would also pass if the meshing switch did
        // nothing.
        EXPECT_NE(plain, one) << mode;
        // With a masked holder the meshed key keeps its mask.
        EXPECT_EQ(crypt(mode, key, iv, data, {1000, 2072}, true, SET_Z, false, GENKEY_MASK_XOR), one) << mode;
        EXPECT_EQ(crypt(mode, key, iv, data, {1000, 2072}, true, SET_Z, false, GENKEY_MASK_ADD), one) << mode;
    }
    // Setting the mode again starts over under the holder's key.
    auto ctx = makeCtx(hlcID_GOST89_MODE_CTR, SET_Z, iv, true);
    Key k(key);
    Bytes out(2048);
    ASSERT_EQ(hlcGost89EncryptSimple(ctx.get(), k.get(), data.data(), out.data(), 2048), HLC_STATUS_OK);
    // The synchro is given again because setting the mode clears it. Meshing is not switched on
    // again, yet the expected output is meshed, so that setting has to outlive the mode call while
    // the key and the byte count start over.
    ASSERT_EQ(hlcGost89SetMode(ctx.get(), hlcID_GOST89_MODE_CTR, 0), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost89SetStateSimple(ctx.get(), iv.data()), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost89EncryptSimple(ctx.get(), k.get(), data.data(), out.data(), 2048), HLC_STATUS_OK);
    EXPECT_EQ(out, head(crypt(hlcID_GOST89_MODE_CTR, key, iv, data, {}, true), 2048));
}

// Calls over many whole blocks take them several at a time; pieces of 7
// bytes never give a whole block at once and take the one-block path. Both
// agree, meshing included, for every key kind, in place too.
TEST_F(Gost89Ctx, LongCallsAgreeWithBlockByBlock)
{
    Bytes key = vrt::test::randomBytes(32, 31), iv = vrt::test::randomBytes(8, 32);
    Bytes data = vrt::test::randomBytes(3001, 33);
    // 3001 = 428 * 7 + 5, so the last piece is 5. The length must not be a multiple of 7: an empty
    // last piece would return the end-of-data status and fail inside crypt.
    std::vector<size_t> sevens(data.size() / 7, 7);
    sevens.push_back(data.size() % 7);
    struct Op {
        uint32_t mode;
        bool decrypt;
    };
    // CTR runs in one direction because both do the same XOR. CFB runs in both, since its feedback
    // is the output when encrypting and the input when decrypting. ECB and CBC are absent because
    // they refuse 7-byte pieces.
    for (Op op : {Op{hlcID_GOST89_MODE_CTR, false}, Op{hlcID_GOST89_MODE_CFB, false}, Op{hlcID_GOST89_MODE_CFB, true}}) {
        for (bool mesh : {false, true}) {
            for (uint32_t set : {SET_Z, SET_A}) {
                for (int32_t kind : {GENKEY_MASK_NONE, GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
                    SCOPED_TRACE(testing::Message() << "mode " << op.mode << (op.decrypt ? " decrypt" : "")
                                                    << " mesh " << mesh << " set " << set << " kind " << kind);
                    // The reference takes the one-block path throughout; the calls below have to
                    // reproduce it byte for byte.
                    Bytes ref = crypt(op.mode, key, iv, data, sevens, mesh, set, op.decrypt, kind);
                    EXPECT_EQ(firstDiff(crypt(op.mode, key, iv, data, {}, mesh, set, op.decrypt, kind), ref), -1);
                    // The 13 bytes stop five bytes into a block, so the 2040-byte call must finish
                    // that block before it can take several at a time, and it ends inside a block
                    // again.
                    EXPECT_EQ(firstDiff(crypt(op.mode, key, iv, data, {13, 2040, 948}, mesh, set, op.decrypt, kind),
                                        ref),
                              -1);
                    // In place: the output overwrites the input as it goes.
                    auto ctx = makeCtx(op.mode, set, iv, mesh);
                    Key k(key, kind);
                    // In CFB decryption the input is also the feedback, so it has to be kept
                    // before the output overwrites it.
                    Bytes buf = data;
                    auto fn = op.decrypt ? hlcGost89DecryptSimple : hlcGost89EncryptSimple;
                    ASSERT_EQ(fn(ctx.get(), k.get(), buf.data(), buf.data(), buf.size()), HLC_STATUS_OK);
                    EXPECT_EQ(firstDiff(buf, ref), -1);
                }
            }
        }
    }
    // Meshing switched on after three bytes counts from there: its points
    // fall inside blocks, where the one-block path alone can reach them.
    for (uint32_t mode : {hlcID_GOST89_MODE_CTR, hlcID_GOST89_MODE_CFB}) {
        Key k(key);
        Bytes outs[2];
        // Pass 0 sends the rest in one call, pass 1 in pieces of at most 7 bytes; both must agree.
        for (int split = 0; split < 2; ++split) {
            auto ctx = makeCtx(mode, SET_Z, iv);
            Bytes out(data.size());
            ASSERT_EQ(hlcGost89EncryptSimple(ctx.get(), k.get(), data.data(), out.data(), 3), HLC_STATUS_OK);
            // Three bytes are already done, so the first meshing point is at byte 1027 = 128 * 8 +
            // 3, in the middle of a block.
            ASSERT_EQ(hlcGost89SetCryptoProKeyMeshing(ctx.get()), HLC_STATUS_OK);
            for (size_t at = 3; at < data.size();) {
                // Taking the minimum keeps the last piece inside the data: 2998 bytes are left,
                // which is 428 pieces of 7 and one of 2.
                size_t n = split ? std::min<size_t>(7, data.size() - at) : data.size() - at;
                ASSERT_EQ(hlcGost89EncryptSimple(ctx.get(), k.get(), data.data() + at, out.data() + at, n),
                          HLC_STATUS_OK);
                at += n;
            }
            outs[split] = out;
        }
        EXPECT_EQ(firstDiff(outs[0], outs[1]), -1) << mode;
    }
}

TEST_F(Gost89Ctx, MeshingStep)
{
    Bytes key = vrt::test::randomBytes(32, 14), iv = vrt::test::randomBytes(8, 15);
    Key k(key);
    // The receiving holder must be allocated by the caller before the meshing call, and it is
    // freed at the end of the test.
    genkey_t next;
    ASSERT_EQ(genkey_alloc(&next, 32, GENKEY_MASK_NONE), HLC_STATUS_OK);
    Bytes ivOut(8);
    // The synchro input and output go together: one without the other is refused, while leaving
    // out both asks for a new key alone.
    EXPECT_EQ(hlcCryptoProKeyMeshing(k.get(), iv.data(), &next, nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcCryptoProKeyMeshing(k.get(), nullptr, &next, ivOut.data()), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcCryptoProKeyMeshing(nullptr, nullptr, &next, nullptr), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(hlcCryptoProKeyMeshing(k.get(), nullptr, &next, nullptr), HLC_STATUS_OK);
    // The new key is D_K(C) under set Z.
    const Bytes c = fromHex("6900722264C904238D3ADB9646E92AC418FEAC9400ED0712C086DCC2EF4CA92B");
    Bytes expectKey = crypt(hlcID_GOST89_MODE_ECB, key, {}, c, {}, false, SET_Z, true);
    // next was allocated without a mask, so its secret can be compared directly with the expected
    // key.
    EXPECT_EQ(Bytes(next.secret.data, next.secret.data + 32), expectKey);
    // Starts from the same k again, so next receives the same key as before. The new synchro is
    // the old one encrypted under that new key, not under the key it replaces.
    ASSERT_EQ(hlcCryptoProKeyMeshing(k.get(), iv.data(), &next, ivOut.data()), HLC_STATUS_OK);
    EXPECT_EQ(ivOut, crypt(hlcID_GOST89_MODE_ECB, expectKey, {}, iv));
    genkey_free(&next);
}

TEST_F(Gost89Ctx, EightLanes)
{
    // Two items with different keys, synchros and lengths, so a mix-up between lanes would spoil
    // at least one output.
    Bytes key0 = vrt::test::randomBytes(32, 16), key1 = vrt::test::randomBytes(32, 17);
    Bytes iv0 = vrt::test::randomBytes(8, 18), iv1 = vrt::test::randomBytes(8, 19);
    Bytes d0 = vrt::test::randomBytes(16, 20), d1 = vrt::test::randomBytes(24, 21);
    Key k0(key0), k1(key1);
    hlcGost89Ctx *raw = nullptr;
    ASSERT_EQ(hlcGost89CtxAllocInitialized(&raw, 8, SET_Z), HLC_STATUS_OK);
    CtxPtr ctx(raw);
    ASSERT_EQ(hlcGost89SetMode(raw, hlcID_GOST89_MODE_CTR, 0), HLC_STATUS_OK);
    Bytes o0(16), o1(24);
    hlcGost89Vio_t items[2] = {};
    items[0] = {16, d0.data(), o0.data(), k0.get(), iv0.data(), 0};
    items[1] = {24, d1.data(), o1.data(), k1.get(), iv1.data(), 0};
    // The synchros are taken into the context here and the item's pointer is cleared, so that a
    // later call does not load them again.
    ASSERT_EQ(hlcGost89SetState(raw, items, 2), HLC_STATUS_OK);
    EXPECT_EQ(items[0].iv, nullptr);
    // The call stops at the end of the shorter item: both lanes advance by 16 bytes, which
    // finishes item 0 and leaves 24 - 16 = 8 in item 1. The status tells the caller that an item
    // has run out.
    EXPECT_EQ(hlcGost89Encrypt(raw, items, 2), HLC_STATUS_END_OF_DATA);
    EXPECT_EQ(items[0].len, 0u);
    EXPECT_EQ(items[1].len, 8u);
    // The same array is passed again, and the lengths left in it let item 1 finish while item 0
    // stays at zero.
    EXPECT_EQ(hlcGost89Encrypt(raw, items, 2), HLC_STATUS_OK);
    EXPECT_EQ(items[1].len, 0u);
    // Each lane must equal a one-lane run with the same key and synchro.
    EXPECT_EQ(o0, crypt(hlcID_GOST89_MODE_CTR, key0, iv0, d0));
    EXPECT_EQ(o1, crypt(hlcID_GOST89_MODE_CTR, key1, iv1, d1));
    // Nine items are more than the eight lanes of the context.
    hlcGost89Vio_t nine[9] = {};
    EXPECT_EQ(hlcGost89Encrypt(raw, nine, 9), HLC_STATUS_BAD_ARGUMENT);

    // Key meshing serves one stream only.
    ASSERT_EQ(hlcGost89SetCryptoProKeyMeshing(raw), HLC_STATUS_OK);
    // 2048 bytes are enough to reach a meshing point in both items.
    Bytes big = vrt::test::randomBytes(2048, 22), b0(2048), b1(2048);
    items[0] = {2048, big.data(), b0.data(), k0.get(), nullptr, 0};
    items[1] = {2048, big.data(), b1.data(), k1.get(), nullptr, 0};
    EXPECT_EQ(hlcGost89Encrypt(raw, items, 2), HLC_STATUS_UNSUPPORTED);
}

TEST_F(Gost89Ctx, ExcludedItemStaysExcluded)
{
    Bytes key = vrt::test::randomBytes(32, 23), data(16, 3), out(16);
    Key k(key);
    auto ctx = makeCtx(hlcID_GOST89_MODE_ECB);
    // The item carries the skip flag from the start, so its data must not be processed. After the
    // call the low flag byte reads as done.
    hlcGost89Vio_t item = {16, data.data(), out.data(), k.get(), nullptr, HLC_GOST89_VIO_SKIP};
    EXPECT_EQ(hlcGost89Encrypt(ctx.get(), &item, 1), HLC_STATUS_END_OF_DATA);
    EXPECT_EQ(item.flags & 0xFF, HLC_GOST89_VIO_DONE);
    // The simple call passes no flags of its own, yet it still reports the end of data, so the
    // exclusion is remembered in the context and not just in the item.
    EXPECT_EQ(hlcGost89EncryptSimple(ctx.get(), k.get(), data.data(), out.data(), 16), HLC_STATUS_END_OF_DATA);
}

} // namespace

} // namespace gost89ctx_test
