// What the stored CRLs say about a certificate.
#pragma once

#include "CryptoUtils/CertState.h"
#include "CryptoUtils/Certificate.h"

#include <cstdint>
#include <memory>

namespace crypto_utils {

class CertificateUtils;

class ICertificateCrlVerification {
public:
    virtual ~ICertificateCrlVerification() = default;
    // `issuer`: the certificate's issuer in the chain being checked, whose
    // key must have signed any CRL that counts.
    virtual CertState verify(const Certificate &certificate, const Certificate &issuer) = 0;
};

class CertificateCrlVerification : public ICertificateCrlVerification {
public:
    // A CRL stays current for `allowedExpirationDays` after its nextUpdate.
    CertificateCrlVerification(std::shared_ptr<CertificateUtils> certificateUtils, int32_t allowedExpirationDays);

    // "crl_not_downloaded" without a CRL that `issuer` published for the
    // certificate (CrlContext::isIssuedFor; others count as absent),
    // "crl_need_update" when none of them is current, "revoked" when a
    // current one lists the certificate, else "valid".
    CertState verify(const Certificate &certificate, const Certificate &issuer) override;

private:
    std::shared_ptr<CertificateUtils> _certificateUtils;
    int32_t _allowedExpirationDays;
};

} // namespace crypto_utils
