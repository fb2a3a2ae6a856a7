// The verdict of a certificate check as the short name that travels between
// the verification classes, the certificate list and the engine.
#pragma once

#include "Utils/BaseEnumString.h"

#include <cstdint>
#include <string>

namespace crypto_utils {

class Certificate;

class CertState : public utils::BaseEnumString {
public:
    // The names a state can hold; any other text becomes kUnknown.
    static const std::string kUnknown;
    static const std::string kValid;
    static const std::string kInvalidChain;
    static const std::string kNotStarted;
    static const std::string kExpired;
    static const std::string kWrongAlgid;
    static const std::string kMixedGost;
    static const std::string kNteBadAlgid;
    static const std::string kBadImport;
    static const std::string kNoRootCertificate;
    static const std::string kRevoked;
    static const std::string kUntrusted;
    static const std::string kCrlNeedUpdate;
    static const std::string kCrlNotDownloaded;
    static const std::string kNotInDnList;

    // Compared after lower-casing; an unknown name is logged and becomes
    // "unknown".
    explicit CertState(const std::string &name = kUnknown);
    // From a chain-verification result code (certStateToString).
    explicit CertState(int32_t code);
};

// OpenSSL's verification result (and the algorithm check's own two codes)
// as a state name; a code without a state of its own is logged and gives
// "invalid_chain".
std::string certStateToString(int32_t code);

// The translated message for the user about `certificate` in `state`;
// empty for "valid".
std::string certStateToErrorMessage(const Certificate &certificate, const CertState &state);

} // namespace crypto_utils
