/* Expected values of the key-distribution self test. Writable and visible
 * inside the library only, so that white-box tests can corrupt one value and
 * see the test fail. */
#ifndef HLCRYPT_KDF_KEYDIST_SELFTEST_H
#define HLCRYPT_KDF_KEYDIST_SELFTEST_H

#include "kdf_internal.h"

HLC_BEGIN_DECLS

struct keydist_record_expected {
    uint8_t k_mac[32];
    uint8_t mac[16];
    uint8_t k_enc[32];
    uint8_t ct_head[43]; /* the whole ciphertext for the short records */
    uint8_t ct_tail[61];
};

struct keydist_expected {
    uint8_t kdf256[32];
    uint8_t kdf_tree[64];
    uint8_t wrap_tc26[44];
    uint8_t kexp15_magma[40];
    uint8_t kexp15_kuzn[48];
    uint8_t keg_512c[64];
    uint8_t keg_256a[64];
    uint8_t tlstree[14][32];
    uint8_t kek_28147[32];
    uint8_t wrap_28147[44];
    struct keydist_record_expected records[6];
    uint8_t additional_seed[40];
    uint8_t export_blob[61];
};

extern struct keydist_expected keydist_expected;

HLC_END_DECLS

#endif
