// Frames of the upgraded tunnel connection. The layout is RFC 6455's first
// two bytes and big-endian extended lengths, but client frames are never
// masked and lengths of 65536 and more take a 4-byte field (not 8).
#pragma once

#include "v4proto_export.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace v4proto::connection {

// One received frame: a view into the buffer the reader parsed, valid until
// the reader's next call.
class WsMessage {
public:
    enum OpCode : uint8_t { Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

    WsMessage() = default;
    WsMessage(uint8_t op, const uint8_t *begin, const uint8_t *end, uint64_t frameLength)
        : opCode_(op), payloadBegin_(begin), payloadEnd_(end), bufLength_(frameLength), isFull_(true)
    {
    }

    uint8_t opCode() const { return opCode_; }
    bool isFull() const { return isFull_; }
    bool needMore() const { return needMore_; }
    const uint8_t *payloadBegin() const { return payloadBegin_; }
    const uint8_t *payloadEnd() const { return payloadEnd_; }
    // Header plus payload.
    uint64_t bufLength() const { return bufLength_; }
    size_t payloadLength() const { return static_cast<size_t>(payloadEnd_ - payloadBegin_); }

private:
    uint8_t opCode_ = 0;
    const uint8_t *payloadBegin_ = nullptr;
    const uint8_t *payloadEnd_ = nullptr;
    uint64_t bufLength_ = 0;
    bool isFull_ = false;
    bool needMore_ = false;
};

// An outgoing frame, header then payload in one allocation; never changed
// after it is built, so the producer and the send thread share it freely.
template <typename T>
struct captured_ip_packet {
    explicit captured_ip_packet(uint64_t header, uint64_t payload)
        : total(header + payload), payloadLength(payload), headerLength(header),
          data(new T[static_cast<size_t>(header + payload)])
    {
    }

    uint64_t total;
    uint64_t payloadLength;
    uint64_t headerLength;
    std::unique_ptr<T[]> data;
};

using WsFrame = std::shared_ptr<captured_ip_packet<uint8_t>>;

// Builders of the frames the client sends (FIN set, never masked).
class V4PROTO_API WsProtocol {
public:
    // Size of the header for a payload of `length` bytes: 2, 4 or 6.
    static size_t headerLength(uint64_t length);

    static std::vector<uint8_t> createWsHeader(WsMessage::OpCode op, size_t length);
    // A binary frame carrying one IP packet.
    static WsFrame wrapIpPacket(const uint8_t *data, size_t length);
    // The 16-byte ping payload: the id widened to 64 bits, then the value,
    // both little-endian; the server echoes it in its pong.
    static WsFrame generatePingPacket(int id, long value);
    // The pong answering a ping: the same payload.
    static WsFrame generatePongPacket(const uint8_t *payload, size_t length);
    // Replaces `data` by the frame of opcode `op` carrying it.
    void writeMessage(WsMessage::OpCode op, std::vector<uint8_t> &data) const;

    static constexpr size_t pingPayloadLength = 16;
};

} // namespace v4proto::connection
