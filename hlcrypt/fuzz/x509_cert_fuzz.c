/* Fuzz target of certificate parsing: parse, read every field, copy,
 * re-parse the copy, and run the verifier on a short signature. */
#include <stdlib.h>
#include <string.h>

#include "hlcrypt/hlcrypt.h"

/* Takes one input through parsing, field checks, verification, raw export, copying and chain
   ownership, aborting on the first broken expectation. The parsed certificate stays alive until
   the end, as both copies and the comparisons are made from it. */
#define CHECK(c)                                                                                   \
    do {                                                                                           \
        if (!(c))                                                                                  \
            abort();                                                                               \
    } while (0)

/* An empty view passes whatever its pointer, so absent optional fields such as the unique
   identifiers need no special case. */
static int inside(const binstr_t *outer, const binstr_t *inner)
{
    return inner->len == 0 ||
           (inner->data >= outer->data && inner->len <= outer->len &&
            (size_t)(inner->data - outer->data) <= outer->len - inner->len);
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int started;
    if (!started) {
        CHECK(hlcInit() == HLC_STATUS_OK);
        started = 1;
    }
    binstr_t in = {size, (uint8_t *)data};
    hlcX509Cert_st cert;
    if (hlcX509CertParseBinary(&cert, &in) != HLC_STATUS_OK) {
        /* The extension list must be linked to itself even after a failure, as hlcX509CertFree
           still runs on it. */
        CHECK(cert.asn.input.data == NULL && cert.extensions.next == &cert.extensions);
        hlcX509CertFree(&cert);
        return 0;
    }
    const binstr_t *all = &cert.asn.input;
    CHECK(inside(all, &cert.tbs) && inside(all, &cert.serial) && inside(all, &cert.signature));
    CHECK(inside(all, &cert.issuer_uid) && inside(all, &cert.subject_uid) && inside(all, &cert.spki.public_key));
    /* Versions are encoded from zero, so 0 to 2 stand for v1 to v3. */
    CHECK(cert.version >= 0 && cert.version <= 2);
    for (const hlcX509Link_t *l = cert.extensions.next; l != &cert.extensions; l = l->next) {
        const hlcX509Extension_t *e = (const hlcX509Extension_t *)l;
        CHECK(l->next->prev == l && inside(all, &e->value));
    }
    /* The identifier is compared by address, so the parser must store the library's own OID object
       and not an equal copy. */
    if (cert.key_usage)
        CHECK(cert.key_usage->bits != 0 && cert.key_usage->oid == &hlcASNOidid_ce_keyUsage);
    if (cert.verify) {
        CHECK(cert.spki.par != NULL);
        /* The key is two coordinates of bits / 8 bytes each: 64 bytes for a 256-bit set, 128 for a
           512-bit one. */
        CHECK(cert.spki.public_key.len == cert.spki.par->bits / 4);
        uint8_t one = 0;
        binstr_t sig = {1, &one};
        CHECK(hlcX509CertVerifyBlob(&cert, &cert.tbs, &sig) != HLC_STATUS_OK);
    }

    binstr_t raw = {0, NULL};
    CHECK(hlcX509CertCopyRaw(&raw, &cert) == HLC_STATUS_OK);
    /* Equality with the whole input also means that a certificate followed by extra bytes must not
       parse successfully. */
    CHECK(raw.len == size && memcmp(raw.data, data, size) == 0);
    binstr_free(&raw);
    hlcX509Cert_st copy;
    CHECK(hlcX509CertCopy(&copy, &cert) == HLC_STATUS_OK);
    CHECK(binstr_equals(&copy.tbs, &cert.tbs) && hlcX509NameCompare(&copy.subject, &cert.subject) == 0);
    /* The original is copied again below, so freeing this copy must leave it intact. */
    hlcX509CertFree(&copy);

    hlcX509CertChain_t chain;
    hlcX509CertChainInit(&chain);
    /* Allocated on the heap because the chain takes it over: hlcX509CertChainFree is the only
       release it gets here, while cert is still freed separately. */
    hlcX509Cert_st *owned = malloc(sizeof *owned);
    CHECK(owned && hlcX509CertCopy(owned, &cert) == HLC_STATUS_OK);
    hlcX509CertChainAddTail(&chain, owned);
    hlcX509CertChainFree(&chain);
    hlcX509CertFree(&cert);
    return 0;
}
