// The certificate extensions that the chain checks act on, read from a
// libhlcrypt certificate record: basicConstraints, keyUsage by the named
// bits of X.509, and whether a critical extension is one this library does
// not understand. The bytes come from outside: anything malformed reads as
// "not granted".
#pragma once

#include <hlcrypt/hlc_x509.h>

#include <cstdint>

namespace CryptoGostImpl {

// keyUsage bits in X.509's numbering (bit n of the BIT STRING as 1 << n).
enum KeyUsageBit : uint32_t {
    KuDigitalSignature = 1u << 0,
    KuNonRepudiation = 1u << 1,
    KuKeyEncipherment = 1u << 2,
    KuDataEncipherment = 1u << 3,
    KuKeyAgreement = 1u << 4,
    KuKeyCertSign = 1u << 5,
    KuCrlSign = 1u << 6,
    KuEncipherOnly = 1u << 7,
    KuDecipherOnly = 1u << 8,
};

struct BasicConstraints {
    bool present = false;
    bool ca = false;
    long pathLen = -1; // -1: no pathLenConstraint
};

// False when the extension is present but malformed (out is then "not a CA").
bool readBasicConstraints(const hlcX509Cert_st *cert, BasicConstraints *out);
// The named bits of the keyUsage extension; false when the certificate has
// none or it is malformed.
bool readKeyUsage(const hlcX509Cert_st *cert, uint32_t *bits);
// True when an extension marked critical is not one that the chain checks
// read (basicConstraints, keyUsage, extendedKeyUsage) or that asks nothing of
// a verifier that accepts any policy and any name (subjectAltName,
// certificatePolicies, cRLDistributionPoints).
bool hasUnknownCriticalExtension(const hlcX509Cert_st *cert);
// Issuer and subject name are the same.
bool isSelfIssued(const hlcX509Cert_st *cert);

} // namespace CryptoGostImpl
