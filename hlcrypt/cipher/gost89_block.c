/* GOST 28147-89 one-block routines (32-Z and 32-R cycles, 16-Z MAC step)
 * over the lookup tables of an S-box object, and the routine-set descriptors. */
#include "gost89_internal.h"

#include <string.h>

/* How the key words are stored in the record. The value is passed as a constant into
   always-inlined functions, so the compiler can drop the switch in subkey and leave straight code
   for each case. */
enum key_kind { KEY_PLAIN, KEY_XOR, KEY_ADD, KEY_ADD_REVERSED };

/* Assembled from bytes, so it needs no alignment and gives the same value on any host: 01 02 03 04
   loads as 0x04030201. The casts come before the shifts because a promoted byte is a signed int,
   and shifting it by 24 could overflow. */
static inline uint32_t load_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Subkey j formed when the round needs it; never written back. */
static inline __attribute__((always_inline)) uint32_t subkey(const hlcpGost89Key_t *k, int j, enum key_kind kind)
{
    /* The masked cases recover the true subkey in a local value each time, while the record keeps
       the masked word and its mask. */
    switch (kind) {
    case KEY_XOR:
        return k->key[j] ^ k->mask[j];
    case KEY_ADD:
        /* The stored word is the subkey plus the mask modulo 2^32, so the subtraction may wrap: a
           stored 1 with mask 3 gives 0xFFFFFFFE. */
        return k->key[j] - k->mask[j];
    case KEY_ADD_REVERSED:
        /* Word order and byte order are both reversed, so j = 0 reads word 7. The mask has to come
           off before the byte swap, because the carries of the addition ran in the stored byte
           order. */
        return __builtin_bswap32(k->key[7 - j] - k->mask[7 - j]);
    default:
        return k->key[j];
    }
}

/* A single block waits on every round: the four lookups are combined as a
 * tree, not as one chain of XORs that the compiler would otherwise make of
 * them. The indices of bytes 0 and 3 take one instruction and those of bytes
 * 1 and 2 two, so b joins the first pair while the second pair's loads run. */
#define ROUND(a, b, j)                                                                                     \
    do {                                                                                                   \
        uint32_t t_ = (a) + subkey(k, (j), kind);                                                          \
        uint64_t w_ = t_;                                                                                  \
        uint32_t u_ = T[0][w_ & 0xFF] ^ T[3][w_ >> 24];                                                    \
        uint32_t v_ = T[1][(w_ >> 8) & 0xFF] ^ T[2][(w_ >> 16) & 0xFF];                                    \
        __asm__("" : "+r"(u_), "+r"(v_));                                                                  \
        u_ ^= (b);                                                                                         \
        __asm__("" : "+r"(u_));                                                                            \
        (b) = u_ ^ v_;                                                                                     \
    } while (0)

/* Eight rounds with subkeys 0..7 and with 7..0; the halves alternate roles. */
#define UP8(a, b)                                                                                          \
    ROUND(a, b, 0); ROUND(b, a, 1); ROUND(a, b, 2); ROUND(b, a, 3);                                        \
    ROUND(a, b, 4); ROUND(b, a, 5); ROUND(a, b, 6); ROUND(b, a, 7)
/* ROUND(a, b, j) changes only b, and after eight rounds the roles are back where they began, so
   UP8 and DOWN8 can follow each other in any order. Both expand to several statements and need
   braces under an if or a loop. They also expect T, k and kind in the enclosing function. */
#define DOWN8(a, b)                                                                                        \
    ROUND(a, b, 7); ROUND(b, a, 6); ROUND(a, b, 5); ROUND(b, a, 4);                                        \
    ROUND(a, b, 3); ROUND(b, a, 2); ROUND(a, b, 1); ROUND(b, a, 0)

/* Runs 32 rounds: subkeys 0 to 7 three times, then 7 to 0 once. The standard's rotation by 11 bits
   does not appear in the rounds, so the tables must already contain it. */
static inline __attribute__((always_inline)) void cycle_enc(const uint32_t (*T)[256], const hlcpGost89Key_t *k,
                                                            enum key_kind kind, const uint8_t *in, uint8_t *out)
{
    /* Both halves are read before anything is stored, so in and out may be the same block. */
    uint32_t n1 = load_le32(in), n2 = load_le32(in + 4);
    UP8(n1, n2);
    UP8(n1, n2);
    UP8(n1, n2);
    DOWN8(n1, n2);
    /* No exchange after the 32nd round. */
    store_le32(out, n2);
    store_le32(out + 4, n1);
}

/* The subkey order of cycle_enc read backwards: 0 to 7 once, then 7 to 0 three times. */
static inline __attribute__((always_inline)) void cycle_dec(const uint32_t (*T)[256], const hlcpGost89Key_t *k,
                                                            enum key_kind kind, const uint8_t *in, uint8_t *out)
{
    /* Encryption stored n2 first, so n1 here is its final n2. The first round with subkey 0
       therefore changes the half that encryption changed last and undoes that round; the others
       follow in the same way. */
    uint32_t n1 = load_le32(in), n2 = load_le32(in + 4);
    UP8(n1, n2);
    DOWN8(n1, n2);
    DOWN8(n1, n2);
    DOWN8(n1, n2);
    store_le32(out, n2);
    store_le32(out + 4, n1);
}

/* Folds one data block into the running MAC in state, which is both input and output. The result
   depends on the previous state, so blocks have to be passed in message order. */
static inline __attribute__((always_inline)) void cycle_mac(const uint32_t (*T)[256], const hlcpGost89Key_t *k,
                                                            enum key_kind kind, const uint8_t *data, uint8_t *state)
{
    uint32_t n1 = load_le32(state) ^ load_le32(data), n2 = load_le32(state + 4) ^ load_le32(data + 4);
    UP8(n1, n2);
    UP8(n1, n2);
    /* Stored in the order they were loaded, unlike in the 32-round cycles: the standard exchanges
       the halves after all 16 rounds here, and the alternating roles in UP8 already account for
       that. */
    store_le32(state, n1);
    store_le32(state + 4, n2);
}

/* One unrolled body per key-flag case, chosen once per block. */
#define DISPATCH(cycle, T, k, in, out)                                                                     \
    do {                                                                                                   \
        if ((k)->flags & HLC_GOST89_KEY_XOR_MASK)                                                          \
            cycle(T, k, KEY_XOR, in, out);                                                                 \
        else if ((k)->flags & HLC_GOST89_KEY_ADD_MASK) {                                                   \
            if ((k)->flags & HLC_GOST89_KEY_REVERSED)                                                      \
                cycle(T, k, KEY_ADD_REVERSED, in, out);                                                    \
            else                                                                                           \
                cycle(T, k, KEY_ADD, in, out);                                                             \
        } else                                                                                             \
            cycle(T, k, KEY_PLAIN, in, out);                                                               \
    } while (0)

/* Four independent blocks side by side: the rounds of one block wait on
 * their table loads, so the other three fill the gaps. Each subkey is formed
 * once per round for all four. */
#define F(a, b, s)                                                                                         \
    do {                                                                                                   \
        uint32_t t_ = (a) + (s);                                                                           \
        (b) ^= T[0][t_ & 0xFF] ^ T[1][(t_ >> 8) & 0xFF] ^ T[2][(t_ >> 16) & 0xFF] ^ T[3][t_ >> 24];        \
    } while (0)
/* The names are built by pasting, so a and b stand for the variables a0 to a3 and b0 to b3, which
   the enclosing function must declare along with T, k and kind. */
#define ROUND4(a, b, j)                                                                                    \
    do {                                                                                                   \
        uint32_t s_ = subkey(k, (j), kind);                                                                \
        F(a##0, b##0, s_);                                                                                 \
        F(a##1, b##1, s_);                                                                                 \
        F(a##2, b##2, s_);                                                                                 \
        F(a##3, b##3, s_);                                                                                 \
    } while (0)
#define UP8x4                                                                                              \
    ROUND4(a, b, 0); ROUND4(b, a, 1); ROUND4(a, b, 2); ROUND4(b, a, 3);                                    \
    ROUND4(a, b, 4); ROUND4(b, a, 5); ROUND4(a, b, 6); ROUND4(b, a, 7)
/* Same round order as DOWN8, applied to all four blocks. */
#define DOWN8x4                                                                                            \
    ROUND4(a, b, 7); ROUND4(b, a, 6); ROUND4(a, b, 5); ROUND4(b, a, 4);                                    \
    ROUND4(a, b, 3); ROUND4(b, a, 2); ROUND4(a, b, 1); ROUND4(b, a, 0)

/* Gives the same result as four calls of cycle_enc on consecutive 8-byte blocks. That works only
   because no block depends on the output of another. */
static inline __attribute__((always_inline)) void cycle_enc4(const uint32_t (*T)[256], const hlcpGost89Key_t *k,
                                                             enum key_kind kind, const uint8_t *in, uint8_t *out)
{
    /* All 32 bytes are loaded before the first store, so the group can be encrypted in place. */
    uint32_t a0 = load_le32(in), b0 = load_le32(in + 4), a1 = load_le32(in + 8), b1 = load_le32(in + 12);
    uint32_t a2 = load_le32(in + 16), b2 = load_le32(in + 20), a3 = load_le32(in + 24), b3 = load_le32(in + 28);
    UP8x4;
    UP8x4;
    UP8x4;
    DOWN8x4;
    /* Within each block b goes out before a, the same missing exchange as in the single-block
       cycle. */
    store_le32(out, b0);
    store_le32(out + 4, a0);
    store_le32(out + 8, b1);
    store_le32(out + 12, a1);
    store_le32(out + 16, b2);
    store_le32(out + 20, a2);
    store_le32(out + 24, b3);
    store_le32(out + 28, a3);
}

/* Takes blocks in groups of four and finishes the rest one by one: 11 blocks become two groups and
   three single blocks. A count of 0 does nothing. */
static inline __attribute__((always_inline)) void encrypt_run(const uint32_t (*T)[256], const hlcpGost89Key_t *k,
                                                              enum key_kind kind, const uint8_t *in, uint8_t *out,
                                                              size_t blocks)
{
    /* Testing for at least four before subtracting keeps the unsigned count from wrapping below
       zero. */
    for (; blocks >= 4; blocks -= 4, in += 32, out += 32)
        cycle_enc4(T, k, kind, in, out);
    for (; blocks > 0; blocks--, in += 8, out += 8)
        cycle_enc(T, k, kind, in, out);
}

/* Encrypts each block independently with one key. It expects the table area itself, not the S-box
   object that gost89_encrypt_block takes; both are passed as const void *, so the compiler will
   not catch a mix-up. */
void gost89_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const hlcpGost89Key_t *key,
                           const void *tables)
{
    const uint32_t(*T)[256] = (const uint32_t(*)[256])tables;
    /* The key case is settled once for the whole run instead of once per block. The XOR mask is
       tested first, and the reversed flag matters only together with the additive mask. */
    if (key->flags & HLC_GOST89_KEY_XOR_MASK)
        encrypt_run(T, key, KEY_XOR, in, out, blocks);
    else if (key->flags & HLC_GOST89_KEY_ADD_MASK) {
        if (key->flags & HLC_GOST89_KEY_REVERSED)
            encrypt_run(T, key, KEY_ADD_REVERSED, in, out, blocks);
        else
            encrypt_run(T, key, KEY_ADD, in, out, blocks);
    } else
        encrypt_run(T, key, KEY_PLAIN, in, out, blocks);
}

/* CFB encryption feeds each ciphertext block back: the register stays in
 * two words from block to block instead of going through memory. */
static inline __attribute__((always_inline)) void cfb_encrypt_run(const uint32_t (*T)[256], const hlcpGost89Key_t *k,
                                                                  enum key_kind kind, const uint8_t *in, uint8_t *out,
                                                                  size_t blocks, uint8_t *reg)
{
    /* Each block needs the ciphertext before it, so the four-block path cannot be used here. */
    uint32_t r1 = load_le32(reg), r2 = load_le32(reg + 4);
    for (; blocks > 0; blocks--, in += 8, out += 8) {
        /* The rounds work on copies of the register words and turn them into the gamma. XOR with
           the input then gives the ciphertext, which is both the output and the next register. */
        uint32_t n1 = r1, n2 = r2;
        UP8(n1, n2);
        UP8(n1, n2);
        UP8(n1, n2);
        DOWN8(n1, n2);
        /* The gamma is (N2, N1): no exchange after the 32nd round. */
        r1 = n2 ^ load_le32(in);
        r2 = n1 ^ load_le32(in + 4);
        store_le32(out, r1);
        store_le32(out + 4, r2);
    }
    /* Written back so that a later call can continue the same message: two calls with 3 and 5
       blocks give the same output as one with 8. With no blocks the register keeps its value. */
    store_le32(reg, r1);
    store_le32(reg + 4, r2);
}

/* Like gost89_encrypt_blocks, takes the table area and chooses the key case once. reg is the
   8-byte register, holding the IV at the start of a message and the last ciphertext block on
   return. */
void gost89_cfb_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, uint8_t *reg,
                               const hlcpGost89Key_t *key, const void *tables)
{
    const uint32_t(*T)[256] = (const uint32_t(*)[256])tables;
    if (key->flags & HLC_GOST89_KEY_XOR_MASK)
        cfb_encrypt_run(T, key, KEY_XOR, in, out, blocks, reg);
    else if (key->flags & HLC_GOST89_KEY_ADD_MASK) {
        if (key->flags & HLC_GOST89_KEY_REVERSED)
            cfb_encrypt_run(T, key, KEY_ADD_REVERSED, in, out, blocks, reg);
        else
            cfb_encrypt_run(T, key, KEY_ADD, in, out, blocks, reg);
    } else
        cfb_encrypt_run(T, key, KEY_PLAIN, in, out, blocks, reg);
}

/* Gets the table area out of an S-box object, so the portable routines below can share the cycles
   with those that receive the tables directly. */
static const uint32_t (*tables_of(const void *sbox))[256]
{
    return (const uint32_t(*)[256])((const hlcpGost89Sbox_t *)sbox)->tables;
}

void gost89_encrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *sbox)
{
    DISPATCH(cycle_enc, tables_of(sbox), key, in, out);
}

void gost89_decrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *sbox)
{
    DISPATCH(cycle_dec, tables_of(sbox), key, in, out);
}

/* Updates state in place with one 8-byte block. Padding and subkeys for a last block are not
   handled here, so the caller passes whole blocks. */
void gost89_mac_block(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *key, const void *sbox)
{
    DISPATCH(cycle_mac, tables_of(sbox), key, data, state);
}

void gost89_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out)
{
    uint64_t x, y;
    /* memcpy allows unaligned pointers. Both inputs are read before the store, so out may be a or
       b, and the byte order of the host does not matter to XOR. */
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    x ^= y;
    memcpy(out, &x, 8);
}

/* memmove, so source and destination may overlap. */
void gost89_copy_block(const uint8_t *src, uint8_t *dst) { memmove(dst, src, 8); }

/* The register-resident set works straight on the table area: the halves and
 * the index stay in registers, key words are read from the record. */
void __gost89alu_encrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *tables)
{
    DISPATCH(cycle_enc, (const uint32_t(*)[256])tables, key, in, out);
}

/* Takes the table area as its last argument; a caller that holds an S-box object goes through the
   adapter below instead. */
void __gost89alu_decrypt_block(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *tables)
{
    DISPATCH(cycle_dec, (const uint32_t(*)[256])tables, key, in, out);
}

void __gost89alu_mac_block(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *key, const void *tables)
{
    DISPATCH(cycle_mac, (const uint32_t(*)[256])tables, key, data, state);
}

/* XOR and copy need no tables, so this set shares the portable code and can stand in its
   descriptor without an adapter. */
void __gost89alu_xor_block(const uint8_t *a, const uint8_t *b, uint8_t *out) { gost89_xor_block(a, b, out); }
void __gost89alu_copy_block(const uint8_t *src, uint8_t *dst) { gost89_copy_block(src, dst); }

/* Adapters: the portable signature (S-box object) over the table area. */
static void alu_encrypt_adapter(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *sbox)
{
    __gost89alu_encrypt_block(in, out, key, ((const hlcpGost89Sbox_t *)sbox)->tables);
}

static void alu_decrypt_adapter(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *key, const void *sbox)
{
    __gost89alu_decrypt_block(in, out, key, ((const hlcpGost89Sbox_t *)sbox)->tables);
}

/* As in the other MAC routines, state is read and then overwritten with the new value. */
static void alu_mac_adapter(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *key, const void *sbox)
{
    __gost89alu_mac_block(data, state, key, ((const hlcpGost89Sbox_t *)sbox)->tables);
}

/* Eight blocks, each under its own key record keys[i], with one S-box for all of them. */
void gost89_encrypt_block8(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *keys, const void *sbox)
{
    /* The single-block routine is fetched through hlcpGost89AlgG1ptr on each pass, so the
       eight-lane set follows whatever one-lane set that pointer selects. */
    for (int i = 0; i < 8; ++i)
        hlcpGost89AlgG1ptr->encrypt_block.gost89(in + 8 * i, out + 8 * i, keys + i, sbox);
}

void gost89_decrypt_block8(const uint8_t *in, uint8_t *out, const hlcpGost89Key_t *keys, const void *sbox)
{
    for (int i = 0; i < 8; ++i)
        hlcpGost89AlgG1ptr->decrypt_block.gost89(in + 8 * i, out + 8 * i, keys + i, sbox);
}

/* Advances eight separate MACs by one block each: lane i uses data and state at byte 8 * i and key
   record i, and nothing passes between lanes. */
void gost89_mac_block8(const uint8_t *data, uint8_t *state, const hlcpGost89Key_t *keys, const void *sbox)
{
    for (int i = 0; i < 8; ++i)
        hlcpGost89AlgG1ptr->mac_block.gost89(data + 8 * i, state + 8 * i, keys + i, sbox);
}

void gost89_xor_block8(const uint8_t *a, const uint8_t *b, uint8_t *out)
{
    /* Each lane reads its 8 bytes of a and b before writing, so out may be the same buffer as
       either input. */
    for (int i = 0; i < 8; ++i)
        gost89_xor_block(a + 8 * i, b + 8 * i, out + 8 * i);
}

/* One 64-byte move for all eight lanes, with overlap allowed. */
void gost89_copy_block8(const uint8_t *src, uint8_t *dst) { memmove(dst, src, 64); }

/* Portable one-lane set. Its cipher slots expect the S-box object as their last argument, as do
   those of the other two sets, so callers can switch sets without changing what they pass. */
const hlcpCipherAlg_t hlcpGost89AlgG1 = {
    .lanes = 1,
    .block_bytes = 8,
    .mac_block = {.gost89 = gost89_mac_block},
    .encrypt_block = {.gost89 = gost89_encrypt_block},
    .decrypt_block = {.gost89 = gost89_decrypt_block},
    .xor_block = gost89_xor_block,
    .copy_block = gost89_copy_block,
};

/* The cipher slots hold the adapters because the __gost89alu routines want the table area, while a
   call through the descriptor supplies the S-box object. */
const hlcpCipherAlg_t hlcpGost89AlgG1alu = {
    .lanes = 1,
    .block_bytes = 8,
    .mac_block = {.gost89 = alu_mac_adapter},
    .encrypt_block = {.gost89 = alu_encrypt_adapter},
    .decrypt_block = {.gost89 = alu_decrypt_adapter},
    .xor_block = __gost89alu_xor_block,
    .copy_block = __gost89alu_copy_block,
};

/* block_bytes covers all lanes together, 8 * 8 = 64, and the cipher routines read eight key
   records where the one-lane sets read one. */
const hlcpCipherAlg_t hlcpGost89AlgG8 = {
    .lanes = 8,
    .block_bytes = 64,
    .mac_block = {.gost89 = gost89_mac_block8},
    .encrypt_block = {.gost89 = gost89_encrypt_block8},
    .decrypt_block = {.gost89 = gost89_decrypt_block8},
    .xor_block = gost89_xor_block8,
    .copy_block = gost89_copy_block8,
};

/* Not const itself, so another one-lane set can be selected at run time. It must never point to
   the eight-lane set, whose cipher routines call through this pointer and would then call
   themselves without end. */
const hlcpCipherAlg_t *hlcpGost89AlgG1ptr = &hlcpGost89AlgG1;
/* Changing the one-lane pointer already changes the cipher routines used underneath this set, so
   the two need not be switched together. */
const hlcpCipherAlg_t *hlcpGost89AlgG8ptr = &hlcpGost89AlgG8;
