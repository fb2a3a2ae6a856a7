/*
 * Sorts the server's EAP packets into events and rebuilds fragmented messages; in the other
 * direction it wraps a packed message in a response. Fragments gather in one buffer, from a packet
 * flagged as first to one without the more flag, which hands the buffer over. An oversized message
 * is reported once, and its remaining fragments are dropped until another first fragment arrives.
 */
#include "ppp/eap_reader.h"

#include "log_impl.h"

#include <string>

namespace EAP {

ClientReader::ClientReader(EapEvent *events) : m_events(events), m_reader(this, this) {}

namespace {

// The whole packed message's size as its first four bytes announce it (they
// count the bytes that follow), capped at the fixed maximum; the maximum
// while fewer than four bytes have come.
size_t announcedSize(const MessageBuffer &buffer)
{
    if (buffer.size() < 4)
        return kMaxMessageSize;
    // Sixty-four bits keep the added 4 from wrapping at the largest announced value. Bytes 00 00
    // 00 23 announce 35 more, so 39 altogether.
    const uint64_t follow = uint64_t(buffer[0]) << 24 | uint64_t(buffer[1]) << 16 | uint64_t(buffer[2]) << 8 | buffer[3];
    return follow + 4 < kMaxMessageSize ? static_cast<size_t>(follow + 4) : kMaxMessageSize;
}

} // namespace

void ClientReader::onPayload(const PPP::SubprotoHeader<PPP::Eap::Code> &header, const char *data, size_t len)
{
    const int id = header.identifier;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    switch (header.code) {
    case PPP::Eap::Request:
        if (len == 0) {
            m_events->onBadSize(id);
            return;
        }
        if (p[0] == TypeIdentity) {
            m_events->onBeginAuth(id);
            return;
        }
        if (p[0] != TypeMethod) {
            Log::err("EAP: request of type %u dropped (%d)", p[0], id);
            return;
        }
        if (len == 1) {
            m_events->onProcessFrameAck(id);
            return;
        }
        if (p[1] & FlagFirst) {
            m_reassembly.clear();
            m_overflow = false;
        }
        if (m_overflow)
            return;
        m_reassembly.insert(m_reassembly.end(), p + 2, p + len);
        // Checked after each fragment, so the buffer cannot pass the limit by more than one
        // packet. A message that ends short gets through here and is refused by unpack.
        if (m_reassembly.size() > announcedSize(m_reassembly)) {
            Log::err("EAP: message longer than announced or than %zu bytes (%d)", kMaxMessageSize, id);
            m_reassembly.clear();
            m_reassembly.shrink_to_fit();
            m_overflow = true;
            m_events->onMessageTooLong(id);
            return;
        }
        if (p[1] & FlagMore) {
            m_events->onProcessMessageReceive(id);
        } else {
            // The buffer is emptied right after the call, so a receiver that needs the bytes later
            // must copy them.
            m_events->onMessageReceived(id, m_reassembly);
            m_reassembly.clear();
        }
        return;
    case PPP::Eap::Success:
        m_events->onFinishAuth(id, true);
        return;
    case PPP::Eap::Failure:
        m_events->onFinishAuth(id, false);
        return;
    default:
        // Code 0 and the client's own Response are nothing a server sends.
        Log::err("EAP: packet of code %d dropped (%d)", static_cast<int>(header.code), id);
        return;
    }
}

void ClientReader::onReaderError(PPP::SubprotoReaderError error, size_t)
{
    // The cast needs both enums to number their errors alike.
    m_events->onHeaderError(static_cast<EapEvent::HeaderError>(error));
}

void ClientStream::writeMessageBuffer(uint8_t id, const MessageBuffer &buffer)
{
    std::string payload;
    payload.reserve(2 + buffer.size());
    payload.push_back(static_cast<char>(TypeMethod));
    // Without the more flag, the whole message goes out in this one packet.
    payload.push_back(static_cast<char>(FlagFirst));
    payload.append(buffer.begin(), buffer.end());
    m_header = PPP::SubprotoHeader<PPP::Eap::Code>{PPP::Eap::Response, id};
    *this << payload;
}

void ClientStream::writeMessage(uint8_t id, const Message &message)
{
    MessageBuffer buffer;
    pack(message, buffer);
    writeMessageBuffer(id, buffer);
}

} // namespace EAP
