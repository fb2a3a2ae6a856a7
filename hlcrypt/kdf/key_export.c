/* The library's key export format: seed(16) | CTR(payload | MAC[0..4]) with
 * Magma, both keys derived from the export key and the seed by KDF_256. */
#include "base/settings.h"
#include "kdf_internal.h"

#include <stdlib.h>
#include <string.h>

/* Wraps a payload under a 32-byte export key, unwraps it, and separately mixes a 40-byte seed with
   two 64-byte inputs into a new seed. Export and import both call derive_keys, which turns the
   export key and the seed into an encryption key and a MAC key. The seed travels in clear at the
   front of the blob, because import needs it to derive the same keys and to take the counter-mode
   IV from it. Import works in a private buffer and releases the payload only after the MAC
   matches. */
#define EXPORT_SEED_LEN 16u
#define EXPORT_MAC_LEN 5u
/* A blob is 16 + 5 = 21 bytes longer than its payload: 40 bytes of payload give a blob of 61. */
#define EXPORT_OVERHEAD (EXPORT_SEED_LEN + EXPORT_MAC_LEN)
/* Export tests this cap before it adds the overhead, so that sum cannot wrap. */
#define EXPORT_MAX_PAYLOAD UINT64_C(0x10000000)
#define EXPORT_BLOCK 8u
/* Half of the 8-byte block; the IV is the first four bytes of the seed. */
#define EXPORT_IV_LEN 4u

static const uint8_t label_enc[4] = HLC_EXPORT_LABEL_ENC;
static const uint8_t label_mac[4] = HLC_EXPORT_LABEL_MAC;

static int key_bad(const genkey_t *key)
{
    return !key || !key->secret.data;
}

/* K_enc, then K_mac, into masked holders. */
static hlcStatus_t derive_keys(const genkey_t *key, const uint8_t *seed, genkey_t *kenc, genkey_t *kmac)
{
    /* One buffer serves both derivations in turn: K_mac overwrites K_enc once that is in its
       holder. */
    uint8_t k[KDF_KEY_LEN];
    hlcStatus_t st = hlcpKDF256(key, label_enc, sizeof label_enc, seed, EXPORT_SEED_LEN, k);
    if (st == HLC_STATUS_OK)
        st = kdf_holder_new(kenc, k, KDF_KEY_LEN, GENKEY_MASK_XOR);
    if (st == HLC_STATUS_OK) {
        st = hlcpKDF256(key, label_mac, sizeof label_mac, seed, EXPORT_SEED_LEN, k);
        if (st == HLC_STATUS_OK)
            st = kdf_holder_new(kmac, k, KDF_KEY_LEN, GENKEY_MASK_XOR);
        /* If the second key fails, the first holder is released here, so the caller owns either
           both holders or neither and can return at once on error. */
        if (st != HLC_STATUS_OK)
            genkey_free(kenc);
    }
    hlc_memreset_s(k, sizeof k);
    return st;
}

hlcStatus_t hlcpHalderinExport(const genkey_t *key, const uint8_t *seed, const binstr_t *payload, uint8_t *out,
                               uint64_t *out_len)
{
    if (key_bad(key) || !seed || !payload || !payload->data || !out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    if (key->secret.len != KDF_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;
    const uint64_t n = payload->len;
    if (n > EXPORT_MAX_PAYLOAD)
        return HLC_STATUS_BAD_LENGTH;
    if (!out) {
        *out_len = n + EXPORT_OVERHEAD;
        return HLC_STATUS_OK;
    }
    /* A larger buffer is accepted, and *out_len is not lowered to the size actually written. */
    if (*out_len < n + EXPORT_OVERHEAD)
        return HLC_STATUS_BAD_ARGUMENT;

    genkey_t kenc, kmac;
    hlcStatus_t st = derive_keys(key, seed, &kenc, &kmac);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t mac[EXPORT_BLOCK];
    /* The MAC covers the plain payload, so it must be computed before the encryption in place.
       Eight bytes are produced and the first five are stored. */
    st = gost15_mac_entire_example(payload, &kmac, HLC_MODE_MAC, mac, EXPORT_BLOCK, 0, 0);
    if (st == HLC_STATUS_OK) {
        uint8_t iv[EXPORT_IV_LEN];
        memcpy(iv, seed, sizeof iv);
        /* The payload moves before the seed is written. If it starts at out itself, writing the
           seed first would destroy its first 16 bytes; memmove copes with the overlap. */
        memmove(out + EXPORT_SEED_LEN, payload->data, n);
        memmove(out, seed, EXPORT_SEED_LEN);
        memcpy(out + EXPORT_SEED_LEN + n, mac, EXPORT_MAC_LEN);
        /* Encryption starts after the seed and covers n + 5 bytes, payload and MAC together. */
        st = gost15_encrypt_example(out + EXPORT_SEED_LEN, n + EXPORT_MAC_LEN, &kenc, iv, sizeof iv, HLC_MODE_CTR,
                                    EXPORT_BLOCK, 0, out + EXPORT_SEED_LEN);
        /* Never leave the plain payload behind a failure. */
        if (st != HLC_STATUS_OK)
            hlc_memreset_s(out, (int64_t)(n + EXPORT_OVERHEAD));
    }
    hlc_memreset_s(mac, sizeof mac);
    genkey_free(&kenc);
    genkey_free(&kmac);
    return st;
}

hlcStatus_t hlcpHalderinImport(const genkey_t *key, const binstr_t *blob, uint8_t *out, uint64_t *out_len)
{
    if (key_bad(key) || !blob || !blob->data || !out_len)
        return HLC_STATUS_BAD_ARGUMENT;
    if (key->secret.len != KDF_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;
    const uint64_t m = blob->len;
    /* A blob of exactly 21 bytes passes and stands for an empty payload. Without this test the
       subtraction below would wrap. */
    if (m < EXPORT_OVERHEAD)
        return HLC_STATUS_BAD_LENGTH;
    const uint64_t n = m - EXPORT_OVERHEAD;
    if (!out) {
        *out_len = n;
        return HLC_STATUS_OK;
    }
    if (*out_len < n)
        return HLC_STATUS_BAD_ARGUMENT;

    /* Payload plus MAC, so at least 5 bytes. */
    const uint64_t work_len = m - EXPORT_SEED_LEN;
    uint8_t *work = malloc(work_len);
    if (!work)
        return HLC_STATUS_NO_MEMORY;
    /* Decrypting a copy leaves the caller's blob unchanged and keeps unverified plaintext out of
       the caller's buffer. */
    memcpy(work, blob->data + EXPORT_SEED_LEN, work_len);
    genkey_t kenc, kmac;
    hlcStatus_t st = derive_keys(key, blob->data, &kenc, &kmac);
    if (st == HLC_STATUS_OK) {
        uint8_t mac[EXPORT_BLOCK];
        st = gost15_decrypt_example(work, work_len, &kenc, blob->data, EXPORT_IV_LEN, HLC_MODE_CTR, EXPORT_BLOCK, 0,
                                    work);
        binstr_t plain = {n, work};
        if (st == HLC_STATUS_OK)
            st = gost15_mac_entire_example(&plain, &kmac, HLC_MODE_MAC, mac, EXPORT_BLOCK, 0, 0);
        /* Only the five MAC bytes that export stored are compared, out of the eight computed. */
        if (st == HLC_STATUS_OK && kdf_memdiff(mac, work + n, EXPORT_MAC_LEN))
            st = HLC_STATUS_FAIL;
        if (st == HLC_STATUS_OK)
            memcpy(out, work, n);
        hlc_memreset_s(mac, sizeof mac);
        genkey_free(&kenc);
        genkey_free(&kmac);
    }
    hlc_memreset_s(work, (int64_t)work_len);
    free(work);
    return st;
}

hlcStatus_t hlcpAdditionalSeed(const uint8_t *seed, const uint8_t *data1, const uint8_t *data2, uint8_t *new_seed)
{
    if (!seed || !data1 || !data2 || !new_seed)
        return HLC_STATUS_BAD_ARGUMENT;
    static const uint8_t zero_key[64] = {0};
    /* a collects the 64-byte hash of data1 followed by data2 as it is; p carries the result of the
       first HMAC into the second. */
    uint8_t a[128], p[64], t[64];
    hlcStatus_t st = hash2012_example(data1, 64, a, 64);
    if (st == HLC_STATUS_OK) {
        memcpy(a + 64, data2, 64);
        st = hmac2012_example(seed, 40, zero_key, sizeof zero_key, p, sizeof p);
    }
    /* The second HMAC ties the seed, through p, to both data inputs, through a. Of its 64 bytes
       the first 40 become the new seed. */
    if (st == HLC_STATUS_OK)
        st = hmac2012_example(a, sizeof a, p, sizeof p, t, sizeof t);
    /* Every input has been read: new_seed may share storage with them. */
    if (st == HLC_STATUS_OK)
        memcpy(new_seed, t, 40);
    hlc_memreset_s(a, sizeof a);
    hlc_memreset_s(p, sizeof p);
    hlc_memreset_s(t, sizeof t);
    return st;
}

hlcStatus_t hlcHalderinExport(const genkey_t *key, const uint8_t *seed, const binstr_t *payload, uint8_t *out,
                              uint64_t *out_len)
{
    return hlcpHalderinExport(key, seed, payload, out, out_len);
}

hlcStatus_t hlcHalderinImport(const genkey_t *key, const binstr_t *blob, uint8_t *out, uint64_t *out_len)
{
    return hlcpHalderinImport(key, blob, out, out_len);
}

hlcStatus_t hlcAdditionalSeed(const uint8_t *seed, const uint8_t *data1, const uint8_t *data2, uint8_t *new_seed)
{
    return hlcpAdditionalSeed(seed, data1, data2, new_seed);
}
