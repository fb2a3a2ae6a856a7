/* The optimised GOST R 34.10-2012 signer: one handle per key and parameter
 * set, with precomputed tables of the base point and the public key when
 * the library is started, the portable signer otherwise.
 *
 * Parameter numbers: 0 CryptoPro Test, 1 CryptoPro-A, 2 CryptoPro-B,
 * 3 CryptoPro-C, 4 CryptoPro-XchA, 5 CryptoPro-XchB, 6 to 9 tc26 256-bit
 * paramSetA to D (L = 32 bytes); 10 tc26 512-bit paramSetTest, 11 to 13
 * tc26 512-bit paramSetA to C (L = 64 bytes).
 *
 * Byte formats: digest, random value k and UKM are L-byte little-endian
 * numbers; a signature is s then r, each big-endian L bytes; a public key
 * and a VKO result are x then y, each little-endian L bytes.
 *
 * Statuses: 3 for a null argument or a handle without signer; 6 for
 * signing, VKO or public-key creation before a private key is imported.
 * A handle serves one thread at a time. */
#ifndef HLCRYPT_HLC_SIGNER_H
#define HLCRYPT_HLC_SIGNER_H

#include "hlc_defs.h"
#include "hlc_genkey.h"

HLC_BEGIN_DECLS

typedef struct SignerHandle SignerHandle;

/* Stores a new handle in out: 0; 5 for an unknown parameter number and 7
 * when memory runs out (a handle may still have been stored: release it). */
HLC_API hlcStatus_t hlcSignerInit(SignerHandle **out, int32_t parameter);
/* Signs an L-byte digest with the random value k (1 <= k < q): 0; 3 for a
 * k outside that range (the portable signer takes k mod q instead); 1 when
 * r or s came out 0 (11 from the portable signer). */
HLC_API hlcStatus_t hlcSignerSign(SignerHandle *h, const uint8_t *digest, const uint8_t *random, uint8_t *signature);
/* 0 for a valid signature, 1 otherwise (also before any public key). */
HLC_API hlcStatus_t hlcSignerVerify(SignerHandle *h, const uint8_t *digest, const uint8_t *signature);
/* Computes the public key of the imported private key. */
HLC_API hlcStatus_t hlcSignerCreatePublicKey(SignerHandle *h);
/* Copies a masked key holder of L secret bytes (with mask and 4096-byte
 * work area for a masked kind): 0; 1 for a key of 0 or not below q, 3 for a
 * malformed holder; the previous key stays in both cases. */
HLC_API hlcStatus_t hlcSignerImportSecretKey(SignerHandle *h, const genkey_t *key);
/* 0; 3 for a point that is not a point of the curve's group (the previous
 * key stays). */
HLC_API hlcStatus_t hlcSignerImportPublicKey(SignerHandle *h, const uint8_t *pub);
/* Writes the public key (2L zero bytes before there is one). */
HLC_API hlcStatus_t hlcSignerExportPublicKey(SignerHandle *h, uint8_t *out);
/* VKO of RFC 7836: ukm * cofactor * d * peer, x then y: 0; 1 for a peer
 * point outside the curve's group or a shared point at infinity. */
HLC_API hlcStatus_t hlcSignerGenerateVKO(SignerHandle *h, const uint8_t *ukm, const uint8_t *peer, uint8_t *out);
/* Frees the handle, its signer and its tables; null is allowed. */
HLC_API void hlcSignerRelease(SignerHandle *h);

/* The library's own twins of the functions above. */
HLC_API hlcStatus_t hlcpSignerInit(SignerHandle **out, int32_t parameter);
HLC_API hlcStatus_t hlcpSignerSign(SignerHandle *h, const uint8_t *digest, const uint8_t *random, uint8_t *signature);
HLC_API hlcStatus_t hlcpSignerVerify(SignerHandle *h, const uint8_t *digest, const uint8_t *signature);
HLC_API hlcStatus_t hlcpSignerCreatePublicKey(SignerHandle *h);
HLC_API hlcStatus_t hlcpSignerImportSecretKey(SignerHandle *h, const genkey_t *key);
HLC_API hlcStatus_t hlcpSignerImportPublicKey(SignerHandle *h, const uint8_t *pub);
HLC_API hlcStatus_t hlcpSignerExportPublicKey(SignerHandle *h, uint8_t *out);
HLC_API hlcStatus_t hlcpSignerGenerateVKO(SignerHandle *h, const uint8_t *ukm, const uint8_t *peer, uint8_t *out);
HLC_API void hlcpSignerRelease(SignerHandle *h);

HLC_END_DECLS

#endif
