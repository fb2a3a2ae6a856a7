// The last step of OpenSSL's chain verification (each certificate's
// signature checked with the key of the one above it, the dates of every
// certificate, the callback told at each depth), with successful signature
// checks remembered.
//
// A signature check is a function of the signed certificate's bytes and the
// issuer's public key alone, and the access server presents the same chain
// on every connection: the two GOST signature checks of its chain were a
// sixth of the CPU time of a whole client handshake. Only successes are
// remembered, by the exact DER of the certificate and of the issuer's
// SubjectPublicKeyInfo; a changed byte in either makes another entry.
//
// Installed on a store with `X509_STORE_set_verify`, it replaces OpenSSL's
// own walk and keeps its verdicts, error codes, error depths and callback
// calls. One difference: OpenSSL's current issuer (`X509_STORE_CTX_get0_
// current_issuer`) is not updated during the walk (OpenSSL offers no setter);
// no callback of this service reads it.
#pragma once

#include <openssl/types.h>

namespace crypto_utils {

int walkChainRememberingSignatures(X509_STORE_CTX *context);

// Whether `certificate` carries a valid signature by the key of `issuer`,
// from memory when these exact bytes verified before.
bool signatureVerifies(X509 *certificate, X509 *issuer);

// Forgets every remembered signature (tests).
void forgetRememberedSignatures();

} // namespace crypto_utils
