// The server-certificate check of a handshake. OpenSSL calls the callback
// while it walks the server's chain; the callback hands the chain to the
// service's own verification and reports the outcome through the
// connection's out-parameters, never through OpenSSL, so that the handshake
// code can rethrow the verification's own error afterwards.
#pragma once

#include "CryptoUtils/CrlParams.h"

#include <boost/asio/ssl/verify_context.hpp>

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

// The process-wide verification the callbacks use; the engine sets it when it
// starts. Without one every server certificate is refused.
void setCertificateVerification(std::shared_ptr<TlsCertificateVerification> verification);
std::shared_ptr<TlsCertificateVerification> getCertificateVerification();

} // namespace OpenSslHelpers

} // namespace crypto_utils
