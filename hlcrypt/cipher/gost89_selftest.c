/* Known-answer self tests of the GOST 28147-89 context. */
#include "../base/internal.h"
#include "hlcrypt/hlc_gost89ctx.h"

#include <string.h>

/* The GOST R 34.12-2015 Magma example (its appendix A.2, and the first ECB
 * block of GOST R 34.13-2015) in the byte order of GOST 28147-89: every key
 * word and every block byte-reversed, parameter set Z. */
static const uint8_t TEST_KEY[32] = {
    0xcc, 0xdd, 0xee, 0xff, 0x88, 0x99, 0xaa, 0xbb, 0x44, 0x55, 0x66, 0x77, 0x00, 0x11, 0x22, 0x33,
    0xf3, 0xf2, 0xf1, 0xf0, 0xf7, 0xf6, 0xf5, 0xf4, 0xfb, 0xfa, 0xf9, 0xf8, 0xff, 0xfe, 0xfd, 0xfc};
static const uint8_t TEST_PLAIN[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                       0x59, 0x0a, 0x13, 0x3c, 0x6b, 0xf0, 0xde, 0x92};
static const uint8_t TEST_CIPHER[16] = {0x3d, 0xca, 0xd8, 0xc2, 0xe5, 0x01, 0xe9, 0x4e,
                                        0xa0, 0x72, 0xf3, 0x94, 0x04, 0x3f, 0x07, 0x2b};

/* ECB under one parameter set; the ciphertext is compared when expected is given. */
static hlcStatus_t ecb_round_trip(uint32_t sbox, const uint8_t *expected)
{
    _Alignas(16) uint8_t mem[HLC_GOST89_CTX_SIZE(1)];
    hlcGost89Ctx *ctx = (hlcGost89Ctx *)mem;
    uint8_t key_bytes[32], enc[16], dec[16];
    memcpy(key_bytes, TEST_KEY, sizeof key_bytes);
    genkey_t key = {{sizeof key_bytes, key_bytes}, {0, NULL}, {0, NULL}, GENKEY_MASK_NONE};
    hlcStatus_t st = hlcpGost89CtxInit(ctx, 1, sbox);
    if (st == HLC_STATUS_OK)
        st = hlcpGost89SetMode(ctx, hlcID_GOST89_MODE_ECB, 0);
    if (st == HLC_STATUS_OK)
        st = hlcpGost89EncryptSimple(ctx, &key, TEST_PLAIN, enc, sizeof enc);
    if (st == HLC_STATUS_OK && expected && memcmp(enc, expected, sizeof enc) != 0)
        st = HLC_STATUS_FAIL;
    if (st == HLC_STATUS_OK)
        st = hlcpGost89DecryptSimple(ctx, &key, expected ? expected : enc, dec, sizeof dec);
    if (st == HLC_STATUS_OK && memcmp(dec, TEST_PLAIN, sizeof dec) != 0)
        st = HLC_STATUS_FAIL;
    return st;
}

hlcStatus_t gost89_self_test(hlcpInstance_t *inst)
{
    if (!inst)
        return HLC_STATUS_BAD_ARGUMENT;
    return ecb_round_trip(HLC_SBOX_TC26_Z_ALIAS, TEST_CIPHER);
}

hlcStatus_t gost89_self_test_RDP_SBOXes(hlcpInstance_t *inst)
{
    if (!inst)
        return HLC_STATUS_BAD_ARGUMENT;
    static const uint32_t sets[] = {HLC_SBOX_EXTRA_1, HLC_SBOX_EXTRA_2, HLC_SBOX_EXTRA_3};
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i) {
        hlcStatus_t st = ecb_round_trip(sets[i], NULL);
        if (st != HLC_STATUS_OK)
            return st;
    }
    return HLC_STATUS_OK;
}
