// The connect request that a client sends with the connect command, and
// whose copy it sends with its answers and with a cancel: two names, two
// secrets, the connection index and two optional store flags.
#pragma once

#include "secrets/sec_container.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vrtd {

struct ConnectRequest {
    std::string userName;
    std::string accountName;
    VrtSecContainer password;
    VrtSecContainer pin;
    int32_t connectionIndex = -1;
    bool storePassword = false;
    bool storePin = false;
};

// Nothing when a length points past the payload or the payload ends before
// the connection index. A flag byte counts only inside the payload.
std::optional<ConnectRequest> parseConnectRequest(const uint8_t *payload, size_t size);

} // namespace vrtd
