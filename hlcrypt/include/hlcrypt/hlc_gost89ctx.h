/* The GOST 28147-89 cipher context: ECB, CBC, CFB, CTR (gamma) and the
 * imitovstavka MAC, over one lane or eight, with CryptoPro key meshing. */
#ifndef HLCRYPT_HLC_GOST89CTX_H
#define HLCRYPT_HLC_GOST89CTX_H

#include "hlc_gost89.h"
#include "hlc_genkey.h"
#include "hlc_instance.h"

HLC_BEGIN_DECLS

/* The mode words that hlcGost89SetMode accepts. */
enum {
    hlcID_GOST89_MODE_MAC = 0x01000101,
    hlcID_GOST89_MODE_ECB = 0x01000102,
    hlcID_GOST89_MODE_CTR = 0x01000103,
    hlcID_GOST89_MODE_CBC = 0x01000105,
    hlcID_GOST89_MODE_CFB = 0x01000106
};

/* Options word bit 0: blocks, synchro and key arrive byte-reversed. */
#define HLC_GOST89_OPT_REVERSED 0x1u

/* Item flags: bit 31 is set by the caller to exclude the item; the library
 * sets the low byte. */
#define HLC_GOST89_VIO_SKIP 0x80000000u
#define HLC_GOST89_VIO_PARTIAL 0x1u
#define HLC_GOST89_VIO_DONE 0x2u
#define HLC_GOST89_VIO_TAKEN 0x4u

/* One stream of a vectored call. Field order is interface. */
typedef struct hlcGost89Vio_st {
    uint64_t len;        /* bytes still to process; counted down */
    const uint8_t *in;   /* advanced by the library */
    uint8_t *out;        /* advanced; in MAC mode the 8-byte value (may be null, not advanced) */
    const genkey_t *key; /* the item's 32-byte key */
    const uint8_t *iv;   /* 8-byte synchro, read by SetState, which clears the field */
    uint32_t flags;
} hlcGost89Vio_t;

/* The context record; its work area follows it in the same allocation.
 * Field order is interface. */
typedef struct hlcGost89Ctx_st {
    uint32_t mode;
    uint32_t options;
    const hlcpCipherAlg_t *alg;
    const hlcpGost89Sbox_t *sbox;
    uint32_t active_mask;   /* items whose synchro was set since the last CTR call */
    hlcGost89Vio_t *items;  /* item array of the latest call */
    uint64_t item_count;
    uint32_t skipped_mask;  /* items a caller ever excluded */
    uint32_t done_mask;
    uint32_t partial_mask;
    uint64_t mesh_count;    /* bytes since the last key meshing */
    uint8_t key_meshing;
    uint8_t *offsets;       /* per lane: bytes of the current block taken */
    hlcpGost89Key_t *keys;  /* per lane: key record, loaded and wiped by every call */
    uint8_t *buf_in;
    uint8_t *buf_out;
    uint8_t *buf_reg;       /* synchro, chaining value, counter or running MAC */
    uint8_t *buf_aux;       /* saved register */
    uint8_t wipe_const;
    uint8_t *area;
    /* The meshed key of lane 0, in its holder's masked form, carried from
     * call to call of one message so that a message split into calls meshes
     * like one call over it. */
    uint8_t mesh_carried;
    hlcpGost89Key_t mesh_key;
} hlcGost89Ctx;

/* The work area of a context of L lanes (offsets, key records, four block
 * buffers, each padded to 16 bytes), and the bytes of memory a context
 * needs: the record, 32 bytes of slack for the alignment, the work area. */
#define HLC_GOST89_PAD16(n) ((((uint64_t)(n)) + 15u) / 16u * 16u)
#define HLC_GOST89_AREA_SIZE(L) \
    (HLC_GOST89_PAD16(L) + HLC_GOST89_PAD16(68u * (L)) + 4u * HLC_GOST89_PAD16(8u * (L)))
#define HLC_GOST89_CTX_SIZE(L) (sizeof(hlcGost89Ctx) + 32u + HLC_GOST89_AREA_SIZE(L))

HLC_API extern const uint8_t hlcGost89ZeroIV[8];

HLC_API hlcStatus_t hlcGost89CtxAlloc(hlcGost89Ctx **out, uint64_t lanes);
HLC_API hlcStatus_t hlcGost89CtxInit(hlcGost89Ctx *ctx, uint64_t lanes, uintptr_t sbox);
HLC_API hlcStatus_t hlcpGost89CtxInit(hlcGost89Ctx *ctx, uint64_t lanes, uintptr_t sbox);
HLC_API hlcStatus_t hlcGost89CtxAllocInitialized(hlcGost89Ctx **out, uint64_t lanes, uintptr_t sbox);
HLC_API void hlcGost89CtxFree(hlcGost89Ctx *ctx);
HLC_API void hlcpGost89CtxFree(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t hlcGost89SetMode(hlcGost89Ctx *ctx, uint32_t mode, uint32_t options);
HLC_API hlcStatus_t hlcpGost89SetMode(hlcGost89Ctx *ctx, uint32_t mode, uint32_t options);
HLC_API hlcStatus_t hlcGost89SetState(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcpGost89SetState(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost89SetStateSimple(hlcGost89Ctx *ctx, const uint8_t *iv);
HLC_API hlcStatus_t hlcpGost89SetStateSimple(hlcGost89Ctx *ctx, const uint8_t *iv);
HLC_API hlcStatus_t hlcGost89SetCryptoProKeyMeshing(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t hlcpGost89SetCryptoProKeyMeshing(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t hlcGost89SetMemResetWithConst(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t hlcGost89Encrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcpGost89Encrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost89Decrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcpGost89Decrypt(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost89MAC(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcpGost89MAC(hlcGost89Ctx *ctx, hlcGost89Vio_t *items, uint64_t count);
HLC_API hlcStatus_t hlcGost89EncryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in,
                                           uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcpGost89EncryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in,
                                            uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcGost89DecryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in,
                                           uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcpGost89DecryptSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in,
                                            uint8_t *out, uint64_t len);
HLC_API hlcStatus_t hlcGost89MACSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len);
HLC_API hlcStatus_t hlcpGost89MACSimple(hlcGost89Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len);
HLC_API hlcStatus_t hlcGost89MACGetValue(hlcGost89Ctx *ctx, uint8_t *dst);
HLC_API hlcStatus_t hlcpGost89MACGetValue(hlcGost89Ctx *ctx, uint8_t *dst);

/* One step of CryptoPro key meshing (RFC 4357): new_key = D_K(C) under
 * parameter set Z, and iv_out = E_new_key(iv_in) when both IVs are given. */
HLC_API hlcStatus_t hlcCryptoProKeyMeshing(const genkey_t *key, const uint8_t *iv_in, genkey_t *new_key,
                                           uint8_t *iv_out);
HLC_API hlcStatus_t hlcpCryptoProKeyMeshing(const genkey_t *key, const uint8_t *iv_in, genkey_t *new_key,
                                            uint8_t *iv_out);

/* Steps of the engine. */
HLC_API void gost89_vio_fetch(hlcGost89Ctx *ctx, int keep_register);
HLC_API void gost89_vio_store(hlcGost89Ctx *ctx, int keep_register);
HLC_API hlcStatus_t gost89_ecb_encrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_ecb_decrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_cbc_encrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_cbc_decrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_cfb_encrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_cfb_decrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_ctr_encrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_ctr_decrypt(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_mac(hlcGost89Ctx *ctx);
HLC_API hlcStatus_t gost89_key_meshing(hlcGost89Ctx *ctx);

/* Known-answer self tests. */
HLC_API hlcStatus_t gost89_self_test(hlcpInstance_t *inst);
HLC_API hlcStatus_t gost89_self_test_RDP_SBOXes(hlcpInstance_t *inst);

HLC_END_DECLS

#endif
