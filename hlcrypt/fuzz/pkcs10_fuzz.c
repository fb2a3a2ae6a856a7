/* Fuzz target of PKCS#10 request parsing, with the parsed key written
 * back out through the encoder. */
#include <stdlib.h>

#include "hlcrypt/hlcrypt.h"

/* Parses one input as a certificate request and aborts if the result breaks an expectation. A
   rejected input must leave the request's views null; an accepted one that carries recognised key
   parameters has its key encoded again and is then tried against a signature that cannot be valid. */
#define CHECK(c)                                                                                   \
    do {                                                                                           \
        if (!(c))                                                                                  \
            abort();                                                                               \
    } while (0)

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int started;
    if (!started) {
        CHECK(hlcInit() == HLC_STATUS_OK);
        started = 1;
    }
    binstr_t in = {size, (uint8_t *)data};
    hlcPKCS10_t req;
    if (hlcPKCS10ParseBinary(&req, &in) != HLC_STATUS_OK) {
        CHECK(req.asn.input.data == NULL && req.subject.data == NULL);
        /* Returns without hlcPKCS10Free, so a failing parse must not leave anything allocated in
           req. */
        return 0;
    }
    CHECK(req.version == 0 && req.attributes.count == 0);
    if (req.spki.par) {
        /* A validated GOST key writes back out. */
        hlcASNObject_t o;
        hlcASNObjectInit(&o);
        hlcpASNObjectIterator_t it;
        hlcpASNEncodeIteratorInit(&it, &o, NULL);
        binstr_t der = {0, NULL};
        /* Only success is required of the encoder; the output is not compared with the input's key
           bytes. */
        CHECK(hlcpX509SubjectPKInfoEncode(&req.spki, &it) == HLC_STATUS_OK);
        CHECK(hlcpASNObjectEncode(&o, &der) == HLC_STATUS_OK);
        binstr_free(&der);
        hlcASNObjectFree(&o);
        /* One byte can't hold the two numbers of a GOST signature, so any status but OK will do. */
        uint8_t one = 0;
        binstr_t sig = {1, &one};
        CHECK(hlcpPKIXGost3410VerifySignature(&req.spki, &req.spki.public_key, &req.body, &sig) != HLC_STATUS_OK);
    }
    hlcPKCS10Free(&req);
    return 0;
}
