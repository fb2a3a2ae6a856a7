// The certificates, keys, bundles and CRLs of the TLS service's tests, made
// once per build of a test program by the openssl command with the GOST
// engine (sharedFixtureDir, folder "tls_pki").
//
// Certificates exist as <name>.pem and <name>.der, keys as <name>.key
// (PEM, unencrypted). Dates: "now" is when the folder was made; it is made
// again after a day.
//
// Roots (self-signed, keyCertSign + cRLSign, serial 01, ten years):
//  root256   "TLS Root 256",  GOST R 34.10-2012-256, CryptoPro A parameters
//  root512   "TLS Root 512",  GOST R 34.10-2012-512, TC26 set A
//  root2001  "TLS Root 2001", GOST R 34.10-2001, CryptoPro A
// Intermediate CAs (ten years), each with its root's algorithm:
//  inter256  "TLS Inter 256"  under root256,  serial 10
//  inter512  "TLS Inter 512"  under root512,  serial 11
//  inter2001 "TLS Inter 2001" under root2001, serial 12
// Server leaves, subject CN "res.test", subjectAltName DNS:res.test,
// DNS:localhost, IP:127.0.0.1; keyUsage digitalSignature + keyEncipherment,
// extendedKeyUsage serverAuth; CRL distribution points, in this order,
// "http://crl.res.test/inter.crl" and "http://127.0.0.1:1/inter.crl":
//  server256 under inter256, serial 0AFF; server512 under inter512, serial
//  0B00; server2001 under inter2001, serial 0B01
// Client leaves, keyUsage digitalSignature only, extendedKeyUsage
// clientAuth, no distribution points:
//  client256  "TLS Client 256"  under inter256,  serial 0C00
//  client512  "TLS Client 512"  under inter512,  serial 0C01
//  client2001 "TLS Client 2001" under inter2001, serial 0C02
//  clientExpired "TLS Client 256" (client256's key), under inter256, serial
//                0D00, valid 2015-01-01 to 2016-01-01 UTC
//  clientNotYet  "TLS Client 256" (client256's key), under inter256, serial
//                0D01, valid 2040-01-01 to 2041-01-01 UTC
//  revoked256    "TLS Revoked 256" under inter256, serial 0BAD: the one
//                serial inter256's CRLs list
// Other algorithms:
//  rsa       "TLS RSA", self-signed, RSA 2048 with SHA-256, serverAuth,
//            the server leaves' subjectAltName
// PKCS#7 bundles (DER, `crl2pkcs7 -nocrl`), <name>.p7b:
//  chain256  server256, inter256, root256 in that order
//  noCerts   a bundle of inter256Crl alone, without certificates
// CRLs, <name>.pem and <name>.der (`openssl ca -gencrl` unless said):
//  inter256Crl        by inter256, lastUpdate now - 1 day, nextUpdate
//                     now + 30 days, lists 0BAD revoked now - 1 day
//  inter256CrlStale   by inter256, 2020-01-01 to 2020-02-01 00:00:00 UTC
//                     (nextUpdate 1580515200), lists 0BAD
//  inter256CrlNotYet  by inter256, 2040-01-01 (thisUpdate 2208988800) to
//                     2040-02-01 UTC, lists nothing
//  inter256CrlNoNext  by inter256, thisUpdate now - 1 day and no nextUpdate,
//                     lists nothing; built with `asn1parse -genconf` and
//                     signed with `dgst -sign`, since `openssl ca` always
//                     writes a nextUpdate
//  root256Crl, root512Crl, root2001Crl, inter512Crl, inter2001Crl: by the
//                     CA named, now - 1 day to now + 30 days, list nothing
#pragma once

#include <string>

namespace vrt::test {

struct TlsPki {
    std::string dir;

    std::string pem(const std::string &name) const { return dir + "/" + name + ".pem"; }
    std::string der(const std::string &name) const { return dir + "/" + name + ".der"; }
    std::string key(const std::string &name) const { return dir + "/" + name + ".key"; }
    std::string p7b(const std::string &name) const { return dir + "/" + name + ".p7b"; }
};

// Null when openssl has no GOST support here or could not make the files;
// tests skip then.
const TlsPki *tlsPki();

} // namespace vrt::test
