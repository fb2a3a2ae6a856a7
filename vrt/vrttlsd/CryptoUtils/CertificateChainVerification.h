// One certificate state from the certificate's own dates and algorithms, its
// chain as OpenSSL judges it, the CRLs and the server's acceptable CA names.
#pragma once

#include "CryptoUtils/CertState.h"

#include <memory>

namespace crypto_utils {

class ICertificateVerification;
class ICertificateChain;
class ICertificateCrlVerification;
class ICertificateDNVerification;

class ICertificateChainVerification {
public:
    virtual ~ICertificateChainVerification() = default;
    virtual CertState verify() = 0;
};

class CertificateChainVerification : public ICertificateChainVerification {
public:
    // The first two are required (utils::LogException<std::logic_error>
    // when empty, also for a chain without end certificate); an empty CRL or
    // DN verification is skipped.
    CertificateChainVerification(std::shared_ptr<ICertificateVerification> certificateVerification,
                                 std::shared_ptr<ICertificateChain> certificateChain,
                                 std::shared_ptr<ICertificateCrlVerification> crlVerification,
                                 std::shared_ptr<ICertificateDNVerification> dnVerification);

    // Dates and algorithms; a self-signed certificate stops there. Then the
    // chain, the CRLs of the certificate and of every intermediate (a
    // revoked intermediate makes it "untrusted"), the CA names.
    CertState verify() override;

private:
    CertState verifyChain();
    CertState verifyChainCrl();

    std::shared_ptr<ICertificateVerification> _certificateVerification;
    std::shared_ptr<ICertificateChain> _certificateChain;
    std::shared_ptr<ICertificateCrlVerification> _crlVerification;
    std::shared_ptr<ICertificateDNVerification> _dnVerification;
};

} // namespace crypto_utils
