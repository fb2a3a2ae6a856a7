// A certificate's chain as the rest of the service uses it: built from the
// storages when it is made, then read through shared certificates.
#pragma once

#include "CryptoUtils/CertificateChainVerificationCommon.h"

#include <cstddef>
#include <memory>

namespace crypto_utils {

class ICertificateChain {
public:
    virtual ~ICertificateChain() = default;
    // Empty when the chain has no root.
    virtual std::shared_ptr<Certificate> root() = 0;
    virtual std::shared_ptr<Certificate> end() = 0;
    // Number of intermediates.
    virtual size_t size() = 0;
    virtual std::shared_ptr<Certificate> intermediate(size_t index) = 0;
    // The root alone; needs a root.
    virtual verification::X509Stack trustedStack() = 0;
    // The intermediates in chain order.
    virtual verification::X509Stack untrustedStack() = 0;
    virtual std::shared_ptr<verification::ICertificateLoader> endCertificateLoader() = 0;
};

class CertificateChain : public ICertificateChain {
public:
    // An empty certificate throws utils::LogException<std::logic_error>
    // "Certificate is empty". `stores`: where issuers are looked up.
    CertificateChain(const Certificate &certificate, int stores);

    std::shared_ptr<Certificate> root() override;
    std::shared_ptr<Certificate> end() override;
    size_t size() override;
    std::shared_ptr<Certificate> intermediate(size_t index) override;
    verification::X509Stack trustedStack() override;
    verification::X509Stack untrustedStack() override;
    std::shared_ptr<verification::ICertificateLoader> endCertificateLoader() override;

private:
    std::shared_ptr<verification::ICertificateChainCommon> _chain;
};

} // namespace crypto_utils
