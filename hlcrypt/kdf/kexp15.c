/* KExp15 and KImp15 of R 1323565.1.017-2018: the key K and the OMAC of
 * IV | K, both under counter-mode encryption; Magma or Kuznyechik by block length. */
#include "kdf_internal.h"

#include <stdlib.h>
#include <string.h>

/* Wraps a secret key for transport under one cipher key and one MAC key, and unwraps it again.
   Export unmasks the key into a private heap buffer, puts an OMAC over IV and key behind it,
   encrypts both in one counter-mode pass and only then copies to the caller. Import decrypts into
   a private buffer, recomputes the MAC and fills the holder only on a match. The block length, 8
   or 16, is also the MAC length, so a blob is that much longer than its key. Either direction can
   first be called without output storage to learn the length. */
static int holder_bad(const genkey_t *k)
{
    return !k || !k->secret.data;
}

/* Both export keys are 32-byte cipher keys. */
static int export_keys_bad(const genkey_t *enc, const genkey_t *mac)
{
    return enc->secret.len != KDF_KEY_LEN || mac->secret.len != KDF_KEY_LEN;
}

/* M = OMAC(kexp_mac, iv | key) over the full block. */
static hlcStatus_t kexp_mac(const genkey_t *mac_key, const uint8_t *iv, uint64_t iv_len, const uint8_t *key,
                            uint64_t key_len, uint64_t block_len, uint8_t *mac)
{
    uint64_t len = iv_len + key_len;
    /* malloc(0) may return NULL, which the next test would report as lack of memory, so at least
       one byte is requested. */
    uint8_t *a = malloc(len ? len : 1);
    if (!a)
        return HLC_STATUS_NO_MEMORY;
    memcpy(a, iv, iv_len);
    if (key_len)
        memcpy(a + iv_len, key, key_len);
    binstr_t ab = {len, a};
    hlcStatus_t st = gost15_mac_entire_example(&ab, mac_key, HLC_MODE_MAC, mac, block_len, 0, 0);
    /* The joined buffer contains the key in plain, so it is wiped before it goes back to the heap,
       also when the MAC failed. */
    hlc_memreset_s(a, (int64_t)len);
    free(a);
    return st;
}

hlcStatus_t hlcpKExp15(const genkey_t *key, const genkey_t *kexp_enc, const genkey_t *kexp_mac_key,
                       const uint8_t *iv, uint64_t iv_len, uint64_t block_len, uint8_t *out, uint64_t *out_len)
{
    if (holder_bad(key) || holder_bad(kexp_enc) || holder_bad(kexp_mac_key) || !iv || !iv_len || !out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    if ((block_len != 8 && block_len != 16) || export_keys_bad(kexp_enc, kexp_mac_key))
        return HLC_STATUS_BAD_ARGUMENT;
    const uint64_t klen = key->secret.len;
    /* The test subtracts from the maximum because adding the lengths first could wrap and pass. */
    if (klen > UINT64_MAX - block_len - iv_len)
        return HLC_STATUS_BAD_LENGTH;
    const uint64_t need = klen + block_len;
    /* Length query: a 32-byte key needs 40 bytes with 8-byte blocks and 48 with 16-byte blocks. */
    if (!out) {
        *out_len = need;
        return HLC_STATUS_OK;
    }
    /* The length must match exactly; a larger buffer is refused too. */
    if (*out_len != need)
        return HLC_STATUS_BAD_LENGTH;

    uint8_t *b = malloc(need);
    if (!b)
        return HLC_STATUS_NO_MEMORY;
    binstr_t kb = {klen, b};
    hlcStatus_t st = genkey_unmask_to(key, &kb);
    /* The MAC lands right behind the key, which makes K | MAC one contiguous run for the in-place
       encryption that follows. */
    if (st == HLC_STATUS_OK)
        st = kexp_mac(kexp_mac_key, iv, iv_len, b, klen, block_len, b + klen);
    if (st == HLC_STATUS_OK)
        st = gost15_encrypt_example(b, need, kexp_enc, iv, iv_len, HLC_MODE_CTR, block_len, 0, b);
    /* The caller's buffer sees only the finished ciphertext. */
    if (st == HLC_STATUS_OK)
        memcpy(out, b, need);
    hlc_memreset_s(b, (int64_t)need);
    free(b);
    return st;
}

hlcStatus_t hlcpKImp15(const uint8_t *blob, uint64_t blob_len, const genkey_t *kexp_enc,
                       const genkey_t *kexp_mac_key, const uint8_t *iv, uint64_t iv_len, uint64_t block_len,
                       genkey_t *key)
{
    if (!blob || !blob_len || holder_bad(kexp_enc) || holder_bad(kexp_mac_key) || !iv || !iv_len || !key)
        return HLC_STATUS_BAD_ARGUMENT;
    if ((block_len != 8 && block_len != 16) || export_keys_bad(kexp_enc, kexp_mac_key))
        return HLC_STATUS_BAD_ARGUMENT;
    /* A blob must carry at least one key byte besides its MAC. */
    if (blob_len <= block_len)
        return HLC_STATUS_BAD_LENGTH;
    const uint64_t klen = blob_len - block_len;
    /* A holder without storage is a length query: only secret.len is set, and the caller allocates
       and calls again. A 48-byte blob with 16-byte blocks gives 32. */
    if (!key->secret.data) {
        key->secret.len = klen;
        return HLC_STATUS_OK;
    }
    if (key->secret.len != klen)
        return HLC_STATUS_BAD_LENGTH;

    uint8_t *d = malloc(blob_len);
    if (!d)
        return HLC_STATUS_NO_MEMORY;
    /* Sized for the larger block; with 8-byte blocks only the first half is compared. */
    uint8_t mac[16];
    hlcStatus_t st = gost15_decrypt_example(blob, blob_len, kexp_enc, iv, iv_len, HLC_MODE_CTR, block_len, 0, d);
    if (st == HLC_STATUS_OK)
        st = kexp_mac(kexp_mac_key, iv, iv_len, d, klen, block_len, mac);
    if (st == HLC_STATUS_OK && kdf_memdiff(mac, d + klen, block_len))
        st = HLC_STATUS_FAIL;
    if (st == HLC_STATUS_OK) {
        /* The key enters the holder in plain and is masked there, so the copy has to come before
           genkey_mask. */
        memcpy(key->secret.data, d, klen);
        genkey_mask(key);
    }
    hlc_memreset_s(mac, sizeof mac);
    hlc_memreset_s(d, (int64_t)blob_len);
    free(d);
    return st;
}

hlcStatus_t hlcKExp15(const genkey_t *key, const genkey_t *kexp_enc, const genkey_t *kexp_mac_key,
                      const uint8_t *iv, uint64_t iv_len, uint64_t block_len, uint8_t *out, uint64_t *out_len)
{
    return hlcpKExp15(key, kexp_enc, kexp_mac_key, iv, iv_len, block_len, out, out_len);
}

hlcStatus_t hlcKImp15(const uint8_t *blob, uint64_t blob_len, const genkey_t *kexp_enc,
                      const genkey_t *kexp_mac_key, const uint8_t *iv, uint64_t iv_len, uint64_t block_len,
                      genkey_t *key)
{
    return hlcpKImp15(blob, blob_len, kexp_enc, kexp_mac_key, iv, iv_len, block_len, key);
}
