/* PKCS#5 v2 with GOST algorithms: PBKDF2 over the GOST HMACs, PBES2 with
 * GOST 28147-89 CFB and PBMAC1 with the GOST 28147-89 MAC. */
#ifndef HLCRYPT_HLC_PKCS5_H
#define HLCRYPT_HLC_PKCS5_H

#include "hlc_defs.h"
#include "hlc_binstr.h"
#include "hlc_genkey.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* Scheme and algorithm words of a request. */
#define HLC_PKCS5_KDF_PBKDF1 0x04010001u
#define HLC_PKCS5_KDF_PBKDF2 0x04010002u
#define HLC_PKCS5_ENC_PBES1 0x04020001u
#define HLC_PKCS5_ENC_PBES2 0x04020002u
#define HLC_PKCS5_MAC_PBMAC1 0x04030001u
/* derive_variant: the GOST R 34.11-2012 derivation uses the first 4 salt bytes. */
#define HLC_PKCS5_SALT4_VARIANT 0x04030002u

/* Optional GOST 28147-89 parameters. Field order is interface. */
typedef struct hlcPKCS5GostParams_st {
    uint64_t sbox;            /* S-box identifier or object address; 0 = default */
    const uint8_t *start_iv;  /* 8-byte synchro; null = default (zero) */
} hlcPKCS5GostParams_t;

/* A caller-filled request. Field order is interface. */
typedef struct hlcPKCS5Request_st {
    genkey_t *dk;                       /* derived key, set by the derive functions */
    uint32_t kdf_id;
    uint32_t prf_id;                    /* HMAC word: 0x02010101 or 0x02010103 */
    uint64_t iterations;
    const binstr_t *password;
    const binstr_t *salt;
    uint32_t enc_scheme;
    uint32_t enc_cipher;                /* 0x01000106, CFB */
    uint32_t mac_scheme;
    uint32_t mac_alg;                   /* 0x01000101, the GOST 28147-89 MAC */
    hlcPKCS5GostParams_t *gost89_params;
    uint32_t derive_variant;
} hlcPKCS5Request_t;

/* The PRF binding of the PBKDF2 engine. Field order is interface. */
typedef struct hlcpPKCS5Prf_st {
    uint8_t *u;    /* receives each PRF output (hlen bytes) */
    uint64_t hlen;
    /* HMAC of key over d1 followed by d2 (d2 may be null). */
    hlcStatus_t (*prf)(uint8_t *out, const binstr_t *key, const binstr_t *d1, const binstr_t *d2);
} hlcpPKCS5Prf_t;

HLC_API hlcStatus_t hlcPKCS5DeriveKey(hlcPKCS5Request_t *req, genkey_t *dk);
HLC_API hlcStatus_t hlcpPKCS5DeriveKey(hlcPKCS5Request_t *req, genkey_t *dk);
HLC_API hlcStatus_t hlcPKCS5DeriveKeyNoCheck(hlcPKCS5Request_t *req, genkey_t *dk);
HLC_API hlcStatus_t hlcpPKCS5DeriveKeyNoCheck(hlcPKCS5Request_t *req, genkey_t *dk);
HLC_API hlcStatus_t hlcPKCS5Encrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcpPKCS5Encrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcPKCS5Decrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcpPKCS5Decrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcPKCS5MAC(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                                uint64_t mac_len);
HLC_API hlcStatus_t hlcpPKCS5MAC(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                                 uint64_t mac_len);

HLC_API hlcStatus_t hlcpPKCS5MAC1(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                                  uint64_t mac_len);
HLC_API hlcStatus_t hlcpPKCS5GostEncrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcpPKCS5GostDecrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcpPKCS5GostMAC(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                                     uint64_t mac_len);
HLC_API hlcStatus_t hlcpPKCS5GostEncryptWithKey(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out,
                                                uint64_t len);
HLC_API hlcStatus_t hlcpPKCS5GostDecryptWithKey(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out,
                                                uint64_t len);
HLC_API hlcStatus_t hlcpPKCS5GostMACWithKey(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                                            uint64_t mac_len);
HLC_API hlcStatus_t hlcpPKCS5DeriveKeyPBKDF2(hlcPKCS5Request_t *req, hlcpPKCS5Prf_t *prf);
HLC_API hlcStatus_t hlcpPKCS5GostDeriveKey94NoCheck(hlcPKCS5Request_t *req);
HLC_API hlcStatus_t hlcpPKCS5GostDeriveKey2012NoCheck(hlcPKCS5Request_t *req);

HLC_API hlcStatus_t pbkdf2_self_test(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
