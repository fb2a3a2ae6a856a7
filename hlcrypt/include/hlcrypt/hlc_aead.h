/* MGM authenticated encryption (Multilinear Galois Mode) over Kuznyechik
 * and Magma: one-shot and streamed messages, the tag, saved states and the
 * known-answer test. */
#ifndef HLCRYPT_HLC_AEAD_H
#define HLCRYPT_HLC_AEAD_H

#include "hlc_binstr.h"
#include "hlc_cipher.h"
#include "hlc_genkey.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* out = a x b in the field of the block size; blocks are big-endian numbers. */
typedef void (*hlcpAEADGfMulFn)(uint8_t *out, const uint8_t *a, const uint8_t *b);
/* One half of dst = that half of src + 1; the other half of dst is left alone. */
typedef void (*hlcpAEADCounterFn)(const uint8_t *src, uint8_t *dst);
/* count length blocks from the byte lengths of the associated data and the text. */
typedef void (*hlcpAEADConcatLenFn)(uint8_t *out, uint64_t ad_len, uint64_t text_len, uint64_t count);

/* Constant MGM descriptor, one per cipher. Field order is interface. */
typedef struct hlcpAEADAlg_st {
    uint64_t lanes;
    uint64_t block_bytes;
    const void *reserved[4];
    hlcpAEADGfMulFn gf_mul;
    hlcpGost15BlockFn encrypt_block;
    hlcpGost15BlockFn decrypt_block; /* null: MGM only encrypts blocks */
    hlcpAEADCounterFn counter_l;
    hlcpAEADCounterFn counter_r;
    hlcpAEADConcatLenFn concat_len;
    hlcpBlockXorFn xor_block;
    hlcpBlockCopyFn copy_block;
} hlcpAEADAlg_t;

HLC_API extern const hlcpAEADAlg_t hlcpAEADAlgKZN;
HLC_API extern const hlcpAEADAlg_t hlcpAEADAlgMagma;

/* One item of a call (the text or the associated data). Field order is interface. */
typedef struct hlcAEADVio_st {
    const genkey_t *key;  /* holder of the 32-byte key; read from the text item */
    uint32_t flags;       /* HLC_VIO_* bits (hlc_gost15.h): skip, partial, finished, taken */
    uint64_t len;         /* bytes still to process; counted down */
    const uint8_t *in;    /* advanced */
    uint8_t *out;         /* null, or advanced by one block per block written */
} hlcAEADVio_t;

/* Stream state bits of the context's flags. */
enum {
    HLC_AEAD_ENC_AD_OPEN = 0x002,
    HLC_AEAD_ENC_AD = 0x004,
    HLC_AEAD_ENC_TEXT_OPEN = 0x008,
    HLC_AEAD_ENC_TEXT = 0x010,
    HLC_AEAD_DEC_AD_OPEN = 0x020,
    HLC_AEAD_DEC_AD = 0x040,
    HLC_AEAD_DEC_TEXT_OPEN = 0x080,
    HLC_AEAD_DEC_TEXT = 0x100
};

/* Kinds of data of an Update. */
enum { HLC_AEAD_DATA_AD = 1, HLC_AEAD_DATA_TEXT = 2 };

/* Context record. Field order is interface; a trailing area (lane offsets,
 * keys, six block buffers) follows it in the same allocation. */
typedef struct hlcAEADCtx_st {
    uint32_t flags;
    uint64_t block_size;
    const hlcpAEADAlg_t *alg;
    hlcAEADVio_t *text_items;
    hlcAEADVio_t *ad_items;
    uint64_t item_count;
    uint32_t skipped_mask;
    uint32_t done_mask;
    uint32_t partial_mask;
    uint8_t *buf_in;
    uint8_t *buf_out;
    uint8_t *buf_z;
    uint8_t *buf_y;
    uint8_t *buf_h;
    uint8_t *buf_mac;
    uint8_t *nonce_y;
    uint8_t *nonce_z;
    uint8_t nonce_blocks[48]; /* two 16-byte blocks (Kuznyechik), then two 8-byte blocks (Magma) */
    uint8_t pending[16];
    uint8_t pending_len;
    uint64_t text_total;
    uint64_t ad_total;
    uint8_t expected_tag[16];
    uint8_t expected_tag_len;
    uint64_t saved_len;
    const uint8_t *saved_in;
    uint8_t *saved_out;
    uint32_t phase; /* 0 no Update yet, 1 the last Update carried associated data, 2 text */
    binstr_t ct_buffer;
    uint8_t kzn_schedule[160];
    uint8_t *offsets;
    uint8_t *keys;
    uint8_t *buf_table16[6];
    uint8_t *buf_table8[6];
    uint8_t *area;
} hlcAEADCtx;

HLC_API hlcStatus_t hlcAEADCtxAlloc(hlcAEADCtx **ctx, uint64_t lanes, uint64_t block_size);
HLC_API hlcStatus_t hlcAEADCtxInit(hlcAEADCtx *ctx, uint64_t lanes);
HLC_API hlcStatus_t hlcpAEADCtxInit(hlcAEADCtx *ctx, uint64_t lanes);
HLC_API hlcStatus_t hlcAEADCtxAllocInitialized(hlcAEADCtx **ctx, uint64_t lanes, uint64_t block_size);
HLC_API void hlcAEADCtxFree(hlcAEADCtx *ctx);

/* n bytes; the top bit is ignored. */
HLC_API hlcStatus_t hlcAEADSetNonce(hlcAEADCtx *ctx, const uint8_t *nonce);

HLC_API hlcStatus_t hlcAEADEncryptSimple(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *text, uint8_t *out,
                                         uint64_t text_len, const uint8_t *ad, uint64_t ad_len);
/* 1 when the tag set by hlcAEADImitSetValue does not match (or none was set):
 * nothing is then written to the output. */
HLC_API hlcStatus_t hlcAEADDecryptSimple(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *ct, uint8_t *out,
                                         uint64_t ct_len, const uint8_t *ad, uint64_t ad_len);

/* Tag lengths run from 1 to the block size. */
HLC_API hlcStatus_t hlcAEADImitSetValue(hlcAEADCtx *ctx, const uint8_t *tag, uint64_t len);
HLC_API hlcStatus_t hlcAEADImitGetValue(hlcAEADCtx *ctx, uint8_t *out, uint64_t len);

/* Streaming: associated data first, then text. A null output makes a text
 * Update or a Final a size query; otherwise *out_len is the capacity. */
HLC_API hlcStatus_t hlcAEADEncryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len,
                                         int kind, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpAEADEncryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len,
                                          int kind, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcAEADEncryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len,
                                        uint8_t *tag, uint64_t tag_len);
HLC_API hlcStatus_t hlcpAEADEncryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len,
                                         uint8_t *tag, uint64_t tag_len);
HLC_API hlcStatus_t hlcAEADDecryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len,
                                         int kind);
HLC_API hlcStatus_t hlcpAEADDecryptUpdate(hlcAEADCtx *ctx, const genkey_t *key, const uint8_t *data, uint64_t len,
                                          int kind);
HLC_API hlcStatus_t hlcAEADDecryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len);
HLC_API hlcStatus_t hlcpAEADDecryptFinal(hlcAEADCtx *ctx, const genkey_t *key, uint8_t *out, uint64_t *out_len);

/* Saved state: 33 + 6n bytes, plus 1 + tag length while decrypting, plus
 * 8 + the buffered ciphertext once decryption has taken text. */
HLC_API hlcStatus_t hlcAEADSaveState(hlcAEADCtx *ctx, uint8_t *out, uint64_t *len);
HLC_API hlcStatus_t hlcpAEADSaveState(hlcAEADCtx *ctx, uint8_t *out, uint64_t *len);
HLC_API hlcStatus_t hlcAEADRestoreState(hlcAEADCtx *ctx, const uint8_t *state, uint64_t len);
HLC_API hlcStatus_t hlcpAEADRestoreState(hlcAEADCtx *ctx, const uint8_t *state, uint64_t len);

/* Descriptor routines. */
HLC_API void mulGaloisField128(uint8_t *out, const uint8_t *a, const uint8_t *b);
HLC_API void mulGaloisField64(uint8_t *out, const uint8_t *a, const uint8_t *b);
HLC_API void kuznechikCounterL(const uint8_t *src, uint8_t *dst);
HLC_API void kuznechikCounterR(const uint8_t *src, uint8_t *dst);
HLC_API void magmaCounterL(const uint8_t *src, uint8_t *dst);
HLC_API void magmaCounterR(const uint8_t *src, uint8_t *dst);
HLC_API void kuznechikConcatLen(uint8_t *out, uint64_t ad_len, uint64_t text_len, uint64_t count);
HLC_API void magmaConcatLen(uint8_t *out, uint64_t ad_len, uint64_t text_len, uint64_t count);

/* Fetch and store steps of the block loop over the context's current items. */
HLC_API uint64_t aead_vio_fetch(hlcAEADCtx *ctx, hlcAEADVio_t *items);
HLC_API uint64_t aead_vio_store(hlcAEADCtx *ctx, hlcAEADVio_t *items);

/* Known-answer test over the published MGM examples; the instance is not read. */
HLC_API hlcStatus_t aead_self_test(hlcpInstance_t *instance);

HLC_END_DECLS

#endif
