// The walk that reads a long revocation list without decoding its entries,
// held to OpenSSL's decoding of the same bytes: whatever the walk accepts
// (here with no minimum length, so that short inputs reach every branch)
// OpenSSL must decode, to the same issuer and dates, and every serial the
// walk finds must be one OpenSSL lists with the same revocation time.
#include "crypto/crl_lean.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

int64_t unixTime(const ASN1_TIME *t)
{
    struct tm when {};
    return t && ASN1_TIME_to_tm(t, &when) == 1 ? static_cast<int64_t>(timegm(&when)) : -1;
}

// The same time, byte for byte (ASN1_TIME_compare fails on malformed times).
bool sameTime(const ASN1_TIME *a, const ASN1_TIME *b)
{
    if (!a || !b)
        return a == b;
    return ASN1_STRING_type(a) == ASN1_STRING_type(b) && ASN1_STRING_cmp(a, b) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    crypto::detail::LeanCrl split;
    if (!crypto::detail::splitLongCrl(data, size, split, 0))
        return 0;
    const unsigned char *p = data;
    X509_CRL *full = d2i_X509_CRL(nullptr, &p, static_cast<long>(size));
    if (!full)
        std::abort();
    if (X509_NAME_cmp(X509_CRL_get_issuer(split.shell), X509_CRL_get_issuer(full)) != 0 ||
        !sameTime(X509_CRL_get0_lastUpdate(split.shell), X509_CRL_get0_lastUpdate(full)) ||
        !sameTime(X509_CRL_get0_nextUpdate(split.shell), X509_CRL_get0_nextUpdate(full)))
        std::abort();
    STACK_OF(X509_REVOKED) *entries = X509_CRL_get_REVOKED(full);
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
        const X509_REVOKED *e = sk_X509_REVOKED_value(entries, i);
        unsigned char *der = nullptr;
        const int n = i2d_ASN1_INTEGER(X509_REVOKED_get0_serialNumber(e), &der);
        if (n < 2)
            std::abort();
        const size_t header = (der[1] & 0x80) ? 2 + (der[1] & 0x7f) : 2;
        const std::vector<int64_t> times =
            crypto::detail::revocationTimes(data + split.entriesOffset, split.entriesSize, der + header, n - header);
        OPENSSL_free(der);
        bool found = false;
        for (int64_t t : times)
            found = found || t == unixTime(X509_REVOKED_get0_revocationDate(e));
        if (!found)
            std::abort();
    }
    X509_CRL_free(full);
    X509_CRL_free(split.shell);
    return 0;
}
