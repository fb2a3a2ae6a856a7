/* GOST R 34.10 keys in X.509 (RFC 4491 and its GOST R 34.10-2012
 * counterpart): reading a SubjectPublicKeyInfo, validating its parameters,
 * and signing and verifying DER data with such a key. */
#include "asn1/asn1_internal.h"
#include "hlcrypt/hlc_x509.h"
#include "sign_internal.h"

#include <string.h>

/* Turns a decoded GOST public key structure into curve and hash settings, then signs or verifies
   data with them. Parsing walks the ASN.1 values in order, stores OIDs and key bytes in the
   hlcX509SubjectPKInfo_t, and ends in validation, which resolves the OIDs to par, hash_param and
   cipher_sbox. Signing and verifying read those results, so validation has to come first. Requests
   are dispatched by algorithm, then for 2012 keys by key length, and both directions hash through
   hash_data. OIDs are compared by address throughout, so they must be pointers to the library's
   own OID objects, not copies. */
uint32_t hlcpPKIXGost3410AlgorithmId(const hlcASNOid_t *oid)
{
    if (oid == &hlcASNOidid_GostR3410_94)
        return HLC_PKIX_GOST3410_94;
    if (oid == &hlcASNOidid_GostR3410_2001 || oid == &hlcASNOidid_hlcsp_gost3410_2001_key)
        return HLC_PKIX_GOST3410_2001;
    if (oid == &hlcASNOidid_tc26_gost3410_12_256 || oid == &hlcASNOidid_hlcsp_gost3410_2012_key)
        return HLC_PKIX_GOST3410_2012_256;
    if (oid == &hlcASNOidid_tc26_gost3410_12_512)
        return HLC_PKIX_GOST3410_2012_512;
    return HLC_PKIX_NOT_GOST;
}

/* ---- validation ---- */

typedef struct {
    const hlcASNOid_t *oid;
    const sign2012_par_t *par;
} curve_map_t;

/* Validation resolves key_params through this list alone, and a set without an entry is refused as
   unsupported. A new curve needs a row here, with a bits value of 256 or 512 to pass the key
   length check. */
static const curve_map_t CURVES[] = {
    {&hlcASNOidid_GostR3410_2001_CryptoPro_TestParamSet, &gost3410_param_GostR3410_2001_CryptoPro_TestParamSet},
    {&hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet},
    {&hlcASNOidid_GostR3410_2001_CryptoPro_B_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet},
    {&hlcASNOidid_GostR3410_2001_CryptoPro_C_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_C_ParamSet},
    {&hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet},
    {&hlcASNOidid_GostR3410_2001_CryptoPro_XchB_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_XchB_ParamSet},
    {&hlcASNOidid_tc26_gost_3410_12_512_paramSetTest, &gost3410_param_tc26_gost_3410_12_512_paramSetTest},
    {&hlcASNOidid_tc26_gost_3410_12_512_paramSetA, &gost3410_param_tc26_gost_3410_12_512_paramSetA},
    {&hlcASNOidid_tc26_gost_3410_12_512_paramSetB, &gost3410_param_tc26_gost_3410_12_512_paramSetB},
};

typedef struct {
    const hlcASNOid_t *oid;
    /* Meaningful only within its own table: 0x01010105 stands for one set in DIGESTS and for
       another in CIPHERS. */
    uint64_t word;
} word_map_t;

/* The GOST R 34.11-2012 rows carry 0 because that hash takes no parameter set: the 2012 branch of
   hash_data does not read hash_param. */
static const word_map_t DIGESTS[] = {
    {&hlcASNOidid_GostR3411_94_TestParamSet, 0x01010101},
    {&hlcASNOidid_GostR3411_94_CryptoProParamSet, 0x01010102},
    {&hlcASNOidid_GostR3411_94_CryptoPro_B_ParamSet, 0x01010105},
    {&hlcASNOidid_GostR3411_94_CryptoPro_C_ParamSet, 0x01010106},
    {&hlcASNOidid_GostR3411_94_CryptoPro_D_ParamSet, 0x01010107},
    {&hlcASNOidid_tc26_gost3411_12_256, 0},
    {&hlcASNOidid_tc26_gost3411_12_512, 0},
};

static const word_map_t CIPHERS[] = {
    {&hlcASNOidid_Gost28147_89_TestParamSet, 0x01010103},
    {&hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet, 0x01010104},
    {&hlcASNOidid_Gost28147_89_CryptoPro_B_ParamSet, 0x01010105},
    {&hlcASNOidid_Gost28147_89_CryptoPro_C_ParamSet, 0x01010106},
    {&hlcASNOidid_Gost28147_89_CryptoPro_D_ParamSet, 0x01010107},
    {&hlcASNOidid_tc26_gost_28147_param_Z, 0x01010108},
};

/* Works on true arrays only. On a pointer, such as the map parameter of lookup_word, it would
   divide the pointer's size instead, which is why the count is passed in separately. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Success is reported apart from the word, since 0 is a valid word in DIGESTS. On a miss *word
   keeps its old value. */
static int lookup_word(const word_map_t *map, size_t n, const hlcASNOid_t *oid, uint64_t *word)
{
    for (size_t i = 0; i < n; i++) {
        if (map[i].oid == oid) {
            *word = map[i].word;
            return 1;
        }
    }
    return 0;
}

/* GOST R 34.10-94 works in a prime field rather than on an elliptic curve, so these sets have no
   counterpart in CURVES. */
static int is_gost94_set(const hlcASNOid_t *oid)
{
    return oid == &hlcASNOidid_GostR3410_94_TestParamSet || oid == &hlcASNOidid_GostR3410_94_CryptoPro_A_ParamSet ||
           oid == &hlcASNOidid_GostR3410_94_CryptoPro_B_ParamSet ||
           oid == &hlcASNOidid_GostR3410_94_CryptoPro_C_ParamSet ||
           oid == &hlcASNOidid_GostR3410_94_CryptoPro_D_ParamSet;
}

/* Fills in spki as it goes: a missing cipher set gets its default, then par, hash_param and
   cipher_sbox are stored. A later check can still fail after some of these are written, so the
   fields may be relied on only when the result is HLC_STATUS_OK. */
hlcStatus_t hlcpPKIXGost3410SubjectPublicKeyInfoValidate(hlcX509SubjectPKInfo_t *spki)
{
    if (!spki || !spki->algorithm)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcASNOid_t *alg = spki->algorithm, *cipher_default;
    if (alg == &hlcASNOidid_GostR3410_94 || alg == &hlcASNOidid_GostR3410_2001 ||
        alg == &hlcASNOidid_hlcsp_gost3410_2001_key || alg == &hlcASNOidid_hlcsp_gost3410_2012_key)
        cipher_default = &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet;
    else if (alg == &hlcASNOidid_tc26_gost3410_12_256 || alg == &hlcASNOidid_tc26_gost3410_12_512)
        cipher_default = &hlcASNOidid_tc26_gost_28147_param_Z;
    else
        return HLC_STATUS_UNSUPPORTED;
    /* Only the cipher set has a default here. A missing curve or digest set is an error below, so
       the parser has to supply any implied digest before it calls this. */
    if (!spki->cipher_params)
        spki->cipher_params = cipher_default;

    if (!spki->key_params)
        return HLC_STATUS_BAD_ARGUMENT;
    if (is_gost94_set(spki->key_params))
        return HLC_STATUS_UNSUPPORTED;
    /* Stays NULL unless a row matches. The loop runs on after a match, which is harmless as each
       OID is listed once. */
    const sign2012_par_t *par = NULL;
    for (size_t i = 0; i < COUNT(CURVES); i++)
        if (CURVES[i].oid == spki->key_params)
            par = CURVES[i].par;
    if (!par)
        return HLC_STATUS_UNSUPPORTED;
    spki->par = par;

    if (!spki->digest_params)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!lookup_word(DIGESTS, COUNT(DIGESTS), spki->digest_params, &spki->hash_param))
        return HLC_STATUS_BAD_FORMAT;
    if (!lookup_word(CIPHERS, COUNT(CIPHERS), spki->cipher_params, &spki->cipher_sbox))
        return HLC_STATUS_UNSUPPORTED;

    /* The 2001 signer hashes to 32 bytes and signs with 64: a 512-bit curve
     * under a 2001 algorithm could only fail later, so it is refused here. */
    if (hlcpPKIXGost3410AlgorithmId(alg) == HLC_PKIX_GOST3410_2001 && par->bits != 256)
        return HLC_STATUS_UNSUPPORTED;
    /* The public key is the two point coordinates side by side, each as wide as the field: 2 * 256
       / 8 = 64 bytes, or 2 * 512 / 8 = 128. */
    if (!((par->bits == 256 && spki->public_key.len == 64) || (par->bits == 512 && spki->public_key.len == 128)))
        return HLC_STATUS_BAD_LENGTH;
    return HLC_STATUS_OK;
}

/* ---- parsing ---- */

static int has_tag(const hlcASNValue_t *v, uint32_t cls, uint32_t num)
{
    return v && v->tag_class == cls && v->tag_number == num;
}

/* Expects the iterator on the BIT STRING and steps into it for the OCTET STRING that wraps the key
   bytes. On success the iterator has moved past the key, ready for whatever follows it. */
hlcStatus_t hlcpPKIXGost3410ParseSubjectPublicKey(hlcpASNObjectIterator_t *it)
{
    if (!it || !it->user)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcX509SubjectPKInfo_t *spki = (hlcX509SubjectPKInfo_t *)it->user;
    if (!has_tag(it->value, 0, 3) || it->value->constructed)
        return HLC_STATUS_BAD_FORMAT;
    /* Kept before the iterator moves, because the parent check below needs the index of the BIT
       STRING and it->index will have changed by then. */
    uint64_t bit_string = it->index;
    hlcStatus_t st = hlcpASNObjectIteratorNext(it);
    if (st != HLC_STATUS_OK)
        return st;
    /* The OCTET STRING must be the BIT STRING's own content, not whatever follows it. */
    if (!has_tag(it->value, 0, 4) || it->value->constructed || it->value->parent != bit_string)
        return HLC_STATUS_BAD_FORMAT;
    /* Copies the descriptor, not the bytes: public_key shares the decoded value's memory and must
       not outlive it. */
    spki->public_key = it->value->content;
    /* Nothing has to follow the key, so the end of the data counts as success here; other errors
       are passed on. */
    st = hlcpASNObjectIteratorNextSibling(it);
    return st == HLC_STATUS_END_OF_DATA ? HLC_STATUS_OK : st;
}

/* The digest set a 2012 key implies when its parameters leave it out (the
 * TC26 sets of RFC 9215 may). */
static const hlcASNOid_t *implied_digest(const hlcASNOid_t *alg)
{
    if (alg == &hlcASNOidid_tc26_gost3410_12_256)
        return &hlcASNOidid_tc26_gost3411_12_256;
    if (alg == &hlcASNOidid_tc26_gost3410_12_512)
        return &hlcASNOidid_tc26_gost3411_12_512;
    /* Algorithms without an implied digest get NULL, which validation then turns into
       HLC_STATUS_BAD_ARGUMENT. */
    return NULL;
}

/* The parent test is what keeps optional members apart from what follows: once the parameters are
   exhausted, the next value belongs to another parent and is left for the caller. */
static int is_oid_child(const hlcASNValue_t *v, uint64_t parent)
{
    return v && v->parent == parent && has_tag(v, 0, 6) && !v->constructed;
}

/* Enters with the iterator on the SubjectPublicKeyInfo and it->user pointing to the structure to
   fill. The algorithm field is read but not assigned in this function, and validation refuses a
   NULL one. */
hlcStatus_t hlcpPKIXGost3410ParseSubjectPublicKeyInfo(hlcpASNObjectIterator_t *it)
{
    if (!it || !it->user || !it->value)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcX509SubjectPKInfo_t *spki = (hlcX509SubjectPKInfo_t *)it->user;
    uint64_t spki_index = it->index;
    /* Values are numbered parent first. With the SubjectPublicKeyInfo at index 10, the
       AlgorithmIdentifier is 11, its OID 12 and its parameters 13, hence three steps here and
       spki_index + 1 for alg_id. */
    hlcStatus_t st = hlcpASNObjectIteratorSkip(it, 3);
    if (st != HLC_STATUS_OK)
        return st;
    const hlcASNValue_t *params = it->value;
    uint64_t alg_id = spki_index + 1;
    if (params->parent == alg_id && (params->type == &hlcASNTypeX509GostR3410_2001_PublicKeyParameters ||
                                     params->type == &hlcASNTypeX509GostR3410_2012_PublicKeyParameters)) {
        uint64_t p = it->index;
        if ((st = hlcpASNObjectIteratorNext(it)) != HLC_STATUS_OK)
            return st;
        if (!is_oid_child(it->value, p))
            return HLC_STATUS_BAD_FORMAT;
        spki->key_params = hlcpASNOidTableLookup(&it->value->content);
        /* Cleared so that values left in spki from earlier use cannot pass for members that this
           key leaves out. */
        spki->digest_params = NULL;
        spki->cipher_params = NULL;
        st = hlcpASNObjectIteratorNext(it);
        /* The members are positional: the second OID is the digest set and the third the cipher
           set. Each optional read leaves the iterator on the first value it did not consume, which
           should be the BIT STRING. */
        if (st == HLC_STATUS_OK && is_oid_child(it->value, p)) {
            spki->digest_params = hlcpASNOidTableLookup(&it->value->content);
            st = hlcpASNObjectIteratorNext(it);
            if (st == HLC_STATUS_OK && is_oid_child(it->value, p)) {
                spki->cipher_params = hlcpASNOidTableLookup(&it->value->content);
                st = hlcpASNObjectIteratorNext(it);
            }
        } else if (params->type == &hlcASNTypeX509GostR3410_2012_PublicKeyParameters) {
            /* Only the 2012 parameter type may omit the digest. With the 2001 type it stays NULL
               and validation refuses the key. */
            spki->digest_params = implied_digest(spki->algorithm);
        }
        if (st != HLC_STATUS_OK)
            return st;
    } else {
        /* Parameters of another type are not read: the CryptoPro A curve and the CryptoPro digest
           set are assumed, and the NULL cipher set is left for validation to fill. */
        spki->key_params = &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet;
        spki->digest_params = &hlcASNOidid_GostR3411_94_CryptoProParamSet;
        spki->cipher_params = NULL;
        /* Running out of values here means the key is missing, as below. */
        st = hlcpASNObjectIteratorNextSibling(it);
        if (st != HLC_STATUS_OK && st != HLC_STATUS_END_OF_DATA)
            return st;
    }
    /* The key is the SubjectPublicKeyInfo's own second member. */
    if (!it->value || it->value->parent != spki_index)
        return HLC_STATUS_BAD_FORMAT;
    st = hlcpPKIXGost3410ParseSubjectPublicKey(it);
    if (st != HLC_STATUS_OK)
        return st;
    /* Must come last, since it checks the length of the public key that the call above has just
       stored. */
    return hlcpPKIXGost3410SubjectPublicKeyInfoValidate(spki);
}

/* ---- signing and verifying ---- */

static void wipe(void *p, size_t n) { hlc_memreset_s(p, (int64_t)n); }

/* The digest of the job's data: GOST R 34.11-94 under the job's S-box set
 * for 2001 keys, GOST R 34.11-2012 of n bytes otherwise. */
static hlcStatus_t hash_data(const hlcpGost3410Request_t *job, int is2001, size_t n, uint8_t *digest)
{
    const binstr_t *d = job->data;
    /* An empty message is valid even with a NULL pointer; only a nonzero length without data is
       refused. */
    if (!d || (d->len && !d->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st;
    if (is2001) {
        hlcGostHash94Ctx h;
        /* A hash_param of 0 means none was given and selects 0x01010102, the word DIGESTS holds
           for the CryptoPro set. */
        st = hlcpGostHash94Init(&h, (uintptr_t)(job->hash_param ? job->hash_param : 0x01010102u), NULL);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash94Update(&h, d->data, d->len);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash94Finalize(&h, digest);
        /* Reached on failure too: each step runs only if the one before succeeded, and none
           returns early, so the hash state is always cleared. */
        wipe(&h, sizeof h);
    } else {
        hlcGostHash2012Ctx h;
        st = hlcpGostHash2012Init(&h, n == 32 ? HLC_HASH2012_256 : HLC_HASH2012_512);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash2012Update(&h, d->data, d->len);
        if (st == HLC_STATUS_OK)
            st = hlcpGostHash2012Finalize(&h, digest);
        wipe(&h, sizeof h);
    }
    return st;
}

/* n is the size in bytes of the digest, of k and of each half of the signature. The curve has to
   agree: n = 32 needs bits = 256, n = 64 needs bits = 512. */
static hlcStatus_t create_signature(hlcpGost3410Request_t *job, int is2001, size_t n)
{
    if (!job || !job->par || job->par->bits != 8 * n || !job->private_key || !job->signature ||
        (job->signature->len && !job->signature->data))
        return HLC_STATUS_BAD_ARGUMENT;
    /* An unseeded generator would give every process the same k, and the
     * same k twice gives the private key away. */
    if (random_get_ready_percent(NULL) < 100)
        return HLC_STATUS_TEST_FAILED;

    genkey_pair_t local;
    /* Zeroed first so that the pair handed to the signer carries the private half alone, with an
       empty public key. */
    memset(&local, 0, sizeof local);
    local.key = job->private_key->key;

    /* Sized for the 512-bit case; with n = 32 only the first half is filled. */
    uint8_t digest[64], k[64];
    hlcStatus_t st = hash_data(job, is2001, n, digest);
    if (st == HLC_STATUS_OK)
        st = random_generate(NULL, k, n, NULL, NULL);
    /* Records who owns the signature buffer, so that a failure frees one allocated here but leaves
       the caller's own in place. */
    int allocated = 0;
    binstr_t *sig = job->signature;
    if (st == HLC_STATUS_OK) {
        if (sig->data) {
            /* A caller's buffer must be exactly 2n bytes, 64 or 128. A longer one is refused with
               the same status. */
            if (sig->len != 2 * n)
                st = HLC_STATUS_BUFFER_TOO_SMALL;
        } else if (binstr_alloc(sig, 2 * n) != HLC_STATUS_OK) {
            st = HLC_STATUS_NO_MEMORY;
        } else {
            sig->len = 2 * n;
            allocated = 1;
        }
    }
    if (st == HLC_STATUS_OK) {
        sign2012_ctx_t ctx;
        memset(&ctx, 0, sizeof ctx);
        __sign2012_ctx_init(&ctx, job->par);
        ctx.keys = &local;
        /* The signer gets its k through aux, which only points at the local array, so k must stay
           intact until sign2012_sign returns. */
        __binstr_init(&ctx.aux, k, n);
        st = sign2012_sign(&ctx, sig->data, digest);
        wipe(&ctx, sizeof ctx);
    }
    if (st != HLC_STATUS_OK && allocated)
        binstr_free(sig);
    /* k of every size is a secret: with it and a signature the key follows. */
    wipe(k, sizeof k);
    wipe(digest, sizeof digest);
    wipe(&local, sizeof local);
    return st;
}

/* Differs from the 2012 256-bit variant below only in the hash: the flag selects GOST R 34.11-94. */
hlcStatus_t hlcpGost3410CreateSignature2001(hlcpGost3410Request_t *job) { return create_signature(job, 1, 32); }
hlcStatus_t hlcpGost3410CreateSignature2012_256(hlcpGost3410Request_t *job) { return create_signature(job, 0, 32); }
hlcStatus_t hlcpGost3410CreateSignature2012_512(hlcpGost3410Request_t *job) { return create_signature(job, 0, 64); }

hlcStatus_t hlcpGost3410CreateSignature2012(hlcpGost3410Request_t *job)
{
    if (!job || !job->private_key)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The length of the secret picks the variant. A 64-byte secret leads to n = 64, and
       create_signature then refuses any curve that is not 512 bits wide. */
    switch (job->private_key->key.secret.len) {
    case 32: return hlcpGost3410CreateSignature2012_256(job);
    case 64: return hlcpGost3410CreateSignature2012_512(job);
    default: return HLC_STATUS_BAD_ARGUMENT;
    }
}

hlcStatus_t hlcpGost3410CreateSignature(hlcpGost3410Request_t *job)
{
    if (!job)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Both 2012 identifiers take the same path, where the key length decides the size. The 1994
       algorithm and HLC_PKIX_NOT_GOST end in the default. */
    switch (job->alg) {
    case HLC_PKIX_GOST3410_2001: return hlcpGost3410CreateSignature2001(job);
    case HLC_PKIX_GOST3410_2012_256:
    case HLC_PKIX_GOST3410_2012_512: return hlcpGost3410CreateSignature2012(job);
    default: return HLC_STATUS_BAD_ARGUMENT;
    }
}

/* Separates misuse from a bad signature: a missing or mis-sized key is HLC_STATUS_BAD_ARGUMENT,
   while a signature of the wrong length is HLC_STATUS_FAIL, like one that does not match. */
static hlcStatus_t verify_signature(hlcpGost3410Request_t *job, int is2001, size_t n)
{
    if (!job || !job->par || job->par->bits != 8 * n || !job->public_key || !job->public_key->data ||
        job->public_key->len != 2 * n || !job->signature || (job->signature->len && !job->signature->data))
        return HLC_STATUS_BAD_ARGUMENT;
    /* The verifier reads exactly 2n bytes: any other length cannot be a
     * signature of this key. */
    if (job->signature->len != 2 * n)
        return HLC_STATUS_FAIL;
    uint8_t digest[64];
    hlcStatus_t st = hash_data(job, is2001, n, digest);
    if (st != HLC_STATUS_OK)
        return st;
    genkey_pair_t local;
    memset(&local, 0, sizeof local);
    /* Shares the caller's key bytes. Everything in this pair is public, so it is not wiped as the
       one in create_signature is. */
    local.pub = *job->public_key;
    sign2012_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    __sign2012_ctx_init(&ctx, job->par);
    ctx.keys = &local;
    return sign2012_verify(&ctx, job->signature->data, digest);
}

hlcStatus_t hlcpGost3410VerifySignature2001(hlcpGost3410Request_t *job) { return verify_signature(job, 1, 32); }
hlcStatus_t hlcpGost3410VerifySignature2012_256(hlcpGost3410Request_t *job) { return verify_signature(job, 0, 32); }
hlcStatus_t hlcpGost3410VerifySignature2012_512(hlcpGost3410Request_t *job) { return verify_signature(job, 0, 64); }

hlcStatus_t hlcpGost3410VerifySignature2012(hlcpGost3410Request_t *job)
{
    if (!job || !job->public_key)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Counts both coordinates, so the lengths are twice those of the secret in
       hlcpGost3410CreateSignature2012: 64 bytes for a 256-bit key, 128 for a 512-bit one. */
    switch (job->public_key->len) {
    case 64: return hlcpGost3410VerifySignature2012_256(job);
    case 128: return hlcpGost3410VerifySignature2012_512(job);
    default: return HLC_STATUS_BAD_ARGUMENT;
    }
}

hlcStatus_t hlcpGost3410VerifySignature(hlcpGost3410Request_t *job)
{
    if (!job)
        return HLC_STATUS_BAD_ARGUMENT;
    switch (job->alg) {
    case HLC_PKIX_GOST3410_2001: return hlcpGost3410VerifySignature2001(job);
    case HLC_PKIX_GOST3410_2012_256:
    case HLC_PKIX_GOST3410_2012_512: return hlcpGost3410VerifySignature2012(job);
    default: return HLC_STATUS_BAD_ARGUMENT;
    }
}

/* Needs an spki that has passed validation, which sets par and hash_param. If signature has no
   buffer, one is allocated on success and is then the caller's to free. */
hlcStatus_t hlcpPKIXGost3410CreateSignature(const hlcX509SubjectPKInfo_t *spki, genkey_pair_t *keys, binstr_t *data,
                                            binstr_t *signature)
{
    if (!spki)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The initialiser is positional: the public key comes before the private one. Signing leaves
       the public slot NULL and verifying the private one, so a change to the order of the
       request's fields must be carried into both. */
    hlcpGost3410Request_t job = {hlcpPKIXGost3410AlgorithmId(spki->algorithm), spki->par, spki->hash_param, NULL,
                                 keys, data, signature};
    return hlcpGost3410CreateSignature(&job);
}

hlcStatus_t hlcpPKIXGost3410VerifySignature(const hlcX509SubjectPKInfo_t *spki, binstr_t *public_key, binstr_t *data,
                                            binstr_t *signature)
{
    if (!spki)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcpGost3410Request_t job = {hlcpPKIXGost3410AlgorithmId(spki->algorithm), spki->par, spki->hash_param,
                                 public_key, NULL, data, signature};
    return hlcpGost3410VerifySignature(&job);
}

/* cert is the certificate whose key made the signature, so to check an issued certificate pass the
   issuer's. data is the exact bytes that were signed. */
hlcStatus_t hlcpPKIXGost3410CertSignVerifier(const hlcX509Cert_st *cert, const binstr_t *data,
                                             const binstr_t *signature)
{
    if (!cert || !data || !signature)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The request takes non-const pointers, so local descriptors are passed instead of casting
       const away. The bytes behind them are still shared with the caller. */
    binstr_t key = cert->spki.public_key, d = *data, s = *signature;
    return hlcpPKIXGost3410VerifySignature(&cert->spki, &key, &d, &s);
}
