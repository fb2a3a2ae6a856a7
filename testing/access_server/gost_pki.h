// GOST certificate fixtures shared by the test suites and the access-server
// stand-in: a GOST R 34.10-2012 CA with users, self-signed certificates of
// other algorithms, CRLs and bundles (Pki); a server certificate under that
// CA, an untrusted self-signed server, certificates of the user's key outside
// their validity, and PKCS#7 bundles in chosen orders (CredPki). Made once per
// build by the openssl command with the GOST engine (sharedFixtureDir).
#pragma once

#include "test_util.h"

#include <string>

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

struct CredPki {
    const Pki *base = nullptr;
    std::string dir;
    std::string expiredPem;   // the user's key, valid 2015-2016
    std::string futurePem;    // the user's key, valid 2040-2041
    std::string serverPem, serverKey;       // issued by the CA, serverAuth
    std::string untrustedPem, untrustedKey; // self-signed server
    // Bundles (DER) named by their certificates in order, e.g. "user,ca".
    std::string bundle(const std::string &name) const { return dir + "/" + name + ".p7b"; }
};

// Null when the openssl command has no GOST support.
const CredPki *credPki();

} // namespace v4test
