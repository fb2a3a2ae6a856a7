// MGM authenticated encryption: the published examples one-shot and streamed,
// associated-data-only and text-only messages, tag checks, saved states, and
// random messages against a block-by-block model built from the exported
// block and field routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace mgm_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

// Seals and opens messages through helpers that build a masked key and a fresh context per call,
// then compares ciphertext, tag and status with vectors or with Model. A context is initialised,
// gets its nonce and, for opening, the expected tag, and then takes associated data before text.
// Streamed sealing asks for the output size with a null buffer, then repeats the call with a real
// one. Output buffers are filled with 0xEE, with one byte to spare, so that a write past the end,
// or plaintext released despite a bad tag, shows up.
constexpr int AD = HLC_AEAD_DATA_AD;
constexpr int TEXT = HLC_AEAD_DATA_TEXT;

// Owns one genkey_t from construction to destruction. Copying is deleted because two holders would
// free the same buffers.
class Key {
public:
    // The order of steps matters: the buffers exist only after the allocation, the mask gets its
    // bytes before the key comes in, and genkey_mask runs once there is a key to mask. The
    // expectations are non-fatal, so a failed step is reported and the constructor runs on.
    explicit Key(const Bytes &k, int32_t kind = GENKEY_MASK_XOR)
    {
        EXPECT_EQ(genkey_alloc(&g_, k.size(), kind), HLC_STATUS_OK);
        if (g_.mask.data)
            hlc_memreset_s(g_.mask.data, static_cast<int64_t>(g_.mask.len));
        // The binstr_t holds a writable pointer, so the const has to be cast away. It borrows the
        // bytes of k and is gone when the constructor returns.
        binstr_t s{k.size(), const_cast<uint8_t *>(k.data())};
        EXPECT_EQ(genkey_load(&g_, &s, nullptr), HLC_STATUS_OK);
        genkey_mask(&g_);
    }
    ~Key() { genkey_free(&g_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    const genkey_t *get() const { return &g_; }

private:
    genkey_t g_{};
};

// Lets unique_ptr free the context through the library, also when a fatal assertion leaves a test
// early.
struct CtxDeleter {
    void operator()(hlcAEADCtx *c) const { hlcAEADCtxFree(c); }
};
using Ctx = std::unique_ptr<hlcAEADCtx, CtxDeleter>;

// Returns an owned context ready for data. The nonce must hold n bytes, since the setter gets a
// bare pointer and no length; an empty one leaves the context initialised with no nonce set.
Ctx makeCtx(uint64_t n, const Bytes &nonce = {})
{
    hlcAEADCtx *c = nullptr;
    EXPECT_EQ(hlcAEADCtxAllocInitialized(&c, 1, n), HLC_STATUS_OK);
    if (!nonce.empty()) {
        EXPECT_EQ(hlcAEADSetNonce(c, nonce.data()), HLC_STATUS_OK);
    }
    return Ctx(c);
}

// One published message, with n as the block size in bytes, 8 or 16. The Bytes members share a
// type, so changing their order here still compiles while examples() fills the wrong ones.
struct Example {
    std::string name;
    uint64_t n;
    Bytes key, nonce, ad, plain, cipher, tag;
};

std::vector<Example> examples()
{
    std::vector<Example> out;
    for (auto &b : vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/mgm.txt"))
        out.push_back({b.at("Name"), std::stoull(b.at("BlockSize")), fromHex(b.at("Key")), fromHex(b.at("Nonce")),
                       fromHex(b.at("AD")), fromHex(b.at("Plain")), fromHex(b.at("Cipher")), fromHex(b.at("Tag"))});
    return out;
}

struct Sealed {
    Bytes ct, tag;
};

// The tag is read from the context after the encryption, because the one-shot call has no
// parameter for it. The spare byte also keeps the output pointer usable when pt is empty.
Sealed sealSimple(uint64_t n, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &pt)
{
    Key k(key);
    Ctx c = makeCtx(n, nonce);
    Bytes out(pt.size() + 1, 0xEE);
    EXPECT_EQ(hlcAEADEncryptSimple(c.get(), k.get(), pt.data(), out.data(), pt.size(), ad.data(), ad.size()),
              HLC_STATUS_OK);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the output";
    out.pop_back();
    Bytes tag(n);
    EXPECT_EQ(hlcAEADImitGetValue(c.get(), tag.data(), n), HLC_STATUS_OK);
    return {out, tag};
}

// Opens a message one-shot; the output is pre-filled so that a refused
// message shows whether anything was written.
hlcStatus_t openSimple(uint64_t n, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &ct,
                       const Bytes &tag, Bytes &pt)
{
    Key k(key);
    Ctx c = makeCtx(n, nonce);
    // An empty tag skips the setter, which would refuse length 0. The context then opens the
    // message with no expected tag, which is how the missing-tag case is made.
    if (!tag.empty()) {
        EXPECT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), tag.size()), HLC_STATUS_OK);
    }
    pt.assign(ct.size() + 1, 0xEE);
    // The status is returned rather than checked, since callers expect success in some cases and
    // refusal in others.
    hlcStatus_t st = hlcAEADDecryptSimple(c.get(), k.get(), ct.data(), pt.data(), ct.size(), ad.data(), ad.size());
    EXPECT_EQ(pt.back(), 0xEE);
    pt.pop_back();
    return st;
}

// A streamed message: associated data, then text, each cut into the pieces
// given (cycled). With saveEvery the progress moves into a new context after
// every call.
struct Plan {
    // Each list is read by inPieces as a repeating cycle, and a list whose data is empty is not
    // read at all.
    std::vector<size_t> adPieces, textPieces;
    bool saveEvery = false;
};

// Moves a half-done message into another context and frees the old one. The new context is
// allocated but neither initialised nor given a nonce, so the saved state has to supply both. A
// fatal assertion here leaves this helper alone; the caller goes on with its old context.
void carryOver(uint64_t n, Ctx &c)
{
    uint64_t len = 0;
    ASSERT_EQ(hlcAEADSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
    Bytes state(len);
    // The length from the sizing call is passed back unchanged, because the save wants the exact
    // size and refuses even a larger one.
    ASSERT_EQ(hlcAEADSaveState(c.get(), state.data(), &len), HLC_STATUS_OK);
    hlcAEADCtx *fresh = nullptr;
    ASSERT_EQ(hlcAEADCtxAlloc(&fresh, 1, n), HLC_STATUS_OK);
    ASSERT_EQ(hlcAEADRestoreState(fresh, state.data(), state.size()), HLC_STATUS_OK);
    c.reset(fresh);
}

// Cuts data into consecutive pieces and hands each to f, shortening the last to fit. With {3, 5},
// 41 bytes become five pairs that cover 40 and a final piece of 1. The list needs a nonzero entry
// or the loop would not advance. Empty data makes no call, which matters because an update of
// length 0 is refused.
template <typename F> void inPieces(const Bytes &data, const std::vector<size_t> &pieces, F f)
{
    for (size_t off = 0, i = 0; off < data.size(); ++i) {
        size_t len = std::min(pieces[i % pieces.size()], data.size() - off);
        f(data.data() + off, len);
        off += len;
    }
}

// Seals through updates and a Final, gathering the output of each step. The lambdas hold c by
// reference, so after carryOver has swapped the context the next piece goes to the new one.
Sealed sealStreamed(uint64_t n, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &pt,
                    const Plan &plan)
{
    Key k(key);
    Ctx c = makeCtx(n, nonce);
    Sealed s;
    inPieces(ad, plan.adPieces, [&](const uint8_t *p, size_t len) {
        uint64_t unused = 0;
        // Associated data yields no output, so the null buffer here is not a sizing request and
        // one call is enough.
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), p, len, AD, nullptr, &unused), HLC_STATUS_OK);
        if (plan.saveEvery)
            carryOver(n, c);
    });
    inPieces(pt, plan.textPieces, [&](const uint8_t *p, size_t len) {
        uint64_t need = 0;
        // With text, a null output reports the size and takes in nothing, so the same piece is
        // passed again below. If this call consumed it, the text would count twice and the
        // comparison with the vectors would fail.
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), p, len, TEXT, nullptr, &need), HLC_STATUS_OK);
        Bytes chunk(need + 1, 0xEE);
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), p, len, TEXT, chunk.data(), &need), HLC_STATUS_OK);
        EXPECT_EQ(chunk.back(), 0xEE);
        // Leaves out the guard byte at the end of the chunk.
        s.ct.insert(s.ct.end(), chunk.begin(), chunk.end() - 1);
        if (plan.saveEvery)
            carryOver(n, c);
    });
    uint64_t need = 0;
    s.tag.assign(n, 0);
    // The tag buffer and its length are passed even when asking for the size; the message is
    // finished by the second call.
    EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), nullptr, &need, s.tag.data(), n), HLC_STATUS_OK);
    Bytes chunk(need + 1, 0xEE);
    EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), chunk.data(), &need, s.tag.data(), n), HLC_STATUS_OK);
    EXPECT_EQ(chunk.back(), 0xEE);
    s.ct.insert(s.ct.end(), chunk.begin(), chunk.end() - 1);
    return s;
}

// Decrypting updates return no output: the ciphertext stays in the context until Final has
// compared the tag. Just the status of the last Final is handed back, as callers also pass wrong
// tags.
hlcStatus_t openStreamed(uint64_t n, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &ct,
                         const Bytes &tag, const Plan &plan, Bytes &pt)
{
    Key k(key);
    Ctx c = makeCtx(n, nonce);
    // The expected tag goes in before the data, so with saveEvery it must survive each move to a
    // new context too.
    EXPECT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), tag.size()), HLC_STATUS_OK);
    inPieces(ad, plan.adPieces, [&](const uint8_t *p, size_t len) {
        EXPECT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), p, len, AD), HLC_STATUS_OK);
        if (plan.saveEvery)
            carryOver(n, c);
    });
    inPieces(ct, plan.textPieces, [&](const uint8_t *p, size_t len) {
        EXPECT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), p, len, TEXT), HLC_STATUS_OK);
        if (plan.saveEvery)
            carryOver(n, c);
    });
    uint64_t need = 0;
    EXPECT_EQ(hlcAEADDecryptFinal(c.get(), k.get(), nullptr, &need), HLC_STATUS_OK);
    // The full length is due at once, which shows that no plaintext was handed out by the updates.
    EXPECT_EQ(need, ct.size());
    pt.assign(need + 1, 0xEE);
    hlcStatus_t st = hlcAEADDecryptFinal(c.get(), k.get(), pt.data(), &need);
    EXPECT_EQ(pt.back(), 0xEE);
    pt.pop_back();
    return st;
}

// ---- A block-by-block model of MGM from the exported one-block routines. ----

struct Model {
    // Block size in bytes: 16 selects Kuznechik, and the other branch, meant for 8, selects Magma.
    // It is also the length of each counter, sum and tag below.
    uint64_t n;
    Bytes key;
    // Round keys for the 16-byte cipher. They stay unset for n == 8, where E passes no schedule.
    uint8_t sched[160];

    Model(uint64_t n_, const Bytes &k) : n(n_), key(k)
    {
        if (n == 16)
            kuznechik_arch_schedule_encrypt(sched, key.data());
    }
    // Encrypts one block of n bytes. Both sealing steps, keystream and tag, are built on this
    // forward direction.
    Bytes E(const Bytes &in) const
    {
        Bytes out(n);
        if (n == 16)
            gost15KZN_encrypt_block(in.data(), out.data(), key.data(), nullptr, sched);
        else
            gost15Magma_encrypt_block(in.data(), out.data(), key.data(),
                                      hlcpGost89SboxPointer(HLC_SBOX_TC26_Z_ALIAS), nullptr);
        return out;
    }
    // Adds one to the left or right half of b, read as a big-endian number, and leaves the other
    // half alone. With n = 8 and right set, ffffffffffffffff becomes ffffffff00000000.
    void inc(Bytes &b, bool right) const
    {
        size_t h = n / 2, start = right ? h : 0;
        // The test compares i before it is lowered, so the body sees start + h - 1 down to start.
        // The loop stops at the first byte that does not roll over to zero, since there is no
        // carry left.
        for (size_t i = start + h; i-- > start;)
            if (++b[i] != 0)
                break;
    }
    // Uses the exported fast field routines, so the model does not check the multiplication by
    // itself; that is done by the fixed products at the end and by the MgmField tests.
    Bytes mul(const Bytes &a, const Bytes &b) const
    {
        Bytes out(n);
        (n == 16 ? mulGaloisField128 : mulGaloisField64)(out.data(), a.data(), b.data());
        return out;
    }
    static void xorInto(Bytes &acc, const Bytes &x)
    {
        for (size_t i = 0; i < acc.size(); ++i)
            acc[i] ^= x[i];
    }
    // Copies the block that starts at offset i, which must not lie beyond the end of d. A short
    // last block is filled up with zeros on the right.
    Bytes block(const Bytes &d, size_t i) const
    {
        Bytes b(n, 0);
        std::copy(d.begin() + i, d.begin() + std::min(d.size(), i + n), b.begin());
        return b;
    }
    // Builds the closing block from both lengths in bits, big-endian, associated data first.
    // Lengths of 41 and 67 bytes give 328 = 0x148 and 536 = 0x218, in 8-byte halves for n = 16 and
    // 4-byte halves for n = 8.
    Bytes lengths(uint64_t a, uint64_t c) const
    {
        Bytes b(n, 0);
        if (n == 16) {
            for (int i = 0; i < 8; ++i) {
                b[7 - i] = uint8_t((a * 8) >> (8 * i));
                b[15 - i] = uint8_t((c * 8) >> (8 * i));
            }
        } else {
            // The two lengths share 64 bits, so the halves stay apart while the text is shorter
            // than 2^29 bytes.
            uint64_t v = ((a * 8) << 32) ^ (c * 8);
            for (int i = 0; i < 8; ++i)
                b[7 - i] = uint8_t(v >> (8 * i));
        }
        return b;
    }
    // From counters Y and Z and a running sum; the lengths count what the
    // message held in total.
    Sealed run(Bytes Y, Bytes Z, Bytes mac, const Bytes &ad, const Bytes &pt, uint64_t adTotal,
               uint64_t textTotal) const
    {
        Sealed s;
        // Each block of associated data is multiplied by its own encrypted Z, and Z steps after
        // each use. Y stands still here, which is why the ciphertext does not depend on the
        // associated data.
        for (size_t i = 0; i < ad.size(); i += n) {
            xorInto(mac, mul(E(Z), block(ad, i)));
            inc(Z, false);
        }
        for (size_t i = 0; i < pt.size(); i += n) {
            Bytes c = E(Y);
            inc(Y, true);
            xorInto(c, block(pt, i));
            size_t take = std::min<size_t>(n, pt.size() - i);
            // Clears the keystream left over behind a short last block. The tag covers the
            // ciphertext padded with zeros, so leaving those bytes in would change the sum.
            std::fill(c.begin() + take, c.end(), 0);
            s.ct.insert(s.ct.end(), c.begin(), c.begin() + take);
            xorInto(mac, mul(E(Z), c));
            inc(Z, false);
        }
        // The length block takes the next Z after the data blocks, and the finished sum is
        // encrypted once more to give the tag.
        xorInto(mac, mul(E(Z), lengths(adTotal, textTotal)));
        s.tag = E(mac);
        return s;
    }
    Sealed seal(const Bytes &nonce, const Bytes &ad, const Bytes &pt) const
    {
        Bytes y = nonce, z = nonce;
        // The same nonce starts both counters, kept apart by the top bit: clear for Y, set for Z.
        // The caller's own top bit is overwritten in both and has no effect on the result.
        y[0] &= 0x7F;
        z[0] |= 0x80;
        return run(E(y), E(z), Bytes(n, 0), ad, pt, ad.size(), pt.size());
    }
};

// Starts the library before each test of this suite, so hlcInit must also succeed when called
// again. A failure in SetUp keeps the test body from running.
class Mgm : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

// ---- The published examples. ----

TEST_F(Mgm, PublishedExamplesOneShotAndWithTheNonceTopBitFlipped)
{
    for (const auto &e : examples()) {
        SCOPED_TRACE(e.name);
        // The top nonce bit is replaced when the counters are formed, so flipping it must leave
        // both ciphertext and tag unchanged.
        for (uint8_t flip : {0x00, 0x80}) {
            Bytes nonce = e.nonce;
            nonce[0] ^= flip;
            Sealed s = sealSimple(e.n, e.key, nonce, e.ad, e.plain);
            EXPECT_EQ(toHex(s.ct), toHex(e.cipher));
            EXPECT_EQ(toHex(s.tag), toHex(e.tag));
            Bytes pt;
            EXPECT_EQ(openSimple(e.n, e.key, nonce, e.ad, e.cipher, e.tag, pt), HLC_STATUS_OK);
            EXPECT_EQ(toHex(pt), toHex(e.plain));
        }
        // Holding the model against the published values first is what lets the later tests use it
        // as the reference for messages that have no vector.
        Model m(e.n, e.key);
        Sealed ref = m.seal(e.nonce, e.ad, e.plain);
        EXPECT_EQ(toHex(ref.ct), toHex(e.cipher)) << "the test's model disagrees with the example";
        EXPECT_EQ(toHex(ref.tag), toHex(e.tag));
    }
}

TEST_F(Mgm, PublishedExamplesInTheStreamingPlans)
{
    // The plans of the self test, and a few more cuts; each once in one
    // context and once carried from context to context after every call.
    const std::vector<Plan> magma = {{{8, 8, 7, 18}, {6, 21, 18, 22}}, {{41}, {67}}, {{1}, {1}}, {{8}, {8}},
                                     {{3, 5}, {7, 9, 16}}};
    const std::vector<Plan> kzn = {{{5, 18, 11, 7}, {10, 18, 17, 22}}, {{41}, {67}}, {{1}, {1}}, {{16}, {16}},
                                   {{15, 17}, {31, 1, 33}}};
    for (const auto &e : examples()) {
        // The plan is taken by value because saveEvery is changed below while the lists are const.
        for (Plan p : e.n == 16 ? kzn : magma) {
            for (bool save : {false, true}) {
                p.saveEvery = save;
                // The trace shows just the first piece of each list; within each cipher's list of
                // plans that pair is different for each one.
                SCOPED_TRACE(e.name + " plan " + std::to_string(p.adPieces[0]) + "/" +
                             std::to_string(p.textPieces[0]) + (save ? " saved" : ""));
                Sealed s = sealStreamed(e.n, e.key, e.nonce, e.ad, e.plain, p);
                EXPECT_EQ(toHex(s.ct), toHex(e.cipher));
                EXPECT_EQ(toHex(s.tag), toHex(e.tag));
                Bytes pt;
                EXPECT_EQ(openStreamed(e.n, e.key, e.nonce, e.ad, e.cipher, e.tag, p, pt), HLC_STATUS_OK);
                EXPECT_EQ(toHex(pt), toHex(e.plain));
            }
        }
    }
}

TEST_F(Mgm, SelfTestPasses) { EXPECT_EQ(aead_self_test(&hlcpInstance), HLC_STATUS_OK); }

// ---- Message shapes. ----

TEST_F(Mgm, AssociatedDataOnlyGivesATagAndNoOutput)
{
    for (const auto &e : examples()) {
        SCOPED_TRACE(e.name);
        Model m(e.n, e.key);
        // The model gets empty text, so its sum holds the associated data and a length block whose
        // text half is zero.
        Sealed ref = m.seal(e.nonce, e.ad, {});
        Sealed s = sealSimple(e.n, e.key, e.nonce, e.ad, {});
        EXPECT_TRUE(s.ct.empty());
        EXPECT_EQ(toHex(s.tag), toHex(ref.tag));
        // With no text the second list is not used; Final follows directly after the associated
        // data.
        Sealed st = sealStreamed(e.n, e.key, e.nonce, e.ad, {}, {{5, 12}, {1}});
        EXPECT_TRUE(st.ct.empty());
        EXPECT_EQ(toHex(st.tag), toHex(ref.tag));

        Bytes pt;
        EXPECT_EQ(openSimple(e.n, e.key, e.nonce, e.ad, {}, ref.tag, pt), HLC_STATUS_OK);
        EXPECT_EQ(openStreamed(e.n, e.key, e.nonce, e.ad, {}, ref.tag, {{7}, {1}}, pt), HLC_STATUS_OK);
        Bytes bad = ref.tag;
        // One changed bit must be refused even though there is no plaintext to hold back, so the
        // status is the sole sign of failure.
        bad[0] ^= 1;
        EXPECT_EQ(openSimple(e.n, e.key, e.nonce, e.ad, {}, bad, pt), HLC_STATUS_FAIL);
        EXPECT_EQ(openStreamed(e.n, e.key, e.nonce, e.ad, {}, bad, {{7}, {1}}, pt), HLC_STATUS_FAIL);
    }
}

TEST_F(Mgm, TextOnlyGivesTheSameCiphertextAndAnotherTag)
{
    for (const auto &e : examples()) {
        SCOPED_TRACE(e.name);
        Sealed s = sealSimple(e.n, e.key, e.nonce, {}, e.plain);
        EXPECT_EQ(toHex(s.ct), toHex(e.cipher));
        // Dropping the associated data removes its products from the sum and changes the length
        // block, while the text counter and thus the ciphertext stay the same.
        EXPECT_NE(toHex(s.tag), toHex(e.tag));
        EXPECT_EQ(toHex(s.tag), toHex(Model(e.n, e.key).seal(e.nonce, {}, e.plain).tag));
        Sealed st = sealStreamed(e.n, e.key, e.nonce, {}, e.plain, {{1}, {9, 4}});
        EXPECT_EQ(toHex(st.ct), toHex(e.cipher));
        EXPECT_EQ(toHex(st.tag), toHex(s.tag));
        Bytes pt;
        EXPECT_EQ(openSimple(e.n, e.key, e.nonce, {}, s.ct, s.tag, pt), HLC_STATUS_OK);
        EXPECT_EQ(toHex(pt), toHex(e.plain));
    }
}

// A full block is held back until more data or Final arrives. With n = 8, 7 bytes give nothing, 17
// more make 24 and release 16, and Final gives the last 8.
TEST_F(Mgm, WholeBlocksOfTextWaitForTheFinal)
{
    for (uint64_t n : {8u, 16u}) {
        SCOPED_TRACE(n);
        Bytes key = randomBytes(32, n), nonce = randomBytes(n, n + 1), pt = randomBytes(3 * n, n + 2);
        Sealed one = sealSimple(n, key, nonce, {}, pt);
        EXPECT_EQ(one.ct.size(), 3 * n);

        Key k(key);
        Ctx c = makeCtx(n, nonce);
        // Starts at a value that is not the answer, so the zero expected below must have been
        // written by the call.
        uint64_t need = 99;
        // Bytes that fit into the waiting block give no output.
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), pt.data(), n - 1, TEXT, nullptr, &need), HLC_STATUS_OK);
        EXPECT_EQ(need, 0u);
        Bytes out(3 * n);
        // A capacity of 0 is enough when the piece yields no output, even with a real buffer.
        uint64_t cap = 0;
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), pt.data(), n - 1, TEXT, out.data(), &cap), HLC_STATUS_OK);
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), pt.data() + n - 1, 2 * n + 1, TEXT, nullptr, &need),
                  HLC_STATUS_OK);
        EXPECT_EQ(need, 2 * n);
        // One byte too few. The refused call must not take in the piece, because the same piece is
        // sent again with enough room and the result still has to match the one-shot ciphertext.
        cap = need - 1;
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), pt.data() + n - 1, 2 * n + 1, TEXT, out.data(), &cap),
                  HLC_STATUS_NO_MEMORY)
            << "a short output is refused";
        cap = need;
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), pt.data() + n - 1, 2 * n + 1, TEXT, out.data(), &cap),
                  HLC_STATUS_OK);
        Bytes tag(n);
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), nullptr, &need, tag.data(), n), HLC_STATUS_OK);
        EXPECT_EQ(need, n);
        // Final follows the same rule: after a refusal for lack of room the message is still open,
        // and the next call completes it.
        cap = n - 1;
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), out.data() + 2 * n, &cap, tag.data(), n),
                  HLC_STATUS_NO_MEMORY);
        cap = n;
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), out.data() + 2 * n, &cap, tag.data(), n), HLC_STATUS_OK);
        EXPECT_EQ(toHex(out), toHex(one.ct));
        EXPECT_EQ(toHex(tag), toHex(one.tag));
    }
}

TEST_F(Mgm, RandomMessagesMatchTheModelInPiecesAndInPlace)
{
    for (uint64_t n : {8u, 16u}) {
        Bytes key = randomBytes(32, 7 * n);
        Model m(n, key);
        for (size_t adLen : {size_t(0), size_t(1), size_t(n), size_t(3 * n + 5), size_t(700)}) {
            // The lengths cover no text, less than a block, whole blocks and longer runs with a
            // tail: 4099 is 512 * 8 + 3 and also 256 * 16 + 3, so both block sizes end on 3 odd
            // bytes.
            for (size_t ptLen : {size_t(0), size_t(1), size_t(n - 1), size_t(2 * n), size_t(257), size_t(4099)}) {
                // A message with neither part is refused by the library, so there is nothing to
                // compare.
                if (adLen == 0 && ptLen == 0)
                    continue;
                SCOPED_TRACE(std::to_string(n) + ": " + std::to_string(adLen) + "+" + std::to_string(ptLen));
                Bytes nonce = randomBytes(n, adLen * 31 + ptLen), ad = randomBytes(adLen, adLen + 1),
                      pt = randomBytes(ptLen, ptLen + 2);
                Sealed ref = m.seal(nonce, ad, pt);
                Sealed s = sealSimple(n, key, nonce, ad, pt);
                EXPECT_EQ(toHex(s.ct), toHex(ref.ct));
                EXPECT_EQ(toHex(s.tag), toHex(ref.tag));
                if (ptLen) {
                    Sealed st = sealStreamed(n, key, nonce, ad, pt, {{13, 1, 64}, {3, 200, n, 1}});
                    EXPECT_EQ(toHex(st.ct), toHex(ref.ct));
                    EXPECT_EQ(toHex(st.tag), toHex(ref.tag));
                    Bytes back;
                    // The pieces for opening differ from those for sealing, as the result must not
                    // depend on how the message was cut.
                    EXPECT_EQ(openStreamed(n, key, nonce, ad, ref.ct, ref.tag, {{64}, {n + 1, 5}}, back),
                              HLC_STATUS_OK);
                    EXPECT_EQ(back, pt);

                    // The same buffer for input and output, both ways.
                    Key k(key);
                    Ctx c = makeCtx(n, nonce);
                    // Holds the plaintext first, then the ciphertext, then the plaintext again, so
                    // each direction reads its input from the place it writes to.
                    Bytes buf = pt;
                    ASSERT_EQ(hlcAEADEncryptSimple(c.get(), k.get(), buf.data(), buf.data(), buf.size(), ad.data(),
                                                   ad.size()),
                              HLC_STATUS_OK);
                    EXPECT_EQ(buf, ref.ct);
                    // Opening needs a context of its own, started again from the same nonce,
                    // because the counters in c have moved on.
                    Ctx d = makeCtx(n, nonce);
                    ASSERT_EQ(hlcAEADImitSetValue(d.get(), ref.tag.data(), n), HLC_STATUS_OK);
                    ASSERT_EQ(hlcAEADDecryptSimple(d.get(), k.get(), buf.data(), buf.data(), buf.size(), ad.data(),
                                                   ad.size()),
                              HLC_STATUS_OK);
                    EXPECT_EQ(buf, pt);
                }
            }
        }
    }
}

TEST_F(Mgm, CountersWrapWithinTheirHalves)
{
    // A state whose counters stand just below the top of their halves: the
    // carry must not reach the other half.
    for (uint64_t n : {8u, 16u}) {
        // The text makes 7 blocks, so Y wraps after below + 1 of them. With 0 the second block
        // already uses the wrapped value; with 6 the seventh uses the highest value and no wrapped
        // one is needed.
        for (int below : {0, 1, 3, 4, 5, 6}) {
            SCOPED_TRACE(std::to_string(n) + " below " + std::to_string(below));
            // The first byte and the 6 * n + 3 that follow add up to six whole blocks and a tail
            // of 4.
            Bytes key = randomBytes(32, 3), nonce = randomBytes(n, 4), first = randomBytes(1, 5),
                  rest = randomBytes(6 * n + 3, 6);
            Key k(key);
            Ctx c = makeCtx(n, nonce);
            Bytes out(8 * n);
            uint64_t cap = out.size();
            // One byte starts the text and stays waiting, so the saved state belongs to a message
            // in progress and the whole first block is still to be encrypted with the patched Y.
            ASSERT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), first.data(), 1, TEXT, out.data(), &cap), HLC_STATUS_OK);
            uint64_t len = 0;
            ASSERT_EQ(hlcAEADSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
            Bytes state(len);
            ASSERT_EQ(hlcAEADSaveState(c.get(), state.data(), &len), HLC_STATUS_OK);
            // The block-sized fields of a saved state begin after 33 bytes. The offsets below skip
            // one field and then take the sum, Z and Y in that order.
            const size_t blocks = 33, h = n / 2;
            // The model continues from the sum found in the state, so both sides start equal.
            Bytes mac(state.begin() + blocks + n, state.begin() + blocks + 2 * n);
            // The half that does not count is filled with a marker, 5A in Z and A5 in Y, which a
            // stray carry would change.
            Bytes Z(n, 0x5A), Y(n, 0xA5);
            std::fill(Z.begin(), Z.begin() + h, 0xFF);
            // The left half of Z ends in FD, so it passes FE and FF and wraps before the fourth of
            // the eight products, seven for text and one for the lengths.
            Z[h - 1] = 0xFD;
            std::fill(Y.begin() + h, Y.end(), 0xFF);
            Y[n - 1] = uint8_t(0xFF - below);
            std::copy(Z.begin(), Z.end(), state.begin() + blocks + 2 * n);
            std::copy(Y.begin(), Y.end(), state.begin() + blocks + 3 * n);
            ASSERT_EQ(hlcAEADRestoreState(c.get(), state.data(), state.size()), HLC_STATUS_OK);
            ASSERT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), rest.data(), rest.size(), TEXT, nullptr, &cap),
                      HLC_STATUS_OK);
            // With 6 * n + 4 bytes in the context, six blocks come out and 4 bytes wait. For n = 8
            // that is 48 of 52.
            ASSERT_EQ(cap, 6 * n);
            ASSERT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), rest.data(), rest.size(), TEXT, out.data(), &cap),
                      HLC_STATUS_OK);
            uint64_t tail = 0;
            Bytes tag(n);
            ASSERT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), nullptr, &tail, tag.data(), n), HLC_STATUS_OK);
            ASSERT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), out.data() + cap, &tail, tag.data(), n), HLC_STATUS_OK);
            out.resize(cap + tail);

            Bytes text = first;
            text.insert(text.end(), rest.begin(), rest.end());
            // The waiting byte is part of the text given to the model, and the length block counts
            // it as well, since the lengths in the state were not patched.
            Sealed ref = Model(n, key).run(Y, Z, mac, {}, text, 0, text.size());
            EXPECT_EQ(toHex(out), toHex(ref.ct));
            EXPECT_EQ(toHex(tag), toHex(ref.tag));
        }
    }
}

// ---- Tags. ----

TEST_F(Mgm, WrongShortOrMissingTagGivesFailureAndNoPlaintext)
{
    for (const auto &e : examples()) {
        SCOPED_TRACE(e.name);
        Bytes pt;
        Bytes wrong = e.tag;
        wrong.back() ^= 0x01;
        // A 4-byte tag with its last byte changed shows that the comparison reaches the end of a
        // shortened tag.
        Bytes shortWrong(e.tag.begin(), e.tag.begin() + 4);
        shortWrong[3] ^= 0x80;
        // What the output must still look like after a refusal: the fill that the helpers wrote
        // before the call.
        const Bytes untouched(e.plain.size(), 0xEE);
        for (const Bytes &t : {wrong, shortWrong, Bytes{}}) {
            EXPECT_EQ(openSimple(e.n, e.key, e.nonce, e.ad, e.cipher, t, pt), HLC_STATUS_FAIL);
            EXPECT_EQ(pt, untouched);
        }
        // The empty tag is left out here because openStreamed always sets the tag and expects the
        // setter to accept it.
        for (const Bytes &t : {wrong, shortWrong}) {
            EXPECT_EQ(openStreamed(e.n, e.key, e.nonce, e.ad, e.cipher, t, {{10}, {20}}, pt), HLC_STATUS_FAIL);
            EXPECT_EQ(pt, untouched);
        }
        // A flipped ciphertext bit is caught too.
        Bytes ct = e.cipher;
        // Byte 40 must exist, so this needs examples with more than 40 bytes of ciphertext.
        ct[40] ^= 0x04;
        EXPECT_EQ(openSimple(e.n, e.key, e.nonce, e.ad, ct, e.tag, pt), HLC_STATUS_FAIL);
        EXPECT_EQ(pt, untouched);
        // Any correct leading part of the tag opens the message.
        for (size_t len = 1; len <= e.n; ++len) {
            Bytes t(e.tag.begin(), e.tag.begin() + len);
            EXPECT_EQ(openSimple(e.n, e.key, e.nonce, e.ad, e.cipher, t, pt), HLC_STATUS_OK) << len;
            EXPECT_EQ(pt, e.plain);
        }
    }
}

// A tag may be 1 to n bytes long. Zero, n + 1 and a null pointer are refused both when setting
// and, where tried, when reading.
TEST_F(Mgm, TagLengthsStayWithinTheBlock)
{
    for (uint64_t n : {8u, 16u}) {
        Ctx c = makeCtx(n, Bytes(n, 1));
        // Holds 17 bytes so that even n + 1 for the larger block points at real memory, and a
        // refusal is about the length alone.
        Bytes tag(17, 0);
        EXPECT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), 0), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), n + 1), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), 17), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADImitSetValue(c.get(), nullptr, n), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), n), HLC_STATUS_OK);
        EXPECT_EQ(hlcAEADImitGetValue(c.get(), tag.data(), n + 1), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADImitGetValue(c.get(), nullptr, n), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADImitGetValue(c.get(), tag.data(), n), HLC_STATUS_OK);

        Key k(randomBytes(32, 1));
        Bytes data(5, 2);
        uint64_t unused = 0, size = 0;
        // Gives Final something to finish; without an update it would report an unsupported call
        // instead of the bad arguments tested here.
        ASSERT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), data.data(), 5, AD, nullptr, &unused), HLC_STATUS_OK);
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), tag.data(), &size, tag.data(), n + 1),
                  HLC_STATUS_BAD_ARGUMENT);
        // Two refused calls leave the message open, so the third still succeeds. The output may
        // share the tag buffer because associated data alone produces no text.
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), tag.data(), &size, nullptr, n), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), tag.data(), &size, tag.data(), n), HLC_STATUS_OK);
    }
}

// ---- Stream order and argument checks. ----

TEST_F(Mgm, StreamOrderAndArguments)
{
    for (uint64_t n : {8u, 16u}) {
        SCOPED_TRACE(n);
        Key k(randomBytes(32, 2));
        Bytes data(40, 3), out(64), tag(n);
        uint64_t size = 0, cap = out.size();

        Ctx c = makeCtx(n, Bytes(n, 9));
        // Final without any Update, either direction.
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), out.data(), &cap, tag.data(), n), HLC_STATUS_UNSUPPORTED);
        // Each direction needs a first update before its Final, and the failed encrypting call
        // before this one does not pick a direction.
        EXPECT_EQ(hlcAEADDecryptFinal(c.get(), k.get(), out.data(), &cap), HLC_STATUS_UNSUPPORTED);
        // The values 3 here and 0 below name neither associated data nor text, so they are refused
        // as a data kind.
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), data.data(), 5, 3, out.data(), &cap),
                  HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), data.data(), 5, 0), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), data.data(), 0, AD, nullptr, &size),
                  HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), nullptr, data.data(), 5, AD, nullptr, &size),
                  HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), nullptr, 5, AD, nullptr, &size), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), data.data(), 5, TEXT, out.data(), nullptr),
                  HLC_STATUS_BAD_ARGUMENT);

        // Text, then associated data: refused.
        ASSERT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), data.data(), 5, TEXT, out.data(), &cap), HLC_STATUS_OK);
        // The refusal must leave the text alone: the size asked for next is still the 5 bytes sent
        // before it.
        EXPECT_EQ(hlcAEADEncryptUpdate(c.get(), k.get(), data.data(), 5, AD, nullptr, &size),
                  HLC_STATUS_BAD_ARGUMENT);
        // A null output only asks for the size and finishes nothing.
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), nullptr, &size, tag.data(), n), HLC_STATUS_OK);
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(hlcAEADEncryptFinal(c.get(), k.get(), nullptr, &size, tag.data(), n), HLC_STATUS_OK);
        EXPECT_EQ(size, 5u);

        Ctx d = makeCtx(n, Bytes(n, 9));
        ASSERT_EQ(hlcAEADDecryptUpdate(d.get(), k.get(), data.data(), 5, TEXT), HLC_STATUS_OK);
        EXPECT_EQ(hlcAEADDecryptUpdate(d.get(), k.get(), data.data(), 5, AD), HLC_STATUS_BAD_ARGUMENT);
        // One byte less than the 5 that are buffered, so Final must refuse rather than write a
        // part.
        cap = 4;
        EXPECT_EQ(hlcAEADDecryptFinal(d.get(), k.get(), out.data(), &cap), HLC_STATUS_NO_MEMORY);

        // One-shot checks.
        Ctx e = makeCtx(n, Bytes(n, 9));
        // Valid pointers do not help when both lengths are 0, as an empty message is not accepted.
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), k.get(), data.data(), out.data(), 0, data.data(), 0),
                  HLC_STATUS_BAD_ARGUMENT);
        // A null pointer is refused where its length is not 0; this and the next checks try it for
        // input, output and associated data in turn.
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), k.get(), nullptr, out.data(), 5, nullptr, 0), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), k.get(), data.data(), nullptr, 5, nullptr, 0),
                  HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), k.get(), nullptr, nullptr, 0, nullptr, 5), HLC_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(hlcAEADEncryptSimple(nullptr, k.get(), data.data(), out.data(), 5, nullptr, 0),
                  HLC_STATUS_BAD_ARGUMENT);
        genkey_t empty{};
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), &empty, data.data(), out.data(), 5, nullptr, 0),
                  HLC_STATUS_BAD_ARGUMENT);
        Key shortKey(Bytes(16, 1));
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), shortKey.get(), data.data(), out.data(), 5, nullptr, 0),
                  HLC_STATUS_BAD_ARGUMENT)
            << "a key holder must hold 32 bytes";
        // Null text pointers are fine with length 0. It is the same context as in the refusals
        // above, so those have not spoiled it.
        EXPECT_EQ(hlcAEADEncryptSimple(e.get(), k.get(), nullptr, nullptr, 0, data.data(), 5), HLC_STATUS_OK);
    }
}

// Walks a context through its stages. Allocation checks the block size, initialisation has to come
// before the nonce, and a refused step leaves the context fit for the right call.
TEST_F(Mgm, ContextLifecycle)
{
    hlcAEADCtx *c = nullptr;
    EXPECT_EQ(hlcAEADCtxAlloc(&c, 1, 32), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcAEADCtxAlloc(&c, 2, 16), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcAEADCtxAlloc(nullptr, 1, 16), HLC_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(hlcAEADCtxAlloc(&c, 1, 16), HLC_STATUS_OK);
    Bytes nonce(16, 1);
    EXPECT_EQ(hlcAEADSetNonce(c, nonce.data()), HLC_STATUS_BAD_ARGUMENT) << "not initialised yet";
    EXPECT_EQ(hlcAEADCtxInit(c, 2), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcAEADCtxInit(c, 1), HLC_STATUS_OK);
    EXPECT_EQ(c->block_size, 16u);
    EXPECT_EQ(c->alg, &hlcpAEADAlgKZN);
    // The working area must start on a 16-byte boundary, which code that uses aligned vector loads
    // would depend on.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c->area) % 16, 0u);
    EXPECT_EQ(hlcAEADSetNonce(c, nullptr), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(hlcAEADSetNonce(c, nonce.data()), HLC_STATUS_OK);
    // The first nonce byte 0x01 is stored twice, with the top bit cleared for Y and set for Z,
    // giving 0x01 and 0x81.
    EXPECT_EQ(c->nonce_y[0], 0x01);
    EXPECT_EQ(c->nonce_z[0], 0x81);
    hlcAEADCtxFree(c);
    // Freeing a null context is allowed and does nothing the test could notice.
    hlcAEADCtxFree(nullptr);
    EXPECT_EQ(hlcAEADSetNonce(nullptr, nonce.data()), HLC_STATUS_BAD_ARGUMENT);

    hlcAEADCtx *m = nullptr;
    ASSERT_EQ(hlcAEADCtxAllocInitialized(&m, 1, 8), HLC_STATUS_OK);
    EXPECT_EQ(m->alg, &hlcpAEADAlgMagma);
    // The mode runs the block cipher forward for opening as well, so this entry may be null and
    // must not be called.
    EXPECT_EQ(hlcpAEADAlgMagma.decrypt_block, nullptr);
    hlcAEADCtxFree(m);
}

// ---- Saved states. ----

TEST_F(Mgm, SavedDecryptionStateCarriesTheBufferedCiphertext)
{
    for (const auto &e : examples()) {
        SCOPED_TRACE(e.name);
        Key k(e.key);
        Ctx c = makeCtx(e.n, e.nonce);
        // The tag is set before the first size check, yet it adds no bytes to the state until
        // decryption has begun.
        ASSERT_EQ(hlcAEADImitSetValue(c.get(), e.tag.data(), e.n), HLC_STATUS_OK);
        uint64_t len = 0;
        ASSERT_EQ(hlcAEADSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
        // The state grows with the message: 33 + 6 * n at first, then a length byte and an n-byte
        // tag, then an 8-byte count and the buffered ciphertext. For n = 16 that is 129, 146 and
        // 184 bytes.
        EXPECT_EQ(len, 33 + 6 * e.n);
        ASSERT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), e.ad.data(), e.ad.size(), AD), HLC_STATUS_OK);
        ASSERT_EQ(hlcAEADSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
        EXPECT_EQ(len, 33 + 6 * e.n + 1 + e.n);
        ASSERT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), e.cipher.data(), 30, TEXT), HLC_STATUS_OK);
        ASSERT_EQ(hlcAEADSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
        EXPECT_EQ(len, 33 + 6 * e.n + 1 + e.n + 8 + 30);
        Bytes state(len);
        // Even a length larger than needed is refused, so callers have to ask for the size again
        // after each update.
        uint64_t wrong = len + 1;
        EXPECT_EQ(hlcAEADSaveState(c.get(), state.data(), &wrong), HLC_STATUS_BAD_ARGUMENT);
        ASSERT_EQ(hlcAEADSaveState(c.get(), state.data(), &len), HLC_STATUS_OK);

        hlcAEADCtx *raw = nullptr;
        ASSERT_EQ(hlcAEADCtxAlloc(&raw, 1, e.n), HLC_STATUS_OK);
        Ctx r(raw);
        // The two refused restores must leave this context able to take the good state that
        // follows.
        EXPECT_EQ(hlcAEADRestoreState(r.get(), state.data(), len - 1), HLC_STATUS_BAD_LENGTH);
        EXPECT_EQ(hlcAEADRestoreState(r.get(), nullptr, len), HLC_STATUS_BAD_ARGUMENT);
        ASSERT_EQ(hlcAEADRestoreState(r.get(), state.data(), len), HLC_STATUS_OK);
        // The new context goes on at byte 30; the first 30 bytes come out of the state, or the
        // plaintext would be short.
        ASSERT_EQ(hlcAEADDecryptUpdate(r.get(), k.get(), e.cipher.data() + 30, e.cipher.size() - 30, TEXT),
                  HLC_STATUS_OK);
        uint64_t need = 0;
        ASSERT_EQ(hlcAEADDecryptFinal(r.get(), k.get(), nullptr, &need), HLC_STATUS_OK);
        Bytes pt(need);
        ASSERT_EQ(hlcAEADDecryptFinal(r.get(), k.get(), pt.data(), &need), HLC_STATUS_OK);
        EXPECT_EQ(toHex(pt), toHex(e.plain));

        // The context the state came from can still finish the message itself.
        ASSERT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), e.cipher.data() + 30, e.cipher.size() - 30, TEXT),
                  HLC_STATUS_OK);
        Bytes pt2(e.plain.size());
        // The capacity is given directly, as asking for the size first is optional.
        need = pt2.size();
        ASSERT_EQ(hlcAEADDecryptFinal(c.get(), k.get(), pt2.data(), &need), HLC_STATUS_OK);
        EXPECT_EQ(pt2, e.plain);
    }
}

TEST_F(Mgm, ForeignStatesAreRefusedWhole)
{
    const uint64_t n = 16;
    Key k(randomBytes(32, 11));
    Ctx c = makeCtx(n, Bytes(n, 3));
    Bytes tag(n, 7), data(21, 5);
    ASSERT_EQ(hlcAEADImitSetValue(c.get(), tag.data(), n), HLC_STATUS_OK);
    ASSERT_EQ(hlcAEADDecryptUpdate(c.get(), k.get(), data.data(), data.size(), TEXT), HLC_STATUS_OK);
    uint64_t len = 0;
    ASSERT_EQ(hlcAEADSaveState(c.get(), nullptr, &len), HLC_STATUS_OK);
    Bytes good(len);
    ASSERT_EQ(hlcAEADSaveState(c.get(), good.data(), &len), HLC_STATUS_OK);
    // Offsets of the tag length byte and of the 8-byte ciphertext count: 129 and 146 for this
    // block size.
    const size_t tagLenAt = 33 + 6 * n, ctLenAt = tagLenAt + 1 + n;

    // Writes the actual size into the first 8 bytes before restoring, so a damaged state gets past
    // the size comparison and meets the check it was made for. A state too short for that field is
    // passed as it is, and each one goes to a new context.
    auto restore = [&](Bytes s) {
        uint64_t size = s.size();
        if (s.size() >= 8)
            std::memcpy(s.data(), &size, 8);
        hlcAEADCtx *raw = nullptr;
        EXPECT_EQ(hlcAEADCtxAlloc(&raw, 1, n), HLC_STATUS_OK);
        Ctx r(raw);
        return hlcAEADRestoreState(r.get(), s.data(), s.size());
    };
    EXPECT_EQ(restore(good), HLC_STATUS_OK);

    Bytes s = good;
    s[32] = n + 1; // more pending bytes than a block
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);

    s = good; // a tag longer than the field (and than the block), the rest shifted along
    s[tagLenAt] = 17;
    // The extra byte keeps the later parts lined up with a 17-byte tag, so the tag length itself
    // is what has to be refused.
    s.insert(s.begin() + ctLenAt, 1, 0);
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);

    s = good; // a buffered length that does not match what follows
    uint64_t ct = 1000;
    std::memcpy(s.data() + ctLenAt, &ct, 8);
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);
    // Added to the 154 bytes before the ciphertext, this count would wrap round to 153 and look
    // small, so the check has to hold up without such a sum.
    ct = UINT64_MAX;
    std::memcpy(s.data() + ctLenAt, &ct, 8);
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);

    s = good; // trailing bytes the parts do not account for
    s.push_back(0);
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);

    s.assign(good.begin(), good.begin() + tagLenAt); // cut before the tag
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);
    s.assign(good.begin(), good.begin() + 5); // shorter than the size field
    EXPECT_EQ(restore(s), HLC_STATUS_BAD_LENGTH);

    // A state refused leaves the target as it was.
    hlcAEADCtx *raw = nullptr;
    ASSERT_EQ(hlcAEADCtxAllocInitialized(&raw, 1, n), HLC_STATUS_OK);
    Ctx r(raw);
    ASSERT_EQ(hlcAEADSetNonce(r.get(), Bytes(n, 0x44).data()), HLC_STATUS_OK);
    s = good;
    // The size has not changed, so the size field still fits and the restore gets as far as the
    // count of waiting bytes.
    s[32] = 200;
    EXPECT_EQ(hlcAEADRestoreState(r.get(), s.data(), s.size()), HLC_STATUS_BAD_LENGTH);
    // Byte 1 is the plain nonce value, as just byte 0 has its top bit altered. Finding 0x44 here
    // means that nothing was copied from the state before it was refused.
    EXPECT_EQ(r->nonce_y[1], 0x44);
}

// ---- Field and counter routines. ----

TEST_F(Mgm, FieldAndCounterRoutines)
{
    // x * x^127 = x^128 = x^7 + x^2 + x + 1; x * x^63 = x^4 + x^3 + x + 1.
    Bytes x128 = fromHex("00000000000000000000000000000002"), top128 = fromHex("80000000000000000000000000000000");
    // The bytes are big-endian: the last one holds the lowest powers, so 02 is x and a leading 80
    // is the highest power. The results 87 and 1b are the reduction terms written as bits.
    Bytes out(16);
    mulGaloisField128(out.data(), x128.data(), top128.data());
    EXPECT_EQ(toHex(out), "00000000000000000000000000000087");
    Bytes x64 = fromHex("0000000000000002"), top64 = fromHex("8000000000000000"), out64(8);
    mulGaloisField64(out64.data(), x64.data(), top64.data());
    EXPECT_EQ(toHex(out64), "000000000000001b");
    // Multiplication commutes and distributes over XOR.
    for (int i = 0; i < 50; ++i) {
        // The three seed ranges are 50 long and 100 apart, so no seed is used twice.
        Bytes a = randomBytes(16, 100 + i), b = randomBytes(16, 200 + i), c = randomBytes(16, 300 + i);
        Bytes ab(16), ba(16), ac(16), bc(16), sum(16), lhs(16);
        mulGaloisField128(ab.data(), a.data(), b.data());
        mulGaloisField128(ba.data(), b.data(), a.data());
        EXPECT_EQ(ab, ba);
        for (int j = 0; j < 16; ++j)
            sum[j] = b[j] ^ c[j];
        mulGaloisField128(lhs.data(), a.data(), sum.data());
        mulGaloisField128(ac.data(), a.data(), c.data());
        // From here ab holds a * b XOR a * c, which has to equal a times the sum of b and c.
        for (int j = 0; j < 16; ++j)
            ab[j] ^= ac[j];
        EXPECT_EQ(lhs, ab);
    }

    // Each half is a big-endian number with seven ff bytes, so adding one carries all the way up:
    // 22 becomes 23 or 11 becomes 12, while the other half stays put.
    Bytes blk = fromHex("11ffffffffffffff22ffffffffffffff"), dst = blk;
    kuznechikCounterR(blk.data(), dst.data());
    EXPECT_EQ(toHex(dst), "11ffffffffffffff2300000000000000");
    dst = blk;
    kuznechikCounterL(blk.data(), dst.data());
    EXPECT_EQ(toHex(dst), "120000000000000022ffffffffffffff");
    // With both halves full, the counting half wraps to zero and its carry is dropped, as the
    // untouched half shows.
    Bytes m = fromHex("ffffffffffffffff"), md = m;
    magmaCounterR(m.data(), md.data());
    EXPECT_EQ(toHex(md), "ffffffff00000000");
    md = m;
    magmaCounterL(m.data(), md.data());
    EXPECT_EQ(toHex(md), "00000000ffffffff");

    // Room for two blocks, because the last argument asks for the length block to be written
    // twice, one copy after the other.
    Bytes len16(32), len8(16);
    kuznechikConcatLen(len16.data(), 41, 67, 2);
    EXPECT_EQ(toHex(len16), "00000000000001480000000000000218"
                            "00000000000001480000000000000218");
    magmaConcatLen(len8.data(), 41, 67, 2);
    EXPECT_EQ(toHex(len8), "0000014800000218"
                           "0000014800000218");
}

} // namespace

} // namespace mgm_test
