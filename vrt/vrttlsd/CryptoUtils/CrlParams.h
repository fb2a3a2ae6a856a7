// How a connection checks certificates against CRLs, from the general
// settings "cert_check_against_crl" and "crl_allowed_expiration_days".
#pragma once

#include <cstdint>

namespace crypto_utils {

struct CrlParams {
    bool checkAgainstCrl = false;
    // A CRL still counts as current for this many days after its nextUpdate.
    int32_t allowedExpirationDays = 0;
};

} // namespace crypto_utils
