/*
 * Turns a certificate's validity dates and algorithm check into one CertState. The constructor
 * copies the certificate and refuses an empty one, so verify() can query it without testing again.
 * verify() returns at the first failure, and "valid" is reached only when no enabled check
 * objected.
 */
#include "CryptoUtils/CertificateVerification.h"

#include "CryptoUtils/CertificateAlgid.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

namespace crypto_utils {

CertificateVerification::CertificateVerification(const Certificate &certificate,
                                                 std::shared_ptr<CertificateAlgid> algorithmCheck,
                                                 uint8_t timeCheckMode, int32_t option)
    : _certificate(certificate), _algorithmCheck(std::move(algorithmCheck)), _timeCheckMode(timeCheckMode),
      _option(option)
{
    VRTTLS_LOG(debug, "");
    if (!_certificate.hasCertificate())
        throw utils::LogException<std::logic_error>(__FILE_NAME__, "CertificateVerification", __LINE__,
                                                    "Certificate is empty");
}

CertState CertificateVerification::verify()
{
    VRTTLS_LOG(debug, "");
    // Mode 1 checks only the end, 2 only the start, 3 both; 0 or a value outside the enum, such as
    // 4, checks neither.
    const bool checkEnd = _timeCheckMode == kCheckNotAfter || _timeCheckMode == kCheckBothDates;
    const bool checkStart = _timeCheckMode == kCheckNotBefore || _timeCheckMode == kCheckBothDates;
    if (checkEnd && _certificate.isExpired())
        return CertState("expired");
    if (checkStart && _certificate.isNotYetValid())
        return CertState("not_started");
    if (_algorithmCheck) {
        const uint32_t code = _algorithmCheck->checkSupportedAlgId();
        // The numeric code is passed on unchanged, so the caller can tell which algorithm result
        // it was.
        if (code != CertificateAlgid::kSupported)
            return CertState(static_cast<int32_t>(code));
    }
    return CertState("valid");
}

} // namespace crypto_utils
