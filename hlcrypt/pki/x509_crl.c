/* Parsed certificate revocation lists: issuer, update times, revoked
 * serial numbers with their dates and extensions, the CRL's extensions, and
 * verification with the issuer certificate's key. */
#include "pki_internal.h"

#include <stdlib.h>
#include <string.h>

/* Reads a DER revocation list in the same stages as a certificate: initialise, decode into
   crl->asn, then walk the values with one iterator. Revoked entries go into a vector that
   read_entry extends by one slot at a time through grow_revoked. Each entry embeds the head of its
   own circular extension list, so entries cannot simply be moved in memory: their links must be
   repaired afterwards. Verification borrows the verify pointer that parsing the issuer certificate
   has set. */
#define REVOKED_CAPACITY 512

hlcStatus_t hlcpX509CRLInit(hlcX509CRL_t *crl)
{
    if (!crl)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Overwrites without freeing, so a list in use must go through hlcpX509CRLFree first. */
    memset(crl, 0, sizeof *crl);
    hlcpX509NameInit(&crl->issuer);
    hlcp_x509_list_init(&crl->extensions);
    hlcpASNObjectInit(&crl->asn);
    return hlcpVectorInit(&crl->revoked, REVOKED_CAPACITY, sizeof(hlcX509CRLEntry_t));
}

hlcStatus_t hlcX509CRLInit(hlcX509CRL_t *crl) { return hlcpX509CRLInit(crl); }

/* read_entry also calls this with i equal to count, which is valid only right after grow_revoked
   has made that slot. */
static hlcX509CRLEntry_t *entry_at(const hlcX509CRL_t *crl, uint64_t i)
{
    return (hlcX509CRLEntry_t *)hlcpVectorValue(&crl->revoked, i);
}

void hlcpX509CRLFree(hlcX509CRL_t *crl)
{
    if (!crl)
        return;
    hlcpX509NameFree(&crl->issuer);
    hlcp_x509_free_extensions(&crl->extensions, &crl->key_usage);
    /* Entries own their extensions, so these are freed while the vector that stores the entries
       still exists. */
    for (uint64_t i = 0; crl->revoked.data && i < crl->revoked.count; i++) {
        hlcX509CRLEntry_t *e = entry_at(crl, i);
        hlcp_x509_free_extensions(&e->extensions, &e->key_usage);
    }
    hlcpVectorFree(&crl->revoked);
    hlcpASNObjectFree(&crl->asn);
}

void hlcX509CRLFree(hlcX509CRL_t *crl) { hlcpX509CRLFree(crl); }

/* Room for one more entry; entries that moved get their list heads back. */
static hlcStatus_t grow_revoked(hlcX509CRL_t *crl)
{
    /* Kept as a number because the old block may be gone after the expansion; it serves only for
       arithmetic. */
    uintptr_t old = (uintptr_t)crl->revoked.data;
    if (hlcpVectorExpand(&crl->revoked) != HLC_STATUS_OK)
        return HLC_STATUS_NO_MEMORY;
    uintptr_t now = (uintptr_t)crl->revoked.data;
    if (old && old != now) {
        for (uint64_t i = 0; i < crl->revoked.count; i++) {
            hlcX509CRLEntry_t *e = entry_at(crl, i);
            /* The head's offset from the new base, added to the old base, gives its former
               address. A head 200 bytes into the new block was at old + 200. An empty list needs
               the repair too, since its head links to itself. */
            const hlcX509Link_t *was = (const hlcX509Link_t *)(old + ((uintptr_t)&e->extensions - now));
            hlcp_x509_list_moved(&e->extensions, was);
        }
    }
    return HLC_STATUS_OK;
}

static int is_time(const hlcASNValue_t *v)
{
    return v && (v->type == &hlcASNTypeUTCTime || v->type == &hlcASNTypeGeneralizedTime);
}

/* One RevokedCertificate at index r, counted in when complete. */
static hlcStatus_t read_entry(hlcX509CRL_t *crl, hlcpASNObjectIterator_t *it)
{
    const hlcASNObject_t *obj = &crl->asn;
    uint64_t r = it->index;
    /* Growing comes before the entry pointer is taken, as it may move the whole array. The pointer
       e holds only until the next call. */
    hlcStatus_t st = grow_revoked(crl);
    if (st != HLC_STATUS_OK)
        return st;
    hlcX509CRLEntry_t *e = entry_at(crl, crl->revoked.count);
    memset(e, 0, sizeof *e);
    hlcp_x509_list_init(&e->extensions);

    /* The serial is the first member, so it directly follows the entry in the array. Class 0 with
       tag 2 is the universal INTEGER. */
    const hlcASNValue_t *serial = hlcpASNObjectValue(obj, r + 1);
    if (!serial || serial->parent != r || serial->tag_class != 0 || serial->tag_number != 2)
        return HLC_STATUS_BAD_FORMAT;
    e->serial = serial->content;
    hlcpASNObjectIteratorNext(it);
    hlcpASNObjectIteratorNextSibling(it);
    if (!it->value || it->value->parent != r || !is_time(it->value))
        return HLC_STATUS_BAD_FORMAT;
    if ((st = asnp_time2tm(&e->revocation_date, it->value)) != HLC_STATUS_OK)
        return st;
    hlcpASNObjectIteratorNextSibling(it);
    if (it->value && it->value->parent == r && it->value->type == &hlcASNTypeX509Extensions) {
        st = hlcp_x509_read_extensions(it, &e->extensions, &e->key_usage);
        if (st != HLC_STATUS_OK)
            return st;
    }
    /* Counting last keeps an unfinished slot out of the walks over the vector, which stop at
       count. */
    crl->revoked.count++;
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpX509CRLParse(hlcX509CRL_t *crl)
{
    if (!crl)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcASNObject_t *obj = &crl->asn;
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, obj, crl);
    if (!it.value || it.value->type != &hlcASNTypeX509CertificateList)
        return HLC_STATUS_BAD_FORMAT;
    hlcpASNObjectIteratorNext(&it);
    if (!it.value || it.value->type != &hlcASNTypeX509TBSCertList)
        return HLC_STATUS_BAD_FORMAT;
    const uint64_t tbs = it.index;
    crl->tbs = it.value->raw;
    crl->version = 1;
    hlcpASNObjectIteratorNext(&it);

    if (it.value && it.value->type == &hlcASNTypeX509Version) {
        /* The version may be absent, but if present it must be the single byte 1, which stands for
           v2. */
        if (it.value->content.len != 1 || it.value->content.data[0] != 1)
            return HLC_STATUS_BAD_FORMAT;
        hlcpASNObjectIteratorNextSibling(&it);
    }
    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    crl->tbs_sig_alg = hlcp_pki_oid_at(obj, it.index + 1);
    hlcpASNObjectIteratorNextSibling(&it);

    if (!it.value || it.value->parent != tbs)
        return HLC_STATUS_BAD_FORMAT;
    hlcStatus_t st = get_rdname(&it, &crl->issuer);
    if (st != HLC_STATUS_OK)
        return st;

    if (!it.value || it.value->parent != tbs || !is_time(it.value))
        return HLC_STATUS_BAD_FORMAT;
    if ((st = asnp_time2tm(&crl->this_update, it.value)) != HLC_STATUS_OK)
        return st;
    hlcpASNObjectIteratorNextSibling(&it);
    /* The next update is optional; without it next_update keeps the zeros from hlcpX509CRLInit. */
    if (it.value && it.value->parent == tbs && is_time(it.value)) {
        if ((st = asnp_time2tm(&crl->next_update, it.value)) != HLC_STATUS_OK)
            return st;
        hlcpASNObjectIteratorNextSibling(&it);
    }

    /* revokedCertificates: a universal SEQUENCE right inside TBSCertList;
     * whatever follows it is never taken for an entry. */
    if (it.value && it.value->parent == tbs && it.value->tag_class == 0 && it.value->tag_number == 16) {
        const uint64_t list = it.index;
        hlcpASNObjectIteratorNext(&it);
        /* With an empty list the step above lands on a value with another parent, so the loop does
           not run. */
        while (it.value && it.value->parent == list) {
            uint64_t r = it.index;
            if ((st = read_entry(crl, &it)) != HLC_STATUS_OK)
                return st;
            /* read_entry stops in different places, depending on whether the entry has extensions.
               Going back to the entry's own index r and taking one sibling step reaches the next
               entry in both cases, or leaves the list and ends the loop. */
            hlcpASNObjectIteratorInit(&it, obj, crl);
            hlcpASNObjectIteratorSkip(&it, r);
            hlcpASNObjectIteratorNextSibling(&it);
        }
    }
    /* A CRL wraps its extensions in context tag 0, where a certificate uses 3. */
    if (it.value && it.value->parent == tbs && it.value->tag_class == 2 && it.value->tag_number == 0) {
        uint64_t wrapper = it.index;
        hlcpASNObjectIteratorNext(&it);
        if (!it.value || it.value->parent != wrapper || it.value->type != &hlcASNTypeX509Extensions)
            return HLC_STATUS_BAD_FORMAT;
        if ((st = hlcp_x509_read_extensions(&it, &crl->extensions, &crl->key_usage)) != HLC_STATUS_OK)
            return st;
    }

    /* The optional parts above may have left the iterator anywhere, so the outer members are found
       again from the root, by way of the saved tbs index. */
    hlcpASNObjectIteratorInit(&it, obj, crl);
    if (hlcpASNObjectIteratorSkip(&it, tbs) != HLC_STATUS_OK || hlcpASNObjectIteratorNextSibling(&it) != HLC_STATUS_OK ||
        it.value->parent != 0)
        return HLC_STATUS_BAD_FORMAT;
    crl->sig_alg = hlcp_pki_oid_at(obj, it.index + 1);
    if (hlcpASNObjectIteratorNextSibling(&it) != HLC_STATUS_OK || it.value->parent != 0 ||
        it.value->tag_class != 0 || it.value->tag_number != 3)
        return HLC_STATUS_BAD_FORMAT;
    crl->signature = it.value->content;
    return HLC_STATUS_OK;
}

/* Earlier content of crl is overwritten, not freed. On failure it is returned empty and
   initialised, with no partial list of revoked serials to be mistaken for a full one. */
hlcStatus_t hlcpX509CRLParseBinary(hlcX509CRL_t *crl, const binstr_t *der)
{
    if (!crl || !der || (der->len && !der->data))
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = hlcpX509CRLInit(crl);
    if (st != HLC_STATUS_OK)
        return st;
    st = hlcpASNObjectDecodeBinary(&crl->asn, &hlcASNTypeX509CertificateList, der);
    if (st == HLC_STATUS_OK)
        st = hlcp_pki_check_fully_decoded(&crl->asn);
    if (st == HLC_STATUS_OK)
        st = hlcpX509CRLParse(crl);
    if (st != HLC_STATUS_OK) {
        hlcpX509CRLFree(crl);
        hlcpX509CRLInit(crl);
    }
    return st;
}

hlcStatus_t hlcX509CRLParseBinary(hlcX509CRL_t *crl, const binstr_t *der) { return hlcpX509CRLParseBinary(crl, der); }

/* Entries are visited in the order of the list. The first nonzero callback result stops the walk
   and is returned unchanged. */
int hlcpX509CRLForEach(const hlcX509CRL_t *crl, hlcX509CRLForEachCb_t cb, void *user)
{
    if (!crl || !cb)
        return HLC_STATUS_BAD_ARGUMENT;
    for (uint64_t i = 0; i < crl->revoked.count; i++) {
        int r = cb(entry_at(crl, i), user);
        if (r)
            return r;
    }
    return 0;
}

int hlcX509CRLForEach(const hlcX509CRL_t *crl, hlcX509CRLForEachCb_t cb, void *user)
{
    return hlcpX509CRLForEach(crl, cb, user);
}

/* Applies the issuer's key to the raw TBSCertList. Only the signature is judged: whether
   crl->issuer matches the certificate's subject, and whether the update times fit, is not looked
   at here. */
hlcStatus_t hlcpX509CRLVerify(const hlcX509CRL_t *crl, const hlcX509Cert_st *issuer)
{
    if (!crl || !issuer)
        return HLC_STATUS_BAD_ARGUMENT;
    if (!issuer->verify)
        return HLC_STATUS_UNSUPPORTED;
    return issuer->verify(issuer, &crl->tbs, &crl->signature);
}

hlcStatus_t hlcX509CRLVerify(const hlcX509CRL_t *crl, const hlcX509Cert_st *issuer)
{
    return hlcpX509CRLVerify(crl, issuer);
}
