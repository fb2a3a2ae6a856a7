// The client's ends of the EAP exchange: the reader that turns received EAP
// packets into events (putting fragmented server messages back together),
// and the writer of the client's packets.
#pragma once

#include "ppp/eap_message.h"
#include "ppp/subproto_reader.h"
#include "ppp/subproto_stream.h"

#include <cstddef>
#include <cstdint>

namespace EAP {

class EapEvent {
public:
    enum HeaderError : int { BadLength = 0, Truncated = 1, BadCode = 2 };

    virtual void onBeginAuth(int id) = 0;
    virtual void onProcessMessageReceive(int id) = 0;
    virtual void onProcessFrameAck(int id) = 0;
    virtual void onMessageReceived(int id, const MessageBuffer &message) = 0;
    virtual void onFinishAuth(int id, bool success) = 0;
    virtual void onBadSize(int id) = 0;
    virtual void onHeaderError(HeaderError error) = 0;
    // A server message grew past the length its first fragment announced or
    // past kMaxMessageSize; its fragments are dropped, unacknowledged.
    virtual void onMessageTooLong(int id) = 0;

protected:
    ~EapEvent() = default;
};

// No server message of the exchange comes near this; fragments are taken
// before any key is agreed, so the bound is what a stranger on the path can
// make the client hold.
constexpr size_t kMaxMessageSize = 64 * 1024;

class ClientReader : public AbstractReaderTarget<PPP::SubprotoHeader<PPP::Eap::Code>>,
                     public AbstractReaderErrorSink<PPP::SubprotoReaderError> {
public:
    explicit ClientReader(EapEvent *events);
    ClientReader(const ClientReader &) = delete;
    ClientReader &operator=(const ClientReader &) = delete;

    // One EAP packet: the information field of a PPP frame of protocol 0xC227.
    void addDatagram(const char *data, size_t len) { m_reader.addDatagram(data, len); }

    void onPayload(const PPP::SubprotoHeader<PPP::Eap::Code> &header, const char *data, size_t len) override;
    void onReaderError(PPP::SubprotoReaderError error, size_t offset) override;

private:
    EapEvent *m_events;
    PPP::EapRawReader m_reader;
    MessageBuffer m_reassembly;
    // Set when the message being put together went past its bound: its
    // further fragments are dropped until the next first fragment.
    bool m_overflow = false;
};

class ClientStream : public PPP::SubprotoStream<PPP::Eap::Code> {
public:
    using PPP::SubprotoStream<PPP::Eap::Code>::SubprotoStream;

    // A Response carrying one whole client message: the method type, the
    // first-fragment flag and the packed message. The client never splits
    // its own messages.
    void writeMessageBuffer(uint8_t id, const MessageBuffer &buffer);
    void writeMessage(uint8_t id, const Message &message);
};

} // namespace EAP
