// The interface's record builders take certificates and information blocks
// from key containers and from callers: edo_GetCertificateProperties and
// edo_GetContainerInfoProperties over arbitrary bytes. The first byte picks
// the reader (even: a certificate with the name formats of the next byte;
// odd: an information block). Every text and the key must lie inside the
// one block the record is, and the key inside the input.
#include "storage/edo.h"

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

void inside(const void *record, const void *p, size_t length)
{
    const auto *base = static_cast<const unsigned char *>(record);
    const auto *at = static_cast<const unsigned char *>(p);
    if (at < base || at + length > base + malloc_usable_size(const_cast<void *>(record)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 0x100000)
        return 0;
    const unsigned char *der = data + 2;
    const unsigned int length = static_cast<unsigned int>(size - 2);
    if (data[0] % 2 == 0) {
        edo_Certificate_S *r = edo_GetCertificateProperties(der, length, data[1]);
        if (r) {
            for (const char *text : {r->pszIssuer, r->pszSerialNumber, r->pszSubject, r->pszKeyAlgorithm, r->pszKeyParamSet,
                                     r->pszDigestParamSet})
                inside(r, text, strlen(text) + 1);
            if (r->pbtPublicKey)
                inside(r, r->pbtPublicKey, r->nPublicKeyLength);
            if (r->nPublicKeyLength > length)
                __builtin_trap();
        }
        edo_Free(r);
    } else {
        edo_ContainerInfo_S *r = edo_GetContainerInfoProperties(der, length);
        if (r) {
            inside(r, r->pszName, strlen(r->pszName) + 1);
            if (r->pbtPublicKey)
                inside(r, r->pbtPublicKey, r->nPublicKeyLength);
            if (r->nAlgorithm > 4 || r->nPublicKeyLength > length)
                __builtin_trap();
        }
        edo_Free(r);
    }
    return 0;
}
