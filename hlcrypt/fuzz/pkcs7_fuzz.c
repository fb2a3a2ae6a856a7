/* Fuzz target of PKCS#7 parsing and certificate extraction. */
#include <stdlib.h>

#include "hlcrypt/hlcrypt.h"

/* Parses one input as PKCS#7, moves its certificates into a chain and walks that chain, counting
   through the user pointer. */
#define CHECK(c)                                                                                   \
    do {                                                                                           \
        if (!(c))                                                                                  \
            abort();                                                                               \
    } while (0)

static int count(const hlcX509Cert_st *c, void *user)
{
    CHECK(c->asn.input.data != NULL);
    ++*(int *)user;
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
    hlcPKCS7_t p7;
    if (hlcPKCS7ParseBinary(&p7, &in) != HLC_STATUS_OK) {
        CHECK(p7.input.data == NULL);
        return 0;
    }
    hlcX509CertChain_t chain;
    hlcStatus_t st = hlcPKCS7ExtractCertChain(&p7, &chain);
    /* Freed before the chain is walked, so the extracted certificates must not point into p7's
       memory. */
    hlcPKCS7Free(&p7);
    int n = 0;
    CHECK(hlcX509CertChainForEach(&chain, count, &n) == 0);
    /* The chain is walked and freed even after a failed extraction, so failure must still leave it
       initialised and empty. */
    if (st != HLC_STATUS_OK)
        CHECK(n == 0);
    hlcX509CertChainFree(&chain);
    /* Freeing must leave the head linked to itself, which is an empty list. */
    CHECK(chain.head.next == &chain.head);
    return 0;
}
