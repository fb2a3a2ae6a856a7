// The certificates and CRLs of the GUI certificate and CDP model tests, made
// once per build of a test program by the openssl command with the GOST
// engine (sharedFixtureDir, folder "cert_model_pki"). Certificates are
// <name>.pem and <name>.der, keys <name>.key; "now" is when the folder was
// made.
//
//  root      "Model Root", self-signed CA, serial 01
//  inter     "Model Inter" under root, serial 10, distribution point
//            http://crl.model.test/root.crl
//  user      "Model User" under inter, serial 20, clientAuth, distribution
//            point http://crl.model.test/inter.crl
//  server    "Model Server" under inter, serial 21, serverAuth, distribution
//            points http://crl.model.test/inter.crl and
//            http://crl.model.test/server.crl
//  plain     "Model Plain" under inter, serial 22, clientAuth, no
//            distribution point
//  tokenUser "Model Token User" under inter, serial 23, as user; its key of
//            the XA parameter set (the others: A)
//  self      "Model Self", self-signed clientAuth certificate (no CA)
//  impostor  "Model Inter" again, self-signed with a key of its own
// CRLs (DER and PEM), current until a month after now:
//  rootCrl, rootCrlRevokesInter (serial 10), interCrl (from yesterday);
//  interCrl5, interCrl9a (revokes 20), interCrl9b: lastUpdate two days
//  before now plus 5, 9 and 9 hours;
//  interCrlForeign: "Model Inter" by impostor's key, revokes 20, the newest;
//  interCrlCorrupt.der: interCrl.der cut in half.
// Bundles (DER): userChain.p7b user, inter, root; userNoRoot.p7b user,
// inter; selfChain.p7b self alone.
#pragma once

#include <string>

namespace vrt::test {

// The folder; "" when openssl could not make the files (or has no GOST).
const std::string &certModelPki();

} // namespace vrt::test
