// The command frame that every process of the system exchanges over the
// local datagram sockets: int32 code, int32 payload length, payload, in the
// host byte order. Header and payload travel as two datagrams.
#pragma once

#include "vrtcore_export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace UserInterface {

class VRTCORE_API Message {
public:
    static constexpr size_t kHeaderSize = 8;

    // An 8-byte frame with `code` and length 0.
    explicit Message(int code = 0);
    // A frame of `code` whose payload is the `size` bytes at `payload`.
    Message(int code, const void *payload, size_t size);

    // Appends to the payload and rewrites the length field.
    void Add(const void *bytes, unsigned size);
    // As Add with `size` zero bytes: where they start, for the caller to
    // fill in place.
    uint8_t *Extend(unsigned size);
    // The whole frame (same length field and payload) under another code.
    Message Clone(int code) const;

    int32_t code() const;
    // The payload size the header announces.
    uint32_t length() const;
    const uint8_t *payload() const { return bytes.data() + kHeaderSize; }
    size_t payloadSize() const { return bytes.size() - kHeaderSize; }
    const uint8_t *data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }

private:
    std::vector<uint8_t> bytes;
};

} // namespace UserInterface
