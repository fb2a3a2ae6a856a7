/* The key wrap of R 50.1.113-2016 (RFC 7836): KEK_e = KDF_256(KEK, 26BDB878,
 * UKM); the CEK under KEK_e in GOST 28147-89 ECB with parameter set Z, and its
 * MAC started from the first 8 UKM bytes. */
#include "kdf_internal.h"

#include <string.h>

/* Wraps a 32-byte key under a KEK with a UKM of 8 to 16 bytes, and unwraps it. Both directions
   derive KEK_e from the whole UKM through kek_e_holder, then use it for the ECB pass and for the
   MAC over the plain key. The output is UKM, ciphertext and four MAC bytes, and the UKM length is
   not stored but worked out from the total. Both release the derived holder before they return. */
static const uint8_t wrap_label[4] = {0x26, 0xbd, 0xb8, 0x78};

/* 32 + 4 bytes. */
#define WRAP_EXTRA 36u /* ciphertext and MAC after the UKM */

static int cek_holder_bad(const genkey_t *cek)
{
    /* Mask storage is required as well as secret storage, for the key being wrapped and for the
       holder being filled. */
    return !cek || !cek->secret.data || !cek->secret.len || !cek->mask.data || !cek->mask.len;
}

/* On success the caller owns the holder and must free it; the plain copy is wiped either way. */
static hlcStatus_t kek_e_holder(const genkey_t *kek, const uint8_t *ukm, uint64_t ukm_len, genkey_t *out)
{
    uint8_t plain[KDF_KEY_LEN];
    hlcStatus_t st = hlcpKDF256(kek, wrap_label, sizeof wrap_label, ukm, ukm_len, plain);
    if (st == HLC_STATUS_OK)
        st = kdf_holder_new(out, plain, KDF_KEY_LEN, GENKEY_MASK_XOR);
    hlc_memreset_s(plain, sizeof plain);
    return st;
}

hlcStatus_t hlcpKeyWrapTC26(const uint8_t *ukm, uint64_t ukm_len, const genkey_t *kek, const genkey_t *cek,
                            uint8_t *out, uint64_t *out_len)
{
    /* The lower bound of 8 matters because the MAC start value is read from the first 8 UKM bytes. */
    if (!kek || cek_holder_bad(cek) || !out_len || !ukm || ukm_len < 8 || ukm_len > 16)
        return HLC_STATUS_BAD_ARGUMENT;
    if (cek->secret.len != KDF_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;
    const uint64_t need = ukm_len + WRAP_EXTRA;
    /* A zero *out_len counts as a length query even when a buffer is given. The answer runs from
       44 for an 8-byte UKM to 52 for a 16-byte one. */
    if (!out || !*out_len) {
        *out_len = need;
        return HLC_STATUS_OK;
    }
    /* More room than needed is accepted, and *out_len keeps the caller's value. */
    if (*out_len < need)
        return HLC_STATUS_BUFFER_TOO_SMALL;

    genkey_t ke;
    hlcStatus_t st = kek_e_holder(kek, ukm, ukm_len, &ke);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t plain[KDF_KEY_LEN], enc[KDF_KEY_LEN], mac[8];
    binstr_t plain_b = {KDF_KEY_LEN, plain};
    st = genkey_unmask_to(cek, &plain_b);
    if (st == HLC_STATUS_OK)
        st = kdf_gost89_mac(&ke, ukm, plain, KDF_KEY_LEN, mac);
    if (st == HLC_STATUS_OK)
        st = kdf_gost89_ecb(&ke, plain, enc, KDF_KEY_LEN, 0);
    if (st == HLC_STATUS_OK) {
        /* The UKM is written last of its uses, after the derivation and the MAC have read it, and
           memmove allows it to overlap out. */
        memmove(out, ukm, ukm_len);
        memcpy(out + ukm_len, enc, KDF_KEY_LEN);
        memcpy(out + ukm_len + KDF_KEY_LEN, mac, 4);
    }
    hlc_memreset_s(plain, sizeof plain);
    hlc_memreset_s(mac, sizeof mac);
    genkey_free(&ke);
    return st;
}

hlcStatus_t hlcpKeyUnwrapTC26(const genkey_t *kek, const uint8_t *wrapped, uint64_t wrapped_len, genkey_t *cek)
{
    if (!kek || !wrapped || !wrapped_len || cek_holder_bad(cek))
        return HLC_STATUS_BAD_ARGUMENT;
    /* This range, 44 to 52, keeps the subtraction below from wrapping and limits the UKM length to
       what wrapping accepts. */
    if (wrapped_len < 8 + WRAP_EXTRA || wrapped_len > 16 + WRAP_EXTRA)
        return HLC_STATUS_BAD_ARGUMENT;
    if (cek->secret.len != KDF_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;
    /* For example, 44 bytes give a UKM of 8, and 50 give 14. */
    const uint64_t ukm_len = wrapped_len - WRAP_EXTRA;
    genkey_t ke;
    hlcStatus_t st = kek_e_holder(kek, wrapped, ukm_len, &ke);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t plain[KDF_KEY_LEN], mac[8];
    st = kdf_gost89_ecb(&ke, wrapped + ukm_len, plain, KDF_KEY_LEN, 1);
    /* The MAC needs the decrypted key, so decryption comes first, and its result stays in the
       local buffer until the comparison. */
    if (st == HLC_STATUS_OK)
        st = kdf_gost89_mac(&ke, wrapped, plain, KDF_KEY_LEN, mac);
    /* The holder receives the key only once the MAC has matched. */
    if (st == HLC_STATUS_OK && kdf_memdiff(mac, wrapped + ukm_len + KDF_KEY_LEN, 4))
        st = HLC_STATUS_FAIL;
    if (st == HLC_STATUS_OK) {
        memcpy(cek->secret.data, plain, KDF_KEY_LEN);
        /* Masks the plain bytes just copied in, so the two steps belong together. */
        genkey_mask(cek);
    }
    hlc_memreset_s(plain, sizeof plain);
    hlc_memreset_s(mac, sizeof mac);
    genkey_free(&ke);
    return st;
}

hlcStatus_t hlcKeyWrapTC26(const uint8_t *ukm, uint64_t ukm_len, const genkey_t *kek, const genkey_t *cek,
                           uint8_t *out, uint64_t *out_len)
{
    return hlcpKeyWrapTC26(ukm, ukm_len, kek, cek, out, out_len);
}

hlcStatus_t hlcKeyUnwrapTC26(const genkey_t *kek, const uint8_t *wrapped, uint64_t wrapped_len, genkey_t *cek)
{
    return hlcpKeyUnwrapTC26(kek, wrapped, wrapped_len, cek);
}
