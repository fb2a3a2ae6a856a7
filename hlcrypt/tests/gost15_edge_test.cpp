// Edge cases of the GOST R 34.13-2015 context: sizes, IV rules, statuses,
// counter wrap, ACPKM parameters, saved states.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost15_edge_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

// Drives hlcGost15Ctx through its limits with one fixed 32-byte key and, where possible, compares
// the results with values built from single ECB blocks. A context is allocated, given a mode, then
// an IV if the mode needs one, and after that takes one-shot, streaming, vectored or MAC calls. It
// carries pending bytes and a register between calls, so tests make a new context when they need
// the starting state again. Saved states are also built or altered byte by byte, which ties those
// tests to the stored layout.
const Bytes kKey = fromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");

// Lets a unique_ptr release contexts through the library's own free function, so an ASSERT that
// leaves a test early does not leak them.
struct CtxDeleter {
    void operator()(hlcGost15Ctx *c) const { hlcGost15CtxFree(c); }
};
using Ctx = std::unique_ptr<hlcGost15Ctx, CtxDeleter>;

// Holds the 32-byte key that the tests share and two helpers: ctx builds a context ready for use,
// and ecb serves as the reference block cipher for checking the other modes.
class Gost15Edge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hlcInit(), HLC_STATUS_OK);
        ASSERT_EQ(genkey_alloc(&key_, 32, GENKEY_MASK_NONE), HLC_STATUS_OK);
        binstr_t s{32, const_cast<uint8_t *>(kKey.data())};
        ASSERT_EQ(genkey_load(&key_, &s, nullptr), HLC_STATUS_OK);
    }
    void TearDown() override { genkey_free(&key_); }

    // Sets the mode before the IV, because the mode decides how the IV is stored: CTR, for one,
    // keeps half a block of it. An empty iv leaves the IV unset, which some tests rely on. The
    // checks are EXPECT because gtest's ASSERT needs a function that returns void.
    Ctx ctx(uint64_t n, uint32_t mode, const Bytes &iv = {})
    {
        hlcGost15Ctx *c = nullptr;
        EXPECT_EQ(hlcGost15CtxAllocInitialized(&c, 1, n), HLC_STATUS_OK);
        EXPECT_EQ(hlcGost15SetMode(c, mode, 0), HLC_STATUS_OK);
        if (!iv.empty()) {
            EXPECT_EQ(hlcGost15SetStateSimple(c, iv.data(), iv.size()), HLC_STATUS_OK);
        }
        return Ctx(c);
    }

    // E_K of one block through ECB.
    Bytes ecb(uint64_t n, const Bytes &in, bool decrypt = false)
    {
        // A new context for each call means no pending bytes or register from earlier work can
        // affect the reference value.
        Ctx c = ctx(n, HLC_MODE_ECB);
        Bytes out(in.size());
        auto fn = decrypt ? hlcGost15DecryptSimple : hlcGost15EncryptSimple;
        EXPECT_EQ(fn(c.get(), &key_, in.data(), out.data(), in.size()), HLC_STATUS_OK);
        return out;
    }

    genkey_t key_{};
};

TEST_F(Gost15Edge, AllocationChoosesTheCipherByBlockSize)
{
    hlcGost15Ctx *c = nullptr;
    // The second argument has to be 1, and the block size has to be 16 or 8, which selects KZN or
    // Magma.
    EXPECT_EQ(hlcGost15CtxAlloc(&c, 2, 16), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15CtxAlloc(&c, 1, 32), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15CtxAllocInitialized(&c, 1, 0), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(hlcGost15CtxAllocInitialized(&c, 1, 16), HLC_STATUS_OK);
    EXPECT_EQ(c->alg, &hlcpGost15AlgKZN);
    // A freshly initialised context has mode 0; hlcGost15SetMode has to follow before it is used.
    EXPECT_EQ(c->mode, 0u);
    EXPECT_EQ(hlcGost15CtxInit(c, 2), HLC_STATUS_BAD_ARGUMENT);
    hlcGost15CtxFree(c);
    ASSERT_EQ(hlcGost15CtxAllocInitialized(&c, 1, 8), HLC_STATUS_OK);
    EXPECT_EQ(c->alg, &hlcpGost15AlgMagma);
    EXPECT_EQ(c->sbox, &hlcpGost89Sboxtc26_gost_28147_param_Z);
    // The trailing area starts at a multiple of the block size after the record.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->offsets) % 8, 0u);
    EXPECT_GT(reinterpret_cast<uintptr_t>(c->offsets), reinterpret_cast<uintptr_t>(c));
    // At least 24 bytes from buf_aux on must still lie inside the fixed size for Magma, since
    // callers may supply memory of just that size.
    EXPECT_LE(reinterpret_cast<uintptr_t>(c->buf_aux) + 8 + 16,
              reinterpret_cast<uintptr_t>(c) + HLC_GOST15_CTX_BYTES_MAGMA);
    hlcGost15CtxFree(c);
    hlcGost15CtxFree(nullptr);
    EXPECT_EQ(hlcGost15CtxInit(nullptr, 1), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15SetMode(nullptr, HLC_MODE_ECB, 0), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15ForGenerator(nullptr), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(Gost15Edge, EmbeddedContextInCallerMemory)
{
    std::vector<uint8_t> mem(HLC_GOST15_CTX_BYTES_MAGMA + 64, 0);
    auto *c = reinterpret_cast<hlcGost15Ctx *>(mem.data());
    // The caller sets block_size first, because hlcGost15CtxInit takes no size argument and needs
    // it to choose the cipher. The vector owns this memory, so hlcGost15CtxFree is not called on
    // it.
    c->block_size = 8;
    ASSERT_EQ(hlcGost15CtxInit(c, 1), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost15SetMode(c, HLC_MODE_CTR, 0), HLC_STATUS_OK);
    Bytes iv = fromHex("12345678");
    ASSERT_EQ(hlcGost15SetStateSimple(c, iv.data(), iv.size()), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost15ForGenerator(c), HLC_STATUS_OK);
    Bytes zero(24, 0), a(24), b(24);
    ASSERT_EQ(hlcGost15EncryptSimple(c, &key_, zero.data(), a.data(), 16), HLC_STATUS_OK);
    // A generator context keeps its unmasked key between calls.
    EXPECT_EQ(std::memcmp(c->keys, kKey.data(), 32), 0);
    // The 64 extra bytes are a guard area: a non-zero byte there means the context wrote past its
    // stated size.
    for (size_t i = HLC_GOST15_CTX_BYTES_MAGMA; i < mem.size(); ++i)
        ASSERT_EQ(mem[i], 0) << i;
}

TEST_F(Gost15Edge, OneShotOutputSizes)
{
    Bytes p = vrt::test::randomBytes(20, 1);
    Ctx c = ctx(16, HLC_MODE_ECB);
    // ECB rounds 20 bytes up to two blocks, so 32 bytes are written and byte 32 is a sentinel that
    // must survive. The output buffer has to be larger than the input here.
    Bytes out(33, 0xEE);
    ASSERT_EQ(hlcGost15EncryptSimple(c.get(), &key_, p.data(), out.data(), 20), HLC_STATUS_OK);
    EXPECT_EQ(out[32], 0xEE);
    // The second block is the last 4 bytes padded with 12 zero bytes.
    Bytes second(out.begin() + 16, out.begin() + 32), padded(p.begin() + 16, p.end());
    padded.resize(16, 0);
    EXPECT_EQ(ecb(16, second, true), padded);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), ecb(16, Bytes(p.begin(), p.begin() + 16)));

    // Input that is already a whole block gets no extra padding block: 16 bytes in, 16 bytes out.
    Ctx c16 = ctx(16, HLC_MODE_ECB);
    Bytes o16(17, 0xEE);
    ASSERT_EQ(hlcGost15EncryptSimple(c16.get(), &key_, p.data(), o16.data(), 16), HLC_STATUS_OK);
    EXPECT_EQ(o16[16], 0xEE);

    Bytes iv = fromHex("1234567890abcef0");
    Ctx ctr = ctx(16, HLC_MODE_CTR, iv);
    Bytes o7(8, 0xEE), back(7);
    ASSERT_EQ(hlcGost15EncryptSimple(ctr.get(), &key_, p.data(), o7.data(), 7), HLC_STATUS_OK);
    EXPECT_EQ(o7[7], 0xEE);
    // Decryption starts from a new context with the same IV, since the first one has already used
    // up part of its key stream.
    Ctx ctr2 = ctx(16, HLC_MODE_CTR, iv);
    ASSERT_EQ(hlcGost15DecryptSimple(ctr2.get(), &key_, o7.data(), back.data(), 7), HLC_STATUS_OK);
    EXPECT_EQ(back, Bytes(p.begin(), p.begin() + 7));
}

TEST_F(Gost15Edge, StreamingLengthsAndStatuses)
{
    Bytes iv = vrt::test::randomBytes(16, 2), p = vrt::test::randomBytes(64, 3);
    Ctx c = ctx(16, HLC_MODE_CBC, iv);
    uint64_t need = 99;
    // A null output pointer asks for the size and consumes nothing: the same 5 bytes are passed
    // again below as real input. Five bytes make no whole block, so the answer is 0.
    ASSERT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, p.data(), 5, nullptr, &need), HLC_STATUS_OK);
    EXPECT_EQ(need, 0u);
    Bytes out(16);
    uint64_t got = 0;
    ASSERT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, p.data(), 5, out.data(), &got), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, p.data() + 5, 32, nullptr, &need), HLC_STATUS_OK);
    EXPECT_EQ(need, 32u);  // 37 pending-plus-new bytes
    // With 5 bytes pending, 11 more complete one block, which needs 16 bytes of room. The refused
    // call takes in no input, so the retry with the same bytes and enough room still gives the
    // right block.
    got = 15;
    EXPECT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, p.data() + 5, 11, out.data(), &got), HLC_STATUS_NO_MEMORY);
    got = 16;
    ASSERT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, p.data() + 5, 11, out.data(), &got), HLC_STATUS_OK);
    // The first CBC block is E(P XOR IV), so the expected value can be built from one ECB call.
    Bytes x(16);
    for (int i = 0; i < 16; ++i)
        x[i] = p[i] ^ iv[i];
    EXPECT_EQ(out, ecb(16, x));
    need = 7;
    // The 16 bytes taken in so far have all gone out as one block, so nothing is pending and Final
    // needs no room.
    ASSERT_EQ(hlcGost15EncryptFinal(c.get(), &key_, nullptr, &need), HLC_STATUS_OK);
    EXPECT_EQ(need, 0u);

    // Arguments.
    EXPECT_EQ(hlcGost15EncryptUpdate(nullptr, &key_, p.data(), 5, out.data(), &got), HLC_STATUS_BAD_ARGUMENT);
    got = 16;
    EXPECT_EQ(hlcGost15EncryptUpdate(c.get(), nullptr, p.data(), 5, out.data(), &got), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, nullptr, 5, out.data(), &got), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15EncryptUpdate(c.get(), &key_, p.data(), 5, out.data(), nullptr), HLC_STATUS_BAD_ARGUMENT);
    // ctx sets no IV here, and the missing IV shows up at the first update, not when the mode is
    // set.
    Ctx noIv = ctx(16, HLC_MODE_OFB);
    EXPECT_EQ(hlcGost15EncryptUpdate(noIv.get(), &key_, p.data(), 5, out.data(), &got), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(Gost15Edge, FinalNeedsAnOpenStream)
{
    Bytes iv = fromHex("1234567890abcef0"), p = vrt::test::randomBytes(20, 4), out(20);
    Ctx c = ctx(16, HLC_MODE_CTR, iv);
    ASSERT_EQ(hlcGost15EncryptSimple(c.get(), &key_, p.data(), out.data(), 20), HLC_STATUS_OK);
    // The one-shot call left 4 pending bytes but opened no stream.
    uint64_t need = 0;
    ASSERT_EQ(hlcGost15EncryptFinal(c.get(), &key_, nullptr, &need), HLC_STATUS_OK);
    EXPECT_EQ(need, 4u);
    // The order of the checks can be seen here: a null key or too little room is reported first,
    // and FAIL for the missing stream comes once those are in order.
    EXPECT_EQ(hlcGost15EncryptFinal(c.get(), &key_, out.data(), &need), HLC_STATUS_FAIL);
    need = 3;
    EXPECT_EQ(hlcGost15EncryptFinal(c.get(), &key_, out.data(), &need), HLC_STATUS_NO_MEMORY);
    need = 4;
    EXPECT_EQ(hlcGost15EncryptFinal(c.get(), nullptr, out.data(), &need), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15DecryptFinal(c.get(), &key_, out.data(), &need), HLC_STATUS_FAIL);
    Ctx mac = ctx(16, HLC_MODE_MAC);
    ASSERT_EQ(hlcGost15MACUpdate(mac.get(), &key_, p.data(), 3), HLC_STATUS_OK);
    // Final is refused in a MAC mode even as a size query, although 3 bytes are pending. A MAC is
    // finished with hlcGost15MACGetValue.
    EXPECT_EQ(hlcGost15EncryptFinal(mac.get(), &key_, nullptr, &need), HLC_STATUS_UNSUPPORTED);
}

TEST_F(Gost15Edge, IvRules)
{
    // CTR takes the first n/2 bytes and refuses fewer.
    Ctx a = ctx(16, HLC_MODE_CTR, fromHex("1234567890abcef0a1b2c3d4e5f00112"));
    // The first 8 bytes fill the upper half of the counter and the lower half starts at zero; the
    // other 8 bytes given are ignored.
    EXPECT_EQ(toHex(a->buf_reg, 16), "1234567890abcef00000000000000000");
    // In CTR the IV pointer refers to the register itself, and iv_len is the full block of 16, not
    // the 8 bytes taken from the caller.
    EXPECT_EQ(a->iv, a->buf_reg);
    EXPECT_EQ(a->iv_len, 16u);
    Bytes seven(7, 1);
    EXPECT_EQ(hlcGost15SetStateSimple(a.get(), seven.data(), 7), HLC_STATUS_BAD_LENGTH);
    Ctx m = ctx(8, HLC_MODE_CTR);
    // For the 8-byte block, half is 4 bytes, so 3 are too few.
    EXPECT_EQ(hlcGost15SetStateSimple(m.get(), seven.data(), 3), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(hlcGost15SetStateSimple(m.get(), nullptr, 4), HLC_STATUS_BAD_ARGUMENT);
    hlcGost15Vio_t two[2] = {};
    EXPECT_EQ(hlcGost15SetState(m.get(), two, 2), HLC_STATUS_BAD_ARGUMENT);

    // 20 bytes is longer than a block but not a whole number of blocks. CFB accepts such a
    // register, while OFB and CBC refuse it.
    Bytes iv20 = vrt::test::randomBytes(20, 5), p = vrt::test::randomBytes(40, 6), out(40), back(40);
    Ctx cfb = ctx(16, HLC_MODE_CFB, iv20);
    ASSERT_EQ(hlcGost15EncryptSimple(cfb.get(), &key_, p.data(), out.data(), 40), HLC_STATUS_OK);
    Ctx cfbd = ctx(16, HLC_MODE_CFB, iv20);
    ASSERT_EQ(hlcGost15DecryptSimple(cfbd.get(), &key_, out.data(), back.data(), 40), HLC_STATUS_OK);
    EXPECT_EQ(back, p);
    // The first block of CFB is P XOR E(first n bytes of the register).
    Bytes y = ecb(16, Bytes(iv20.begin(), iv20.begin() + 16));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], p[i] ^ y[i]);
    Ctx ofb = ctx(16, HLC_MODE_OFB, iv20);
    // ctx has already checked that setting this IV succeeds, so in OFB, CBC and short CFB a bad
    // length is reported by the first cipher call instead. A caller has to check both statuses.
    EXPECT_EQ(hlcGost15EncryptSimple(ofb.get(), &key_, p.data(), out.data(), 40), HLC_STATUS_BAD_LENGTH);
    Ctx cbc = ctx(16, HLC_MODE_CBC, iv20);
    EXPECT_EQ(hlcGost15EncryptSimple(cbc.get(), &key_, p.data(), out.data(), 32), HLC_STATUS_BAD_LENGTH);
    Ctx cfbShort = ctx(16, HLC_MODE_CFB, Bytes(8, 1));
    EXPECT_EQ(hlcGost15EncryptSimple(cfbShort.get(), &key_, p.data(), out.data(), 16), HLC_STATUS_BAD_LENGTH);
    // A mode with an IV but none set.
    Ctx none = ctx(16, HLC_MODE_CBC);
    EXPECT_EQ(hlcGost15EncryptSimple(none.get(), &key_, p.data(), out.data(), 16), HLC_STATUS_BAD_ARGUMENT);
    // A vectored item whose register is shorter than a block is refused, not read past.
    Ctx vec = ctx(16, HLC_MODE_CBC);
    Bytes small(4, 0);
    hlcGost15Vio_t item{16, p.data(), out.data(), &key_, small.data(), 0, 0};
    EXPECT_EQ(hlcGost15Encrypt(vec.get(), &item, 1), HLC_STATUS_BAD_LENGTH);
}

TEST_F(Gost15Edge, VectoredCalls)
{
    Bytes p = vrt::test::randomBytes(48, 7), out(48);
    Ctx c = ctx(16, HLC_MODE_ECB);
    hlcGost15Vio_t items[2] = {{48, p.data(), out.data(), &key_, nullptr, 0, 0},
                               {48, p.data(), out.data(), &key_, nullptr, 0, 0}};
    // The array form takes exactly one item; a count of 2 is refused even though both items are
    // filled in correctly.
    EXPECT_EQ(hlcGost15Encrypt(c.get(), items, 2), HLC_STATUS_BAD_ARGUMENT);
    items[0].flags = HLC_VIO_SKIP;
    // A skipped item leaves no work, so the call reports end of data and adds the FINISHED flag to
    // the item. The flags are cleared below before the same item is used for real.
    EXPECT_EQ(hlcGost15Encrypt(c.get(), items, 1), HLC_STATUS_END_OF_DATA);
    EXPECT_EQ(items[0].flags, HLC_VIO_SKIP | HLC_VIO_FINISHED);
    items[0].flags = 0;
    ASSERT_EQ(hlcGost15Encrypt(c.get(), items, 1), HLC_STATUS_OK);
    // The call moves in and out forward and counts len down to 0, so an item must be filled in
    // again before it is reused.
    EXPECT_EQ(items[0].len, 0u);
    EXPECT_EQ(items[0].in, p.data() + 48);
    EXPECT_EQ(items[0].out, out.data() + 48);
    EXPECT_EQ(out, ecb(16, p));
    // The context drops its pointer to the caller's items once the call ends, so the array may go
    // out of scope.
    EXPECT_EQ(c->items, nullptr);
    EXPECT_EQ(hlcGost15Encrypt(c.get(), nullptr, 1), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15Encrypt(nullptr, items, 1), HLC_STATUS_BAD_ARGUMENT);

    // Zero bytes: end of data in ECB, refused in a mode with an IV.
    Ctx e = ctx(16, HLC_MODE_ECB);
    EXPECT_EQ(hlcGost15EncryptSimple(e.get(), &key_, p.data(), out.data(), 0), HLC_STATUS_END_OF_DATA);
    Ctx cbc = ctx(16, HLC_MODE_CBC, Bytes(16, 0));
    EXPECT_EQ(hlcGost15EncryptSimple(cbc.get(), &key_, p.data(), out.data(), 0), HLC_STATUS_BAD_ARGUMENT);
    // Cipher calls in MAC modes and MAC calls in cipher modes.
    Ctx mac = ctx(16, HLC_MODE_MAC);
    EXPECT_EQ(hlcGost15EncryptSimple(mac.get(), &key_, p.data(), out.data(), 16), HLC_STATUS_UNSUPPORTED);
    // The MAC call is tried on e, an ECB context, so it is the mode that is refused and not the
    // arguments.
    EXPECT_EQ(hlcGost15MACSimple(e.get(), &key_, p.data(), 16), HLC_STATUS_UNSUPPORTED);
    Ctx unset = ctx(16, HLC_MODE_ECB);
    EXPECT_EQ(hlcGost15SetMode(unset.get(), 0x01000109, 0), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15SetMode(unset.get(), 0x01000100, 0), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(Gost15Edge, KeyHolderMustHoldThirtyTwoBytes)
{
    // The key must be exactly 32 bytes: a shorter holder is refused, and so is the longer one of
    // 64 bytes below. TearDown frees key_ alone, so these local holders are freed by hand.
    genkey_t shortKey{};
    ASSERT_EQ(genkey_alloc(&shortKey, 16, GENKEY_MASK_NONE), HLC_STATUS_OK);
    Bytes p(32, 1), out(32);
    Ctx c = ctx(16, HLC_MODE_ECB);
    EXPECT_EQ(hlcGost15EncryptSimple(c.get(), &shortKey, p.data(), out.data(), 32), HLC_STATUS_BAD_ARGUMENT);
    Ctx m = ctx(16, HLC_MODE_MAC);
    EXPECT_EQ(hlcGost15MACSimple(m.get(), &shortKey, p.data(), 32), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15MACGetValue(m.get(), &shortKey, out.data()), HLC_STATUS_BAD_ARGUMENT);
    genkey_free(&shortKey);
    genkey_t longKey{};
    ASSERT_EQ(genkey_alloc(&longKey, 64, GENKEY_MASK_NONE), HLC_STATUS_OK);
    EXPECT_EQ(hlcGost15EncryptSimple(c.get(), &longKey, p.data(), out.data(), 32), HLC_STATUS_BAD_ARGUMENT);
    genkey_free(&longKey);
    // The key does not stay in the context after a call.
    ASSERT_EQ(hlcGost15EncryptSimple(c.get(), &key_, p.data(), out.data(), 32), HLC_STATUS_OK);
    // This is the opposite of a context set up with hlcGost15ForGenerator, which still holds the
    // plain key after a call.
    EXPECT_NE(std::memcmp(c->keys, kKey.data(), 32), 0);
}

TEST_F(Gost15Edge, CounterWrapsOverTheWholeBlock)
{
    // The carry runs through all 16 bytes and is dropped at the top, so the counter after FF..FF
    // is zero. Source and destination may be the same buffer.
    EXPECT_EQ(toHex([] {
                  Bytes b(16, 0xFF);
                  CTR15(b.data(), b.data(), 0, 16);
                  return b;
              }()),
              std::string(32, '0'));
    Bytes src = fromHex("00ff"), dst(2);
    // The last byte is the lowest: 00ff plus one is 0100.
    CTR15(src.data(), dst.data(), 123, 2);
    EXPECT_EQ(toHex(dst), "0100");

    // Counters set through a saved state, run through whole-block and
    // block-by-block paths, against E(counter) computed one block at a time.
    for (uint64_t n : {16u, 8u}) {
        for (const char *start : {"ffffffffffffffffffffffffffffffff", "0000000000000000fffffffffffffffe",
                                  "00000000000000000000000000000000"}) {
            Bytes ctr = fromHex(std::string(start).substr(0, 2 * n));
            // The length is 42 fixed bytes plus one block of pending data and one of IV: 74 for n
            // = 16 and 58 for n = 8. hlcGost15SetStateSimple fills just half a block in CTR, so a
            // counter with a non-zero lower half has to come in through a restored state.
            uint64_t len = 42 + n + n;
            Bytes state(len, 0);
            std::memcpy(state.data(), &len, 8);
            uint32_t mode = HLC_MODE_CTR, flags = 0;
            std::memcpy(state.data() + 8, &mode, 4);
            std::memcpy(state.data() + 12, &flags, 4);
            // The bytes used here are the total length at 0, mode at 8, flags at 12, pending count
            // at 16, pending data from 17, IV length at 17 + n and the IV from 42 + n. The pending
            // count stays 0.
            state[17 + n] = static_cast<uint8_t>(n);
            std::memcpy(state.data() + 42 + n, ctr.data(), n);
            // Five whole blocks and a 3-byte tail: 83 bytes for n = 16. That takes six counter
            // values, hence the six rounds of key stream below.
            Bytes p = vrt::test::randomBytes(5 * n + 3, n);
            Bytes ks;
            Bytes c = ctr;
            for (int i = 0; i < 6; ++i) {
                Bytes e = ecb(n, c);
                ks.insert(ks.end(), e.begin(), e.end());
                CTR15(c.data(), c.data(), 0, n);
            }
            for (bool stream : {false, true}) {
                hlcGost15Ctx *raw = nullptr;
                ASSERT_EQ(hlcGost15CtxAlloc(&raw, 1, n), HLC_STATUS_OK);
                Ctx cx(raw);
                // The context comes from plain hlcGost15CtxAlloc, with neither Init nor SetMode;
                // the mode is taken from the restored state.
                ASSERT_EQ(hlcGost15RestoreState(raw, state.data(), len), HLC_STATUS_OK);
                Bytes out(p.size());
                if (!stream) {
                    ASSERT_EQ(hlcGost15EncryptSimple(raw, &key_, p.data(), out.data(), p.size()), HLC_STATUS_OK);
                } else {
                    uint64_t got = out.size(), total = 0;
                    for (size_t off = 0; off < p.size(); off += 3) {
                        size_t k = std::min<size_t>(3, p.size() - off);
                        // got is the room left on entry and the number of bytes written on return,
                        // so it has to be set again before each call. Three-byte pieces do not
                        // line up with the blocks, which makes the pending buffer do its work.
                        got = out.size() - total;
                        ASSERT_EQ(hlcGost15EncryptUpdate(raw, &key_, p.data() + off, k, out.data() + total, &got),
                                  HLC_STATUS_OK);
                        total += got;
                    }
                    got = out.size() - total;
                    ASSERT_EQ(hlcGost15EncryptFinal(raw, &key_, out.data() + total, &got), HLC_STATUS_OK);
                }
                for (size_t i = 0; i < p.size(); ++i)
                    ASSERT_EQ(out[i], p[i] ^ ks[i]) << n << " " << start << " byte " << i;
            }
        }
    }
}

TEST_F(Gost15Edge, MacHoldsBackTheLastBlock)
{
    Bytes m = vrt::test::randomBytes(16, 8);
    Ctx c = ctx(16, HLC_MODE_MAC);
    ASSERT_EQ(hlcGost15MACUpdate(c.get(), &key_, m.data(), 16), HLC_STATUS_OK);
    // A full block stays pending because the last block of a message is treated differently, and
    // the context cannot know yet whether more will follow. The zero register shows that nothing
    // has been enciphered.
    EXPECT_EQ(c->pending_len, 16u);
    EXPECT_EQ(toHex(c->buf_reg, 16), std::string(32, '0'));
    Bytes tag(16);
    ASSERT_EQ(hlcGost15MACGetValue(c.get(), &key_, tag.data()), HLC_STATUS_OK);
    // K1 from R = E(0), no padding.
    Bytes r = ecb(16, Bytes(16, 0)), k1(16), x(16);
    gost15KZN_mac_block(r.data(), k1.data(), 16, 0);
    // The register is still zero for a one-block message, so the tag is simply E(M XOR K1).
    for (int i = 0; i < 16; ++i)
        x[i] = m[i] ^ k1[i];
    EXPECT_EQ(tag, ecb(16, x));
    // The context takes the next message after GetValue.
    ASSERT_EQ(hlcGost15MACUpdate(c.get(), &key_, m.data(), 16), HLC_STATUS_OK);
    // An equal tag shows that GetValue cleared the register and the pending block; anything left
    // over would change the second result.
    Bytes tag2(16);
    ASSERT_EQ(hlcGost15MACGetValue(c.get(), &key_, tag2.data()), HLC_STATUS_OK);
    EXPECT_EQ(tag2, tag);

    // No data at all: the block 80 00..00 with K1.
    Ctx e = ctx(16, HLC_MODE_MAC);
    ASSERT_EQ(hlcGost15MACGetValue(e.get(), &key_, tag.data()), HLC_STATUS_OK);
    Bytes pad(16, 0);
    pad[0] = 0x80;
    for (int i = 0; i < 16; ++i)
        pad[i] ^= k1[i];
    EXPECT_EQ(tag, ecb(16, pad));
    EXPECT_EQ(hlcGost15MACUpdate(e.get(), &key_, m.data(), 0), HLC_STATUS_END_OF_DATA);
    EXPECT_EQ(hlcGost15MACUpdate(e.get(), &key_, nullptr, 4), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15MACGetValue(e.get(), &key_, nullptr), HLC_STATUS_BAD_ARGUMENT);
    Ctx ecbCtx = ctx(16, HLC_MODE_ECB);
    EXPECT_EQ(hlcGost15MACGetValue(ecbCtx.get(), &key_, tag.data()), HLC_STATUS_BAD_ARGUMENT);
    // The one-call function reports end of data for an empty message, whereas GetValue on an
    // unused context returns a tag.
    binstr_t empty{0, m.data()};
    EXPECT_EQ(gost15_mac_entire_example(&empty, &key_, HLC_MODE_MAC, tag.data(), 16, 0, 0), HLC_STATUS_END_OF_DATA);
}

TEST_F(Gost15Edge, AcpkmParameters)
{
    Ctx k = ctx(16, HLC_MODE_CTR_ACPKM, fromHex("1234567890abcef0"));
    // The section size must be a multiple of the block size, so 24 fails for 16-byte blocks. In
    // CTR-ACPKM the third argument is refused when it is 64 and accepted when it is 0.
    EXPECT_EQ(hlcGost15SetParametersACPKM(k.get(), 24, 0), HLC_STATUS_BAD_FORMAT);
    EXPECT_EQ(hlcGost15SetParametersACPKM(k.get(), 32, 64), HLC_STATUS_BAD_FORMAT);
    EXPECT_EQ(hlcGost15SetParametersACPKM(k.get(), 32, 0), HLC_STATUS_OK);
    // Setting the parameters starts a full section, and the earlier refused calls do not get in
    // the way.
    EXPECT_EQ(k->section_left, 32u);
    Ctx cbc = ctx(16, HLC_MODE_CBC);
    EXPECT_EQ(hlcGost15SetParametersACPKM(cbc.get(), 32, 0), HLC_STATUS_FAIL);
    EXPECT_EQ(hlcGost15SetParametersACPKM(nullptr, 32, 0), HLC_STATUS_BAD_ARGUMENT);
    Ctx om = ctx(8, HLC_MODE_OMAC_ACPKM);
    EXPECT_EQ(hlcGost15SetParametersACPKM(om.get(), 16, 80), HLC_STATUS_OK);
    // 12 is not a multiple of the 8-byte block, while 16 is.
    EXPECT_EQ(hlcGost15SetParametersACPKM(om.get(), 12, 80), HLC_STATUS_BAD_FORMAT);

    // CTR-ACPKM: the first section is plain CTR, the next one uses the converted key.
    Bytes p = vrt::test::randomBytes(64, 9), a(64), b(64);
    ASSERT_EQ(hlcGost15EncryptSimple(k.get(), &key_, p.data(), a.data(), 64), HLC_STATUS_OK);
    Ctx plain = ctx(16, HLC_MODE_CTR, fromHex("1234567890abcef0"));
    ASSERT_EQ(hlcGost15EncryptSimple(plain.get(), &key_, p.data(), b.data(), 64), HLC_STATUS_OK);
    // The section of 32 bytes holds two blocks, so bytes 0 to 31 match plain CTR and the key
    // change shows from byte 32 on.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 32), Bytes(b.begin(), b.begin() + 32));
    EXPECT_NE(Bytes(a.begin() + 32, a.end()), Bytes(b.begin() + 32, b.end()));

    // Section size 0 means no re-keying in CTR-ACPKM; OMAC-ACPKM cannot run without sizes.
    Ctx zero = ctx(16, HLC_MODE_CTR_ACPKM, fromHex("1234567890abcef0"));
    ASSERT_EQ(hlcGost15SetParametersACPKM(zero.get(), 0, 0), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost15EncryptSimple(zero.get(), &key_, p.data(), a.data(), 64), HLC_STATUS_OK);
    EXPECT_EQ(a, b);
    Ctx omz = ctx(16, HLC_MODE_OMAC_ACPKM);
    // Zero sizes are accepted when they are set; the error comes later, once MACUpdate has data to
    // process.
    ASSERT_EQ(hlcGost15SetParametersACPKM(omz.get(), 0, 0), HLC_STATUS_OK);
    EXPECT_EQ(hlcGost15MACUpdate(omz.get(), &key_, p.data(), 40), HLC_STATUS_BAD_FORMAT);
    Bytes tag(16);
    // The failure of the final step is reported, not hidden.
    EXPECT_EQ(hlcGost15MACGetValue(omz.get(), &key_, tag.data()), HLC_STATUS_BAD_FORMAT);
}

TEST_F(Gost15Edge, SavedCipherState)
{
    Bytes iv = vrt::test::randomBytes(32, 10), p = vrt::test::randomBytes(20, 11);
    Ctx a = ctx(16, HLC_MODE_CBC, iv);
    Bytes out(16);
    uint64_t got = 16;
    ASSERT_EQ(hlcGost15EncryptUpdate(a.get(), &key_, p.data(), 20, out.data(), &got), HLC_STATUS_OK);
    uint64_t len = 0;
    ASSERT_EQ(hlcGost15SaveState(a.get(), nullptr, &len), HLC_STATUS_OK);
    // 42 fixed bytes, 16 for the pending block and 32 of IV make 90. The pending area takes a full
    // block although just 4 bytes are in use.
    EXPECT_EQ(len, 90u);
    Bytes state(len);
    // The caller must pass the exact size, so the usual order is a query with a null buffer and
    // then the save.
    uint64_t wrong = len - 1;
    EXPECT_EQ(hlcGost15SaveState(a.get(), state.data(), &wrong), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(hlcGost15SaveState(a.get(), state.data(), &len), HLC_STATUS_OK);

    hlcGost15Ctx *raw = nullptr;
    ASSERT_EQ(hlcGost15CtxAlloc(&raw, 1, 16), HLC_STATUS_OK);
    Ctx b(raw);
    EXPECT_EQ(hlcGost15RestoreState(raw, state.data(), len - 1), HLC_STATUS_BAD_LENGTH);
    EXPECT_EQ(hlcGost15RestoreState(raw, nullptr, len), HLC_STATUS_BAD_ARGUMENT);
    // Four bytes cannot even hold the 8-byte length field at the start.
    EXPECT_EQ(hlcGost15RestoreState(raw, state.data(), 4), HLC_STATUS_BAD_LENGTH);
    ASSERT_EQ(hlcGost15RestoreState(raw, state.data(), len), HLC_STATUS_OK);
    EXPECT_EQ(raw->pending_len, 4u);
    EXPECT_EQ(raw->flags & HLC_GOST15_ENCRYPT_STREAM, static_cast<uint32_t>(HLC_GOST15_ENCRYPT_STREAM));
    Bytes fa(16), fb(16);
    uint64_t la = 16, lb = 16;
    // Finishing both contexts uses the restored pending bytes, register and stream flag, so equal
    // blocks show that they came through intact.
    ASSERT_EQ(hlcGost15EncryptFinal(a.get(), &key_, fa.data(), &la), HLC_STATUS_OK);
    ASSERT_EQ(hlcGost15EncryptFinal(raw, &key_, fb.data(), &lb), HLC_STATUS_OK);
    EXPECT_EQ(fa, fb);

    // Stored lengths are not taken on trust.
    auto patched = [&](size_t at, uint8_t v) {
        Bytes s = state;
        s[at] = v;
        return s;
    };
    hlcGost15Ctx *raw2 = nullptr;
    ASSERT_EQ(hlcGost15CtxAlloc(&raw2, 1, 16), HLC_STATUS_OK);
    Ctx c(raw2);
    Bytes bad = patched(16, 17);  // pending count above the block size
    EXPECT_EQ(hlcGost15RestoreState(raw2, bad.data(), len), HLC_STATUS_BAD_LENGTH);
    // The stored IV length was 32. With 31 the sum is 42 + 16 + 31 = 89, which disagrees with the
    // 90 bytes passed in.
    bad = patched(17 + 16, 31);  // IV length that does not add up to the total
    EXPECT_EQ(hlcGost15RestoreState(raw2, bad.data(), len), HLC_STATUS_BAD_LENGTH);
    bad = patched(8, 0x09);  // mode word outside the table
    EXPECT_EQ(hlcGost15RestoreState(raw2, bad.data(), len), HLC_STATUS_BAD_ARGUMENT);
    // A counter IV longer than the block.
    Bytes ctrState(42 + 16 + 24, 0);
    uint64_t total = ctrState.size();
    uint32_t mode = HLC_MODE_CTR;
    std::memcpy(ctrState.data(), &total, 8);
    std::memcpy(ctrState.data() + 8, &mode, 4);
    ctrState[17 + 16] = 24;
    EXPECT_EQ(hlcGost15RestoreState(raw2, ctrState.data(), total), HLC_STATUS_BAD_LENGTH);

    // An IV longer than the one-byte length field cannot be saved.
    Ctx big = ctx(16, HLC_MODE_CBC, Bytes(272, 1));
    EXPECT_EQ(hlcGost15SaveState(big.get(), nullptr, &len), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15SaveState(nullptr, nullptr, &len), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcGost15SaveState(big.get(), nullptr, nullptr), HLC_STATUS_BAD_ARGUMENT);
}

TEST_F(Gost15Edge, SavedMacState)
{
    for (uint64_t n : {16u, 8u}) {
        Ctx c = ctx(n, HLC_MODE_MAC);
        uint64_t len = 0;
        ASSERT_EQ(hlcGost15MACSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
        // The MAC state has a layout and a size of its own: 85 bytes for n = 16 and 69 for n = 8.
        EXPECT_EQ(len, 2 * n + 53);
        Bytes m = vrt::test::randomBytes(37, n), state(len);
        // 21 bytes stop in the middle of a block for both sizes, so the saved state has to carry 5
        // pending bytes as well as the register.
        ASSERT_EQ(hlcGost15MACUpdate(c.get(), &key_, m.data(), 21), HLC_STATUS_OK);
        // A size that is too large is refused just like one that is too small; it has to match
        // exactly.
        uint64_t wrong = len + 1;
        EXPECT_EQ(hlcGost15MACSaveState(c.get(), state.data(), &wrong), HLC_STATUS_BAD_ARGUMENT);
        ASSERT_EQ(hlcGost15MACSaveState(c.get(), state.data(), &len), HLC_STATUS_OK);
        hlcGost15Ctx *raw = nullptr;
        ASSERT_EQ(hlcGost15CtxAlloc(&raw, 1, n), HLC_STATUS_OK);
        Ctx r(raw);
        EXPECT_EQ(hlcGost15MACRestoreState(raw, state.data(), len - 1), HLC_STATUS_BAD_LENGTH);
        Bytes bad = state;
        bad[4] = static_cast<uint8_t>(n + 1);
        EXPECT_EQ(hlcGost15MACRestoreState(raw, bad.data(), len), HLC_STATUS_BAD_LENGTH);
        ASSERT_EQ(hlcGost15MACRestoreState(raw, state.data(), len), HLC_STATUS_OK);
        // The original and the restored context get the same last 16 bytes, so the tags agree only
        // if the restored state continues the message correctly.
        ASSERT_EQ(hlcGost15MACUpdate(c.get(), &key_, m.data() + 21, 16), HLC_STATUS_OK);
        ASSERT_EQ(hlcGost15MACUpdate(raw, &key_, m.data() + 21, 16), HLC_STATUS_OK);
        Bytes t1(n), t2(n);
        ASSERT_EQ(hlcGost15MACGetValue(c.get(), &key_, t1.data()), HLC_STATUS_OK);
        ASSERT_EQ(hlcGost15MACGetValue(raw, &key_, t2.data()), HLC_STATUS_OK);
        EXPECT_EQ(t1, t2);
    }
}

} // namespace

} // namespace gost15_edge_test
