// The first check of every certificate verification: the certificate's own
// validity dates and algorithms, before any chain is looked at.
#pragma once

#include "CryptoUtils/CertState.h"
#include "CryptoUtils/Certificate.h"

#include <cstdint>
#include <memory>

namespace crypto_utils {

class CertificateAlgid;

class ICertificateVerification {
public:
    virtual ~ICertificateVerification() = default;
    virtual CertState verify() = 0;
};

// Which validity dates verify() checks.
enum TimeCheckMode : uint8_t {
    kCheckNoDates = 0,
    kCheckNotAfter = 1,
    kCheckNotBefore = 2,
    kCheckBothDates = 3,
};

class CertificateVerification : public ICertificateVerification {
public:
    // `algorithmCheck` may be empty (dates only). `option` is kept with the
    // verification for its callers; no check reads it. An empty certificate
    // throws utils::LogException<std::logic_error> "Certificate is empty".
    CertificateVerification(const Certificate &certificate, std::shared_ptr<CertificateAlgid> algorithmCheck,
                            uint8_t timeCheckMode, int32_t option);

    // The first failing check decides: end of validity, start of validity,
    // algorithms. Reads the clock on every call.
    CertState verify() override;

    int32_t option() const { return _option; }

private:
    Certificate _certificate;
    std::shared_ptr<CertificateAlgid> _algorithmCheck;
    uint8_t _timeCheckMode;
    int32_t _option;
};

} // namespace crypto_utils
