// The server-certificate check of a handshake. OpenSSL calls the callback
// while it walks the server's chain; the callback hands the chain to the
// service's own verification and reports the outcome through the
// connection's out-parameters, never through OpenSSL, so that the handshake
// code can rethrow the verification's own error afterwards.
#pragma once

#include "CryptoUtils/CrlParams.h"

#include <boost/asio/ssl/verify_context.hpp>

#include <openssl/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace crypto_utils {

class Certificate;
class TlsCertificateVerification;

namespace OpenSslHelpers {

struct CertificateVerificationOutParameters {
    // The end-entity certificate of the last chain that verified.
    std::shared_ptr<Certificate> serverCertificate;
    // Why the last verification failed; empty when none did.
    std::exception_ptr error;
};

using VerificationCallback = std::function<bool(bool preverified, boost::asio::ssl::verify_context &context)>;

// `serverHost` is the host the connection was opened to: the server
// certificate must name it (or be the one installed for it when `pinInstalled`).
VerificationCallback makeVerificationCallback(const CrlParams &crlParams, bool validateCertificate,
                                              bool askForAddingCertificate, bool simpleMode,
                                              CertificateVerificationOutParameters &outParameters,
                                              const std::string &serverHost, bool pinInstalled = false);

// OpenSSL walks a server chain once it has built it, checking every signature
// and validity period before it calls the verification callback for each
// certificate. Its verdict is never used: the peer verification mode stays
// "none", and the verification behind the callback rebuilds the chain from
// the service's storages and checks it itself. Installed in a context's
// store, this walk calls the callback for each certificate, top first, as
// OpenSSL's does, without the checks whose outcome nobody reads.
void walkChainForCallbackOnly(X509_STORE *store);

// The process-wide verification the callbacks use; the engine sets it when it
// starts. Without one every server certificate is refused.
void setCertificateVerification(std::shared_ptr<TlsCertificateVerification> verification);
std::shared_ptr<TlsCertificateVerification> getCertificateVerification();

} // namespace OpenSslHelpers

} // namespace crypto_utils
