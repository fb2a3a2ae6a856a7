// Is a certificate a GOST certificate whose signature algorithm and public
// key algorithm belong together (GOST R 34.10-2001, 34.10-2012 256 and 512)?
#pragma once

#include "CryptoUtils/Certificate.h"
#include "Utils/Exceptions.h"

#include <cstdint>
#include <string>

namespace crypto_utils {

// A GOST signature algorithm over a key of another algorithm. Its text is
// for the user; callers tell the case by the type (or the mixed-GOST code),
// never by the text, which the catalogue may translate.
class AlgorithmMismatchError : public utils::LogException<std::runtime_error> {
public:
    using utils::LogException<std::runtime_error>::LogException;
};

class CertificateAlgid {
public:
    // Results of checkSupportedAlgId.
    static constexpr uint32_t kSupported = 0;
    static constexpr uint32_t kWrongAlgid = 286331153;     // 0x11111111: no GOST pair
    static constexpr uint32_t kMixedGost = 286331154;      // 0x11111112: GOST signature, other key
    static constexpr uint32_t kCheckFailed = 2148204805u; // 0x80090005: the check itself failed

    explicit CertificateAlgid(const Certificate &certificate);
    virtual ~CertificateAlgid();

    // Never throws: a mismatch or failure becomes its code.
    virtual uint32_t checkSupportedAlgId();
    // Whether the certificate is one of the GOST pairs; false on any failure.
    virtual bool isRfcCertificate();
    // Throw AlgorithmMismatchError when the signature is of the family but
    // the key is not.
    virtual bool isGost2001();
    bool isGost2012();

private:
    bool isCertCorrect(const std::string &signatureOid, const std::string &publicKeyOid);

    Certificate _certificate;
};

} // namespace crypto_utils
