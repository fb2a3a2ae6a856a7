// KDF_TREE, KDF_256, TLSTREE and IV_seqnum: published examples, the HMAC
// messages rebuilt and run through openssl, the level boundaries of every
// suite, and refused arguments.
#include <gtest/gtest.h>

#include <string>

#include "kdf_support.h"

namespace kdf_test {

using kdftest::Key;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Checks the key derivation functions from several sides: stored vectors, HMAC messages rebuilt
// here and run through openssl, and pairs of record numbers on both sides of a key change. The
// fixture starts the library once, before its first case. Keys go in through self-freeing holders,
// often masked, while the openssl side gets the same key as plain bytes, so agreement also shows
// that masking leaves the result alone. Refused arguments must give status 3. The symbol case at
// the end needs no started library, since it reads the symbol table of the library file.
class Kdf : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

const Bytes kKey = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Four bytes of label and eight of seed: RefusedArguments passes these lengths as the literals 4
// and 8, so a change here must be carried over there.
const Bytes kLabel = fromHex("26bdb878");
const Bytes kSeed = fromHex("af21434145656378");

TEST_F(Kdf, KnownAnswers)
{
    auto blocks = vrt::test::readVectorFile(std::string(HLC_VECTORS_DIR) + "/kdf.txt");
    // The exact count keeps an empty or shortened vector file from passing with nothing compared.
    ASSERT_EQ(blocks.size(), 2u);
    for (auto &b : blocks) {
        SCOPED_TRACE(b.at("Name"));
        Bytes label = fromHex(b.at("Label")), seed = fromHex(b.at("Seed"));
        uint64_t L = std::stoull(b.at("L"));
        // The same key is loaded plain, XOR-masked and additively masked, and the output must not
        // depend on which.
        for (int32_t kind : {GENKEY_MASK_NONE, GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
            Key key(fromHex(b.at("Key")), kind);
            // L counts bits and the buffer bytes, so L = 256 gives 32 bytes.
            Bytes out(L / 8);
            ASSERT_EQ(hlcKDFTree256(key.get(), label.data(), label.size(), seed.data(), seed.size(),
                                    std::stoi(b.at("R")), L, out.data()),
                      0u);
            EXPECT_EQ(toHex(out), b.at("Out"));
            // hlcKDF256 takes neither R nor L, so it can be held only against a vector of exactly
            // 256 bits.
            if (L == 256) {
                Bytes one(32);
                ASSERT_EQ(hlcKDF256(key.get(), label.data(), label.size(), seed.data(), seed.size(), one.data()), 0u);
                EXPECT_EQ(toHex(one), b.at("Out"));
            }
        }
    }
}

// [i]_R | label | 00 | seed | [L]_b under HMAC-Streebog-256, block i.
Bytes kdfMessage(uint32_t i, int R, const Bytes &label, const Bytes &seed, const Bytes &lb)
{
    Bytes m;
    // The counter goes in with its highest byte first and fills exactly R bytes: block 1 is 01 for
    // R = 1 and 00 00 00 01 for R = 4.
    for (int k = R - 1; k >= 0; --k)
        m.push_back(static_cast<uint8_t>(i >> (8 * k)));
    m.insert(m.end(), label.begin(), label.end());
    m.push_back(0);
    m.insert(m.end(), seed.begin(), seed.end());
    m.insert(m.end(), lb.begin(), lb.end());
    return m;
}

TEST_F(Kdf, CounterWidthsAndLengthsEqualOpensslHmacs)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    Key key(kKey, GENKEY_MASK_XOR);
    // One case for each counter width from 1 to 4, with lengths that are not all whole blocks: 12
    // bits give 1 byte, 520 give 65 bytes from three blocks, 1000 give 125 bytes from four.
    struct Case {
        int R;
        uint64_t L;
        // L as big-endian bytes without leading zeros, written out by hand so that the library's
        // own encoding is tested: 520 = 2 * 256 + 8 is 02 08, and 1000 = 3 * 256 + 232 is 03 e8.
        Bytes lb;
    } cases[] = {{1, 12, {0x0c}}, {2, 520, {0x02, 0x08}}, {3, 256, {0x01, 0x00}}, {4, 1000, {0x03, 0xe8}}};
    for (auto &c : cases) {
        std::string want;
        // A block adds 64 hex digits. For L = 520 the goal is 130 digits, so the loop stops after
        // three blocks with 192, and the resize cuts the last block down to its first byte.
        for (uint32_t i = 1; want.size() < 2 * (c.L / 8); ++i)
            want += kdftest::opensslHmac("md_gost12_256", kKey, kdfMessage(i, c.R, kLabel, kSeed, c.lb));
        want.resize(2 * (c.L / 8));
        // One byte more than the output needs, filled with a marker that must survive the call.
        Bytes out(c.L / 8 + 1, 0xEE);
        ASSERT_EQ(hlcKDFTree256(key.get(), kLabel.data(), kLabel.size(), kSeed.data(), kSeed.size(), c.R, c.L,
                                out.data()),
                  0u);
        EXPECT_EQ(toHex(out.data(), c.L / 8), want) << "R " << c.R << " L " << c.L;
        EXPECT_EQ(out.back(), 0xEE) << "wrote past L/8 bytes";
    }
}

TEST_F(Kdf, RefusedArguments)
{
    Key key(kKey);
    Bytes out(64, 0xEE);
    // A copy of the marker pattern, to prove later that neither refused calls nor zero-byte
    // outputs touched the buffer.
    const Bytes untouched = out;
    auto kdf = [&](const genkey_t *k, const uint8_t *l, uint64_t ll, const uint8_t *s, uint64_t sl, int32_t R,
                   uint64_t L, uint8_t *o) { return hlcKDFTree256(k, l, ll, s, sl, R, L, o); };
    const uint8_t *l = kLabel.data(), *s = kSeed.data();
    EXPECT_EQ(kdf(nullptr, l, 4, s, 8, 1, 256, out.data()), 3u);
    EXPECT_EQ(kdf(key.get(), nullptr, 4, s, 8, 1, 256, out.data()), 3u);
    EXPECT_EQ(kdf(key.get(), l, 0, s, 8, 1, 256, out.data()), 3u);
    EXPECT_EQ(kdf(key.get(), l, 4, nullptr, 8, 1, 256, out.data()), 3u);
    EXPECT_EQ(kdf(key.get(), l, 4, s, 0, 1, 256, out.data()), 3u);
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 1, 256, nullptr), 3u);
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 0, 256, out.data()), 3u);
    // R is out of range while L is 0, which alone would succeed, so the width must be checked even
    // when there is nothing to derive.
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 5, 0, out.data()), 3u);
    // A one-byte counter reaches 255 blocks of 256 bits, which is 65280 bits; 65281 is the first
    // length refused. The next line does the same for two bytes, with 65535 blocks.
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 1, 65281, out.data()), 3u);
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 2, 256u * 65535 + 1, out.data()), 3u);
    // L = 0 writes nothing and succeeds; R = 1 takes L up to 65280.
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 1, 0, out.data()), 0u);
    // Seven bits hold no whole byte, so L / 8 is 0 and the call succeeds without writing.
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 1, 7, out.data()), 0u);
    EXPECT_EQ(out, untouched);
    // The largest output for R = 1: 8160 bytes, or 255 blocks of 32.
    Bytes big(65280 / 8);
    EXPECT_EQ(kdf(key.get(), l, 4, s, 8, 1, 65280, big.data()), 0u);

    // Key holders of any length but 32 bytes are refused, not read past or cut.
    for (size_t len : {size_t{0}, size_t{16}, size_t{31}, size_t{33}, size_t{64}}) {
        // For length 0 the holder is allocated but never loaded, because the Key constructor skips
        // the load of an empty value.
        Key odd(Bytes(len, 1));
        EXPECT_EQ(kdf(odd.get(), l, 4, s, 8, 1, 256, out.data()), 3u) << len;
        EXPECT_EQ(hlcTLSTree(odd.get(), 0, out.data(), params_tls_gostr341112_256_with_magma_ctr_omac), 3u) << len;
    }
    EXPECT_EQ(out, untouched);
}

// TLSTREE as three KDF_256 steps with labels "level1".."level3", rebuilt from openssl's HMAC.
std::string opensslTlsTree(const Bytes &root, uint64_t seqnum, const tlstree_par_t &p)
{
    // Holds the running key: the root at first, then the output of each level, which becomes the
    // HMAC key of the next.
    Bytes k = root;
    const uint64_t masks[3] = {p.mask1, p.mask2, p.mask3};
    for (int j = 0; j < 3; ++j) {
        std::string lbl = "level" + std::to_string(j + 1);
        Bytes d(8);
        // The masked sequence number becomes an 8-byte big-endian seed. With the low 12 bits
        // cleared, record 4097 gives 00 00 00 00 00 00 10 00, the same as record 4096.
        for (int i = 0; i < 8; ++i)
            d[i] = static_cast<uint8_t>((seqnum & masks[j]) >> (56 - 8 * i));
        // Block 1 with a one-byte counter and the length bytes 01 00 for 256 bits, so a single
        // HMAC yields the whole 32-byte level key.
        k = fromHex(kdftest::opensslHmac("md_gost12_256", k,
                                         kdfMessage(1, 1, Bytes(lbl.begin(), lbl.end()), d, {0x01, 0x00})));
    }
    return toHex(k);
}

// Returns the 32-byte record key as hex, so that keys compare and print easily. The root is not
// const because Key::get is not.
std::string tlsTree(Key &root, uint64_t seqnum, const tlstree_par_t &p)
{
    Bytes out(32);
    EXPECT_EQ(hlcTLSTree(root.get(), seqnum, out.data(), p), 0u);
    return toHex(out);
}

TEST_F(Kdf, TlsTreeKeysChangeExactlyAtLevelBoundaries)
{
    Key root(vrt::test::randomBytes(32, 77), GENKEY_MASK_XOR);
    const tlstree_par_t *suites[] = {
        &params_tls_gostr341112_256_with_magma_ctr_omac,  &params_tls_gostr341112_256_with_kuznyechik_ctr_omac,
        &params_tls_gostr341112_256_with_kuznyechik_mgm_l, &params_tls_gostr341112_256_with_magma_mgm_l,
        &params_tls_gostr341112_256_with_kuznyechik_mgm_s, &params_tls_gostr341112_256_with_magma_mgm_s};
    for (auto *p : suites) {
        SCOPED_TRACE(p->suite_id);
        // The record key follows the finest level: records that agree in the
        // bits kept by mask3 share it.
        uint64_t step = ~p->mask3 + 1; // 2^k3
        // A step of 1 means that mask3 clears no bits and neighbouring records never share a key.
        // The range checks below would then compare a record with itself and expect a difference,
        // so such a suite gets its own check.
        if (step == 1) {
            EXPECT_NE(tlsTree(root, 5, *p), tlsTree(root, 6, *p));
            continue;
        }
        // Probes both ends of a key's range. With a step of 4096, records 0 and 4095 share a key,
        // 4096 starts a new one, and 8191 still uses it.
        EXPECT_EQ(tlsTree(root, step - 1, *p), tlsTree(root, 0, *p));
        EXPECT_NE(tlsTree(root, step, *p), tlsTree(root, step - 1, *p));
        EXPECT_EQ(tlsTree(root, step, *p), tlsTree(root, 2 * step - 1, *p));
    }
    // The two CTR_OMAC suites named by their record counts.
    auto &magma = params_tls_gostr341112_256_with_magma_ctr_omac;
    // Literal record counts, independent of the masks read above: 2^12 = 4096 records per key here
    // and 2^6 = 64 for the Kuznyechik suite below.
    EXPECT_EQ(tlsTree(root, 0, magma), tlsTree(root, 4095, magma));
    EXPECT_NE(tlsTree(root, 4095, magma), tlsTree(root, 4096, magma));
    auto &kuzn = params_tls_gostr341112_256_with_kuznyechik_ctr_omac;
    EXPECT_EQ(tlsTree(root, 0, kuzn), tlsTree(root, 63, kuzn));
    EXPECT_NE(tlsTree(root, 63, kuzn), tlsTree(root, 64, kuzn));
}

TEST_F(Kdf, TlsTreeEqualsOpensslHmacChain)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    // The plain bytes are kept beside the masked holder because the openssl chain starts from the
    // raw root.
    Bytes rootValue = vrt::test::randomBytes(32, 78);
    Key root(rootValue, GENKEY_MASK_ADD);
    auto &magma = params_tls_gostr341112_256_with_magma_ctr_omac;
    auto &kuzn = params_tls_gostr341112_256_with_kuznyechik_ctr_omac;
    // 0 leaves all three seeds zero, 4096 reaches only the third level, and 2^38 sets the lowest
    // bit kept by mask1. The last number lies above this suite's seqnum_max, yet the call must
    // succeed: hlcTLSTree does not enforce that limit.
    for (uint64_t s : {uint64_t{0}, uint64_t{4096}, (uint64_t{1} << 38) + 12345})
        EXPECT_EQ(tlsTree(root, s, magma), opensslTlsTree(rootValue, s, magma)) << s;
    // 64 is the lowest number that changes the third level of this suite, and UINT64_MAX sets all
    // the bits the masks keep.
    for (uint64_t s : {uint64_t{64}, UINT64_MAX})
        EXPECT_EQ(tlsTree(root, s, kuzn), opensslTlsTree(rootValue, s, kuzn)) << s;
}

TEST_F(Kdf, TlsTreeRecords)
{
    struct Want {
        const tlstree_par_t *p;
        uint64_t id;
        // Counts of low sequence bits that each level ignores. The mask is ~(2^k - 1): k = 12
        // gives 0xFFFFFFFFFFFFF000, and k = 0 keeps all bits.
        int k1, k2, k3;
        uint64_t max, section;
    } wants[] = {
        {&params_tls_gostr341112_256_with_magma_ctr_omac, 0, 38, 25, 12, 0xFFFFFFFFu, 1024},
        {&params_tls_gostr341112_256_with_kuznyechik_ctr_omac, 1, 32, 19, 6, UINT64_MAX, 4096},
        {&params_tls_gostr341112_256_with_kuznyechik_mgm_l, 2, 59, 36, 13, UINT64_MAX, 0},
        {&params_tls_gostr341112_256_with_magma_mgm_l, 3, 53, 30, 7, UINT64_MAX, 0},
        {&params_tls_gostr341112_256_with_kuznyechik_mgm_s, 4, 29, 16, 7, (uint64_t{1} << 42) - 1, 0},
        {&params_tls_gostr341112_256_with_magma_mgm_s, 5, 26, 13, 0, (uint64_t{1} << 39) - 1, 0},
    };
    // The size leaves no room for padding or a further member beside the six words compared below,
    // so a new field has to be added here too.
    static_assert(sizeof(tlstree_par_t) == 48, "six 64-bit words");
    for (auto &w : wants) {
        EXPECT_EQ(w.p->suite_id, w.id);
        EXPECT_EQ(w.p->mask1, ~((uint64_t{1} << w.k1) - 1));
        EXPECT_EQ(w.p->mask2, ~((uint64_t{1} << w.k2) - 1));
        EXPECT_EQ(w.p->mask3, ~((uint64_t{1} << w.k3) - 1));
        EXPECT_EQ(w.p->seqnum_max, w.max);
        EXPECT_EQ(w.p->acpkm_section, w.section);
    }
}

TEST_F(Kdf, TlsTreeRefusedArguments)
{
    Key root(kKey);
    Bytes out(32);
    auto &p = params_tls_gostr341112_256_with_magma_ctr_omac;
    EXPECT_EQ(hlcTLSTree(nullptr, 0, out.data(), p), 3u);
    EXPECT_EQ(hlcTLSTree(root.get(), 0, nullptr, p), 3u);
    // A zero-initialised holder has length 0 and was never allocated; it must be refused just like
    // a null pointer.
    genkey_t empty{};
    EXPECT_EQ(hlcTLSTree(&empty, 0, out.data(), p), 3u);
}

TEST_F(Kdf, IvSeqnum)
{
    // The expected value is iv plus seq as a big-endian number of half a block, with the carry out
    // of the top dropped: modulo 2^32 for block 8 and 2^64 for block 16. So ffffffff + 1 is
    // 00000000, while 00000000ffffffff + 1 carries on into 0000000100000000.
    struct Case {
        const char *iv;
        uint64_t seq;
        uint64_t block;
        const char *out;
    } cases[] = {
        {"ffffffff", 1, 8, "00000000"},
        {"00000001", 0x1ffffffffULL, 8, "00000000"}, // only the low 32 bits count for Magma
        {"12345678", 0, 8, "12345678"},
        {"0000000000000001", 0xffffffffffffffffULL, 16, "0000000000000000"},
        {"00000000ffffffff", 1, 16, "0000000100000000"},
        {"1122334455667788", 0x0101010101010101ULL, 16, "1223344556677889"},
    };
    for (auto &c : cases) {
        // The IV and the result are half a block long; the extra output byte shows a write past
        // the end.
        Bytes iv = fromHex(c.iv), out(c.block / 2 + 1, 0xEE);
        ASSERT_EQ(hlcIvSeqnum(iv.data(), c.seq, c.block, out.data()), 0u);
        EXPECT_EQ(toHex(out.data(), c.block / 2), c.out);
        EXPECT_EQ(out.back(), 0xEE);
    }
    // Sixteen bytes cover half of the largest block size tried, 32, although only 8 and 16 are
    // accepted.
    Bytes iv(16), out(16);
    for (uint64_t bad : {0u, 4u, 12u, 32u})
        EXPECT_EQ(hlcIvSeqnum(iv.data(), 0, bad, out.data()), 3u);
    EXPECT_EQ(hlcIvSeqnum(nullptr, 0, 8, out.data()), 3u);
    EXPECT_EQ(hlcIvSeqnum(iv.data(), 0, 8, nullptr), 3u);
}

} // namespace

namespace {

// Every function of these families is exported with its internal twin; the
// records and constants are exported data; the helpers stay hidden.
TEST(KdfSymbols, InterfaceExportedHelpersHidden)
{
    // The -D listing holds dynamic symbols only, so a hidden helper is missing from it even though
    // it is compiled into the library.
    auto r = vrt::test::runCommand({"nm", "-D", "--defined-only", HLC_LIBRARY_FILE});
    ASSERT_EQ(r.status, 0);
    auto has = [&](const std::string &name) {
        // The space before and the newline after force a match of the whole name; otherwise
        // hlcpKEG would be found inside hlcpKEG256.
        return r.output.find(" " + name + "\n") != std::string::npos;
    };
    for (const char *f : {"HMACInit", "HMACUpdate", "HMACFinalize", "GostHmac2012_256", "GostHmac2012_512",
                          "GostHmac94", "PRFTLS", "PRFIPsecKeyMat", "PRFIPsecPrfPlus", "KDFTree256", "KDF256",
                          "IvSeqnum", "TLSTree", "CryptoProKEK", "KExp28147", "KImp28147", "KeyWrapTC26",
                          "KeyUnwrapTC26", "KEG", "KEG28147", "KExp15", "KImp15", "HalderinExport",
                          "HalderinImport", "AdditionalSeed", "PKCS5DeriveKey", "PKCS5DeriveKeyNoCheck",
                          "PKCS5Encrypt", "PKCS5Decrypt", "PKCS5MAC"}) {
        EXPECT_TRUE(has(std::string("hlc") + f)) << f;
        EXPECT_TRUE(has(std::string("hlcp") + f)) << f;
    }
    for (const char *n : {"hlcpHmacOpsGost94", "hlcpHmacOpsGost2012_256", "hlcpHmacOpsGost2012_512",
                          "hlcpHMACIPadding", "hlcpHMACOPadding", "hmac2012_example", "hmac94_self_test",
                          "hmac2012_self_test", "prf_self_test", "pbkdf2_self_test", "KeyDistribution_self_test",
                          "hlcpKEG256", "hlcpKEG512", "hlcpKEG_VKO", "hlcpPKCS5DeriveKeyPBKDF2", "hlcpPKCS5MAC1",
                          "hlcpPKCS5GostEncryptWithKey", "hlcpPKCS5GostDeriveKey94NoCheck",
                          "params_tls_gostr341112_256_with_magma_ctr_omac",
                          "params_tls_gostr341112_256_with_magma_mgm_s"})
        EXPECT_TRUE(has(n)) << n;
    // A name that does not exist is also not exported, so a renamed helper must be renamed here as
    // well or its check stops meaning anything.
    for (const char *n : {"kdf_holder_new", "kdf_gost89_mac", "kdf_check_peer_point", "keydist_expected",
                          "hlcp_hmac_pre_init", "hlcp_hmac_wipe"})
        EXPECT_FALSE(has(n)) << n;
}

} // namespace

} // namespace kdf_test
