/*
 * Maps a CRL state to its fixed text; the switch has no default, so a number outside the four
 * enumerators falls out of it into the throw, which appends that number.
 */
#include "CryptoUtils/SerializableCdpInfo.h"

#include "Utils/Exceptions.h"

#include <stdexcept>

namespace crypto_utils {

std::string crlStateToString(CrlState state)
{
    switch (state) {
    case CRL_NOT_DOWNLOADED:
        return "not_downloaded";
    case CRL_VALID:
        return "valid";
    case CRL_NOT_STARTED:
        return "not_started";
    case CRL_NEED_UPDATE:
        return "need_update";
    }
    throw utils::LogException<std::runtime_error>(__FILE_NAME__, __func__, __LINE__,
                                                  "Unknown CrlState" + std::to_string(static_cast<int32_t>(state)));
}

} // namespace crypto_utils
