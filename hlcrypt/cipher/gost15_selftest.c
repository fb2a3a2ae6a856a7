/* Known-answer test of the GOST R 34.13-2015 context: every published
 * example pushed through the one-shot, streaming, saved-and-restored and
 * final-from-saved-state paths, in pieces that cut across block boundaries. */
#include "gost15_internal.h"

#include <stdlib.h>
#include <string.h>

/* Both cipher keys are 64 hex digits, which decode to exactly the 32 bytes of the buffer in
   load_key, so a key string added here must not be longer. */
#define KZN_KEY "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef"
#define MAGMA_KEY "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
/* Decodes to 64 bytes, four blocks of 16, so the four piece lengths of an example that uses it
   have to add up to 64. */
#define KZN_PLAIN                                                                                          \
    "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"                                     \
    "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011"
#define MAGMA_PLAIN "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41"
/* Two 16-byte blocks long. With this IV the CFB and OFB examples expect the same first 32 bytes of
   ciphertext, because feedback enters the cipher only from the third block on, and the two
   expected strings part there. */
#define KZN_IV "1234567890abcef0a1b2c3d4e5f0011223344556677889901213141516171819"
/* Three 8-byte blocks, used whole by the CBC example. The CFB and OFB examples take a 16-byte IV
   of their own and the counter modes a 4-byte one. */
#define MAGMA_IV "1234567890abcdef234567890abcdef134567890abcdef12"
/* Decodes to 112 bytes, the longest message in the tables and therefore the one that sets BUF. */
#define ACPKM_PLAIN                                                                                        \
    "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"                                     \
    "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011"                                     \
    "33445566778899aabbcceeff0a001122445566778899aabbcceeff0a00112233"                                     \
    "5566778899aabbcceeff0a0011223344"

/* The strings are hex and are decoded when the example runs. Plain and cipher must decode to the
   same length, since run_cipher_example measures only the plaintext and uses that length for both
   directions. */
typedef struct {
    uint64_t block_size;
    uint32_t mode;
    /* Section size handed to the ACPKM setup and to the one-shot calls; 0 in the modes that do not
       change the key along the way. */
    uint64_t acpkm_n;
    const char *key, *iv, *plain, *cipher;
    /* Lengths of four consecutive pieces, which must add up to the message length because the last
       prefix is compared with the whole expected text. The lengths 12, 16, 16, 20 put the cuts at
       12, 28, 44 and 64, so the first three fall inside a 16-byte block. */
    uint8_t enc_pieces[4], dec_pieces[4];
} cipher_example_t;

/* The count is written out and must be raised together with a new entry. A slot left without an
   initializer would be all zero, and unhex cannot take its null strings. */
static const cipher_example_t cipher_examples[12] = {
    {16, HLC_MODE_ECB, 0, KZN_KEY, "", KZN_PLAIN,
     "7f679d90bebc24305a468d42b9d4edcdb429912c6e0032f9285452d76718d08b"
     "f0ca33549d247ceef3f5a5313bd4b157d0b09ccde830b9eb3a02c4c5aa8ada98",
     {12, 16, 16, 20}, {9, 17, 18, 20}},
    {16, HLC_MODE_CBC, 0, KZN_KEY, KZN_IV, KZN_PLAIN,
     "689972d4a085fa4d90e52e3d6d7dcc272826e661b478eca6af1e8e448d5ea5ac"
     "fe7babf1e91999e85640e8b0f49d90d0167688065a895c631a2d9a1560b63970",
     {12, 16, 16, 20}, {10, 17, 17, 20}},
    {16, HLC_MODE_CTR, 0, KZN_KEY, "1234567890abcef0a1b2c3d4e5f00112", KZN_PLAIN,
     "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"
     "a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6d1c6d15820bdba73",
     {12, 16, 16, 20}, {7, 17, 18, 22}},
    {16, HLC_MODE_CFB, 0, KZN_KEY, KZN_IV, KZN_PLAIN,
     "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf"
     "79f2a8eb5cc68d38842d264e97a238b54ffebecd4e922de6c75bd9dd44fbf4d1",
     {12, 16, 16, 20}, {9, 18, 17, 20}},
    {16, HLC_MODE_OFB, 0, KZN_KEY, KZN_IV, KZN_PLAIN,
     "81800a59b1842b24ff1f795e897abd95ed5b47a7048cfab48fb521369d9326bf"
     "66a257ac3ca0b8b1c80fe7fc10288a13203ebbc066138660a0292243f6903150",
     {12, 16, 16, 20}, {8, 15, 19, 22}},
    {8, HLC_MODE_ECB, 0, MAGMA_KEY, "", MAGMA_PLAIN,
     "2b073f0494f372a0de70e715d3556e4811d8d9e9eacfbc1e7c68260996c67efb", {6, 9, 8, 9}, {5, 7, 10, 10}},
    {8, HLC_MODE_CBC, 0, MAGMA_KEY, MAGMA_IV, MAGMA_PLAIN,
     "96d1b05eea683919aff76129abb937b95058b4a1c4bc001920b78b1a7cd7e667", {6, 9, 8, 9}, {5, 7, 11, 9}},
    {8, HLC_MODE_CTR, 0, MAGMA_KEY, "12345678", MAGMA_PLAIN,
     "4e98110c97b7b93c3e250d93d6e85d69136d868807b2dbef568eb680ab52a12d", {6, 9, 8, 9}, {3, 9, 7, 13}},
    {8, HLC_MODE_CFB, 0, MAGMA_KEY, "1234567890abcdef234567890abcdef1", MAGMA_PLAIN,
     "db37e0e266903c830d46644c1f9a089c24bdd2035315d38bbcc0321421075505", {6, 9, 8, 9}, {5, 9, 7, 11}},
    {8, HLC_MODE_OFB, 0, MAGMA_KEY, "1234567890abcdef234567890abcdef1", MAGMA_PLAIN,
     "db37e0e266903c830d46644c1f9a089ca0f83062430e327ec824efb8bd4fdb05", {6, 9, 8, 9}, {2, 11, 6, 13}},
    {8, HLC_MODE_CTR_ACPKM, 16, KZN_KEY, "12345678",
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899",
     "2ab81deeeb1e4cab68e104c4bd6b94eac72c67af6c2e5b6b0eafb61770f1b32ea1ae71149eed1382abd467180672ec6f"
     "84a2f15b3fca72c1",
     {11, 11, 15, 19}, {13, 13, 15, 15}},
    {16, HLC_MODE_CTR_ACPKM, 32, KZN_KEY, "1234567890abcef0", ACPKM_PLAIN,
     "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"
     "4bceeb8f646f4c55001706275e85e800587c4df568d094393e4834afd0805046"
     "cf30f57686aeece11cfc6c316b8a896edffd07ec813636460c4f3b743423163e"
     "6409a9c282fac8d469d221e7fbd6de5d",
     {21, 22, 43, 26}, {36, 30, 18, 28}},
};

typedef struct {
    uint64_t block_size;
    uint32_t mode;
    /* Both are 0 for the plain MAC examples, where only the one-shot call receives them; the
       streaming path passes them on in OMAC-ACPKM mode alone. */
    uint64_t acpkm_n, acpkm_t;
    /* The tag may be shorter than a block: "154e7210" is 4 bytes for a cipher with 8-byte blocks,
       and only that many leading bytes of the computed value are checked against it. */
    const char *key, *message, *tag;
    /* A zero ends the list, so {7, 5, 0, 0} feeds a 12-byte message in two pieces. The lengths
       must add up to the message length, or the tag would be compared with the MAC of a mere
       prefix. */
    uint8_t pieces[4];
} mac_example_t;

static const mac_example_t mac_examples[8] = {
    {16, HLC_MODE_MAC, 0, 0, KZN_KEY, KZN_PLAIN, "336f4d296059fbe3", {15, 17, 12, 20}},
    {8, HLC_MODE_MAC, 0, 0, MAGMA_KEY, MAGMA_PLAIN, "154e7210", {6, 8, 9, 9}},
    /* The OMAC step of KExp15: IV || exported key under the MAC key. */
    {16, HLC_MODE_MAC, 0, 0, "08090a0b0c0d0e0f0001020304050607101112131415161718191a1b1c1d1e1f",
     "0909472dd9f26be8" KZN_KEY, "10022ade94ee55b434d2077f5a13aff4", {8, 8, 12, 12}},
    {8, HLC_MODE_MAC, 0, 0, "08090a0b0c0d0e0f0001020304050607101112131415161718191a1b1c1d1e1f",
     "67bed654" KZN_KEY, "75a76618e90f4973", {6, 9, 9, 12}},
    {8, HLC_MODE_OMAC_ACPKM, 16, 80, KZN_KEY, "1122334455667700ffeeddcc", "a0540e3730acbcf3", {7, 5, 0, 0}},
    {8, HLC_MODE_OMAC_ACPKM, 16, 80, KZN_KEY,
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a1122334455667788", "34008dad5496bb8e",
     {7, 5, 13, 15}},
    {16, HLC_MODE_OMAC_ACPKM, 32, 96, KZN_KEY, "1122334455667700ffeeddccbbaa99880011223344556677",
     "b5367f47b62b995eeb2a648c5843145e", {13, 11, 0, 0}},
    {16, HLC_MODE_OMAC_ACPKM, 32, 96, KZN_KEY,
     "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"
     "2233445566778899aabbcceeff0a001133445566778899aabbcceeff0a001122",
     "fbb8dcee45bea67c35f58c5700898e5d", {13, 11, 26, 30}},
};

/* Size of every message buffer. unhex does not check against it, so an example longer than 112
   bytes needs a larger value here first. */
enum { BUF = 112 };

/* Returns the number of bytes written. The caller provides a buffer of at least half the string
   length; an empty string writes nothing and returns 0, which is how the ECB examples get an IV of
   length 0. */
static size_t unhex(const char *hex, uint8_t *out)
{
    size_t n = strlen(hex) / 2;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = hex[2 * i + j];
            /* Digits sort before letters in ASCII, so one comparison separates them, and setting
               bit 0x20 folds upper case to lower. For "c4" v becomes 12, then 12 << 4 | 4 = 196. */
            v = v << 4 | (unsigned)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        out[i] = (uint8_t)v;
    }
    return n;
}

/* Decodes the key into a local buffer and loads it, without a mask, into a key object that the
   caller releases with genkey_free. */
static hlcStatus_t load_key(genkey_t *g, const char *hex)
{
    uint8_t raw[32];
    unhex(hex, raw);
    hlcStatus_t st = genkey_alloc(g, 32, GENKEY_MASK_NONE);
    if (st == HLC_STATUS_OK) {
        binstr_t s = {32, raw};
        st = genkey_load(g, &s, NULL);
    }
    /* Wiped on the failure path too, so the decoded key does not stay behind on the stack. */
    hlc_memreset_s(raw, sizeof raw);
    return st;
}

/* A fresh context set up for the example (mode, IV, section size). */
static hlcStatus_t fresh(const cipher_example_t *e, const uint8_t *iv, size_t iv_len, hlcGost15Ctx **ctx)
{
    hlcStatus_t st = hlcGost15CtxAllocInitialized(ctx, 1, e->block_size);
    if (st != HLC_STATUS_OK)
        return st;
    /* The mode is set before the IV and the section size. If a step fails, the context stays in
       *ctx and the caller's cleanup frees it. */
    st = hlcGost15SetMode(*ctx, e->mode, 0);
    if (st == HLC_STATUS_OK)
        st = hlcGost15SetStateSimple(*ctx, iv, iv_len);
    if (st == HLC_STATUS_OK && e->mode == HLC_MODE_CTR_ACPKM)
        st = hlcGost15SetParametersACPKM(*ctx, e->acpkm_n, 0);
    return st;
}

/* Only the block size comes from the example. Mode, IV and section size are not set again, so the
   saved state has to carry them, and a field missing from it shows up as a wrong result. */
static hlcStatus_t restored(const cipher_example_t *e, const uint8_t *state, uint64_t len, hlcGost15Ctx **ctx)
{
    hlcStatus_t st = hlcGost15CtxAlloc(ctx, 1, e->block_size);
    if (st == HLC_STATUS_OK)
        st = hlcGost15RestoreState(*ctx, state, len);
    return st;
}

typedef hlcStatus_t (*update_fn)(hlcGost15Ctx *, const genkey_t *, const uint8_t *, uint64_t, uint8_t *,
                                 uint64_t *);
/* Like update_fn, called first with a null output to learn the length and then with a real buffer. */
typedef hlcStatus_t (*final_fn)(hlcGost15Ctx *, const genkey_t *, uint8_t *, uint64_t *);

/* Length query, then the call into a buffer of that size, appended to dst at *pos. */
static hlcStatus_t update_into(update_fn fn, hlcGost15Ctx *ctx, const genkey_t *key, const uint8_t *in, uint64_t len,
                               uint8_t *dst, uint64_t *pos, int advance)
{
    uint64_t need = 0;
    hlcStatus_t st = fn(ctx, key, in, len, NULL, &need);
    if (st != HLC_STATUS_OK)
        return st;
    /* Checked before the second call, so a length that does not fit dst is reported without
       advancing the context. */
    if (*pos + need > BUF)
        return HLC_STATUS_FAIL;
    /* At least one byte is requested because malloc(0) may return null, which would look like a
       failed allocation here and like another length query to fn. */
    uint8_t *out = malloc(need ? need : 1);
    if (!out)
        return HLC_STATUS_NO_MEMORY;
    uint64_t got = need;
    /* Made even when need is 0, since a piece that completes no output must still be taken in by
       the context. */
    st = fn(ctx, key, in, len, out, &got);
    if (st == HLC_STATUS_OK) {
        memcpy(dst + *pos, out, need);
        if (advance)
            *pos += need;
    }
    free(out);
    return st;
}

/* Same two-step pattern as update_into, except that a final with nothing to output ends after the
   length query. With advance 0 the bytes are written at *pos but the position stays, so the next
   update overwrites them. */
static hlcStatus_t final_into(final_fn fn, hlcGost15Ctx *ctx, const genkey_t *key, uint8_t *dst, uint64_t *pos,
                              int advance)
{
    uint64_t need = 0;
    hlcStatus_t st = fn(ctx, key, NULL, &need);
    if (st != HLC_STATUS_OK || need == 0)
        return st;
    if (*pos + need > BUF)
        return HLC_STATUS_FAIL;
    uint8_t *out = malloc(need);
    if (!out)
        return HLC_STATUS_NO_MEMORY;
    uint64_t got = need;
    st = fn(ctx, key, out, &got);
    if (st == HLC_STATUS_OK) {
        memcpy(dst + *pos, out, need);
        if (advance)
            *pos += need;
    }
    free(out);
    return st;
}

/* Sizes and allocates the buffer on the first call, when *state is null, and reuses it afterwards,
   so later states have to fit that first size. The caller owns the buffer and frees it. */
static hlcStatus_t save(hlcGost15Ctx *ctx, uint8_t **state, uint64_t *len)
{
    if (!*state) {
        hlcStatus_t st = hlcGost15SaveState(ctx, NULL, len);
        if (st != HLC_STATUS_OK)
            return st;
        *state = malloc(*len);
        if (!*state)
            return HLC_STATUS_NO_MEMORY;
    }
    return hlcGost15SaveState(ctx, *state, len);
}

/* One direction of one cipher example through the four paths. */
static hlcStatus_t run_direction(const cipher_example_t *e, const genkey_t *key, const uint8_t *iv, size_t iv_len,
                                 const uint8_t *input, const uint8_t *expected, size_t msg_len, const uint8_t *pieces,
                                 int decrypt)
{
    update_fn upd = decrypt ? hlcGost15DecryptUpdate : hlcGost15EncryptUpdate;
    final_fn fin = decrypt ? hlcGost15DecryptFinal : hlcGost15EncryptFinal;
    /* x collects the output of the one context kept alive throughout, y that of the contexts
       rebuilt from saved state, and z the one-shot result. They start as zeros so that y and z can
       be compared over their full size, which also exposes bytes written past the expected end. */
    uint8_t x[BUF] = {0}, y[BUF] = {0}, z[BUF] = {0};
    uint64_t px = 0, py = 0, offset = 0, state_len = 0;
    uint8_t *state = NULL;
    /* kept lives through all four pieces, while ctx and tail last for one step of one round. */
    hlcGost15Ctx *kept = NULL, *ctx = NULL, *tail = NULL;
    hlcStatus_t st = HLC_STATUS_OK;
    for (int i = 0; i < 4 && st == HLC_STATUS_OK; ++i) {
        uint64_t len = pieces[i];
        const uint8_t *piece = input + offset;
        if (i == 0)
            st = fresh(e, iv, iv_len, &kept);
        if (st == HLC_STATUS_OK)
            st = update_into(upd, kept, key, piece, len, x, &px, 1);
        /* Saved path. */
        if (st == HLC_STATUS_OK)
            st = i == 0 ? fresh(e, iv, iv_len, &ctx) : restored(e, state, state_len, &ctx);
        if (st == HLC_STATUS_OK)
            st = update_into(upd, ctx, key, piece, len, y, &py, 1);
        /* Saved before any final call, so the next piece resumes from a state in which the message
           is still open. */
        if (st == HLC_STATUS_OK)
            st = save(ctx, &state, &state_len);
        hlcGost15CtxFree(ctx);
        /* Cleared because a failure early in the next round skips the assignment but still reaches
           the free, which would otherwise release the same context twice. The same holds for tail. */
        ctx = NULL;
        /* Final taken from the state just saved. */
        if (st == HLC_STATUS_OK)
            st = restored(e, state, state_len, &tail);
        if (st == HLC_STATUS_OK)
            st = final_into(fin, tail, key, y, &py, 0);
        hlcGost15CtxFree(tail);
        tail = NULL;
        /* Moved on before the one-shot call, so that call covers everything fed so far, including
           the current piece. */
        offset += len;
        /* One-shot over the prefix. */
        if (st == HLC_STATUS_OK)
            st = decrypt ? gost15_decrypt_example(input, offset, key, iv, iv_len, e->mode, e->block_size, e->acpkm_n, z)
                         : gost15_encrypt_example(input, offset, key, iv, iv_len, e->mode, e->block_size, e->acpkm_n, z);
        if (st == HLC_STATUS_OK && memcmp(y, z, BUF) != 0)
            st = HLC_STATUS_FAIL;
    }
    if (st == HLC_STATUS_OK)
        st = final_into(fin, kept, key, x, &px, 1);
    /* After the last piece z holds the result for the whole message. The comparison stops at
       msg_len because the caller fills the expected buffer only that far. */
    if (st == HLC_STATUS_OK && (memcmp(expected, z, msg_len) != 0 || memcmp(expected, x, msg_len) != 0))
        st = HLC_STATUS_FAIL;
    hlcGost15CtxFree(kept);
    free(state);
    return st;
}

static hlcStatus_t run_cipher_example(const cipher_example_t *e)
{
    uint8_t iv[32], plain[BUF], cipher[BUF];
    size_t iv_len = unhex(e->iv, iv), len = unhex(e->plain, plain);
    unhex(e->cipher, cipher);
    genkey_t key;
    hlcStatus_t st = load_key(&key, e->key);
    if (st == HLC_STATUS_OK)
        st = run_direction(e, &key, iv, iv_len, plain, cipher, len, e->enc_pieces, 0);
    /* Decryption starts from the published ciphertext, not from the output of the first run, and
       cuts it at different places. */
    if (st == HLC_STATUS_OK)
        st = run_direction(e, &key, iv, iv_len, cipher, plain, len, e->dec_pieces, 1);
    genkey_free(&key);
    return st;
}

/* For each prefix the one-shot MAC is compared with the one reached through saved states; the
   published tag is checked at the end. */
static hlcStatus_t run_mac_example(const mac_example_t *e)
{
    uint8_t msg[BUF], tag[16];
    unhex(e->message, msg);
    size_t tag_len = unhex(e->tag, tag);
    genkey_t key;
    hlcStatus_t st = load_key(&key, e->key);
    uint8_t *state = NULL;
    uint64_t state_len = 0, offset = 0;
    uint8_t a[16] = {0};
    hlcGost15Ctx *ctx = NULL;
    for (int i = 0; i < 4 && e->pieces[i] && st == HLC_STATUS_OK; ++i) {
        uint64_t len = e->pieces[i];
        memset(a, 0, sizeof a);
        uint8_t b[16] = {0};
        /* The prefix always starts at the beginning of the message: pieces 7, 5, 13, 15 give
           one-shot lengths 7, 12, 25 and 40. */
        binstr_t prefix = {offset + len, msg};
        st = gost15_mac_entire_example(&prefix, &key, e->mode, a, e->block_size, e->acpkm_n, e->acpkm_t);
        if (st == HLC_STATUS_OK)
            st = hlcGost15CtxAlloc(&ctx, 1, e->block_size);
        if (st == HLC_STATUS_OK) {
            if (i > 0) {
                st = hlcGost15MACRestoreState(ctx, state, state_len);
            } else {
                /* Only the first piece configures the context. The state size is queried after
                   mode and ACPKM parameters are set, and the buffer allocated from it serves all
                   later saves. */
                st = hlcGost15CtxInit(ctx, 1);
                if (st == HLC_STATUS_OK)
                    st = hlcGost15SetMode(ctx, e->mode, 0);
                if (st == HLC_STATUS_OK && e->mode == HLC_MODE_OMAC_ACPKM)
                    st = hlcGost15SetParametersACPKM(ctx, e->acpkm_n, e->acpkm_t);
                if (st == HLC_STATUS_OK)
                    st = hlcGost15MACSaveState(ctx, NULL, &state_len);
                if (st == HLC_STATUS_OK && !(state = malloc(state_len)))
                    st = HLC_STATUS_NO_MEMORY;
            }
        }
        if (st == HLC_STATUS_OK)
            st = hlcGost15MACUpdate(ctx, &key, msg + offset, len);
        if (st == HLC_STATUS_OK)
            st = hlcGost15MACSaveState(ctx, state, &state_len);
        hlcGost15CtxFree(ctx);
        ctx = NULL;
        if (st == HLC_STATUS_OK)
            st = hlcGost15CtxAlloc(&ctx, 1, e->block_size);
        /* The value is taken from a second context restored from the state, so finishing the MAC
           cannot disturb the state the next piece continues from. */
        if (st == HLC_STATUS_OK)
            st = hlcGost15MACRestoreState(ctx, state, state_len);
        if (st == HLC_STATUS_OK)
            st = hlcGost15MACGetValue(ctx, &key, b);
        hlcGost15CtxFree(ctx);
        ctx = NULL;
        /* Both arrays were zeroed in this round, so all 16 bytes can be compared even when the
           cipher block has 8. */
        if (st == HLC_STATUS_OK && memcmp(a, b, sizeof a) != 0)
            st = HLC_STATUS_FAIL;
        offset += len;
    }
    /* a still holds the one-shot MAC of the last prefix, which is the whole message. */
    if (st == HLC_STATUS_OK && memcmp(a, tag, tag_len) != 0)
        st = HLC_STATUS_FAIL;
    free(state);
    genkey_free(&key);
    return st;
}

/* Stops at the first example that does not pass and returns its status. HLC_STATUS_FAIL stands for
   a mismatch or an output too long for BUF, unless a library call returned it; other codes are
   handed on from the calls. */
hlcStatus_t gost15_self_test(hlcpInstance_t *instance)
{
    /* The instance is checked for null only; the examples do not use it. */
    if (!instance)
        return HLC_STATUS_BAD_ARGUMENT;
    for (size_t i = 0; i < sizeof cipher_examples / sizeof cipher_examples[0]; ++i) {
        hlcStatus_t st = run_cipher_example(&cipher_examples[i]);
        if (st != HLC_STATUS_OK)
            return st;
    }
    for (size_t i = 0; i < sizeof mac_examples / sizeof mac_examples[0]; ++i) {
        hlcStatus_t st = run_mac_example(&mac_examples[i]);
        if (st != HLC_STATUS_OK)
            return st;
    }
    return HLC_STATUS_OK;
}
