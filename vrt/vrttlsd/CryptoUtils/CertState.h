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
    // The names a state can hold; any other text becomes kUnknown. Inline,
    // so they are ready before any static state of a file that sees them.
    inline static const std::string kUnknown = "unknown";
    inline static const std::string kValid = "valid";
    inline static const std::string kInvalidChain = "invalid_chain";
    inline static const std::string kNotStarted = "not_started";
    inline static const std::string kExpired = "expired";
    inline static const std::string kWrongAlgid = "wrong_algid";
    inline static const std::string kMixedGost = "mixed_gost";
    inline static const std::string kNteBadAlgid = "nte_bad_algid";
    inline static const std::string kBadImport = "bad_import";
    inline static const std::string kNoRootCertificate = "no_root_certificate";
    inline static const std::string kRevoked = "revoked";
    inline static const std::string kUntrusted = "untrusted";
    inline static const std::string kCrlNeedUpdate = "crl_need_update";
    inline static const std::string kCrlNotDownloaded = "crl_not_downloaded";
    inline static const std::string kNotInDnList = "not_in_dn_list";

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
