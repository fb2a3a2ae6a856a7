/* PKCS#5 v2 (RFC 8018) with GOST algorithms: PBKDF2 over the GOST HMACs
 * (with HMAC GOST R 34.11-2012 (512) the PBKDF2 of R 50.1.111-2016), PBES2
 * with GOST 28147-89 CFB, PBMAC1 with the GOST 28147-89 MAC. */
#include "kdf_internal.h"
#include "hlcrypt/hlc_pkcs5.h"
#include "hash/hmac_internal.h"

#include <stdlib.h>
#include <string.h>

/* Derives keys from a password with PBKDF2 and uses them to encrypt, decrypt or MAC data with GOST
   28147-89. A derivation passes from the limit checks to the choice of PRF and on to pbkdf2, which
   drives the PRF through prf_run_t. A cipher or MAC call first checks the schemes named in the
   request, then gost_with_derived takes the key in the request or derives a temporary one, and
   gost_run does the work. The request is shared state: a direct derivation leaves its key holder
   in req->dk, and later calls with that request use it instead of deriving again. */
#define PKCS5_MAX_DK 4096u
/* This minimum and the salt bounds are enforced by hlcpPKCS5DeriveKey alone; the NoCheck functions
   skip them. */
#define PKCS5_MIN_ITERATIONS 1000u
#define PKCS5_MIN_SALT 8u
#define PKCS5_MAX_SALT 32u

/* ---- PRF bindings ---- */

static hlcStatus_t prf_hmac(uint32_t alg, uint8_t *out, const binstr_t *key, const binstr_t *d1, const binstr_t *d2)
{
    hlcHMACCtx ctx;
    hlcStatus_t st = hlcpHMACInit(&ctx, key, alg);
    if (st == HLC_STATUS_OK)
        st = hlcpHMACUpdate(&ctx, d1);
    /* The second part is optional because PBKDF2 sends salt and block index in its first call of a
       block, but only the previous output afterwards. */
    if (st == HLC_STATUS_OK && d2)
        st = hlcpHMACUpdate(&ctx, d2);
    if (st == HLC_STATUS_OK)
        st = hlcpHMACFinalize(&ctx, out);
    /* Runs on failure too, since the context may already have absorbed key material. */
    hlcp_hmac_wipe(&ctx, key->len);
    return st;
}

/* Each HMAC has its own function so that prf_start can recognise it by address. */
static hlcStatus_t prf_hmac94(uint8_t *out, const binstr_t *key, const binstr_t *d1, const binstr_t *d2)
{
    return prf_hmac(HLC_HMAC_GOST94, out, key, d1, d2);
}

static hlcStatus_t prf_hmac2012(uint8_t *out, const binstr_t *key, const binstr_t *d1, const binstr_t *d2)
{
    return prf_hmac(HLC_HMAC_GOST2012_512, out, key, d1, d2);
}

/* ---- PBKDF2 ---- */

/* The PRF of one derivation: the library's own HMACs run with the password
 * set up once; any other binding is called as it is. */
typedef struct {
    /* Borrowed from the caller, as is the password; both must outlive the run. */
    hlcpPKCS5Prf_t *prf;
    const binstr_t *password;
    /* Prepared once from the password and reused for each call, which spares setting up the key
       again on every iteration. */
    hlcp_hmac_pre_t pre;
    hlcHMACCtx work;
    /* Zero means that pre and work were never set up, and prf_end must then leave them alone. */
    int fast;
} prf_run_t;

static hlcStatus_t prf_start(prf_run_t *r, hlcpPKCS5Prf_t *prf, const binstr_t *password)
{
    r->prf = prf;
    r->password = password;
    r->fast = 0;
    /* The choice rests on the function pointer, not on an identifier. A caller's own binding
       matches neither address, gets 0 and is called directly. */
    uint32_t alg = prf->prf == prf_hmac94 ? HLC_HMAC_GOST94 : prf->prf == prf_hmac2012 ? HLC_HMAC_GOST2012_512 : 0;
    if (!alg)
        return HLC_STATUS_OK;
    r->fast = 1;
    memset(&r->work, 0, sizeof r->work);
    return hlcp_hmac_pre_init(&r->pre, password, alg);
}

static hlcStatus_t prf_call(prf_run_t *r, const binstr_t *d1, const binstr_t *d2)
{
    /* On both paths the output lands in the caller's u buffer, so pbkdf2 need not know which one
       ran. */
    if (r->fast)
        return hlcp_hmac_pre_run(&r->pre, &r->work, d1, d2, r->prf->u);
    return r->prf->prf(r->prf->u, r->password, d1, d2);
}

static void prf_end(prf_run_t *r)
{
    if (!r->fast)
        return;
    hlcp_hmac_pre_wipe(&r->pre);
    hlcp_hmac_wipe(&r->work, r->pre.key_len);
}

/* Runs the engine with the given salt in place of the request's. */
static hlcStatus_t pbkdf2(hlcPKCS5Request_t *req, hlcpPKCS5Prf_t *prf, const binstr_t *salt)
{
    genkey_t *dk = req->dk;
    /* Derivation needs a holder with storage, an output buffer for the PRF and a nonzero hlen,
       which is a divisor below. */
    if (!dk || !dk->secret.data || !prf->u || !prf->hlen)
        return HLC_STATUS_BAD_ARGUMENT;
    const uint64_t dk_len = dk->secret.len, hlen = prf->hlen;
    /* The key is built up here, so a failure halfway leaves the caller's holder as it was. A zero
       length still requests one byte, because a NULL from calloc would look like lack of memory. */
    uint8_t *t = calloc(1, dk_len ? dk_len : 1);
    if (!t)
        return HLC_STATUS_NO_MEMORY;
    prf_run_t run;
    hlcStatus_t st = prf_start(&run, prf, req->password);
    /* Rounds up: 40 bytes with a 32-byte PRF give (40 + 31) / 32 = 2 blocks. A zero key length
       gives no blocks. */
    const uint64_t blocks = (dk_len + hlen - 1) / hlen;
    for (uint64_t i = 1; i <= blocks && st == HLC_STATUS_OK; ++i) {
        /* The block index is big-endian and starts at 1, so the first block uses 00 00 00 01. */
        uint8_t idx[4] = {(uint8_t)(i >> 24), (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i};
        binstr_t idx_b = {4, idx};
        /* This input is the very buffer the PRF writes to. A PRF binding must therefore have read
           its data before it stores its output. */
        binstr_t u_b = {hlen, prf->u};
        uint8_t *o = t + (i - 1) * hlen;
        /* The last block may be cut short: for 40 bytes with a 32-byte PRF, the second block
           contributes 8. */
        const uint64_t take = dk_len - (i - 1) * hlen < hlen ? dk_len - (i - 1) * hlen : hlen;
        st = prf_call(&run, salt, &idx_b);
        if (st != HLC_STATUS_OK)
            break;
        memcpy(o, prf->u, take);
        /* The first output is already in place, so counting starts at 2. An iteration count of 0
           therefore gives the same key as 1. */
        for (uint64_t j = 2; j <= req->iterations && st == HLC_STATUS_OK; ++j) {
            st = prf_call(&run, &u_b, NULL);
            /* Runs even if the call just failed; that does no harm to the result, because t is
               then discarded. */
            for (uint64_t b = 0; b < take; ++b)
                o[b] ^= prf->u[b];
        }
    }
    prf_end(&run);
    /* The holder is filled only by a derivation that succeeded. */
    if (st == HLC_STATUS_OK) {
        /* secret.len fixed the size of t, so the copy fills the holder exactly before it is
           masked. */
        memcpy(dk->secret.data, t, dk_len);
        genkey_mask(dk);
    }
    hlc_memreset_s(t, (int64_t)dk_len);
    free(t);
    /* u still has the last PRF output, from which key material could be traced, so it is wiped
       here for the callers that keep it on their stack. */
    hlc_memreset_s(prf->u, (int64_t)hlen);
    return st;
}

hlcStatus_t hlcpPKCS5DeriveKeyPBKDF2(hlcPKCS5Request_t *req, hlcpPKCS5Prf_t *prf)
{
    /* Bad arguments are reported as HLC_STATUS_FAIL here, unlike in most neighbouring functions,
       so callers that tell the codes apart must expect both. */
    if (!req || !prf || !prf->prf || !req->password || !req->salt)
        return HLC_STATUS_FAIL;
    return pbkdf2(req, prf, req->salt);
}

hlcStatus_t hlcpPKCS5GostDeriveKey94NoCheck(hlcPKCS5Request_t *req)
{
    uint8_t u[32];
    /* The binding points at a local array and is valid only during this call. */
    hlcpPKCS5Prf_t prf = {u, sizeof u, prf_hmac94};
    return hlcpPKCS5DeriveKeyPBKDF2(req, &prf);
}

hlcStatus_t hlcpPKCS5GostDeriveKey2012NoCheck(hlcPKCS5Request_t *req)
{
    uint8_t u[64];
    hlcpPKCS5Prf_t prf = {u, sizeof u, prf_hmac2012};
    /* Checked here as well because the branch below reads the salt before any other function has
       tested it. */
    if (!req || !req->password || !req->salt)
        return HLC_STATUS_FAIL;
    /* This variant uses at most the first four salt bytes: an 8-byte salt is cut to 4, and a
       3-byte one is used whole. It calls pbkdf2 directly, so the request's own salt stays
       unchanged. */
    if (req->derive_variant == HLC_PKCS5_SALT4_VARIANT) {
        binstr_t salt4 = {req->salt->len < 4 ? req->salt->len : 4, req->salt->data};
        return pbkdf2(req, &prf, &salt4);
    }
    return hlcpPKCS5DeriveKeyPBKDF2(req, &prf);
}

hlcStatus_t hlcpPKCS5DeriveKeyNoCheck(hlcPKCS5Request_t *req, genkey_t *dk)
{
    if (!req || !req->password || !req->salt || !dk)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Stored before the remaining checks, so the pointer stays in the request even when derivation
       fails. The holder must live as long as the request may be used, or the field must be
       cleared, as gost_with_derived does. */
    req->dk = dk;
    if (req->kdf_id != HLC_PKCS5_KDF_PBKDF2)
        return HLC_STATUS_UNSUPPORTED;
    /* The length cap belongs to the unchecked path too, so it holds for both entry points. */
    if (dk->secret.len > PKCS5_MAX_DK)
        return HLC_STATUS_BAD_ARGUMENT;
    switch (req->prf_id) {
    case HLC_HMAC_GOST94:
        return hlcpPKCS5GostDeriveKey94NoCheck(req);
    case HLC_HMAC_GOST2012_512:
        return hlcpPKCS5GostDeriveKey2012NoCheck(req);
    default:
        return HLC_STATUS_UNSUPPORTED;
    }
}

hlcStatus_t hlcpPKCS5DeriveKey(hlcPKCS5Request_t *req, genkey_t *dk)
{
    /* The salt must be 8 to 32 bytes long and the count at least 1000. These tests come before
       req->dk is touched, so a refused request keeps its old key pointer. */
    if (!req || !req->password || !req->salt || req->iterations < PKCS5_MIN_ITERATIONS ||
        req->salt->len < PKCS5_MIN_SALT || req->salt->len > PKCS5_MAX_SALT)
        return HLC_STATUS_BAD_ARGUMENT;
    return hlcpPKCS5DeriveKeyNoCheck(req, dk);
}

/* ---- PBES2 and PBMAC1 with GOST 28147-89 ---- */

enum gost_op { OP_ENCRYPT, OP_DECRYPT, OP_MAC };

static hlcStatus_t gost_run(hlcPKCS5Request_t *req, enum gost_op op, const uint8_t *in, uint8_t *out, uint64_t len,
                            uint64_t mac_len)
{
    /* The WithKey functions arrive here directly, so a request without a key is refused rather
       than given a derived one. */
    if (!req->dk)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The default S-box follows the PRF that the request names, even when the key was supplied and
       no derivation took place. */
    uintptr_t sbox = req->prf_id == HLC_HMAC_GOST94           ? HLC_SBOX_CRYPTOPRO_A
                     : req->prf_id == HLC_HMAC_GOST2012_512 ? HLC_SBOX_TC26_Z_ALIAS
                                                            : HLC_SBOX_TC26_Z;
    const uint8_t *iv = hlcGost89ZeroIV;
    /* Each parameter replaces its default only if it is set. A request may thus give an IV alone
       and keep the S-box chosen above. */
    if (req->gost89_params) {
        if (req->gost89_params->sbox)
            sbox = (uintptr_t)req->gost89_params->sbox;
        if (req->gost89_params->start_iv)
            iv = req->gost89_params->start_iv;
    }
    hlcGost89Ctx *ctx = NULL;
    hlcStatus_t st = hlcGost89CtxAllocInitialized(&ctx, 1, sbox);
    if (st != HLC_STATUS_OK)
        return st;
    /* Encryption and decryption both run in CFB mode; the direction comes from the function called
       below. */
    st = hlcpGost89SetMode(ctx, op == OP_MAC ? hlcID_GOST89_MODE_MAC : hlcID_GOST89_MODE_CFB, 0);
    /* The IV is also the start value in MAC mode, so both sides of a MAC must use the same one. */
    if (st == HLC_STATUS_OK)
        st = hlcpGost89SetStateSimple(ctx, iv);
    if (st == HLC_STATUS_OK) {
        if (op == OP_ENCRYPT) {
            st = hlcpGost89EncryptSimple(ctx, req->dk, in, out, len);
        } else if (op == OP_DECRYPT) {
            st = hlcpGost89DecryptSimple(ctx, req->dk, in, out, len);
        } else {
            uint8_t value[8];
            st = hlcpGost89MACSimple(ctx, req->dk, in, len);
            if (st == HLC_STATUS_OK)
                st = hlcpGost89MACGetValue(ctx, value);
            /* The full 8-byte value is read first and then cut. With mac_len 4 the first four
               bytes are copied; above 8, only 8 are written and the rest of the caller's buffer
               stays as it was. */
            if (st == HLC_STATUS_OK)
                memcpy(out, value, mac_len < 8 ? mac_len : 8);
            hlc_memreset_s(value, sizeof value);
        }
    }
    hlcpGost89CtxFree(ctx);
    return st;
}

/* Uses the request's key, or derives one for this call only. */
static hlcStatus_t gost_with_derived(hlcPKCS5Request_t *req, enum gost_op op, const uint8_t *in, uint8_t *out,
                                     uint64_t len, uint64_t mac_len)
{
    /* A key already in the request wins, and then neither the iteration count nor the salt length
       is examined. */
    if (req->dk)
        return gost_run(req, op, in, out, len, mac_len);
    genkey_t key;
    hlcStatus_t st = genkey_alloc(&key, KDF_KEY_LEN, GENKEY_MASK_NONE);
    if (st != HLC_STATUS_OK)
        return st;
    /* The checked derivation is used, so password-based calls are bound by the iteration and salt
       limits. */
    st = hlcpPKCS5DeriveKey(req, &key);
    if (st == HLC_STATUS_OK)
        st = gost_run(req, op, in, out, len, mac_len);
    /* The derivation stored the address of the local holder in the request. It must be cleared
       before return, or the next call would take a dead stack object for a ready key. */
    req->dk = NULL;
    genkey_free(&key);
    return st;
}

hlcStatus_t hlcpPKCS5GostEncryptWithKey(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    if (!req)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The MAC length plays no part in encryption or decryption, hence the 0. */
    return gost_run(req, OP_ENCRYPT, in, out, len, 0);
}

hlcStatus_t hlcpPKCS5GostDecryptWithKey(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    if (!req)
        return HLC_STATUS_BAD_ARGUMENT;
    return gost_run(req, OP_DECRYPT, in, out, len, 0);
}

hlcStatus_t hlcpPKCS5GostMACWithKey(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                                    uint64_t mac_len)
{
    /* mac is the output that gost_run writes to, so it is tested before the work starts. */
    if (!req || !mac)
        return HLC_STATUS_BAD_ARGUMENT;
    return gost_run(req, OP_MAC, data, mac, len, mac_len);
}

hlcStatus_t hlcpPKCS5GostEncrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    if (!req)
        return HLC_STATUS_BAD_ARGUMENT;
    return gost_with_derived(req, OP_ENCRYPT, in, out, len, 0);
}

hlcStatus_t hlcpPKCS5GostDecrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    if (!req)
        return HLC_STATUS_BAD_ARGUMENT;
    return gost_with_derived(req, OP_DECRYPT, in, out, len, 0);
}

hlcStatus_t hlcpPKCS5GostMAC(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac,
                             uint64_t mac_len)
{
    if (!req || !mac)
        return HLC_STATUS_BAD_ARGUMENT;
    return gost_with_derived(req, OP_MAC, data, mac, len, mac_len);
}

static int request_bad(const hlcPKCS5Request_t *req)
{
    /* Password and salt are required even when the request already carries a key and neither would
       be read. */
    return !req || !req->password || !req->salt;
}

static int pbes2_gost(const hlcPKCS5Request_t *req)
{
    /* Scheme and cipher must both match; any other pair is answered with HLC_STATUS_UNSUPPORTED by
       the callers. */
    return req->enc_scheme == HLC_PKCS5_ENC_PBES2 && req->enc_cipher == HLC_MODE_CFB;
}

hlcStatus_t hlcpPKCS5Encrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    if (request_bad(req))
        return HLC_STATUS_BAD_ARGUMENT;
    return pbes2_gost(req) ? hlcpPKCS5GostEncrypt(req, in, out, len) : HLC_STATUS_UNSUPPORTED;
}

hlcStatus_t hlcpPKCS5Decrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    if (request_bad(req))
        return HLC_STATUS_BAD_ARGUMENT;
    return pbes2_gost(req) ? hlcpPKCS5GostDecrypt(req, in, out, len) : HLC_STATUS_UNSUPPORTED;
}

hlcStatus_t hlcpPKCS5MAC1(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac, uint64_t mac_len)
{
    if (request_bad(req))
        return HLC_STATUS_BAD_ARGUMENT;
    /* Tests only the MAC algorithm. The scheme is tested by hlcpPKCS5MAC, so a direct call here
       works whatever mac_scheme says. */
    return req->mac_alg == HLC_MODE_MAC ? hlcpPKCS5GostMAC(req, data, len, mac, mac_len) : HLC_STATUS_UNSUPPORTED;
}

hlcStatus_t hlcpPKCS5MAC(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac, uint64_t mac_len)
{
    if (request_bad(req))
        return HLC_STATUS_BAD_ARGUMENT;
    /* Two selectors are checked in turn on this path: the scheme here, then the algorithm in
       hlcpPKCS5MAC1. */
    return req->mac_scheme == HLC_PKCS5_MAC_PBMAC1 ? hlcpPKCS5MAC1(req, data, len, mac, mac_len)
                                                   : HLC_STATUS_UNSUPPORTED;
}

hlcStatus_t hlcPKCS5DeriveKey(hlcPKCS5Request_t *req, genkey_t *dk) { return hlcpPKCS5DeriveKey(req, dk); }
/* Leaves out the iteration and salt limits, but the 4096-byte cap on the key still applies. */
hlcStatus_t hlcPKCS5DeriveKeyNoCheck(hlcPKCS5Request_t *req, genkey_t *dk) { return hlcpPKCS5DeriveKeyNoCheck(req, dk); }
hlcStatus_t hlcPKCS5Encrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    return hlcpPKCS5Encrypt(req, in, out, len);
}
hlcStatus_t hlcPKCS5Decrypt(hlcPKCS5Request_t *req, const uint8_t *in, uint8_t *out, uint64_t len)
{
    return hlcpPKCS5Decrypt(req, in, out, len);
}
hlcStatus_t hlcPKCS5MAC(hlcPKCS5Request_t *req, const uint8_t *data, uint64_t len, uint8_t *mac, uint64_t mac_len)
{
    return hlcpPKCS5MAC(req, data, len, mac, mac_len);
}
