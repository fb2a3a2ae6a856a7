// GOST 28147-89 keys and contexts: openssl's GOST engine as a peer, chaining
// across calls, key replacement, masking and derived keys.
#include "ck_test_util.h"
#include "core/gost_impl.h"

#include <cstring>
#include <set>

namespace gost_key_test {

namespace {

using cktest::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

// The S-box is set on the key before any context sees it, because creating a context from a key
// without one stops the program (see ContractViolationsStop). The bytes must be 32 long, as
// load_key is given no length.
Crypto::KeyP key(const Bytes &k, Crypto::StandartSbox sbox)
{
    Crypto::KeyP p = Crypto::load_key(k.data());
    p->set_sbox(sbox);
    return p;
}

// Gives the output exactly the size of the input: the modes tested here add no padding and write
// no header.
Bytes run(const std::function<void(const void *, void *, size_t)> &fn, const Bytes &in)
{
    Bytes out(in.size());
    fn(in.data(), out.data(), in.size());
    return out;
}

// Pairs an S-box of the library with the name under which openssl knows the same table. A wrong
// pairing would make every comparison of that set fail.
struct Set {
    Crypto::StandartSbox sbox;
    const char *name;
};
const Set kPeerSets[] = {{Crypto::SboxTest, "id-Gost28147-89-TestParamSet"},
                         {Crypto::SboxCryptoProA, "id-Gost28147-89-CryptoPro-A-ParamSet"}};

// openssl meshes its CFB key every 1024 bytes; these contexts never mesh, so
// messages stay below that point.
TEST(GostKeyOpenssl, CfbEcbCbcEqualTheEngine)
{
    CK_SKIP_WITHOUT_GOST();
    uint64_t seed = 10;
    for (const Set &set : kPeerSets) {
        SCOPED_TRACE(set.name);
        cktest::ScopedParams params(set.name);
        // Each call takes the next seed number, so no two keys, IVs or messages share one, and a
        // failing case comes out the same in the next run.
        Bytes k = randomBytes(32, seed++), iv = randomBytes(8, seed++);
        // 777 is 97 blocks and one byte, so CFB has to handle a partial last block; 1024 is the
        // longest message that openssl encrypts before its first key change.
        for (size_t len : {8u, 777u, 1024u}) {
            Bytes data = randomBytes(len, seed++);
            Bytes theirs = cktest::opensslEnc("gost89", k, iv, data);
            auto cfb = Crypto::create_cfb_context(key(k, set.sbox), iv.data());
            EXPECT_EQ(toHex(run([&](const void *i, void *o, size_t n) { cfb->encrypt(i, o, n); }, data)),
                      toHex(theirs))
                << len;
            // Decryption needs a context of its own: the one that encrypted has moved its chaining
            // state on and no longer stands at the IV.
            auto dec = Crypto::create_cfb_context(key(k, set.sbox), iv.data());
            EXPECT_EQ(run([&](const void *i, void *o, size_t n) { dec->decrypt(i, o, n); }, theirs), data);
        }

        // CBC; and ECB through CBC's blocks: C[i] = E(P[i] ^ C[i-1]).
        Bytes data = randomBytes(512, seed++);
        Bytes cbcTheirs = cktest::opensslEnc("gost89-cbc", k, iv, data);
        auto cbc = Crypto::create_cbc_context(key(k, set.sbox), iv.data());
        EXPECT_EQ(run([&](const void *i, void *o, size_t n) { cbc->encrypt(i, o, n); }, data), cbcTheirs);
        auto cbcDec = Crypto::create_cbc_context(key(k, set.sbox), iv.data());
        EXPECT_EQ(run([&](const void *i, void *o, size_t n) { cbcDec->decrypt(i, o, n); }, cbcTheirs), data);
        // Rebuilds the input of the block cipher inside CBC: byte 7 is mixed with iv[7], byte 8
        // with cbcTheirs[0]. Since openssl's ciphertext is used for this, the ECB check does not
        // depend on our own CBC context being right.
        Bytes chained(data.size());
        for (size_t i = 0; i < data.size(); ++i)
            chained[i] = data[i] ^ (i < 8 ? iv[i] : cbcTheirs[i - 8]);
        // One ECB context serves both directions, as no state is carried from block to block.
        auto ecb = Crypto::create_ecb_context(key(k, set.sbox));
        EXPECT_EQ(run([&](const void *i, void *o, size_t n) { ecb->encrypt(i, o, n); }, chained), cbcTheirs);
        EXPECT_EQ(run([&](const void *i, void *o, size_t n) { ecb->decrypt(i, o, n); }, cbcTheirs), chained);
    }
}

// openssl's gost-mac runs CryptoPro-A; its value is the full 8-byte block.
// openssl pads a one-block message with a zero block, this context does not,
// so messages start at two blocks (the stored records use 32 and 40 bytes).
TEST(GostKeyOpenssl, ImitEqualsGostMac)
{
    CK_SKIP_WITHOUT_GOST();
    uint64_t seed = 40;
    // Every length is a multiple of 8, since imit() stops the program on any other.
    for (size_t len : {16u, 32u, 40u, 64u, 1024u}) {
        Bytes k = randomBytes(32, seed++), data = randomBytes(len, seed++);
        auto imit = Crypto::create_imit_context(key(k, Crypto::SboxCryptoProA));
        imit->imit(data.data(), data.size(), 0);
        Bytes ours(8);
        imit->result(ours.data());
        EXPECT_EQ(toHex(ours), toHex(cktest::opensslMac("gost-mac", k, data))) << len;
    }
}

// A message cut at a block boundary must encrypt as it does in one piece. The second 8 bytes come
// out right only if the context kept the chaining value of the first call; starting again from the
// IV would change them.
TEST(GostKey, ChainingAcrossCalls)
{
    Bytes k = randomBytes(32, 1), iv = randomBytes(8, 2), data = randomBytes(16, 3);
    for (Crypto::StandartSbox s : {Crypto::SboxHashCryptoPro, Crypto::SboxTest, Crypto::SboxCryptoProA}) {
        auto one = Crypto::create_cfb_context(key(k, s), iv.data());
        auto two = Crypto::create_cfb_context(key(k, s), iv.data());
        Bytes a(16), b(16);
        one->encrypt(data.data(), a.data(), 16);
        two->encrypt(data.data(), b.data(), 8);
        two->encrypt(data.data() + 8, b.data() + 8, 8);
        EXPECT_EQ(a, b);
        // In place.
        auto three = Crypto::create_cfb_context(key(k, s), iv.data());
        Bytes c = data;
        // Source and destination are the same buffer, so the context has to be done with each
        // input byte before it overwrites it.
        three->encrypt(c.data(), c.data(), 16);
        EXPECT_EQ(c, a);

        auto cbc1 = Crypto::create_cbc_context(key(k, s), iv.data());
        auto cbc2 = Crypto::create_cbc_context(key(k, s), iv.data());
        cbc1->encrypt(data.data(), a.data(), 16);
        cbc2->encrypt(data.data(), b.data(), 8);
        cbc2->encrypt(data.data() + 8, b.data() + 8, 8);
        EXPECT_EQ(a, b);
    }
}

// compare_keys gives 0 for equal keys and counts the S-box as part of the key: the same 32 bytes
// with two different tables are unequal.
TEST(GostKey, SboxChoiceMatters)
{
    Bytes k = randomBytes(32, 4);
    EXPECT_EQ(Crypto::compare_keys(key(k, Crypto::SboxCryptoProA), key(k, Crypto::SboxCryptoProA)), 0);
    EXPECT_NE(Crypto::compare_keys(key(k, Crypto::SboxCryptoProA), key(k, Crypto::SboxTest)), 0);
    EXPECT_NE(Crypto::compare_keys(key(k, Crypto::SboxHashCryptoPro), key(k, Crypto::SboxTest)), 0);
    EXPECT_NE(Crypto::compare_keys(key(k, Crypto::SboxTest), key(randomBytes(32, 5), Crypto::SboxTest)), 0);
}

TEST(GostKey, KeyReplacement)
{
    Bytes k1 = randomBytes(32, 6), k2 = randomBytes(32, 7), iv = randomBytes(8, 8), data = randomBytes(24, 9);

    // ECB: the context keeps its S-box; the new key's choice is not consulted.
    auto ecb = Crypto::create_ecb_context(key(k1, Crypto::SboxCryptoProA));
    // The replacement carries another S-box on purpose. The result has to match a context built
    // with the new key and the old table.
    ecb->update_key(key(k2, Crypto::SboxTest));
    auto fresh = Crypto::create_ecb_context(key(k2, Crypto::SboxCryptoProA));
    Bytes a(24), b(24);
    ecb->encrypt(data.data(), a.data(), 24);
    fresh->encrypt(data.data(), b.data(), 24);
    EXPECT_EQ(a, b);

    // CFB without an IV keeps the running state.
    auto cfb = Crypto::create_cfb_context(key(k1, Crypto::SboxTest), iv.data());
    auto whole = Crypto::create_cfb_context(key(k1, Crypto::SboxTest), iv.data());
    cfb->encrypt(data.data(), a.data(), 8);
    // The replacement is again k1, so the only thing that could change is the chaining state. If
    // the null IV reset it, bytes 8 to 23 would differ from those of the context that encrypts all
    // 24 at once.
    cfb->update_key_iv(key(k1, Crypto::SboxTest), nullptr, 0);
    cfb->encrypt(data.data() + 8, a.data() + 8, 16);
    whole->encrypt(data.data(), b.data(), 24);
    EXPECT_EQ(a, b);

    // With a new IV it starts again.
    Bytes iv2 = randomBytes(16, 10);
    // The IV may be longer than a block: 16 bytes are passed, yet the result equals that of a
    // context created from the same pointer, which is given no length.
    cfb->update_key_iv(key(k2, Crypto::SboxCryptoProA), iv2.data(), iv2.size());
    cfb->encrypt(data.data(), a.data(), 24);
    // Built with SboxTest, the table cfb was created with, although the replacement key above
    // carries SboxCryptoProA.
    auto restarted = Crypto::create_cfb_context(key(k2, Crypto::SboxTest), iv2.data());
    restarted->encrypt(data.data(), b.data(), 24);
    EXPECT_EQ(a, b) << "the context keeps the S-box it was built with";

    auto cbc = Crypto::create_cbc_context(key(k1, Crypto::SboxTest), iv.data());
    // Here the IV has exactly the 8 bytes that are the least allowed, and both keys use the same
    // S-box, so this part tests the key and IV change alone.
    cbc->update_key_iv(key(k2, Crypto::SboxTest), iv2.data(), 8);
    auto cbcFresh = Crypto::create_cbc_context(key(k2, Crypto::SboxTest), iv2.data());
    cbc->encrypt(data.data(), a.data(), 24);
    cbcFresh->encrypt(data.data(), b.data(), 24);
    EXPECT_EQ(a, b);
}

// The MAC over 32 bytes must not depend on whether they come in one call or in two of 16. The two
// forms of result() are compared as raw memory, so the check holds for either byte order of the
// machine.
TEST(GostKey, ImitAcrossCalls)
{
    Bytes k = randomBytes(32, 11), data = randomBytes(32, 12);
    auto one = Crypto::create_imit_context(key(k, Crypto::SboxHashCryptoPro));
    auto two = Crypto::create_imit_context(key(k, Crypto::SboxHashCryptoPro));
    one->imit(data.data(), 32, 0);
    two->imit(data.data(), 16, 0);
    two->imit(data.data() + 16, 16, 0);
    uint64_t r1 = one->result();
    Bytes out(8);
    two->result(out.data());
    EXPECT_EQ(std::memcmp(&r1, out.data(), 8), 0) << "result() holds the bytes in memory order";
}

struct MaskCase {
    int alg;
};

// Whatever the masking, the ciphertext must equal that of the plain key. The stored words are
// checked too, so a key that silently dropped its mask would not pass.
TEST(GostKey, MaskedKeysEncryptAsPlainOnes)
{
    Bytes k = randomBytes(32, 13), m = randomBytes(32, 14), data = randomBytes(64, 15);
    auto plainCtx = Crypto::create_ecb_context(key(k, Crypto::SboxCryptoProA));
    Bytes expect(64);
    plainCtx->encrypt(data.data(), expect.data(), 64);
    for (int alg : {1, 2}) {
        Crypto::KeyP mk = Crypto::load_key(k.data(), m.data(), alg);
        mk->set_sbox(Crypto::SboxCryptoProA);
        Bytes stored(32), mask(32), clear(32);
        mk->dump_masked(stored.data(), mask.data());
        EXPECT_EQ(mask, m);
        // The mask works on eight 32-bit words in the machine's byte order, not on single bytes.
        // Algorithm 1 is XOR; algorithm 2 adds modulo 2^32, so a key word FFFFFFFF with a mask
        // word 2 is stored as 1.
        for (size_t w = 0; w < 8; ++w) {
            uint32_t kw, mw, sw;
            std::memcpy(&kw, k.data() + 4 * w, 4);
            std::memcpy(&mw, m.data() + 4 * w, 4);
            std::memcpy(&sw, stored.data() + 4 * w, 4);
            EXPECT_EQ(sw, alg == 1 ? (kw ^ mw) : (kw + mw)) << alg << " word " << w;
        }
        // Either output may be null: both are here, and just the mask in the dump further down.
        mk->dump_masked(nullptr, nullptr);
        mk->dump_unmasked(clear.data());
        EXPECT_EQ(clear, k);
        auto ctx = Crypto::create_ecb_context(mk);
        Bytes out(64);
        ctx->encrypt(data.data(), out.data(), 64);
        EXPECT_EQ(out, expect) << alg;
        Bytes again(32);
        mk->dump_masked(again.data(), nullptr);
        EXPECT_EQ(again, stored) << "the key stays masked after use";

        // A replacement keeps the masking algorithm and the mask.
        ctx->update_key(key(k, Crypto::SboxCryptoProA));
        ctx->encrypt(data.data(), out.data(), 64);
        EXPECT_EQ(out, expect);
    }
}

// The derived key D' satisfies: E_key(D') = D, whose byte pairs (swapped)
// are entries of the rows of the CFB-encrypted table, one entry per row.
TEST(GostKey, DerivedKeysComeFromTheTableRows)
{
    Bytes k = randomBytes(32, 16), iv = randomBytes(8, 17);
    Crypto::KeyP base = key(k, Crypto::SboxCryptoProA);
    // 256 zero entries of 16 bits are 512 bytes. Encrypted in place they become the CFB keystream,
    // read below as 16 rows of 16 entries.
    std::vector<uint16_t> table(256, 0);
    auto cfb = Crypto::create_cfb_context(base, iv.data());
    cfb->encrypt(table.data(), table.data(), 512);

    std::set<std::string> seen;
    // The last number is the largest that fits in 32 bits; each of the four is tried with both
    // derivation functions.
    for (unsigned long number : {0ul, 1ul, 2ul, 0xFFFFFFFFul}) {
        for (bool clone : {false, true}) {
            Crypto::KeyP d = clone ? Crypto::make_derived_key_kernel_clone(base, iv.data(), number)
                                   : Crypto::make_derived_key(base, iv.data(), number);
            ASSERT_TRUE(d);
            Bytes bytes(32);
            d->dump_unmasked(bytes.data());
            // Undoes the last step of the derivation by encrypting D' under the base key, in
            // place. From here on bytes holds D, so the derived key has to be dumped again for the
            // comparison below.
            Crypto::create_ecb_context(base)->encrypt(bytes.data(), bytes.data(), 32);
            for (int j = 0; j < 16; ++j) {
                // For j = 3 this takes bytes 7 and 6, in that order, and looks for them in table
                // entries 48 to 63. The pair is copied into a 16-bit value, so it compares with
                // the table in memory order on any machine.
                uint8_t pair[2] = {bytes[2 * j + 1], bytes[2 * j]};
                uint16_t entry;
                std::memcpy(&entry, pair, 2);
                bool found = false;
                // An unrelated pair would match one of 16 entries about once in 4096 tries, so a
                // hit in every row cannot be put down to chance.
                for (int i = 0; i < 16; ++i)
                    found |= table[16 * j + i] == entry;
                EXPECT_TRUE(found) << "row " << j;
            }
            Bytes again(32);
            (clone ? Crypto::make_derived_key_kernel_clone(base, iv.data(), number)
                   : Crypto::make_derived_key(base, iv.data(), number))
                ->dump_unmasked(again.data());
            Bytes first(32);
            d->dump_unmasked(first.data());
            EXPECT_EQ(first, again) << "derivation is deterministic";
            seen.insert(toHex(first));
        }
    }
    // Eight keys went into the set. Four different ones are enough, because both functions may
    // give the same key for the same number; the test does not say whether they do.
    EXPECT_GE(seen.size(), 4u) << "the number chooses the key";
}

using GostKeyDeathTest = ::testing::Test;

// EXPECT_DEATH runs each block in a child process and matches the pattern against its stderr,
// which is why logToStderr() is called inside the blocks. The patterns quote the text of the
// asserted conditions, so rewording a condition in the library means changing it here as well.
TEST_F(GostKeyDeathTest, ContractViolationsStop)
{
    Bytes k = randomBytes(32, 18), iv(8, 0);
    EXPECT_DEATH({ Crypto::create_ecb_context(Crypto::load_key(k.data())); }, "sbox < 3");
    // A masking algorithm without a mask is refused, and so is the reverse in the next case, a
    // mask with algorithm 0.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            Crypto::load_key(k.data(), nullptr, 1);
        },
        "ASSERT at .*: mask != NULL && maskingAlg != 0: Wrong Crypto::load_key params");
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            Crypto::load_key(k.data(), k.data(), 0);
        },
        "Wrong Crypto::load_key params");
    // 4 bytes of IV are less than one block. A null IV with length 0 is a different request and is
    // accepted, see KeyReplacement.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            auto c = Crypto::create_cfb_context(key(k, Crypto::SboxTest), iv.data());
            c->update_key_iv(key(k, Crypto::SboxTest), iv.data(), 4);
        },
        "ASSERT at .*: BLOCKLEN <= iv_len: iv_len");
    // 12 bytes are one and a half blocks; imit() does not hold back an incomplete block for a
    // later call.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            auto c = Crypto::create_imit_context(key(k, Crypto::SboxTest));
            c->imit(k.data(), 12, 0);
        },
        "ASSERT at .*: len % BLOCKLEN == 0");
    // 3 is the first value past the range 0 to 2. The constructor is called directly, so its own
    // check is what stops the program.
    EXPECT_DEATH(
        {
            uint32_t w[8] = {};
            CryptoGostImpl::GostKey bad(w, w, 3);
        },
        "maskingAlg >= 0 && maskingAlg <= 2");
}

} // namespace

} // namespace gost_key_test
