/* KDF_TREE_GOSTR3411_2012_256 and KDF_GOSTR3411_2012_256 (R 50.1.113-2016,
 * RFC 7836): HMAC-Streebog-256 over [i]_R | label | 00 | seed | [L]_b. */
#include "base/internal.h"
#include "hlcrypt/hlc_hmac.h"
#include "hlcrypt/hlc_kdf.h"

#include <stdlib.h>
#include <string.h>

/* Derives key bytes in 32-byte blocks by running HMAC repeatedly over one message buffer in which
   only the leading counter bytes change. The other entry points all end in hlcpKDFTree256, which
   checks its arguments before it allocates or unmasks anything. The plain key lives in a stack
   buffer from the unmasking until the wipe after the loop. */
#define KDF_KEY_LEN 32u

hlcStatus_t hlcpKDFTree256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                           uint64_t seed_len, int32_t R, uint64_t L, uint8_t *out)
{
    if (!key || !key->secret.data || !key->secret.len || !label || !label_len || !seed || !seed_len || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    if (R < 1 || R > 4)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The counter runs from 1 and must fit R bytes, at 256 bits per block. R = 1 allows 255
       blocks, so L may reach 65280 bits, or 8160 bytes. */
    if (L > 256u * ((UINT64_C(1) << (8 * R)) - 1))
        return HLC_STATUS_BAD_ARGUMENT;
    /* Every key here is a 32-byte secret; any other length would be read past
     * or cut short. */
    if (key->secret.len != KDF_KEY_LEN)
        return HLC_STATUS_BAD_ARGUMENT;

    /* [L]_b: big-endian without leading zero bytes, at least one byte. */
    uint8_t lb[8];
    unsigned lb_len = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        uint8_t byte = (uint8_t)(L >> shift);
        /* Once a byte is stored, later zeros are kept: L = 256 becomes 01 00. The shift == 0 case
           makes L = 0 a single 00. */
        if (byte || lb_len || shift == 0)
            lb[lb_len++] = byte;
    }
    const uint64_t fixed = (uint64_t)R + 1 + lb_len;
    /* The first subtraction can wrap when seed_len is huge, but the second test then rejects the
       input, so msg_len below cannot overflow. */
    if (label_len > UINT64_MAX - fixed - seed_len || seed_len > UINT64_MAX - fixed)
        return HLC_STATUS_NO_MEMORY;
    const uint64_t msg_len = fixed + label_len + seed_len;
    /* Zeroed memory supplies the separator byte, which no copy below writes. */
    uint8_t *msg = calloc(1, msg_len);
    if (!msg)
        return HLC_STATUS_NO_MEMORY;
    uint8_t *p = msg + R;
    memcpy(p, label, label_len);
    p += label_len + 1; /* the zero separator */
    memcpy(p, seed, seed_len);
    p += seed_len;
    memcpy(p, lb, lb_len);

    uint8_t k[KDF_KEY_LEN], block[32];
    binstr_t kb = {KDF_KEY_LEN, k};
    binstr_t mb = {msg_len, msg};
    /* A failed unmasking skips the loop through its st test but still reaches the wipe and the
       free. */
    hlcStatus_t st = genkey_unmask_to(key, &kb);
    uint32_t counter = 1;
    int partial = 0;
    for (uint64_t done = 0, total = L / 8; st == HLC_STATUS_OK && done < total; ++counter) {
        /* Big-endian counter: with R = 2, block 258 starts with 01 02. */
        for (int i = 0; i < R; ++i)
            msg[i] = (uint8_t)(counter >> (8 * (R - 1 - i)));
        /* For L = 384 the total is 48 bytes: the first round writes 32 directly, the second copies
           16 out of block. */
        uint64_t take = total - done < sizeof block ? total - done : sizeof block;
        /* A whole block goes straight to the output: no copy of it to wipe. */
        st = hlcpGostHmac2012_256(take == sizeof block ? out + done : block, &kb, &mb);
        /* Blocks from earlier rounds remain in out, so its content counts only when the status is
           OK. */
        if (st != HLC_STATUS_OK)
            break;
        if (take < sizeof block) {
            memcpy(out + done, block, take);
            partial = 1;
        }
        done += take;
    }
    hlc_memreset_s(k, sizeof k);
    if (partial)
        hlc_memreset_s(block, sizeof block);
    free(msg);
    return st;
}

hlcStatus_t hlcpKDF256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                       uint64_t seed_len, uint8_t *out)
{
    /* A one-byte counter and 256 bits give exactly one round: counter 01, length field 01 00, 32
       bytes written to out. */
    return hlcpKDFTree256(key, label, label_len, seed, seed_len, 1, 256, out);
}

hlcStatus_t hlcKDFTree256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                          uint64_t seed_len, int32_t R, uint64_t L, uint8_t *out)
{
    return hlcpKDFTree256(key, label, label_len, seed, seed_len, R, L, out);
}

hlcStatus_t hlcKDF256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                      uint64_t seed_len, uint8_t *out)
{
    return hlcpKDF256(key, label, label_len, seed, seed_len, out);
}
