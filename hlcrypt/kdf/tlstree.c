/* TLSTREE record keys (RFC 9189, RFC 9367), the suites' parameter records
 * and IV_seqnum of the CTR_OMAC suites. */
#include "base/internal.h"
#include "hlcrypt/hlc_kdf.h"

#include <string.h>

/* 2^64 - 2^k: all ones above k zero bits. */
#define TLSTREE_MASK(k) (~((UINT64_C(1) << (k)) - 1))

/* The masks here clear the low 38, 25 and 12 bits of a sequence number, one mask for each level of
   hlcpTLSTree. The record key therefore changes only when the bits above the lowest 12 do: records
   4096 to 8191 share one key and 8192 starts the next. */
const tlstree_par_t params_tls_gostr341112_256_with_magma_ctr_omac = {
    0, TLSTREE_MASK(38), TLSTREE_MASK(25), TLSTREE_MASK(12), UINT32_MAX, 1024};
const tlstree_par_t params_tls_gostr341112_256_with_kuznyechik_ctr_omac = {
    1, TLSTREE_MASK(32), TLSTREE_MASK(19), TLSTREE_MASK(6), UINT64_MAX, 4096};
const tlstree_par_t params_tls_gostr341112_256_with_kuznyechik_mgm_l = {
    2, TLSTREE_MASK(59), TLSTREE_MASK(36), TLSTREE_MASK(13), UINT64_MAX, 0};
const tlstree_par_t params_tls_gostr341112_256_with_magma_mgm_l = {
    3, TLSTREE_MASK(53), TLSTREE_MASK(30), TLSTREE_MASK(7), UINT64_MAX, 0};
const tlstree_par_t params_tls_gostr341112_256_with_kuznyechik_mgm_s = {
    4, TLSTREE_MASK(29), TLSTREE_MASK(16), TLSTREE_MASK(7), (UINT64_C(1) << 42) - 1, 0};
/* TLSTREE_MASK(0) is all ones, so the last level sees the whole sequence number and each record
   gets a key of its own. */
const tlstree_par_t params_tls_gostr341112_256_with_magma_mgm_s = {
    5, TLSTREE_MASK(26), TLSTREE_MASK(13), TLSTREE_MASK(0), (UINT64_C(1) << 39) - 1, 0};

#define TLSTREE_KEY_LEN 32u

hlcStatus_t hlcpTLSTree(const genkey_t *key, uint64_t seqnum, uint8_t *out, tlstree_par_t params)
{
    if (!key || !key->secret.data || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    if (key->secret.len != TLSTREE_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;

    /* The intermediate keys stay masked between the levels. */
    genkey_t k;
    hlcStatus_t st = genkey_alloc(&k, TLSTREE_KEY_LEN, GENKEY_MASK_XOR);
    if (st != HLC_STATUS_OK)
        return st;
    hlc_memreset_s(k.mask.data, (int64_t)k.mask.len);
    st = genkey_unmask_to(key, &k.secret);
    genkey_mask(&k);

    /* Six characters fill a row exactly, leaving no room for a terminating zero, so sizeof
       labels[j] is the label length. */
    static const uint8_t labels[3][6] = {"level1", "level2", "level3"};
    const uint64_t masks[3] = {params.mask1, params.mask2, params.mask3};
    uint8_t next[TLSTREE_KEY_LEN];
    for (int j = 0; j < 3 && st == HLC_STATUS_OK; ++j) {
        /* The masked number goes to the KDF as eight big-endian bytes. With 12 bits cleared,
           seqnum 5000 (0x1388) becomes 0x1000 and dj ends in 10 00. */
        uint64_t d = seqnum & masks[j];
        uint8_t dj[8];
        for (int i = 0; i < 8; ++i)
            dj[i] = (uint8_t)(d >> (56 - 8 * i));
        st = hlcpKDF256(&k, labels[j], sizeof labels[j], dj, sizeof dj, next);
        if (st == HLC_STATUS_OK) {
            /* The derived key replaces its parent, so the next level's KDF runs under it. */
            memcpy(k.secret.data, next, TLSTREE_KEY_LEN);
            genkey_mask(&k);
        }
    }
    if (st == HLC_STATUS_OK) {
        binstr_t o = {TLSTREE_KEY_LEN, out};
        st = genkey_unmask_to(&k, &o);
    }
    hlc_memreset_s(next, sizeof next);
    genkey_free(&k);
    return st;
}

hlcStatus_t hlcpIvSeqnum(const uint8_t *iv, uint64_t seqnum, uint64_t block_len, uint8_t *out)
{
    if (block_len != 8 && block_len != 16)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!iv || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Only the first h bytes of out are written. A block of 8 gives h = 4, so just the low 32 bits
       of seqnum are added. */
    const unsigned h = (unsigned)(block_len / 2);
    /* Big-endian addition modulo 2^(8h), from the last byte up. */
    unsigned carry = 0;
    /* For iv bytes 00 00 00 FF and seqnum 1 the last sum is 0x100: it stores 00 and carries 1,
       giving 00 00 01 00. A carry out of byte 0 is dropped. */
    for (unsigned i = 0; i < h; ++i) {
        unsigned pos = h - 1 - i;
        unsigned add = i < 8 ? (unsigned)((seqnum >> (8 * i)) & 0xff) : 0;
        unsigned sum = iv[pos] + add + carry;
        out[pos] = (uint8_t)sum;
        carry = sum >> 8;
    }
    return HLC_STATUS_OK;
}

hlcStatus_t hlcTLSTree(const genkey_t *key, uint64_t seqnum, uint8_t *out, tlstree_par_t params)
{
    return hlcpTLSTree(key, seqnum, out, params);
}

hlcStatus_t hlcIvSeqnum(const uint8_t *iv, uint64_t seqnum, uint64_t block_len, uint8_t *out)
{
    return hlcpIvSeqnum(iv, seqnum, block_len, out);
}
