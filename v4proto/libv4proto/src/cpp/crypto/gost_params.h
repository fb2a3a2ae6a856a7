// GOST parameter-set identifiers as the content bytes of their OIDs.
#pragma once

#include "v4proto_export.h"

#include <cstdint>
#include <map>
#include <vector>

namespace crypto {

// Parameter-set OID content bytes -> key-parameter flag of PKCS#15 key records.
V4PROTO_API extern const std::map<std::vector<unsigned char>, uint32_t> jc2EPKCS8AlgParameters;

} // namespace crypto

namespace osslwrap {

// Small key number -> OID content bytes; key 0 (CryptoPro XchA) picks the
// parameter set of a GOST R 34.10-2001 key for TLS.
V4PROTO_API extern const std::map<int, std::vector<unsigned char>> ParamSetType;

} // namespace osslwrap
