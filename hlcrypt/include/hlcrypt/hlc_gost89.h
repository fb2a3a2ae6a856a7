/* GOST 28147-89: S-box parameter sets and objects, key records and the
 * one-block routines. */
#ifndef HLCRYPT_HLC_GOST89_H
#define HLCRYPT_HLC_GOST89_H

#include "hlc_cipher.h"

HLC_BEGIN_DECLS

/* Parameter-set identifiers that hlcpGost89SboxPointer maps to built-in objects. */
enum {
    HLC_SBOX_TC26_Z = 0x01010100,
    HLC_SBOX_R3411_94_TEST = 0x01010101,
    HLC_SBOX_R3411_94_CRYPTOPRO = 0x01010102,
    HLC_SBOX_28147_TEST = 0x01010103,
    HLC_SBOX_CRYPTOPRO_A = 0x01010104,
    HLC_SBOX_CRYPTOPRO_B = 0x01010105,
    HLC_SBOX_CRYPTOPRO_C = 0x01010106,
    HLC_SBOX_CRYPTOPRO_D = 0x01010107,
    HLC_SBOX_TC26_Z_ALIAS = 0x01010108,
    HLC_SBOX_EXTRA_1 = 0x01010109,
    HLC_SBOX_EXTRA_2 = 0x0101010A,
    HLC_SBOX_EXTRA_3 = 0x0101010B
};

/* "SBOX" as a little-endian word: the tables of the object are built. */
#define HLC_GOST89_SBOX_MARKER 0x584F4253u
/* What a caller's own object must provide; the built-in objects are larger. */
#define HLC_GOST89_SBOX_USED_BYTES 4168u

/* An S-box object. Layout is interface: callers may build their own objects
 * (4168 bytes, 4-byte aligned) and pass them instead of an identifier.
 * Byte 4k+i of packed holds node K(2i+1)[k] in its low nibble and K(2i+2)[k]
 * in its high nibble; tables[i][j] maps byte i of the round value through its
 * two nodes, rotation by 11 included. */
typedef struct hlcpGost89Sbox_st {
    uint8_t packed[64];
    uint32_t marker;
    uint32_t reserved;
    uint32_t tables[4][256];
    uint8_t unused[192]; /* present in the built-in objects only; never touched */
} hlcpGost89Sbox_t;

/* Key flags of the key record. */
enum {
    HLC_GOST89_KEY_XOR_MASK = 0x1,
    HLC_GOST89_KEY_ADD_MASK = 0x2,
    HLC_GOST89_KEY_REVERSED = 0x4
};

/* Key record read by every block routine. Field order is interface. */
typedef struct hlcpGost89Key_st {
    uint32_t key[8];  /* little-endian words of the key, possibly masked */
    uint32_t mask[8]; /* zero when the key is plain */
    uint32_t flags;
} hlcpGost89Key_t;

/* Built-in objects (writable: their tables are built at library start-up). */
HLC_API extern hlcpGost89Sbox_t hlcpGost89Sboxtc26_gost_28147_param_Z;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGostR3411_94_TestParamSet;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGostR3411_94_CryptoProParamSet;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGost28147_89_TestParamSet;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGost28147_89_CryptoPro_A_ParamSet;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGost28147_89_CryptoPro_B_ParamSet;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGost28147_89_CryptoPro_C_ParamSet;
HLC_API extern hlcpGost89Sbox_t hlcpGost89SboxGost28147_89_CryptoPro_D_ParamSet;

/* The built-in object when the low 32 bits of the value are an identifier,
 * else the value itself as an object address (possibly null). */
HLC_API hlcpGost89Sbox_t *hlcpGost89SboxPointer(uintptr_t id_or_object);
/* 1 when the object is non-null and carries the marker, else 0. */
HLC_API int hlcpGost89SboxInitialized(const void *object);
/* Builds the tables of the target (identifier or object) from 64 packed bytes
 * (null: the bytes already in the object). An expanded object is left as it is. */
HLC_API hlcStatus_t hlcpGost89SboxInit(uintptr_t target, const uint8_t *packed);
HLC_API hlcStatus_t hlcGost89SboxInit(uintptr_t target, const uint8_t *packed);
HLC_API void hlcpGost89SboxFree(uintptr_t target);
HLC_API void hlcGost89SboxFree(uintptr_t target);

/* Portable routines. in, out and state may be the same block. */
HLC_API void gost89_encrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *sbox);
HLC_API void gost89_decrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *sbox);
HLC_API void gost89_mac_block(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *key, const void *sbox);
HLC_API void gost89_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out);
HLC_API void gost89_copy_block(const uint8_t *src, uint8_t *dst);

/* Register-resident routines: the fourth argument is the object's table area. */
HLC_API void __gost89alu_encrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key,
                                       const void *tables);
HLC_API void __gost89alu_decrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key,
                                       const void *tables);
HLC_API void __gost89alu_mac_block(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *key,
                                   const void *tables);
HLC_API void __gost89alu_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out);
HLC_API void __gost89alu_copy_block(const uint8_t *src, uint8_t *dst);

/* Eight independent blocks, each with its own key record (8 consecutive records). */
HLC_API void gost89_encrypt_block8(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *keys, const void *sbox);
HLC_API void gost89_decrypt_block8(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *keys, const void *sbox);
HLC_API void gost89_mac_block8(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *keys, const void *sbox);
HLC_API void gost89_xor_block8(const uint8_t *a, const uint8_t *b, uint8_t *out);
HLC_API void gost89_copy_block8(const uint8_t *src, uint8_t *dst);

HLC_API extern const hlcpCipherAlg_t hlcpGost89AlgG1;
HLC_API extern const hlcpCipherAlg_t hlcpGost89AlgG8;
/* The single-block set in use (the register-resident one after start-up) and
 * the eight-block set; every user goes through these. */
HLC_API extern const hlcpCipherAlg_t *hlcpGost89AlgG1ptr;
HLC_API extern const hlcpCipherAlg_t *hlcpGost89AlgG8ptr;

HLC_END_DECLS

#endif
