// Certificates for the key-container tests, made once per build by the
// openssl command with the GOST engine.
#pragma once

#include "test_util.h"

#include <string>

namespace storage_test {

struct CertificateCase {
    const char *file;       // <file>.der in certificateDir()
    const char *algorithm;  // genpkey -algorithm
    const char *option;     // genpkey -pkeyopt
    const char *keyUsage;   // -addext keyUsage=..., or null for none
    unsigned int code;      // expected algorithm code
    unsigned int parameters; // expected parameter-set bits
};

extern const CertificateCase kCertificateCases[7];

// The folder of the certificates, "" when openssl could not make them.
const std::string &certificateDir();
vrt::test::Bytes certificate(const char *file);

// The console tool's test certificate (DER), always at hand.
vrt::test::Bytes toolCertificate();

// One DER element: tag, minimal length, value.
vrt::test::Bytes element(unsigned int tag, const vrt::test::Bytes &value);
vrt::test::Bytes concat(std::initializer_list<vrt::test::Bytes> parts);

} // namespace storage_test
