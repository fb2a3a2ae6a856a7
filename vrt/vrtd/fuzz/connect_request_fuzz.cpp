// Connect requests as any local process can send them: the parser must
// never read past the payload, and what it gives back must fit in it.
#include "ConnectRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly `size` bytes, so that ASan sees any read past it.
    std::vector<uint8_t> payload(data, data + size);
    std::optional<vrtd::ConnectRequest> request = vrtd::parseConnectRequest(payload.data(), payload.size());
    if (!request)
        return 0;
    const size_t used = 32 + request->userName.size() + request->accountName.size() + request->password.size() +
                        request->pin.size() + sizeof(int32_t);
    if (used > size || (request->storePin && used + 2 > size) || (request->storePassword && used + 1 > size))
        std::abort();
    request->password.wipeBytes();
    request->pin.wipeBytes();
    return 0;
}
