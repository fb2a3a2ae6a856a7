// Was a client certificate's chain issued by one of the CAs the server named
// as acceptable in its certificate request?
#pragma once

#include "CryptoUtils/CertState.h"

#include <memory>
#include <string>
#include <vector>

namespace crypto_utils {

class ICertificateChain;

class ICertificateDNVerification {
public:
    virtual ~ICertificateDNVerification() = default;
    virtual CertState verify() = 0;
};

class CertificateDNVerification : public ICertificateDNVerification {
public:
    // `issuerName`: the issuer common name of the certificate itself. An
    // empty chain throws utils::LogException<std::logic_error>.
    CertificateDNVerification(std::shared_ptr<ICertificateChain> certificateChain, const std::string &issuerName,
                              const std::vector<std::string> &acceptableCaNames);

    // "valid" when the list is empty or names the certificate's issuer or
    // the issuer of one of its intermediates, else "not_in_dn_list".
    CertState verify() override;

private:
    std::shared_ptr<ICertificateChain> _certificateChain;
    std::string _issuerName;
    std::vector<std::string> _acceptableCaNames;
};

} // namespace crypto_utils
