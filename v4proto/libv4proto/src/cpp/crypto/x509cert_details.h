// Private state of crypto::x509Cert, shared with the CRL object.
#pragma once

#include "crypto/x509cert.h"

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace crypto {

struct x509Cert::details {
    X509 *certificate = nullptr;
    bool valid = false;
    // Written out on the first getPem() of a certificate loaded from DER:
    // most certificates are never asked for it.
    std::string pem;
    bool pemPending = false;
    std::mutex pemMutex;
    std::vector<char> der;
    std::vector<char> serial;
    std::vector<unsigned char> fingerprint;

    // Fields 1-6 and 8-17 of `out` from the first entry of each attribute.
    static void fillDescription(X509_NAME *name, Description &out);
};

namespace detail {

// An ASN.1 time (always UTC) as seconds since 1970-01-01 UTC by calendar
// arithmetic; -1 when it cannot be read or lies outside the years 1400-9999.
int64_t asn1TimeToUnix(const ASN1_TIME *t);
// Strings of the distribution points: full names' string values and the
// entries of names relative to the issuer.
std::list<std::string> distributionPointNames(CRL_DIST_POINTS *points);
// Forgets the decoded CRLs and their signature checks.
void forgetParsedCrls();

} // namespace detail

} // namespace crypto
