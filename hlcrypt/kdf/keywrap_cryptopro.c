/* CryptoPro KEK diversification and key wrap with GOST 28147-89
 * (RFC 4357, sections 6.3 to 6.5). */
#include "kdf_internal.h"

#include <string.h>

/* Derives a one-off key from a KEK and an 8-byte UKM, and uses it to wrap or unwrap a 32-byte key.
   Wrapping and unwrapping both go through kek_ukm_holder, which runs the diversification and puts
   its result into a masked holder that the caller must free. The wrapped form is a fixed 44 bytes:
   UKM, encrypted key, then four MAC bytes. The UKM is used twice, to diversify the KEK and to
   start the MAC. Unwrapping writes the key holder only after the MAC matches. */
static int key32_bad(const genkey_t *k)
{
    return !k || !k->secret.data || k->secret.len != KDF_KEY_LEN;
}

/* KEK(UKM) into a fresh masked holder. */
static hlcStatus_t kek_ukm_holder(const genkey_t *kek, const uint8_t *ukm, genkey_t *out)
{
    uint8_t plain[KDF_KEY_LEN];
    hlcStatus_t st = hlcpCryptoProKEK(kek, ukm, plain);
    if (st == HLC_STATUS_OK)
        st = kdf_holder_new(out, plain, KDF_KEY_LEN, GENKEY_MASK_XOR);
    hlc_memreset_s(plain, sizeof plain);
    return st;
}

hlcStatus_t hlcpCryptoProKEK(const genkey_t *kek, const uint8_t *ukm, uint8_t *out)
{
    if (!kek || !kek->secret.data || !ukm || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    if (kek->secret.len != KDF_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;
    genkey_t k;
    /* Created without key bytes; each round below loads its own key into this storage. */
    hlcStatus_t st = kdf_holder_new(&k, NULL, KDF_KEY_LEN, GENKEY_MASK_XOR);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t cur[KDF_KEY_LEN];
    binstr_t cur_b = {KDF_KEY_LEN, cur};
    st = genkey_unmask_to(kek, &cur_b);
    /* Eight rounds, one per UKM byte. In each the current key is encrypted under itself, and the
       result is the key of the next round. */
    for (int i = 0; i < 8 && st == HLC_STATUS_OK; ++i) {
        uint32_t s1 = 0, s2 = 0;
        for (int j = 0; j < 8; ++j) {
            uint32_t w = (uint32_t)cur[4 * j] | (uint32_t)cur[4 * j + 1] << 8 | (uint32_t)cur[4 * j + 2] << 16 |
                         (uint32_t)cur[4 * j + 3] << 24;
            /* Bit j of the UKM byte decides which sum gets word j. With 0x05, words 0 and 2 go to
               s1 and the other six to s2. The sums wrap modulo 2^32. */
            if (ukm[i] >> j & 1)
                s1 += w;
            else
                s2 += w;
        }
        uint8_t iv[8];
        for (int b = 0; b < 4; ++b) {
            /* Both sums are stored low byte first, s1 before s2: s1 = 0x01020304 gives 04 03 02
               01. */
            iv[b] = (uint8_t)(s1 >> (8 * b));
            iv[4 + b] = (uint8_t)(s2 >> (8 * b));
        }
        /* The round key is copied out of cur first, because the encryption then overwrites cur in
           place. */
        memcpy(k.secret.data, cur, KDF_KEY_LEN);
        genkey_mask(&k);
        st = kdf_gost89_cfb_encrypt(&k, iv, cur, cur, KDF_KEY_LEN);
        hlc_memreset_s(iv, sizeof iv);
    }
    if (st == HLC_STATUS_OK)
        memcpy(out, cur, KDF_KEY_LEN);
    hlc_memreset_s(cur, sizeof cur);
    genkey_free(&k);
    return st;
}

hlcStatus_t hlcpKExp28147(const genkey_t *cek, const genkey_t *kek, const uint8_t *ukm, uint8_t *out)
{
    if (!cek || !cek->secret.data || !kek || !kek->secret.data || !ukm || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    if (key32_bad(cek) || key32_bad(kek))
        return HLC_STATUS_BAD_ARGUMENT;
    genkey_t kk;
    hlcStatus_t st = kek_ukm_holder(kek, ukm, &kk);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t plain[KDF_KEY_LEN], enc[KDF_KEY_LEN], mac[8];
    binstr_t plain_b = {KDF_KEY_LEN, plain};
    st = genkey_unmask_to(cek, &plain_b);
    /* The MAC is taken over the plain key, not over the ciphertext, so unwrapping has to decrypt
       before it can check. */
    if (st == HLC_STATUS_OK)
        st = kdf_gost89_mac(&kk, ukm, plain, KDF_KEY_LEN, mac);
    if (st == HLC_STATUS_OK)
        st = kdf_gost89_ecb(&kk, plain, enc, KDF_KEY_LEN, 0);
    if (st == HLC_STATUS_OK) {
        /* The layout is UKM at 0, ciphertext at 8 and MAC at 40. No length is passed in, so out
           must have room for 44 bytes. */
        memcpy(out, ukm, 8);
        memcpy(out + 8, enc, KDF_KEY_LEN);
        memcpy(out + 40, mac, 4);
    }
    hlc_memreset_s(plain, sizeof plain);
    hlc_memreset_s(mac, sizeof mac);
    genkey_free(&kk);
    return st;
}

hlcStatus_t hlcpKImp28147(const uint8_t *wrapped, const genkey_t *kek, genkey_t *cek)
{
    /* The target holder must already have its 32 bytes of storage; there is no length query here. */
    if (!wrapped || !kek || !kek->secret.data || !cek || !cek->secret.data)
        return HLC_STATUS_BAD_ARGUMENT;
    if (key32_bad(kek) || key32_bad(cek))
        return HLC_STATUS_BAD_ARGUMENT;
    genkey_t kk;
    /* The first 8 bytes of the wrapped form are the UKM. */
    hlcStatus_t st = kek_ukm_holder(kek, wrapped, &kk);
    if (st != HLC_STATUS_OK)
        return st;
    uint8_t plain[KDF_KEY_LEN], mac[8];
    /* The last argument selects the direction: 1 decrypts, while wrapping passes 0. */
    st = kdf_gost89_ecb(&kk, wrapped + 8, plain, KDF_KEY_LEN, 1);
    if (st == HLC_STATUS_OK)
        st = kdf_gost89_mac(&kk, wrapped, plain, KDF_KEY_LEN, mac);
    /* Four of the eight computed MAC bytes were stored, so only four can be compared. */
    if (st == HLC_STATUS_OK && kdf_memdiff(mac, wrapped + 40, 4))
        st = HLC_STATUS_FAIL;
    if (st == HLC_STATUS_OK) {
        memcpy(cek->secret.data, plain, KDF_KEY_LEN);
        genkey_mask(cek);
    }
    hlc_memreset_s(plain, sizeof plain);
    hlc_memreset_s(mac, sizeof mac);
    genkey_free(&kk);
    return st;
}

hlcStatus_t hlcCryptoProKEK(const genkey_t *kek, const uint8_t *ukm, uint8_t *out) { return hlcpCryptoProKEK(kek, ukm, out); }
hlcStatus_t hlcKExp28147(const genkey_t *cek, const genkey_t *kek, const uint8_t *ukm, uint8_t *out)
{
    return hlcpKExp28147(cek, kek, ukm, out);
}
hlcStatus_t hlcKImp28147(const uint8_t *wrapped, const genkey_t *kek, genkey_t *cek) { return hlcpKImp28147(wrapped, kek, cek); }
