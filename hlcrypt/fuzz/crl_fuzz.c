/* Fuzz target of CRL parsing: parse, walk the entries and their
 * extension lists, and run the verifier with a certificate's key. */
#include <stdlib.h>

#include "hlcrypt/hlcrypt.h"

/* Turns one fuzz input into a CRL and aborts on any broken expectation, which the fuzzer records
   as a crash. A rejected input must leave the CRL empty, while an accepted one must keep its views
   within its own encoding and its lists linked both ways. The CRL is also passed as the user
   pointer, so that the entry callback can measure each serial and extension against the whole
   encoding. */
#define CHECK(c)                                                                                   \
    do {                                                                                           \
        if (!(c))                                                                                  \
            abort();                                                                               \
    } while (0)

/* Compares offsets instead of end pointers, so no sum can overflow, and the length test beforehand
   keeps the subtraction from wrapping. With outer length 10 and inner length 4, offset 6 passes
   and 7 fails. */
static int inside(const binstr_t *outer, const binstr_t *inner)
{
    return inner->len == 0 ||
           (inner->data >= outer->data && inner->len <= outer->len &&
            (size_t)(inner->data - outer->data) <= outer->len - inner->len);
}

static int check_entry(const hlcX509CRLEntry_t *e, void *user)
{
    const hlcX509CRL_t *crl = (const hlcX509CRL_t *)user;
    CHECK(inside(&crl->asn.input, &e->serial));
    for (const hlcX509Link_t *l = e->extensions.next; l != &e->extensions; l = l->next)
        CHECK(l->next->prev == l && inside(&crl->asn.input, &((const hlcX509Extension_t *)l)->value));
    /* An empty list skips the loop, so this is the only check its head gets. */
    CHECK(e->extensions.prev->next == &e->extensions);
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int started;
    if (!started) {
        CHECK(hlcInit() == HLC_STATUS_OK);
        started = 1;
    }
    binstr_t in = {size, (uint8_t *)data};
    hlcX509CRL_t crl;
    if (hlcX509CRLParseBinary(&crl, &in) != HLC_STATUS_OK) {
        CHECK(crl.asn.input.data == NULL && crl.revoked.count == 0);
        hlcX509CRLFree(&crl);
        return 0;
    }
    CHECK(crl.version == 1 && inside(&crl.asn.input, &crl.tbs) && inside(&crl.asn.input, &crl.signature));
    CHECK(hlcX509CRLForEach(&crl, check_entry, &crl) == 0);
    for (const hlcX509Link_t *l = crl.extensions.next; l != &crl.extensions; l = l->next)
        CHECK(l->next->prev == l);
    /* Initialised but never parsed, so it has no key to verify with. */
    hlcX509Cert_st none;
    hlcX509CertInit(&none);
    CHECK(hlcX509CRLVerify(&crl, &none) == HLC_STATUS_UNSUPPORTED);
    hlcX509CertFree(&none);
    hlcX509CRLFree(&crl);
    return 0;
}
