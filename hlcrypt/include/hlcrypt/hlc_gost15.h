/* GOST R 34.12-2015 block ciphers (Kuznyechik, Magma) and the
 * GOST R 34.13-2015 cipher context with its modes, MAC and ACPKM. */
#ifndef HLCRYPT_HLC_GOST15_H
#define HLCRYPT_HLC_GOST15_H

#include "hlc_binstr.h"
#include "hlc_cipher.h"
#include "hlc_genkey.h"
#include "hlc_gost89.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* ---- One-block layer. Blocks and keys are the standard's byte strings,
 * most significant byte first. ---- */

HLC_API extern const hlcpCipherAlg_t hlcpGost15AlgKZN;
HLC_API extern const hlcpCipherAlg_t hlcpGost15AlgMagma;

HLC_API void gost15KZN_encrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                                     const uint8_t *schedule);
HLC_API void gost15KZN_decrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                                     const uint8_t *schedule);
HLC_API void gost15KZN_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out);
HLC_API void gost15KZN_copy_block(const uint8_t *src, uint8_t *dst);
HLC_API void gost15KZN_mac_block(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1);

HLC_API void gost15Magma_encrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                                       const uint8_t *schedule);
HLC_API void gost15Magma_decrypt_block(const uint8_t *in, uint8_t *out, const uint8_t *key, const void *sbox,
                                       const uint8_t *schedule);
HLC_API void gost15Magma_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out);
HLC_API void gost15Magma_copy_block(const uint8_t *src, uint8_t *dst);
HLC_API void gost15Magma_mac_block(const uint8_t *in, uint8_t *out, uint64_t last_len, int have_k1);

/* Kuznyechik back ends: schedule of 160 bytes (ten round keys), block in place.
 * The decryption schedule holds L^-1(Ki) for keys 2..9. The sse entries ask
 * for 16-byte alignment of schedule and block. */
HLC_API void kuznechik_arch_schedule_encrypt(uint8_t *schedule, const uint8_t *key);
HLC_API void kuznechik_arch_schedule_decrypt(uint8_t *schedule, const uint8_t *key);
HLC_API void kuznechik_arch_encrypt_block(const uint8_t *schedule, uint8_t *block);
HLC_API void kuznechik_arch_decrypt_block(const uint8_t *schedule, uint8_t *block);
HLC_API void kuznechik_sse_schedule_encrypt(uint8_t *schedule, const uint8_t *key);
HLC_API void kuznechik_sse_schedule_decrypt(uint8_t *schedule, const uint8_t *key);
HLC_API void kuznechik_sse_encrypt_block(const uint8_t *schedule, uint8_t *block);
HLC_API void kuznechik_sse_decrypt_block(const uint8_t *schedule, uint8_t *block);

/* Kuznyechik tables; entry (i, v) of an LS table is at byte 16*(256*i + v)
 * (8*(256*i + v) in the half tables). */
HLC_API extern const uint8_t Pi[256];
HLC_API extern const uint8_t InversedPi[256];
HLC_API extern const uint8_t s_box[256];
HLC_API extern const uint8_t precomputedLSTable[65536];
HLC_API extern const uint8_t precomputedInversedLSTable[65536];
HLC_API extern const uint8_t precomputedLSTableLeft[32768];
HLC_API extern const uint8_t precomputedLSTableRight[32768];
HLC_API extern const uint8_t precomputedInversedLSTableLeft[32768];
HLC_API extern const uint8_t precomputedInversedLSTableRight[32768];
HLC_API extern const uint8_t roundConstants[512];
HLC_API extern const uint8_t roundConstantsLeft[256];
HLC_API extern const uint8_t roundConstantsRight[256];
HLC_API extern const uint8_t bitmask[16];
HLC_API extern const uint8_t exponentialTable[256];
HLC_API extern const uint8_t logarithmicTable[256];
HLC_API extern const uint8_t LTransformationMatrix[256];
HLC_API extern const uint8_t inversedLTransformationMatrix[256];

/* ---- GOST R 34.13-2015 context. ---- */

/* One item of a vectored call. Field order is interface. */
typedef struct hlcGost15Vio_st {
    uint64_t len;         /* bytes still to process; counted down */
    const uint8_t *in;    /* advanced by the library */
    uint8_t *out;         /* advanced by one block per block written */
    const genkey_t *key;  /* holder of the 32-byte key */
    uint8_t *iv;          /* the caller's IV register, updated in place */
    uint64_t iv_len;
    uint32_t flags;       /* HLC_VIO_* */
} hlcGost15Vio_t;

enum {
    HLC_VIO_PARTIAL = 0x1,  /* data ends inside a block */
    HLC_VIO_FINISHED = 0x2,
    HLC_VIO_TAKEN = 0x4,    /* a block was taken */
    HLC_VIO_SKIP = 0x80000000u
};

/* Bits of the flags word. */
enum {
    HLC_GOST15_REVERSE_IV = 0x01,
    HLC_GOST15_ENCRYPT_STREAM = 0x02,
    HLC_GOST15_DECRYPT_STREAM = 0x04,
    HLC_GOST15_ENCRYPTING = 0x08,
    HLC_GOST15_DECRYPTING = 0x10
};

/* Context record. Field order is interface; a trailing area (lane offsets,
 * keys, four block buffers) follows it in the same allocation. */
typedef struct hlcGost15Ctx_st {
    uint32_t mode;
    uint32_t flags;
    uint64_t block_size;
    const hlcpCipherAlg_t *alg;
    const hlcpGost89Sbox_t *sbox;
    uint32_t active_mask;
    hlcGost15Vio_t *items;
    uint64_t item_count;
    uint32_t skipped_mask;
    uint32_t done_mask;
    uint32_t partial_mask;
    uint8_t pending[16];
    uint8_t pending_len;
    uint8_t *iv;
    uint64_t iv_len;
    uint8_t *iv_storage;
    uint64_t acpkm_n;
    uint64_t acpkm_t;
    uint64_t key_conversions;
    uint64_t section_left;
    uint64_t blocks_left;
    uint64_t sections_started;
    uint64_t master_conversions;
    binstr_t master_state;
    uint8_t *buf_in;
    uint8_t *buf_out;
    uint8_t *buf_reg;
    uint8_t *buf_aux;
    uint8_t kzn_schedule[160];
    uint8_t *offsets;
    uint8_t *keys;
    uint8_t for_generator;
} hlcGost15Ctx;

/* Space an owner that embeds a context reserves: record, alignment slack,
 * offsets (16), keys (32), four blocks and one block of slack (16). */
#define HLC_GOST15_CTX_BYTES(n) (sizeof(hlcGost15Ctx) + (n) + 16 + 32 + 4 * (n) + 16)
#define HLC_GOST15_CTX_BYTES_KZN HLC_GOST15_CTX_BYTES(16)
#define HLC_GOST15_CTX_BYTES_MAGMA HLC_GOST15_CTX_BYTES(8)

HLC_API hlcStatus_t hlcGost15CtxAlloc(hlcGost15Ctx **ctx, uint64_t lanes, uint64_t block_size);
HLC_API hlcStatus_t hlcGost15CtxInit(hlcGost15Ctx *ctx, uint64_t lanes);
HLC_API hlcStatus_t hlcpGost15CtxInit(hlcGost15Ctx *ctx, uint64_t lanes);
HLC_API hlcStatus_t hlcGost15CtxAllocInitialized(hlcGost15Ctx **ctx, uint64_t lanes, uint64_t block_size);
HLC_API void hlcGost15CtxFree(hlcGost15Ctx *ctx);
HLC_API void hlcpGost15FreeIVStorage(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t hlcGost15SetMode(hlcGost15Ctx *ctx, uint32_t mode, uint32_t flags);
HLC_API hlcStatus_t hlcpGost15SetMode(hlcGost15Ctx *ctx, uint32_t mode, uint32_t flags);
HLC_API hlcStatus_t hlcGost15SetState(hlcGost15Ctx *ctx, const hlcGost15Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcpGost15SetState(hlcGost15Ctx *ctx, const hlcGost15Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost15SetStateSimple(hlcGost15Ctx *ctx, const uint8_t *iv, uint64_t iv_len);
HLC_API hlcStatus_t hlcpGost15SetStateSimple(hlcGost15Ctx *ctx, const uint8_t *iv, uint64_t iv_len);
HLC_API hlcStatus_t hlcGost15ForGenerator(hlcGost15Ctx *ctx);

HLC_API hlcStatus_t hlcGost15Encrypt(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost15Decrypt(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost15EncryptSimple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                           uint64_t len);
HLC_API hlcStatus_t hlcGost15DecryptSimple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint8_t *out,
                                           uint64_t len);
HLC_API hlcStatus_t hlcGost15EncryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                           uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpGost15EncryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                            uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcGost15DecryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                           uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpGost15DecryptUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                                            uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcGost15EncryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpGost15EncryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcGost15DecryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpGost15DecryptFinal(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len);

/* Counter step: dst = src + 1 as a big-endian number of len bytes (at most 32). */
HLC_API void CTR15(const uint8_t *src, uint8_t *dst, uint64_t ignored, uint64_t len);

/* Mode workers, loop and final steps of the context. */
HLC_API hlcStatus_t gost15_ecb_encrypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_ecb_decrypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_cbc_encrypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_cbc_decrypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_ctr_crypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_cfb_encrypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_cfb_decrypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_ofb_crypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_vio_fetch(hlcGost15Ctx *ctx, int keep_register);
HLC_API hlcStatus_t gost15_vio_store(hlcGost15Ctx *ctx, int keep_register);
HLC_API hlcStatus_t gost15_iv_fetch(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_iv_fetch_final(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_save(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_encrypt_final(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_decrypt_final(hlcGost15Ctx *ctx);

/* ---- MAC, ACPKM, saved state, one-shot functions. ---- */

HLC_API hlcStatus_t hlcGost15MAC(hlcGost15Ctx *ctx, hlcGost15Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost15MACSimple(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len);
HLC_API hlcStatus_t hlcGost15MACUpdate(hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len);
/* Writes the whole last block (n bytes); callers take the leading bytes they need. */
HLC_API hlcStatus_t hlcGost15MACGetValue(hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *out);
HLC_API hlcStatus_t hlcGost15SetParametersACPKM(hlcGost15Ctx *ctx, uint64_t n, uint64_t t);
HLC_API hlcStatus_t hlcGost15SaveState(hlcGost15Ctx *ctx, uint8_t *out, uint64_t *len);
HLC_API hlcStatus_t hlcpGost15SaveState(hlcGost15Ctx *ctx, uint8_t *out, uint64_t *len);
HLC_API hlcStatus_t hlcGost15RestoreState(hlcGost15Ctx *ctx, const uint8_t *state, uint64_t len);
HLC_API hlcStatus_t hlcpGost15RestoreState(hlcGost15Ctx *ctx, const uint8_t *state, uint64_t len);
HLC_API hlcStatus_t hlcGost15MACSaveState(hlcGost15Ctx *ctx, uint8_t *out, uint64_t *len);
HLC_API hlcStatus_t hlcGost15MACRestoreState(hlcGost15Ctx *ctx, const uint8_t *state, uint64_t len);

HLC_API hlcStatus_t gost15_encrypt_example(const uint8_t *in, uint64_t len, const genkey_t *key, const uint8_t *iv,
                                           uint64_t iv_len, uint32_t mode, uint64_t block_size, uint64_t acpkm_n,
                                           uint8_t *out);
HLC_API hlcStatus_t gost15_decrypt_example(const uint8_t *in, uint64_t len, const genkey_t *key, const uint8_t *iv,
                                           uint64_t iv_len, uint32_t mode, uint64_t block_size, uint64_t acpkm_n,
                                           uint8_t *out);
HLC_API hlcStatus_t gost15_mac_entire_example(const binstr_t *data, const genkey_t *key, uint32_t mode, uint8_t *out,
                                              uint64_t block_size, uint64_t acpkm_n, uint64_t acpkm_t);

HLC_API hlcStatus_t gost15_mac(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_mac_final(hlcGost15Ctx *ctx, uint8_t *out);
HLC_API hlcStatus_t gost15_ctr_acpkm_crypt(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_omac_acpkm(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_key_conversion_ACPKM(hlcGost15Ctx *ctx);
HLC_API hlcStatus_t gost15_key_prepare_ctr_acpkm(hlcGost15Ctx *ctx);

/* Known-answer test of the context; the instance is only checked for null. */
HLC_API hlcStatus_t gost15_self_test(hlcpInstance_t *instance);

HLC_END_DECLS

#endif
