/* Key agreement: KEG, the export-key generation of the GOST TLS suites
 * (RFC 9189), and the VKO with an 8-byte UKM for GOST 28147-89 transport. */
#include "kdf_internal.h"

#include <string.h>

static const uint8_t keg_label[8] = {'k', 'd', 'f', ' ', 't', 'r', 'e', 'e'};

static int bits_bad(const sign2012_par_t *params)
{
    return params->bits != 256 && params->bits != 512;
}

hlcStatus_t hlcpKEG_VKO(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, uint64_t out_len,
                        const sign2012_par_t *params, uint8_t *out)
{
    if (!priv || !pub || !h || !params || !out || bits_bad(params))
        return HLC_STATUS_BAD_ARGUMENT;
    /* A peer point off the curve would leak the private key through the result. */
    hlcStatus_t st = kdf_check_peer_point(pub, params);
    if (st != HLC_STATUS_OK)
        return st;
    /* UKM = the big-endian number h[0..15], or 1 when it is zero; the VKO
     * reads its UKM little-endian. */
    uint8_t ukm[16] = {0};
    int zero = 1;
    for (int i = 0; i < 16; ++i) {
        ukm[i] = h[15 - i];
        zero &= h[i] == 0;
    }
    if (zero)
        ukm[0] = 1;
    return sign2012_VKO_example(ukm, sizeof ukm, priv, pub, out_len, params, out);
}

hlcStatus_t hlcpKEG512(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, const sign2012_par_t *params,
                       uint8_t *out)
{
    return hlcpKEG_VKO(priv, pub, h, 64, params, out);
}

hlcStatus_t hlcpKEG256(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, const sign2012_par_t *params,
                       uint8_t *out)
{
    uint8_t k[KDF_KEY_LEN];
    hlcStatus_t st = hlcpKEG_VKO(priv, pub, h, sizeof k, params, k);
    genkey_t holder;
    if (st == HLC_STATUS_OK)
        st = kdf_holder_new(&holder, k, sizeof k, GENKEY_MASK_XOR);
    hlc_memreset_s(k, sizeof k);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpKDFTree256(&holder, keg_label, sizeof keg_label, h + 16, 8, 1, 512, out);
    genkey_free(&holder);
    return st;
}

hlcStatus_t hlcpKEG(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, const sign2012_par_t *params,
                    uint8_t *out)
{
    if (!priv || !pub || !h || !params || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    if (params->bits == 256)
        return hlcpKEG256(priv, pub, h, params, out);
    if (params->bits == 512)
        return hlcpKEG512(priv, pub, h, params, out);
    return HLC_STATUS_BAD_ARGUMENT;
}

hlcStatus_t hlcpKEG28147(const uint8_t *priv, const uint8_t *pub, const uint8_t *ukm, const sign2012_par_t *params,
                         uint8_t *out)
{
    if (!priv || !pub || !ukm || !params || !out || bits_bad(params))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = kdf_check_peer_point(pub, params);
    if (st != HLC_STATUS_OK)
        return st;
    /* A zero UKM makes the shared point the point at infinity for every pair
     * of keys: no key at all. */
    static const uint8_t zero[8] = {0};
    if (memcmp(ukm, zero, sizeof zero) == 0)
        return HLC_STATUS_FAIL;
    return sign2012_VKO_example(ukm, 8, priv, pub, 32, params, out);
}

hlcStatus_t hlcKEG(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, const sign2012_par_t *params,
                   uint8_t *out)
{
    return hlcpKEG(priv, pub, h, params, out);
}

hlcStatus_t hlcKEG28147(const uint8_t *priv, const uint8_t *pub, const uint8_t *ukm, const sign2012_par_t *params,
                        uint8_t *out)
{
    return hlcpKEG28147(priv, pub, ukm, params, out);
}
