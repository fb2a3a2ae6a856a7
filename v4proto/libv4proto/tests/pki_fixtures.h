// Certificates, keys, CRLs and bundles made once per test run by the openssl
// command with the GOST engine, in a temporary folder.
#pragma once

#include "test_util.h"

#include <string>
#include <vector>

namespace v4test {

using vrt::test::Bytes;

struct Pki {
    std::string dir;
    // GOST R 34.10-2012-256 CA (CryptoPro A parameters) with Russian identifier attributes.
    std::string caPem, caKey;
    // Issued by the CA: serial 1A2B3C, valid 2020-01-01 to 2030-01-01 UTC, revoked in 2020.
    std::string userPem, userKey;
    // Issued by the CA: serial 1A2B3D, revoked only in 2035.
    std::string user2Pem;
    std::string ca512Pem, ca512Key;   // GOST R 34.10-2012-512 self-signed
    std::string g2001XchAPem, g2001XchAKey;  // GOST R 34.10-2001, CryptoPro XchA
    std::string g2001APem, g2001AKey;        // GOST R 34.10-2001, CryptoPro A
    std::string tc26APem;  // GOST R 34.10-2012-256, TC26 parameter set A
    std::string rsaPem;
    std::string crlPem;       // lists both users, has a Freshest CRL extension
    std::string emptyCrlPem;  // lists nobody
    std::string bundleDer;    // crl2pkcs7 of ca, user, ca512
};

// Null when the openssl command has no GOST support.
const Pki *pki();

Bytes fileBytes(const std::string &path);
std::vector<char> fileChars(const std::string &path);
std::vector<char> derOf(const std::string &pemPath, const char *kind = "x509");
// The private key of a PEM key file as big-endian bytes of the given length.
Bytes privateKeyBigEndian(const std::string &keyPath, size_t length);

// Captures the library's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool contains(const std::string &text) const;
    std::string text() const;
};

} // namespace v4test

namespace v4test {
// The certificate with its signature algorithm (in the signed part and
// outside it) replaced by the OID with the given content bytes; the
// signature itself no longer verifies.
std::vector<char> withSignatureAlgorithm(const std::vector<char> &der, const Bytes &oidContent);
} // namespace v4test
