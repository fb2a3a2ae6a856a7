/*
 * Answers questions about a certificate's place on a path by decoding it afresh with OpenSSL and
 * reading its flags and names. A certificate that cannot be decoded gets the unfavourable answer
 * from each function.
 */
#include "crypto/chain_rules.h"

#include "crypto/osslwrap.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <memory>

namespace crypto::detail {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr parsed(x509Cert &certificate)
{
    // The decoded certificate belongs to the caller, and the pointer frees it.
    return X509Ptr(certificate.decodedDer(), X509_free);
}

} // namespace

bool hasUnknownCriticalExtension(x509Cert &certificate)
{
    X509Ptr x = parsed(certificate);
    if (!x)
        return true;
    // The flags are computed on first use; they say whether every critical
    // extension is one OpenSSL acts on.
    const uint32_t flags = X509_get_extension_flags(x.get());
    ERR_clear_error();
    return (flags & (EXFLAG_CRITICAL | EXFLAG_INVALID)) != 0;
}

std::string issuerFault(x509Cert &issuer, int below)
{
    X509Ptr x = parsed(issuer);
    if (!x)
        return "not readable";
    const uint32_t flags = X509_get_extension_flags(x.get());
    // Clears errors left by decoding the extensions, so that later logs do not report them.
    ERR_clear_error();
    const bool selfSigned = (flags & EXFLAG_SS) != 0;
    if (flags & EXFLAG_BCONS) {
        if (!(flags & EXFLAG_CA))
            return "basicConstraints says it is no CA";
    } else if (!selfSigned) {
        return "no basicConstraints";
    }
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(x.get()) & KU_KEY_CERT_SIGN))
        return "keyUsage without keyCertSign";
    // The limit is -1 when the certificate sets none. With limit 0, below 0 passes and below 1 is
    // refused.
    const long limit = X509_get_pathlen(x.get());
    if (limit >= 0 && below > limit)
        return "path length constraint exceeded";
    return "";
}

bool isIssuedBy(x509Cert &certificate, x509Cert &issuer)
{
    X509Ptr x = parsed(certificate), i = parsed(issuer);
    // The null checks must come first; the signature is verified only when the names match.
    return x && i && X509_NAME_cmp(X509_get_subject_name(i.get()), X509_get_issuer_name(x.get())) == 0 &&
           certificate.validateOn(issuer);
}

bool isSelfIssued(x509Cert &certificate)
{
    X509Ptr x = parsed(certificate);
    return x && X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(x.get())) == 0;
}

} // namespace crypto::detail
