/*
 * Decodes the payload of a connect request, reading front to back through a cursor that checks
 * each read against the bytes left. Two 8-byte lengths come first, then the two names they
 * measure, then two more lengths with their secrets, the index and the flags. A request is built
 * only after every mandatory part was found.
 */
#include "ConnectRequest.h"

#include <cstring>

namespace vrtd {

namespace {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data(data), size(size) {}

    bool length(uint64_t &value)
    {
        // `at` never passes `size`, so this subtraction cannot wrap, whereas adding to `at` first
        // could.
        if (size - at < sizeof value)
            return false;
        std::memcpy(&value, data + at, sizeof value);
        at += sizeof value;
        return true;
    }
    // `length` bytes, never past the end: the length came from the sender.
    const uint8_t *bytes(uint64_t length)
    {
        if (length > size - at)
            return nullptr;
        const uint8_t *start = data + at;
        at += static_cast<size_t>(length);
        return start;
    }
    size_t left() const { return size - at; }

private:
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};

} // namespace

std::optional<ConnectRequest> parseConnectRequest(const uint8_t *payload, size_t size)
{
    // A null payload counts as empty whatever `size` says, so the first length() fails.
    Reader in(payload, payload ? size : 0);
    uint64_t userLength, accountLength, passwordLength, pinLength;
    if (!in.length(userLength) || !in.length(accountLength))
        return std::nullopt;
    const uint8_t *user = in.bytes(userLength);
    // A zero length still gives a non-null pointer, so an empty field passes and only an overrun
    // breaks the chain.
    const uint8_t *account = user ? in.bytes(accountLength) : nullptr;
    if (!account || !in.length(passwordLength) || !in.length(pinLength))
        return std::nullopt;
    const uint8_t *password = in.bytes(passwordLength);
    const uint8_t *pin = password ? in.bytes(pinLength) : nullptr;
    const uint8_t *index = pin ? in.bytes(sizeof(int32_t)) : nullptr;
    if (!index)
        return std::nullopt;
    ConnectRequest request;
    request.userName.assign(reinterpret_cast<const char *>(user), userLength);
    request.accountName.assign(reinterpret_cast<const char *>(account), accountLength);
    request.password.assign(password, passwordLength);
    request.pin.assign(pin, pinLength);
    std::memcpy(&request.connectionIndex, index, sizeof request.connectionIndex);
    // One trailing byte sets storePassword alone; storePin needs a second.
    if (in.left() >= 1) {
        request.storePassword = *in.bytes(1) != 0;
        if (in.left() >= 1)
            request.storePin = *in.bytes(1) != 0;
    }
    return request;
}

} // namespace vrtd
