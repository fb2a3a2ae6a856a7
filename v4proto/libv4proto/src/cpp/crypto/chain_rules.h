// What a certificate must say to stand on a path: an issuer must be a CA
// whose keyUsage (when present) allows keyCertSign and whose
// pathLenConstraint covers the CA certificates below it; no certificate may
// carry a critical extension that OpenSSL does not process.
#pragma once

#include "crypto/x509cert.h"

#include <string>

namespace crypto::detail {

// True when the certificate marks critical an extension OpenSSL does not
// process (or its extensions do not decode).
bool hasUnknownCriticalExtension(x509Cert &certificate);

// "" when `issuer` may sign a certificate that has `below` CA certificates
// (not self-issued) between it and the end-entity certificate; else why not.
// A self-signed issuer (the root) needs no basicConstraints, as long as
// nothing in it forbids signing certificates.
std::string issuerFault(x509Cert &issuer, int below);

// `issuer` names the certificate's issuer as its subject and its key
// verifies the certificate's signature.
bool isIssuedBy(x509Cert &certificate, x509Cert &issuer);

// Issuer and subject name are the same.
bool isSelfIssued(x509Cert &certificate);

} // namespace crypto::detail
