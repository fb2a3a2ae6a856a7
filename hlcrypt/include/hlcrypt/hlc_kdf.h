/* GOST key derivation (KDF_TREE, TLSTREE, IV_seqnum), key agreement and key
 * transport, the library's key export format, the additional seed and the
 * key-distribution self test. */
#ifndef HLCRYPT_HLC_KDF_H
#define HLCRYPT_HLC_KDF_H

#include "hlc_defs.h"
#include "hlc_binstr.h"
#include "hlc_genkey.h"
#include "hlc_instance.h"
#include "hlc_sign.h"

HLC_BEGIN_DECLS

/* ---- key derivation ---- */

/* TLSTREE parameters of one GOST TLS cipher suite. Field order is interface
 * (six native 64-bit words). */
typedef struct tlstree_par_st {
    uint64_t suite_id;
    uint64_t mask1;
    uint64_t mask2;
    uint64_t mask3;
    uint64_t seqnum_max;
    uint64_t acpkm_section; /* CTR-ACPKM section size in bytes, 0 when unused */
} tlstree_par_t;

HLC_API extern const tlstree_par_t params_tls_gostr341112_256_with_magma_ctr_omac;
HLC_API extern const tlstree_par_t params_tls_gostr341112_256_with_kuznyechik_ctr_omac;
HLC_API extern const tlstree_par_t params_tls_gostr341112_256_with_kuznyechik_mgm_l;
HLC_API extern const tlstree_par_t params_tls_gostr341112_256_with_magma_mgm_l;
HLC_API extern const tlstree_par_t params_tls_gostr341112_256_with_kuznyechik_mgm_s;
HLC_API extern const tlstree_par_t params_tls_gostr341112_256_with_magma_mgm_s;

/* KDF_TREE_GOSTR3411_2012_256: writes L/8 bytes (rounded down); R is the
 * counter width in bytes (1..4). The key holder must hold 32 bytes. */
HLC_API hlcStatus_t hlcKDFTree256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                                  uint64_t seed_len, int32_t R, uint64_t L, uint8_t *out);
HLC_API hlcStatus_t hlcpKDFTree256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                                   uint64_t seed_len, int32_t R, uint64_t L, uint8_t *out);
/* KDF_GOSTR3411_2012_256: 32 bytes. */
HLC_API hlcStatus_t hlcKDF256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                              uint64_t seed_len, uint8_t *out);
HLC_API hlcStatus_t hlcpKDF256(const genkey_t *key, const uint8_t *label, uint64_t label_len, const uint8_t *seed,
                               uint64_t seed_len, uint8_t *out);
/* IV_seqnum of the CTR_OMAC suites: block_len 8 or 16, writes block_len/2 bytes. */
HLC_API hlcStatus_t hlcIvSeqnum(const uint8_t *iv, uint64_t seqnum, uint64_t block_len, uint8_t *out);
HLC_API hlcStatus_t hlcpIvSeqnum(const uint8_t *iv, uint64_t seqnum, uint64_t block_len, uint8_t *out);
/* TLSTREE record key (32 bytes) from the 32-byte root key. */
HLC_API hlcStatus_t hlcTLSTree(const genkey_t *key, uint64_t seqnum, uint8_t *out, tlstree_par_t params);
HLC_API hlcStatus_t hlcpTLSTree(const genkey_t *key, uint64_t seqnum, uint8_t *out, tlstree_par_t params);

/* ---- key agreement and key transport ---- */

/* CryptoPro KEK diversification (RFC 4357 6.5): 32 plain bytes. */
HLC_API hlcStatus_t hlcCryptoProKEK(const genkey_t *kek, const uint8_t *ukm, uint8_t *out);
HLC_API hlcStatus_t hlcpCryptoProKEK(const genkey_t *kek, const uint8_t *ukm, uint8_t *out);
/* CryptoPro key wrap (RFC 4357 6.3): UKM(8) | ECB(CEK)(32) | MAC(4). */
HLC_API hlcStatus_t hlcKExp28147(const genkey_t *cek, const genkey_t *kek, const uint8_t *ukm, uint8_t *out);
HLC_API hlcStatus_t hlcpKExp28147(const genkey_t *cek, const genkey_t *kek, const uint8_t *ukm, uint8_t *out);
HLC_API hlcStatus_t hlcKImp28147(const uint8_t *wrapped, const genkey_t *kek, genkey_t *cek);
HLC_API hlcStatus_t hlcpKImp28147(const uint8_t *wrapped, const genkey_t *kek, genkey_t *cek);
/* TC 26 key wrap (RFC 7836): UKM(8..16) | ECB(CEK)(32) | MAC(4). */
HLC_API hlcStatus_t hlcKeyWrapTC26(const uint8_t *ukm, uint64_t ukm_len, const genkey_t *kek, const genkey_t *cek,
                                   uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpKeyWrapTC26(const uint8_t *ukm, uint64_t ukm_len, const genkey_t *kek, const genkey_t *cek,
                                    uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcKeyUnwrapTC26(const genkey_t *kek, const uint8_t *wrapped, uint64_t wrapped_len, genkey_t *cek);
HLC_API hlcStatus_t hlcpKeyUnwrapTC26(const genkey_t *kek, const uint8_t *wrapped, uint64_t wrapped_len,
                                      genkey_t *cek);
/* KEG of the GOST TLS suites (RFC 9189): 64 bytes. */
HLC_API hlcStatus_t hlcKEG(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, const sign2012_par_t *params,
                           uint8_t *out);
HLC_API hlcStatus_t hlcpKEG(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, const sign2012_par_t *params,
                            uint8_t *out);
HLC_API hlcStatus_t hlcpKEG256(const uint8_t *priv, const uint8_t *pub, const uint8_t *h,
                               const sign2012_par_t *params, uint8_t *out);
HLC_API hlcStatus_t hlcpKEG512(const uint8_t *priv, const uint8_t *pub, const uint8_t *h,
                               const sign2012_par_t *params, uint8_t *out);
HLC_API hlcStatus_t hlcpKEG_VKO(const uint8_t *priv, const uint8_t *pub, const uint8_t *h, uint64_t out_len,
                                const sign2012_par_t *params, uint8_t *out);
/* VKO with an 8-byte UKM and a 32-byte result (KEK for GOST 28147-89 transport). */
HLC_API hlcStatus_t hlcKEG28147(const uint8_t *priv, const uint8_t *pub, const uint8_t *ukm,
                                const sign2012_par_t *params, uint8_t *out);
HLC_API hlcStatus_t hlcpKEG28147(const uint8_t *priv, const uint8_t *pub, const uint8_t *ukm,
                                 const sign2012_par_t *params, uint8_t *out);
/* KExp15 / KImp15 (R 1323565.1.017-2018) with Magma (block_len 8) or
 * Kuznyechik (16): CTR(K | OMAC(IV | K)). */
HLC_API hlcStatus_t hlcKExp15(const genkey_t *key, const genkey_t *kexp_enc, const genkey_t *kexp_mac,
                              const uint8_t *iv, uint64_t iv_len, uint64_t block_len, uint8_t *out,
                              uint64_t *out_len);
HLC_API hlcStatus_t hlcpKExp15(const genkey_t *key, const genkey_t *kexp_enc, const genkey_t *kexp_mac,
                               const uint8_t *iv, uint64_t iv_len, uint64_t block_len, uint8_t *out,
                               uint64_t *out_len);
HLC_API hlcStatus_t hlcKImp15(const uint8_t *blob, uint64_t blob_len, const genkey_t *kexp_enc,
                              const genkey_t *kexp_mac, const uint8_t *iv, uint64_t iv_len, uint64_t block_len,
                              genkey_t *key);
HLC_API hlcStatus_t hlcpKImp15(const uint8_t *blob, uint64_t blob_len, const genkey_t *kexp_enc,
                               const genkey_t *kexp_mac, const uint8_t *iv, uint64_t iv_len, uint64_t block_len,
                               genkey_t *key);

/* ---- key export format and additional seed ---- */

/* Blob: seed(16) | enc(payload) | enc(MAC(payload)[0..4]); n + 21 bytes. */
HLC_API hlcStatus_t hlcHalderinExport(const genkey_t *key, const uint8_t *seed, const binstr_t *payload,
                                      uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpHalderinExport(const genkey_t *key, const uint8_t *seed, const binstr_t *payload,
                                       uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcHalderinImport(const genkey_t *key, const binstr_t *blob, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpHalderinImport(const genkey_t *key, const binstr_t *blob, uint8_t *out, uint64_t *out_len);
/* new_seed(40) from seed(40), data1(64) and data2(64); new_seed may alias any input. */
HLC_API hlcStatus_t hlcAdditionalSeed(const uint8_t *seed, const uint8_t *data1, const uint8_t *data2,
                                      uint8_t *new_seed);
HLC_API hlcStatus_t hlcpAdditionalSeed(const uint8_t *seed, const uint8_t *data1, const uint8_t *data2,
                                       uint8_t *new_seed);

/* Known-answer test of everything above. */
HLC_API hlcStatus_t KeyDistribution_self_test(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
