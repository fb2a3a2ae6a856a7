// Certificates for the verification tests beyond the shared TLS fixture,
// storages filled inside a private mount namespace, and openssl's own
// verdict on the same files.
//
// Made with the keys of the shared fixture (tls_pki.h) into a folder of
// their own:
//  rootTwin     self-signed CA "TLS Root 256" with another key: root256's
//               namesake, never its issuer
//  direct256    server leaf ("res.test", as server256) issued by root256
//               itself, serial 0E00
//  mixed        server leaf with server256's 256-bit key issued by root512:
//               a 512-bit signature over a 256-bit key
//  localCa      self-signed CA "TLS Local CA", the kind that lives only in
//               "CaTLSCertStorage"; localServer: server leaf under it
//  selfServer   self-signed server certificate "res.test", not a CA
//  serverExpired, serverNotYet: server256's key and names under inter256,
//               valid 2015-2016 and 2040-2041
//  root256CrlRevokesInter  CRL of root256 (fresh) listing inter256 (serial 10)
//  server256Tampered  server256 with the last byte of its signature changed
// CRLs in inter256's name that inter256 did not publish, all fresh (now - 1
// day to now + 30 days) and with an authority key identifier of their
// signer's key:
//  inter256CrlForged     signed by forgerInter, a self-signed "TLS Inter 256"
//                        of another GOST key; lists server256 (0AFF)
//  inter256CrlForgedRsa  the same by forgerInterRsa (RSA key); lists nothing
//  inter512CrlForged     by forgerInter512, "TLS Inter 512" of the forger's
//                        key; lists nothing
//  inter256CrlRenamed    signed with inter256's own key, issuer "TLS Inter
//                        256" plus OU=Other; lists nothing
//  interElsewhereCrl     by interElsewhere, another CA (rootTwin's key)
//                        named "TLS Inter 256" plus O=Elsewhere; lists 0AFF
#pragma once

#include "CryptoUtils/Certificate.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vrt::test {

// The pem (or der) file of a certificate or CRL of either folder; "" when
// the fixtures could not be made (tests skip then).
std::string pkiFile(const std::string &name, bool der = false);
std::string readFileText(const std::string &path);
bool pkiReady();
crypto_utils::Certificate pkiCertificate(const std::string &name);

// What the storages hold for one case, by fixture name, in storage order.
struct Stores {
    Stores(std::vector<std::string> root = {}, std::vector<std::string> localCa = {},
           std::vector<std::string> servers = {}, std::vector<std::string> crls = {})
        : root(std::move(root)), localCa(std::move(localCa)), servers(std::move(servers)), crls(std::move(crls))
    {
    }
    std::vector<std::string> root;    // "ROOT" (the same folder as "CA")
    std::vector<std::string> localCa; // "CaTLSCertStorage"
    std::vector<std::string> servers; // "VarmondeTLSClientServer"
    std::vector<std::string> crls;    // the CRL storage
};

// Runs `body` in a child with fresh system and root's certificate folders,
// root as the frontend user, and `stores` filled; a failure in the child
// fails the test.
void withStores(const Stores &stores, const std::function<void()> &body);

// `openssl verify` of `leaf` with the self-signed certificates of
// stores.root as trust anchors and the others as untrusted certificates;
// with `crlCheck` every CRL of stores.crls and -crl_check_all; with a host,
// -verify_hostname (or -verify_ip for an address).
bool opensslVerifies(const std::string &leaf, const Stores &stores, bool crlCheck, const std::string &host = "");

} // namespace vrt::test
