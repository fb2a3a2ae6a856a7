// The state of the CRLs that cover a certificate.
#pragma once

#include <cstdint>
#include <string>

namespace crypto_utils {

enum CrlState : int32_t {
    CRL_NOT_DOWNLOADED = 0,
    CRL_VALID = 1,
    CRL_NOT_STARTED = 2,
    CRL_NEED_UPDATE = 3,
};

// "not_downloaded", "valid", "not_started", "need_update"; throws
// utils::LogException<std::runtime_error> for any other value.
std::string crlStateToString(CrlState state);

} // namespace crypto_utils
