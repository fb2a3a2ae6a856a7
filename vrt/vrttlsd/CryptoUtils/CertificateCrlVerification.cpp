/*
 * Decides a certificate's revocation state in one pass over the stored CRLs, with two flags
 * remembering how far any got.
 */
#include "CryptoUtils/CertificateCrlVerification.h"

#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CrlContext.h"
#include "Utils/Log.h"

namespace crypto_utils {

CertificateCrlVerification::CertificateCrlVerification(std::shared_ptr<CertificateUtils> certificateUtils,
                                                       int32_t allowedExpirationDays)
    : _certificateUtils(std::move(certificateUtils)), _allowedExpirationDays(allowedExpirationDays)
{
    VRTTLS_LOG(debug, "CertificateCrlVerification");
}

CertState CertificateCrlVerification::verify(const Certificate &certificate, const Certificate &issuer)
{
    VRTTLS_LOG(debug, "");
    const std::string issuerName = certificate.getIssuerName();
    bool issuerHasCrl = false;
    bool anyCurrent = false;
    for (const auto &crl : _certificateUtils->getCrls()) {
        // Issuers can share a name, so isIssuedFor must also accept the CRL.
        if (crl.getIssuerName() != issuerName || !crl.isIssuedFor(certificate, issuer))
            continue;
        issuerHasCrl = true;
        // Skipped before the lookup, so an entry found only in an outdated CRL gives
        // "crl_need_update", not "revoked".
        if (!CertificateUtils::isCrlCurrent(crl, _allowedExpirationDays))
            continue;
        anyCurrent = true;
        // A miss doesn't end the loop: a later CRL may list the certificate.
        if (crl.isRevoked(certificate))
            return CertState("revoked");
    }
    if (!issuerHasCrl)
        return CertState("crl_not_downloaded");
    // One current CRL suffices for "valid", even beside outdated ones.
    return CertState(anyCurrent ? "valid" : "crl_need_update");
}

} // namespace crypto_utils
