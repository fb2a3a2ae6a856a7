/* Parsed X.509 certificates: fields, extensions, verification with an
 * issuer's key, chains, and the writing of a GOST SubjectPublicKeyInfo. */
#include "pki_internal.h"

#include <stdlib.h>
#include <string.h>

/* Turns a DER certificate into a struct that can then check signatures. hlcpX509CertParseBinary
   initialises the struct and decodes into cert->asn; hlcpX509CertParse walks the decoded values
   with one iterator, which get_rdname, get_spki and hlcp_x509_read_extensions each move on.
   get_spki also sets cert->verify, the pointer through which the certificate later checks blobs,
   other certificates and CRLs. Chains are circular lists threaded through chain_link, and freeing
   a chain frees its certificates. */
static int is_ctx_tag(const hlcASNValue_t *v, uint32_t num)
{
    return v && v->tag_class == 2 && v->tag_number == num;
}

/* Values lie in one array, each parent ahead of its children, so index + 1 is a child only if the
   parent has any. The parent test turns a neighbour from elsewhere in the tree into NULL. */
static const hlcASNValue_t *child(const hlcASNObject_t *obj, uint64_t parent, uint64_t index)
{
    const hlcASNValue_t *v = hlcpASNObjectValue(obj, index);
    return v && v->parent == parent ? v : NULL;
}

hlcStatus_t hlcpX509CertInit(hlcX509Cert_st *cert)
{
    if (!cert)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Nothing is freed here, so a filled certificate must go through hlcpX509CertFree first. The
       zeros matter later: verify stays NULL until get_spki finds a GOST key, and absent optional
       fields read as empty. */
    memset(cert, 0, sizeof *cert);
    hlcpX509NameInit(&cert->issuer);
    hlcpX509NameInit(&cert->subject);
    hlcp_x509_list_init(&cert->extensions);
    hlcp_x509_list_init(&cert->chain_link);
    return hlcpASNObjectInit(&cert->asn);
}

hlcStatus_t hlcX509CertInit(hlcX509Cert_st *cert) { return hlcpX509CertInit(cert); }

/* Releases what the certificate holds, not the struct itself. A certificate still in a chain must
   be unlinked first, or its neighbours keep pointing at it. */
void hlcpX509CertFree(hlcX509Cert_st *cert)
{
    if (!cert)
        return;
    hlcp_x509_free_extensions(&cert->extensions, &cert->key_usage);
    hlcpX509NameFree(&cert->issuer);
    hlcpX509NameFree(&cert->subject);
    hlcpASNObjectFree(&cert->asn);
}

void hlcX509CertFree(hlcX509Cert_st *cert) { hlcpX509CertFree(cert); }

/* Expects the iterator on the SubjectPublicKeyInfo with the certificate as its user pointer, and
   moves it one sibling on. A key that is not GOST is no error: the algorithm is recorded, verify
   stays NULL and later verification returns HLC_STATUS_UNSUPPORTED. */
hlcStatus_t get_spki(hlcpASNObjectIterator_t *it, hlcX509SubjectPKInfo_t *spki)
{
    if (!it || !it->value || !it->user || !spki)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcX509Cert_st *cert = (hlcX509Cert_st *)it->user;
    if (it->value->type != &hlcASNTypeX509SubjectPublicKeyInfo)
        return HLC_STATUS_BAD_FORMAT;
    /* The algorithm OID is the first member of the AlgorithmIdentifier. */
    spki->algorithm = hlcp_pki_oid_at(it->object, it->index + 2);
    if (hlcpPKIXGost3410AlgorithmId(spki->algorithm) != HLC_PKIX_NOT_GOST) {
        /* The key parser works on a copy, since it needs spki as user and must not disturb the
           caller's position. */
        hlcpASNObjectIterator_t key = *it;
        key.user = spki;
        hlcStatus_t st = hlcpPKIXGost3410ParseSubjectPublicKeyInfo(&key);
        if (st != HLC_STATUS_OK)
            return st;
        cert->verify = hlcpPKIXGost3410CertSignVerifier;
    }
    return hlcpASNObjectIteratorNextSibling(it);
}

static hlcStatus_t read_time(struct tm *out, const hlcASNValue_t *v)
{
    return v ? asnp_time2tm(out, v) : HLC_STATUS_BAD_FORMAT;
}

/* Needs cert->asn already decoded. Members are checked for tbs as their parent because, past the
   last one, the iterator can stand on a value outside TBSCertificate. */
hlcStatus_t hlcpX509CertParse(hlcX509Cert_st *cert)
{
    if (!cert)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcASNObject_t *obj = &cert->asn;
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, obj, cert);
    if (!it.value || it.value->type != &hlcASNTypeX509Certificate)
        return HLC_STATUS_BAD_FORMAT;
    hlcStatus_t st = hlcpASNObjectIteratorNext(&it);
    if (st != HLC_STATUS_OK || !it.value || it.value->type != &hlcASNTypeX509TBSCertificate)
        return HLC_STATUS_BAD_FORMAT;
    const uint64_t tbs = it.index;
    /* The signature covers the complete encoding of TBSCertificate, so raw is kept and not
       content; hlcpX509CertVerify passes these bytes on unchanged. */
    cert->tbs = it.value->raw;

    hlcpASNObjectIteratorNext(&it);
    /* The version is optional and counts from zero: a v3 certificate carries 2, and one without
       the field keeps the 0 from hlcpX509CertInit, meaning v1. */
    if (is_ctx_tag(it.value, 0)) {
        const hlcASNValue_t *ver = child(obj, it.index, it.index + 1);
        if (!ver || ver->content.len != 1 || ver->content.data[0] > 2)
            return HLC_STATUS_BAD_FORMAT;
        cert->version = ver->content.data[0];
        hlcpASNObjectIteratorNextSibling(&it);
    }
    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    /* Only length and pointer are copied. The bytes stay shared with the decoded object and must
       not be freed through this field. */
    cert->serial = it.value->content;
    hlcpASNObjectIteratorNextSibling(&it);
    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    cert->tbs_sig_alg = hlcp_pki_oid_at(obj, it.index + 1);
    hlcpASNObjectIteratorNextSibling(&it);

    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    /* get_rdname itself steps past the Name, so no NextSibling follows. It refuses a Name without
       attributes, which fails the whole parse. */
    if ((st = get_rdname(&it, &cert->issuer)) != HLC_STATUS_OK)
        return st;

    if (!it.value || it.value->parent != tbs || it.value->type != &hlcASNTypeX509Validity)
        return HLC_STATUS_BAD_FORMAT;
    /* A time takes one slot: with Validity at index 20, the two are expected at 21 and 22. */
    if ((st = read_time(&cert->not_before, child(obj, it.index, it.index + 1))) != HLC_STATUS_OK ||
        (st = read_time(&cert->not_after, child(obj, it.index, it.index + 2))) != HLC_STATUS_OK)
        return st;
    hlcpASNObjectIteratorNextSibling(&it);

    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    if ((st = get_rdname(&it, &cert->subject)) != HLC_STATUS_OK)
        return st;
    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    if ((st = get_spki(&it, &cert->spki)) != HLC_STATUS_OK)
        return st;

    if (it.value && it.value->parent == tbs && is_ctx_tag(it.value, 1)) {
        cert->issuer_uid = it.value->content;
        hlcpASNObjectIteratorNextSibling(&it);
    }
    if (it.value && it.value->parent == tbs && is_ctx_tag(it.value, 2)) {
        cert->subject_uid = it.value->content;
        hlcpASNObjectIteratorNextSibling(&it);
    }
    if (it.value && it.value->parent == tbs && is_ctx_tag(it.value, 3)) {
        uint64_t wrapper = it.index;
        hlcpASNObjectIteratorNext(&it);
        /* With an empty wrapper the step above would land on a value beyond it, which the parent
           test rejects. */
        if (!it.value || it.value->parent != wrapper || it.value->type != &hlcASNTypeX509Extensions)
            return HLC_STATUS_BAD_FORMAT;
        if ((st = hlcp_x509_read_extensions(&it, &cert->extensions, &cert->key_usage)) != HLC_STATUS_OK)
            return st;
    }

    /* signatureAlgorithm and signatureValue follow TBSCertificate. */
    hlcpASNObjectIteratorInit(&it, obj, cert);
    /* Reading extensions may leave the iterator at any depth, so it was reset to the root, index
       0; going forward tbs values puts it on TBSCertificate again. The sibling step then passes
       over all its contents, and parent 0 confirms a direct member of Certificate. */
    if (hlcpASNObjectIteratorSkip(&it, tbs) != HLC_STATUS_OK || hlcpASNObjectIteratorNextSibling(&it) != HLC_STATUS_OK ||
        it.value->parent != 0)
        return HLC_STATUS_BAD_FORMAT;
    cert->sig_alg = hlcp_pki_oid_at(obj, it.index + 1);
    if (hlcpASNObjectIteratorNextSibling(&it) != HLC_STATUS_OK || it.value->parent != 0 ||
        it.value->tag_class != 0 || it.value->tag_number != 3)
        return HLC_STATUS_BAD_FORMAT;
    cert->signature = it.value->content;
    return HLC_STATUS_OK;
}

/* Earlier content of cert is overwritten, not freed. Each stage runs only if the one before it
   succeeded. */
hlcStatus_t hlcpX509CertParseBinary(hlcX509Cert_st *cert, const binstr_t *der)
{
    if (!cert || !der || (der->len && !der->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpX509CertInit(cert);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpASNObjectDecodeBinary(&cert->asn, &hlcASNTypeX509Certificate, der);
    if (st == HLC_STATUS_OK)
        st = hlcp_pki_check_fully_decoded(&cert->asn);
    if (st == HLC_STATUS_OK)
        st = hlcpX509CertParse(cert);
    if (st != HLC_STATUS_OK) {
        /* After a failure the caller holds an empty, initialised certificate instead of a
           half-filled one, and may free it or parse into it again. */
        hlcpX509CertFree(cert);
        hlcpX509CertInit(cert);
    }
    return st;
}

hlcStatus_t hlcX509CertParseBinary(hlcX509Cert_st *cert, const binstr_t *der)
{
    return hlcpX509CertParseBinary(cert, der);
}

hlcStatus_t hlcpX509CertVerifyBlob(const hlcX509Cert_st *issuer, const binstr_t *data, const binstr_t *signature)
{
    if (!issuer || !data || !signature)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!issuer->verify)
        return HLC_STATUS_UNSUPPORTED;
    return issuer->verify(issuer, data, signature);
}

hlcStatus_t hlcX509CertVerifyBlob(const hlcX509Cert_st *issuer, const binstr_t *data, const binstr_t *signature)
{
    return hlcpX509CertVerifyBlob(issuer, data, signature);
}

/* Success speaks for the signature alone: names, dates and key usage are not compared here. A
   self-signed certificate is checked by passing it as both arguments. */
hlcStatus_t hlcpX509CertVerify(const hlcX509Cert_st *issuer, const hlcX509Cert_st *subject)
{
    if (!issuer || !subject)
        return HLC_STATUS_BAD_ARGUMENT;
    return hlcpX509CertVerifyBlob(issuer, &subject->tbs, &subject->signature);
}

hlcStatus_t hlcX509CertVerify(const hlcX509Cert_st *issuer, const hlcX509Cert_st *subject)
{
    return hlcpX509CertVerify(issuer, subject);
}

/* Parsing the DER again gives dst its own names and lists; after a plain struct copy both
   certificates would free the same memory. dst starts outside any chain. It must not be src, whose
   input would be zeroed before it is decoded. */
hlcStatus_t hlcpX509CertCopy(hlcX509Cert_st *dst, const hlcX509Cert_st *src)
{
    if (!dst || !src)
        return HLC_STATUS_BAD_ARGUMENT;
    return hlcpX509CertParseBinary(dst, &src->asn.input);
}

hlcStatus_t hlcX509CertCopy(hlcX509Cert_st *dst, const hlcX509Cert_st *src) { return hlcpX509CertCopy(dst, src); }

hlcStatus_t hlcpX509CertCopyRaw(binstr_t *dst, const hlcX509Cert_st *cert)
{
    if (!dst || !cert)
        return HLC_STATUS_BAD_ARGUMENT;
    return binstr_dup(dst, &cert->asn.input) == HLC_STATUS_OK ? HLC_STATUS_OK : HLC_STATUS_NO_MEMORY;
}

hlcStatus_t hlcX509CertCopyRaw(binstr_t *dst, const hlcX509Cert_st *cert) { return hlcpX509CertCopyRaw(dst, cert); }

/* ---- chains ---- */

hlcStatus_t hlcpX509CertChainInit(hlcX509CertChain_t *chain)
{
    if (!chain)
        return HLC_STATUS_BAD_ARGUMENT;
    /* An empty chain is a head linked to itself. Members point back at this address, so a chain
       struct in use must not be moved or copied. */
    hlcp_x509_list_init(&chain->head);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcX509CertChainInit(hlcX509CertChain_t *chain) { return hlcpX509CertChainInit(chain); }

/* The chain takes the certificate over: hlcpX509CertChainFree passes it to free(), so it must be a
   heap block of its own. Having one chain_link, it can be in one chain at a time. */
hlcStatus_t hlcpX509CertChainAddHead(hlcX509CertChain_t *chain, hlcX509Cert_st *cert)
{
    if (!chain || !cert)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcX509Link_t *l = &cert->chain_link;
    /* The old first member is read before head.next is overwritten. In an empty chain that member
       is the head itself, so head.prev is set as well and the circle closes. */
    l->next = chain->head.next;
    l->prev = &chain->head;
    chain->head.next->prev = l;
    chain->head.next = l;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcX509CertChainAddHead(hlcX509CertChain_t *chain, hlcX509Cert_st *cert)
{
    return hlcpX509CertChainAddHead(chain, cert);
}

hlcStatus_t hlcpX509CertChainAddTail(hlcX509CertChain_t *chain, hlcX509Cert_st *cert)
{
    if (!chain || !cert)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcp_x509_list_add_tail(&chain->head, &cert->chain_link);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcX509CertChainAddTail(hlcX509CertChain_t *chain, hlcX509Cert_st *cert)
{
    return hlcpX509CertChainAddTail(chain, cert);
}

int hlcpX509CertChainForEach(const hlcX509CertChain_t *chain, hlcX509CertChainForEachCb_t cb, void *user)
{
    if (!chain || !cb)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcX509Link_t *head = &chain->head;
    for (hlcX509Link_t *l = head->next, *next; l != head; l = next) {
        /* The successor is saved first, so the callback may unlink or free the certificate it is
           given. */
        next = l->next;
        int r = cb(HLC_X509_CERT_OF_LINK(l), user);
        if (r)
            return r;
    }
    return 0;
}

int hlcX509CertChainForEach(const hlcX509CertChain_t *chain, hlcX509CertChainForEachCb_t cb, void *user)
{
    return hlcpX509CertChainForEach(chain, cb, user);
}

void hlcpX509CertChainFree(hlcX509CertChain_t *chain)
{
    if (!chain || !chain->head.next)
        return;
    while (chain->head.next != &chain->head) {
        hlcX509Link_t *l = chain->head.next;
        /* The link lives inside the certificate, so it must leave the list before the memory goes. */
        hlcp_x509_list_unlink(l);
        hlcX509Cert_st *cert = HLC_X509_CERT_OF_LINK(l);
        hlcpX509CertFree(cert);
        free(cert);
    }
}

void hlcX509CertChainFree(hlcX509CertChain_t *chain) { hlcpX509CertChainFree(chain); }

/* ---- writing a GOST key ---- */

hlcStatus_t hlcpX509SubjectPKInfoEncode(const hlcX509SubjectPKInfo_t *spki, hlcpASNObjectIterator_t *it)
{
    if (!spki || !it || !spki->algorithm)
        return HLC_STATUS_BAD_ARGUMENT;
    if (hlcpPKIXGost3410AlgorithmId(spki->algorithm) == HLC_PKIX_NOT_GOST)
        return HLC_STATUS_UNSUPPORTED;
    /* All three parameter sets are written, so all three must be known. */
    if (!spki->key_params || !spki->digest_params || !spki->cipher_params ||
        (spki->public_key.len && !spki->public_key.data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st;
    /* The last argument moves the writing level: 1 enters the value just added, 0 stays, a
       negative number closes that many levels. Counting from 0, the key info leads to 1, the
       algorithm to 2 and the parameters to 3; -2 returns to 1. The BIT STRING opens 2 for the
       OCTET STRING, whose -1 leads back to 1, and the final call closes that. */
    if ((st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeX509SubjectPublicKeyInfo, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeX509AlgorithmIdentifier, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeOBJECT_IDENTIFIER, spki->algorithm->der, 0)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeSEQUENCE, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeOBJECT_IDENTIFIER, spki->key_params->der, 0)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeOBJECT_IDENTIFIER, spki->digest_params->der, 0)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeOBJECT_IDENTIFIER, spki->cipher_params->der, 0)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, NULL, NULL, -2)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeBIT_STRING, NULL, 1)) != HLC_STATUS_OK ||
        (st = hlcpASNEncodeIteratorAdd(it, &hlcASNTypeOCTET_STRING, &spki->public_key, -1)) != HLC_STATUS_OK)
        return st;
    return hlcpASNEncodeIteratorAdd(it, NULL, NULL, -1);
}
