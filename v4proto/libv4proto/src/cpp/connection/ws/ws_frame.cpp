/*
 * Builds outgoing frames by choosing the header size from the payload length, allocating header
 * and payload together, and copying the payload in behind the header. headerLength and putHeader
 * must agree on the size limits, because the first sizes the memory that the second fills.
 */
#include "connection/ws/ws_frame.h"

#include <cstring>

namespace v4proto::connection {

namespace {

// Writes the header of a frame of opcode `op` and returns its length.
size_t putHeader(uint8_t *out, uint8_t op, uint64_t length)
{
    // 0x80 is the FIN bit, so each frame is a whole message; a binary frame starts with 0x82.
    out[0] = static_cast<uint8_t>(0x80 | op);
    if (length <= 125) {
        out[1] = static_cast<uint8_t>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        // A payload of 1500 bytes (0x05DC) gives the length bytes 7E 05 DC.
        out[1] = 126;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length);
        return 4;
    }
    // The peer reads four length bytes after code 127 (RFC 6455 has eight).
    out[1] = 127;
    out[2] = static_cast<uint8_t>(length >> 24);
    out[3] = static_cast<uint8_t>(length >> 16);
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
    return 6;
}

WsFrame makeFrame(uint8_t op, const uint8_t *payload, size_t length)
{
    auto frame = std::make_shared<captured_ip_packet<uint8_t>>(WsProtocol::headerLength(length), length);
    putHeader(frame->data.get(), op, length);
    // An empty payload may come with a null pointer, which memcpy must not be given.
    if (length)
        std::memcpy(frame->data.get() + frame->headerLength, payload, length);
    return frame;
}

void putLe64(uint8_t *out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

size_t WsProtocol::headerLength(uint64_t length)
{
    return length <= 125 ? 2 : length <= 0xFFFF ? 4 : 6;
}

std::vector<uint8_t> WsProtocol::createWsHeader(WsMessage::OpCode op, size_t length)
{
    std::vector<uint8_t> header(headerLength(length));
    putHeader(header.data(), op, length);
    return header;
}

WsFrame WsProtocol::wrapIpPacket(const uint8_t *data, size_t length)
{
    return makeFrame(WsMessage::Binary, data, length);
}

WsFrame WsProtocol::generatePingPacket(int id, long value)
{
    uint8_t payload[pingPayloadLength];
    // Going through uint32_t fills the upper four bytes with zeros, even for a negative id: -1
    // becomes FF FF FF FF 00 00 00 00.
    putLe64(payload, static_cast<uint32_t>(id));
    putLe64(payload + 8, static_cast<uint64_t>(static_cast<int64_t>(value)));
    return makeFrame(WsMessage::Ping, payload, sizeof payload);
}

WsFrame WsProtocol::generatePongPacket(const uint8_t *payload, size_t length)
{
    return makeFrame(WsMessage::Pong, payload, length);
}

void WsProtocol::writeMessage(WsMessage::OpCode op, std::vector<uint8_t> &data) const
{
    uint8_t header[6];
    // The header is built before the insert, while data.size() is still the payload length.
    size_t n = putHeader(header, op, data.size());
    data.insert(data.begin(), header, header + n);
}

} // namespace v4proto::connection
