// GOST 28147-89 S-box objects and one-block routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace gost89_test {

namespace {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

// Identifiers 0x01010100 and 0x01010108 name the same object, so loops over this list visit that
// one twice.
const uint32_t kSetIds[] = {0x01010100, 0x01010101, 0x01010102, 0x01010103, 0x01010104, 0x01010105,
                            0x01010106, 0x01010107, 0x01010108, 0x01010109, 0x0101010A, 0x0101010B};

// The braces zero the mask and the flags, which makes the record an unmasked key in normal order.
// k must hold at least 32 bytes.
hlcpGost89Key_t plainKey(const Bytes &k)
{
    hlcpGost89Key_t rec{};
    std::memcpy(rec.key, k.data(), 32);
    return rec;
}

class Gost89 : public ::testing::Test {
protected:
    // Runs before each test, so hlcInit has to succeed when called again in the same process. A
    // failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(hlcInit(), HLC_STATUS_OK); }
};

TEST_F(Gost89, KnownAnswers)
{
    auto cases = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost89.txt");
    // Without this check a missing or empty vector file would pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    for (auto &c : cases) {
        // The vector file gives the set as a hex identifier, hence base 16.
        const hlcpGost89Sbox_t *sbox = hlcpGost89SboxPointer(std::stoul(c["Sbox"], nullptr, 16));
        hlcpGost89Key_t key = plainKey(fromHex(c["Key"]));
        Bytes in = fromHex(c["In"]), out(8), back(8);
        // Each vector is checked three ways: the portable routine must give the listed output,
        // decryption must restore the input, and the set chosen at start-up must encrypt to the
        // same output.
        gost89_encrypt_block(in.data(), out.data(), &key, sbox);
        EXPECT_EQ(toHex(out), c["Out"]);
        gost89_decrypt_block(out.data(), back.data(), &key, sbox);
        EXPECT_EQ(back, in);
        hlcpGost89AlgG1ptr->encrypt_block.gost89(in.data(), out.data(), &key, sbox);
        EXPECT_EQ(toHex(out), c["Out"]);
    }
}

TEST_F(Gost89, IdentifiersMapToBuiltInObjects)
{
    EXPECT_EQ(hlcpGost89SboxPointer(0x01010100), &hlcpGost89Sboxtc26_gost_28147_param_Z);
    EXPECT_EQ(hlcpGost89SboxPointer(0x01010108), &hlcpGost89Sboxtc26_gost_28147_param_Z);
    EXPECT_EQ(hlcpGost89SboxPointer(0x01010104), &hlcpGost89SboxGost28147_89_CryptoPro_A_ParamSet);
    EXPECT_EQ(hlcpGost89SboxPointer(0x01010102), &hlcpGost89SboxGostR3411_94_CryptoProParamSet);
    // Only the low 32 bits name a set; other values are object addresses.
    EXPECT_EQ(hlcpGost89SboxPointer(0x1234567801010101ull), &hlcpGost89SboxGostR3411_94_TestParamSet);
    // The low word 0x01010200 is no set identifier, so all 64 bits come back unchanged as an
    // address. The test compares the pointer and must not read through it.
    EXPECT_EQ(hlcpGost89SboxPointer(0x1234567801010200ull), reinterpret_cast<hlcpGost89Sbox_t *>(0x1234567801010200ull));
    EXPECT_EQ(hlcpGost89SboxPointer(0x010100FF), reinterpret_cast<hlcpGost89Sbox_t *>(0x010100FF));
    // Zero comes back as null, which the initialised check further down has to accept and answer
    // with false.
    EXPECT_EQ(hlcpGost89SboxPointer(0), nullptr);
    for (uint32_t id : kSetIds) {
        EXPECT_TRUE(hlcpGost89SboxInitialized(hlcpGost89SboxPointer(id))) << std::hex << id;
    }
    EXPECT_FALSE(hlcpGost89SboxInitialized(nullptr));
}

TEST_F(Gost89, EveryNodeIsAPermutation)
{
    for (uint32_t id : kSetIds) {
        const hlcpGost89Sbox_t *s = hlcpGost89SboxPointer(id);
        // packed has 16 rows of 4 bytes, one row per input nibble k, and each byte holds two
        // nodes: the even index in the low nibble, the odd one in the high. Node 5 with k = 3 is
        // the high nibble of byte 4 * 3 + 2 = 14.
        for (int node = 0; node < 8; ++node) {
            // One bit per output value. Sixteen inputs fill all sixteen bits when no output
            // repeats; a single repeat leaves a gap and the mask differs from 0xFFFF.
            unsigned seen = 0;
            for (int k = 0; k < 16; ++k) {
                uint8_t b = s->packed[4 * k + node / 2];
                seen |= 1u << ((node % 2) ? b >> 4 : b & 15);
            }
            EXPECT_EQ(seen, 0xFFFFu) << std::hex << id << " node K" << node + 1;
        }
    }
}

TEST_F(Gost89, TablesFoldSubstitutionAndRotation)
{
    // T_i[j] is the two nodes of byte i applied to j, shifted into place and rotated by 11.
    const hlcpGost89Sbox_t *s = &hlcpGost89Sboxtc26_gost_28147_param_Z;
    // The expected value is worked out here from packed, apart from the library's expansion. For j
    // = 0x53 the low node reads row 3 and the high node row 5, whose nibble is already in place
    // under the mask 0xF0.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 256; ++j) {
            uint32_t lo = s->packed[4 * (j & 15) + i] & 0x0F, hi = s->packed[4 * (j >> 4) + i] & 0xF0;
            // The byte goes to position i first and is rotated afterwards. The right shift by 21 =
            // 32 - 11 brings back the bits pushed out at the top: v = 0x80000000 becomes
            // 0x00000400.
            uint32_t v = (hi | lo) << (8 * i);
            ASSERT_EQ(s->tables[i][j], (v << 11) | (v >> 21)) << i << "," << j;
        }
    // Magma's first node: pi0(0) = 12.
    EXPECT_EQ(s->packed[0] & 0x0F, 0x0C);
}

TEST_F(Gost89, MaskedKeyRecordsMatchPlainOnes)
{
    const hlcpGost89Sbox_t *sbox = hlcpGost89SboxPointer(0x01010104);
    // Key, mask and input use seeds 1-20, 101-120 and 201-220, which do not overlap, so the three
    // are drawn separately.
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Bytes k = vrt::test::randomBytes(32, seed), m = vrt::test::randomBytes(32, seed + 100);
        Bytes in = vrt::test::randomBytes(8, seed + 200);
        hlcpGost89Key_t plain = plainKey(k);
        Bytes ref(8);
        gost89_encrypt_block(in.data(), ref.data(), &plain, sbox);

        hlcpGost89Key_t xr = plain, add = plain;
        std::memcpy(xr.mask, m.data(), 32);
        std::memcpy(add.mask, m.data(), 32);
        // Both records describe the same key. With key word 5 and mask word 3 the XOR record
        // stores 6 and the additive one 8; the addition wraps modulo 2^32, and the routine has to
        // undo it the same way.
        for (int j = 0; j < 8; ++j) {
            xr.key[j] ^= xr.mask[j];
            add.key[j] += add.mask[j];
        }
        xr.flags = HLC_GOST89_KEY_XOR_MASK;
        add.flags = HLC_GOST89_KEY_ADD_MASK;
        Bytes out(8);
        gost89_encrypt_block(in.data(), out.data(), &xr, sbox);
        EXPECT_EQ(out, ref);
        gost89_encrypt_block(in.data(), out.data(), &add, sbox);
        EXPECT_EQ(out, ref);
        // The XOR flag wins over the others; mask words are ignored without a flag.
        xr.flags = HLC_GOST89_KEY_XOR_MASK | HLC_GOST89_KEY_ADD_MASK | HLC_GOST89_KEY_REVERSED;
        gost89_encrypt_block(in.data(), out.data(), &xr, sbox);
        EXPECT_EQ(out, ref);
        // This record holds the plain key with a filled mask and flags 0, so using the mask by
        // mistake would change the output.
        hlcpGost89Key_t ignored = plain;
        std::memcpy(ignored.mask, m.data(), 32);
        gost89_encrypt_block(in.data(), out.data(), &ignored, sbox);
        EXPECT_EQ(out, ref);
        // The opposite case: the flag is set but the mask is zero, so unmasking leaves the key as
        // it was.
        hlcpGost89Key_t zeroMask = plain;
        zeroMask.flags = HLC_GOST89_KEY_XOR_MASK;
        gost89_encrypt_block(in.data(), out.data(), &zeroMask, sbox);
        EXPECT_EQ(out, ref);

        // Reversed order: subkey j = byte-reversed (k[7-j] - m[7-j]).
        hlcpGost89Key_t rev = add;
        rev.flags = HLC_GOST89_KEY_ADD_MASK | HLC_GOST89_KEY_REVERSED;
        // equiv spells out the reversed order as a plain record. Its word 0 comes from word 7: if
        // the unmasked word 7 is 0x01020304, subkey 0 is 0x04030201. The mask must come off before
        // the bytes are swapped, since swapping first would change how carries run.
        hlcpGost89Key_t equiv{};
        for (int j = 0; j < 8; ++j)
            equiv.key[j] = __builtin_bswap32(rev.key[7 - j] - rev.mask[7 - j]);
        Bytes a(8), b(8);
        gost89_encrypt_block(in.data(), a.data(), &rev, sbox);
        gost89_encrypt_block(in.data(), b.data(), &equiv, sbox);
        EXPECT_EQ(a, b);
        // Decryption has to apply the same unmasking and reversal, or the input would not come
        // back.
        gost89_decrypt_block(a.data(), b.data(), &rev, sbox);
        EXPECT_EQ(b, in);
        // The record itself is never rewritten with plain subkeys.
        EXPECT_EQ(std::memcmp(rev.key, add.key, 32), 0);
    }
}

TEST_F(Gost89, PortableAndRegisterResidentSetsAgree)
{
    // If start-up had left the portable set in place, the comparisons through the pointer below
    // would set the portable code against itself.
    ASSERT_NE(hlcpGost89AlgG1ptr, &hlcpGost89AlgG1);  // start-up switched the set
    EXPECT_EQ(hlcpGost89AlgG8ptr, &hlcpGost89AlgG8);
    const hlcpGost89Sbox_t *sbox = hlcpGost89SboxPointer(0x01010103);
    // Flags 0 to 7 cover every combination of the three low bits. The random words are used as a
    // stored record as they are; no plain key is needed, because both implementations must read
    // the same record alike.
    for (uint32_t flags = 0; flags < 8; ++flags)
        for (uint64_t seed = 0; seed < 4; ++seed) {
            Bytes km = vrt::test::randomBytes(64, flags * 10 + seed);
            hlcpGost89Key_t rec{};
            std::memcpy(rec.key, km.data(), 32);
            std::memcpy(rec.mask, km.data() + 32, 32);
            rec.flags = flags;
            Bytes in = vrt::test::randomBytes(8, 1000 + seed), st = vrt::test::randomBytes(8, 2000 + seed);
            // ps and rs start from the same random state, because the MAC step updates its state
            // in place.
            Bytes p(8), r(8), ps = st, rs = st;
            gost89_encrypt_block(in.data(), p.data(), &rec, sbox);
            // This entry takes the expanded tables rather than the whole S-box object.
            __gost89alu_encrypt_block(in.data(), r.data(), &rec, sbox->tables);
            EXPECT_EQ(p, r);
            hlcpGost89AlgG1ptr->decrypt_block.gost89(in.data(), r.data(), &rec, sbox);
            gost89_decrypt_block(in.data(), p.data(), &rec, sbox);
            EXPECT_EQ(p, r);
            gost89_mac_block(in.data(), ps.data(), &rec, sbox);
            hlcpGost89AlgG1ptr->mac_block.gost89(in.data(), rs.data(), &rec, sbox);
            EXPECT_EQ(ps, rs);
        }
}

TEST_F(Gost89, EightBlockSetRunsEachLaneWithItsKey)
{
    const hlcpGost89Sbox_t *sbox = hlcpGost89SboxPointer(0x01010108);
    // Each lane has its own key, so a lane that used its neighbour's key would show up in the
    // block-by-block comparison.
    hlcpGost89Key_t keys[8];
    for (int i = 0; i < 8; ++i)
        keys[i] = plainKey(vrt::test::randomBytes(32, 50 + i));
    Bytes in = vrt::test::randomBytes(64, 7), out(64), back(64), one(8);
    hlcpGost89AlgG8ptr->encrypt_block.gost89(in.data(), out.data(), keys, sbox);
    for (int i = 0; i < 8; ++i) {
        gost89_encrypt_block(in.data() + 8 * i, one.data(), &keys[i], sbox);
        EXPECT_EQ(Bytes(out.begin() + 8 * i, out.begin() + 8 * i + 8), one) << i;
    }
    hlcpGost89AlgG8ptr->decrypt_block.gost89(out.data(), back.data(), keys, sbox);
    EXPECT_EQ(back, in);
    // x first receives the XOR of in and out and is then overwritten by the copy, so each check
    // must follow its own call.
    Bytes x(64);
    gost89_xor_block8(in.data(), out.data(), x.data());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(x[i], in[i] ^ out[i]);
    gost89_copy_block8(in.data(), x.data());
    EXPECT_EQ(x, in);
    EXPECT_EQ(hlcpGost89AlgG8.lanes, 8u);
    EXPECT_EQ(hlcpGost89AlgG8.block_bytes, 64u);
    EXPECT_EQ(hlcpGost89AlgG1.block_bytes, 8u);
}

TEST_F(Gost89, RoutinesWorkInPlace)
{
    const hlcpGost89Sbox_t *sbox = hlcpGost89SboxPointer(0x01010105);
    hlcpGost89Key_t key = plainKey(vrt::test::randomBytes(32, 3));
    Bytes in = vrt::test::randomBytes(8, 4), ref(8);
    gost89_encrypt_block(in.data(), ref.data(), &key, sbox);
    // buf is both input and output, so a routine has to read the whole block before it writes any
    // of it.
    Bytes buf = in;
    gost89_encrypt_block(buf.data(), buf.data(), &key, sbox);
    EXPECT_EQ(buf, ref);
    gost89_decrypt_block(buf.data(), buf.data(), &key, sbox);
    EXPECT_EQ(buf, in);
    Bytes st(8, 0), st2(8, 0);
    gost89_mac_block(in.data(), st.data(), &key, sbox);
    st2 = in;
    gost89_mac_block(st2.data(), st2.data(), &key, sbox);  // data and state the same block: state XOR data = 0
    Bytes zero(8, 0), z(8, 0);
    // Zero data on a zero state also feeds zero into the step, so both calls must end in the same
    // state.
    gost89_mac_block(zero.data(), z.data(), &key, sbox);
    EXPECT_EQ(st2, z);
}

TEST_F(Gost89, CallerObjectsAndRepeatedInit)
{
    // A caller's object, expanded from the bytes already in it.
    std::vector<uint8_t> mem(HLC_GOST89_SBOX_USED_BYTES + 16, 0xAA);
    // The buffer is 16 bytes longer than the object and filled with 0xAA. That fill stands in for
    // an object without the marker, and the extra bytes show any write past the end.
    auto *own = reinterpret_cast<hlcpGost89Sbox_t *>(mem.data());
    std::memcpy(own->packed, hlcpGost89Sboxtc26_gost_28147_param_Z.packed, 64);
    EXPECT_FALSE(hlcpGost89SboxInitialized(own));
    // Null as the second argument means that the 64 packed bytes already in the object are
    // expanded, so they have to be copied in first.
    ASSERT_EQ(hlcGost89SboxInit(reinterpret_cast<uintptr_t>(own), nullptr), HLC_STATUS_OK);
    EXPECT_TRUE(hlcpGost89SboxInitialized(own));
    EXPECT_EQ(own->marker, HLC_GOST89_SBOX_MARKER);
    // 4096 bytes are the four tables of 256 four-byte entries.
    EXPECT_EQ(std::memcmp(own->tables, hlcpGost89Sboxtc26_gost_28147_param_Z.tables, 4096), 0);
    for (size_t i = HLC_GOST89_SBOX_USED_BYTES; i < mem.size(); ++i)
        ASSERT_EQ(mem[i], 0xAA) << "wrote past the object at " << i;

    // From given bytes.
    std::vector<uint8_t> mem2(HLC_GOST89_SBOX_USED_BYTES, 0);
    auto *own2 = reinterpret_cast<hlcpGost89Sbox_t *>(mem2.data());
    // Here the object starts as zeros and the bytes come from the second argument, so matching
    // tables prove that those bytes were used.
    ASSERT_EQ(hlcGost89SboxInit(reinterpret_cast<uintptr_t>(own2), hlcpGost89SboxGost28147_89_CryptoPro_A_ParamSet.packed),
              HLC_STATUS_OK);
    EXPECT_EQ(std::memcmp(own2->tables, hlcpGost89SboxGost28147_89_CryptoPro_A_ParamSet.tables, 4096), 0);

    // An expanded built-in set keeps its bytes whatever is offered.
    uint8_t other[64];
    // 0x11 would make each node give 1 for every input, so a built-in set that took these bytes
    // would visibly change. The call still reports success.
    std::memset(other, 0x11, sizeof other);
    Bytes before(hlcpGost89SboxGost28147_89_CryptoPro_B_ParamSet.packed,
                 hlcpGost89SboxGost28147_89_CryptoPro_B_ParamSet.packed + 64);
    EXPECT_EQ(hlcGost89SboxInit(0x01010105, other), HLC_STATUS_OK);
    EXPECT_EQ(Bytes(hlcpGost89SboxGost28147_89_CryptoPro_B_ParamSet.packed,
                    hlcpGost89SboxGost28147_89_CryptoPro_B_ParamSet.packed + 64),
              before);
    EXPECT_EQ(hlcGost89SboxInit(0, other), HLC_STATUS_BAD_ARGUMENT);

    // Freeing leaves the object usable.
    hlcpGost89Key_t key = plainKey(vrt::test::randomBytes(32, 9));
    Bytes in = vrt::test::randomBytes(8, 10), a(8), b(8);
    gost89_encrypt_block(in.data(), a.data(), &key, own);
    // The memory belongs to the vector, so freeing must not release it. The marker and tables have
    // to survive too, since the next encryption uses the same object.
    hlcGost89SboxFree(reinterpret_cast<uintptr_t>(own));
    hlcGost89SboxFree(0x01010108);
    EXPECT_TRUE(hlcpGost89SboxInitialized(own));
    gost89_encrypt_block(in.data(), b.data(), &key, own);
    EXPECT_EQ(a, b);
    hlcGost89SboxFree(0);  // null: nothing
}

// The reference engine picks its parameter set from CRYPT_PARAMS; a CBC run
// with a zero IV chains the block routine over several blocks.
TEST_F(Gost89, MatchesOpensslForEachCipherSet)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    struct Set {
        uint32_t id;
        const char *oid;
    } sets[] = {{0x01010103, "id-Gost28147-89-TestParamSet"},
                {0x01010104, "id-Gost28147-89-CryptoPro-A-ParamSet"},
                {0x01010105, "id-Gost28147-89-CryptoPro-B-ParamSet"},
                {0x01010106, "id-Gost28147-89-CryptoPro-C-ParamSet"},
                {0x01010107, "id-Gost28147-89-CryptoPro-D-ParamSet"},
                {0x01010108, "id-tc26-gost-28147-param-Z"}};
    vrt::test::TempDir dir;
    Bytes cnfText = vrt::test::readFile(VRT_TEST_OPENSSL_CONF);
    std::string cnf(cnfText.begin(), cnfText.end());
    const std::string anchor = "default_algorithms = ALL";
    // The insertion below adds to the position found, so the anchor has to be there.
    ASSERT_NE(cnf.find(anchor), std::string::npos);
    int n = 0;
    for (const Set &s : sets) {
        std::string c = cnf;
        // The new line goes straight after the anchor, so it lands in the same section of the
        // configuration. Each set gets its own file, numbered by n.
        c.insert(c.find(anchor) + anchor.size(), std::string("\nCRYPT_PARAMS = ") + s.oid);
        std::string cfg = dir.file("set" + std::to_string(n) + ".cnf");
        vrt::test::writeFile(cfg, Bytes(c.begin(), c.end()));
        Bytes k = vrt::test::randomBytes(32, 300 + n), p = vrt::test::randomBytes(48, 400 + n);
        std::string in = dir.file("in" + std::to_string(n));
        vrt::test::writeFile(in, p);
        // env gives the configuration to this child process alone. With -nopad the 48 input bytes
        // give exactly 48 output bytes, six blocks.
        auto r = vrt::test::runCommand({"env", "OPENSSL_CONF=" + cfg, "openssl", "enc", "-gost89-cbc", "-K", toHex(k),
                                        "-iv", "0000000000000000", "-nopad", "-in", in});
        ASSERT_EQ(r.status, 0) << s.oid;
        hlcpGost89Key_t key = plainKey(k);
        // chain is both the last ciphertext block and the value mixed into the next plaintext
        // block. It starts as zeros to match the -iv argument.
        Bytes chain(8, 0), ours;
        for (size_t off = 0; off < p.size(); off += 8) {
            Bytes blk(8);
            gost89_xor_block(p.data() + off, chain.data(), blk.data());
            hlcpGost89AlgG1ptr->encrypt_block.gost89(blk.data(), chain.data(), &key, hlcpGost89SboxPointer(s.id));
            ours.insert(ours.end(), chain.begin(), chain.end());
        }
        EXPECT_EQ(toHex(ours), toHex(reinterpret_cast<const uint8_t *>(r.output.data()), r.output.size())) << s.oid;
        ++n;
    }
}

// The imitovstavka of a two-block message under CryptoPro-A is the leading
// half of two MAC steps.
TEST_F(Gost89, MacStepMatchesOpenssl)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    vrt::test::TempDir dir;
    for (uint64_t seed = 0; seed < 3; ++seed) {
        // 16 bytes make two whole blocks, so no padding rule enters the comparison.
        Bytes k = vrt::test::randomBytes(32, 500 + seed), p = vrt::test::randomBytes(16, 600 + seed);
        std::string in = dir.file("m" + std::to_string(seed));
        vrt::test::writeFile(in, p);
        auto r = vrt::test::runOpenssl({"mac", "-macopt", "hexkey:" + toHex(k), "-in", in, "gost-mac"});
        ASSERT_EQ(r.status, 0);
        hlcpGost89Key_t key = plainKey(k);
        Bytes st(8, 0);
        const hlcpGost89Sbox_t *a = hlcpGost89SboxPointer(0x01010104);
        // The second call goes on from the state left by the first, which is why st must not be
        // cleared in between.
        gost89_mac_block(p.data(), st.data(), &key, a);
        gost89_mac_block(p.data() + 8, st.data(), &key, a);
        // Eight hex digits are the first four bytes of the state. They are put in lower case so
        // that the comparison does not depend on the case the tool prints.
        std::string want = r.output.substr(0, 8);
        for (auto &ch : want)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(toHex(st.data(), 4), want);
    }
}

} // namespace

} // namespace gost89_test
