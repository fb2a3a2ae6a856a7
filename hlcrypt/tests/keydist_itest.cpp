// The key-distribution self test catches a corrupted expected value in each
// of its groups: 1 for a mismatch, 13 for the record MAC, K_ENC and
// ciphertext of the CTR_OMAC group.
#include <gtest/gtest.h>

#include <cstring>

#include "hlcrypt/hlcrypt.h"
#include "kdf/keydist_selftest.h"

namespace keydist_itest {

namespace {

// Names one byte of the self test's expected values and the status that damage to it must produce.
// The test first passes on intact values, then flips one bit per entry, runs the self test and
// flips the bit back. The values are shared, writable data, so each entry relies on the one before
// having restored its byte.
struct Corruption {
    const char *name;
    uint8_t *byte;
    hlcStatus_t status;
};

TEST(KeyDistributionSelfTest, CorruptedExpectedValuesFail)
{
    ASSERT_EQ(hlcInit(), 0u);
    ASSERT_EQ(KeyDistribution_self_test(nullptr), 0u);
    // A reference, not a copy: the flips must reach the data that the self test reads.
    auto &e = keydist_expected;
    const Corruption cases[] = {
        {"KDF_256", &e.kdf256[31], 1},
        {"KDF_TREE", &e.kdf_tree[40], 1},
        {"TC 26 wrap", &e.wrap_tc26[43], 1},
        {"KExp15 Magma", &e.kexp15_magma[0], 1},
        {"KExp15 Kuznyechik", &e.kexp15_kuzn[47], 1},
        {"KEG 512", &e.keg_512c[10], 1},
        {"KEG 256", &e.keg_256a[63], 1},
        {"TLSTREE first", &e.tlstree[0][0], 1},
        {"TLSTREE last", &e.tlstree[13][31], 1},
        {"KEK 28147", &e.kek_28147[5], 1},
        {"wrap 28147", &e.wrap_28147[42], 1},
        {"record K_MAC", &e.records[2].k_mac[0], 1},
        {"record MAC", &e.records[0].mac[7], 13},
        {"record K_ENC", &e.records[4].k_enc[3], 13},
        {"record head", &e.records[5].ct_head[42], 13},
        {"record tail", &e.records[1].ct_tail[60], 13},
        {"record tail Kuznyechik", &e.records[4].ct_tail[52], 13},
        {"additional seed", &e.additional_seed[39], 1},
        {"export blob", &e.export_blob[60], 1},
    };
    for (auto &c : cases) {
        *c.byte ^= 0x01;
        // A mismatch must not leave the function, or the byte would stay damaged, so EXPECT is
        // used rather than ASSERT.
        EXPECT_EQ(KeyDistribution_self_test(nullptr), c.status) << c.name;
        *c.byte ^= 0x01;
    }
    // Shows that the flips were all undone, since the values outlive this case.
    EXPECT_EQ(KeyDistribution_self_test(nullptr), 0u);
}

} // namespace

} // namespace keydist_itest
