/*
 * Compares CA names as plain strings and answers with a CertState. The constructor keeps the
 * chain, the issuer name and the accepted names; verify() gathers candidate issuers from the first
 * two and looks each up in the third.
 */
#include "CryptoUtils/CertificateDNVerification.h"

#include "CryptoUtils/CertificateChain.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

#include <algorithm>

namespace crypto_utils {

CertificateDNVerification::CertificateDNVerification(std::shared_ptr<ICertificateChain> certificateChain,
                                                     const std::string &issuerName,
                                                     const std::vector<std::string> &acceptableCaNames)
    : _certificateChain(std::move(certificateChain)), _issuerName(issuerName), _acceptableCaNames(acceptableCaNames)
{
    VRTTLS_LOG(debug, "CertificateDNVerification");
    // Only a null pointer is refused. A chain of size zero passes and leaves the issuer name as
    // the one possible candidate.
    if (!_certificateChain)
        throw utils::LogException<std::logic_error>(__FILE_NAME__, "CertificateDNVerification", __LINE__,
                                                    "certificateChain is null");
}

CertState CertificateDNVerification::verify()
{
    VRTTLS_LOG(debug, "");
    if (_acceptableCaNames.empty())
        return CertState("valid");
    std::vector<std::string> candidates;
    if (!_issuerName.empty())
        candidates.push_back(_issuerName);
    for (size_t i = 0; i < _certificateChain->size(); ++i) {
        const auto intermediate = _certificateChain->intermediate(i);
        // Empty slots and empty issuer names add no candidate, so an empty string in the accepted
        // list cannot match a missing name.
        if (intermediate && intermediate->hasCertificate() && !intermediate->getIssuerName().empty())
            candidates.push_back(intermediate->getIssuerName());
    }
    for (const auto &candidate : candidates)
        if (std::find(_acceptableCaNames.begin(), _acceptableCaNames.end(), candidate) != _acceptableCaNames.end())
            return CertState("valid");
    // Needed for the log text alone; the result is the same without an end certificate.
    const auto end = _certificateChain->end();
    if (end && end->hasCertificate())
        VRTTLS_LOG(warning, "Certificate %s filtered out via acceptable CA list from server.") % end->getSubjectName();
    return CertState("not_in_dn_list");
}

} // namespace crypto_utils
