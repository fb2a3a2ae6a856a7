/*
 * Builds and reads a frame in one byte vector, with the code at offset 0 and the payload length at
 * offset 4. Growth checks the payload limit before touching the vector, so a refused addition
 * leaves the frame unchanged. The length is then rewritten from the vector's size, which keeps
 * header and payload in step.
 */
#include "hui/message.h"

#include "vrtcore_settings.h"

#include <cstring>
#include <stdexcept>

namespace UserInterface {

namespace {

void putInt(std::vector<uint8_t> &bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

} // namespace

Message::Message(int code) : bytes(kHeaderSize, 0)
{
    putInt(bytes, 0, static_cast<uint32_t>(code));
}

Message::Message(int code, const void *payload, size_t size) : Message(code)
{
    // Checked while size is still a size_t: the cast below could turn a huge value into a small
    // one that passes Add's own check.
    if (size > vrt::settings::kFrameMaxPayload)
        throw std::length_error("frame payload too long");
    if (size)
        Add(payload, static_cast<unsigned>(size));
}

void Message::Add(const void *data, unsigned size)
{
    // No receiver takes a longer payload.
    if (bytes.size() - kHeaderSize + size > vrt::settings::kFrameMaxPayload)
        throw std::length_error("frame payload too long");
    const auto *p = static_cast<const uint8_t *>(data);
    bytes.insert(bytes.end(), p, p + size);
    putInt(bytes, 4, static_cast<uint32_t>(bytes.size() - kHeaderSize));
}

uint8_t *Message::Extend(unsigned size)
{
    if (bytes.size() - kHeaderSize + size > vrt::settings::kFrameMaxPayload)
        throw std::length_error("frame payload too long");
    const size_t at = bytes.size();
    bytes.resize(at + size);
    putInt(bytes, 4, static_cast<uint32_t>(bytes.size() - kHeaderSize));
    // Valid only until the frame next grows, since that may move the bytes.
    return bytes.data() + at;
}

Message Message::Clone(int code) const
{
    Message copy(*this);
    putInt(copy.bytes, 0, static_cast<uint32_t>(code));
    return copy;
}

int32_t Message::code() const
{
    int32_t value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

uint32_t Message::length() const
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + 4, sizeof value);
    return value;
}

} // namespace UserInterface
