// The client side of the Password Authentication Protocol (RFC 1334): its
// codes, the writer of the Authenticate-Request, the reader of the server's
// Ack and Nak, and the small automaton that the PAP node runs. Only PPP nodes
// built with a login and a password use it, never the connector's.
#pragma once

#include "abstract_fsm.h"
#include "ppp/subproto_reader.h"
#include "ppp/subproto_stream.h"

#include <cstddef>

namespace PPP {
namespace Pap {
enum Code : int {
    AuthReq = 1,
    AuthAck = 2,
    AuthNak = 3,
};
}
} // namespace PPP

namespace PAP {

enum State : int { Initial = 0, RequestSent = 1, Authenticated = 2 };
enum Event : int { START_AUTH = 0, RECV_ACK = 1, RECV_NAK = 2, RECV_TIMEOUT = 3 };

class Actions {
public:
    virtual void sendRequest() = 0;
    virtual void authFinished() = 0;
    virtual void authFailed() = 0;

protected:
    ~Actions() = default;
};

class Fsm : public AbstractFsm<Event, State, Actions> {
public:
    explicit Fsm(Actions *actions) : AbstractFsm<Event, State, Actions>(actions, Initial) {}

protected:
    void doHandleEvent(Event e) override;
};

class ClientEvent {
public:
    enum HeaderError : int { BadLength = 0, Truncated = 1, BadCode = 2 };

    virtual void onAuthResponse(int id, bool success) = 0;
    virtual void onBadSize(int id) = 0;
    virtual void onHeaderError(HeaderError error) = 0;

protected:
    ~ClientEvent() = default;
};

class ClientStream : public PPP::SubprotoStream<PPP::Pap::Code> {
public:
    using PPP::SubprotoStream<PPP::Pap::Code>::SubprotoStream;
};

class ClientReader : public AbstractReaderTarget<PPP::SubprotoHeader<PPP::Pap::Code>>,
                     public AbstractReaderErrorSink<PPP::SubprotoReaderError> {
public:
    explicit ClientReader(ClientEvent *events);
    ClientReader(const ClientReader &) = delete;
    ClientReader &operator=(const ClientReader &) = delete;

    void addDatagram(const char *data, size_t len) { m_reader.addDatagram(data, len); }

    void onPayload(const PPP::SubprotoHeader<PPP::Pap::Code> &header, const char *data, size_t len) override;
    void onReaderError(PPP::SubprotoReaderError error, size_t offset) override;

private:
    ClientEvent *m_events;
    PPP::PapClientRawReader m_reader;
};

} // namespace PAP
