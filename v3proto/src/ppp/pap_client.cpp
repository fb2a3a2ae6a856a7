/*
 * Runs the client's side of a PAP exchange: an automaton that sends a request and waits for the
 * verdict, and a reader that reduces the server's answer to success or failure. The two are not
 * linked here; the owner turns the reader's onAuthResponse into RECV_ACK or RECV_NAK. A failure
 * leads back to Initial, from where START_AUTH is legal again, while no event leaves
 * Authenticated.
 */
#include "ppp/pap_client.h"

#include "v3_assert.h"

namespace PAP {

void Fsm::doHandleEvent(Event e)
{
    Actions *a = actions();
    switch (e) {
    case START_AUTH:
        V3_ASSERT_MSG(m_state == Initial, "illegal event START_AUTH in state %d", static_cast<int>(m_state));
        // The action runs before the state changes, here and in the other cases, so m_state still
        // holds the old value during the call.
        a->sendRequest();
        m_state = RequestSent;
        return;
    case RECV_ACK:
        // An answer outside RequestSent answers nothing of ours.
        if (m_state == RequestSent) {
            a->authFinished();
            m_state = Authenticated;
        }
        return;
    case RECV_NAK:
        if (m_state == RequestSent) {
            a->authFailed();
            m_state = Initial;
        }
        return;
    case RECV_TIMEOUT:
        V3_ASSERT_MSG(m_state == RequestSent, "illegal event RECV_TIMEOUT in state %d", static_cast<int>(m_state));
        a->authFailed();
        m_state = Initial;
        return;
    }
    V3_ASSERT_MSG(false, "illegal event %d", static_cast<int>(e));
}

ClientReader::ClientReader(ClientEvent *events) : m_events(events), m_reader(this, this) {}

void ClientReader::onPayload(const PPP::SubprotoHeader<PPP::Pap::Code> &header, const char *data, size_t len)
{
    const int id = header.identifier;
    // One message-length byte, then exactly that many bytes of message.
    if (len == 0 || static_cast<size_t>(static_cast<unsigned char>(data[0])) + 1 != len) {
        m_events->onBadSize(id);
        return;
    }
    m_events->onAuthResponse(id, header.code == PPP::Pap::AuthAck);
}

void ClientReader::onReaderError(PPP::SubprotoReaderError error, size_t /*offset*/)
{
    switch (error) {
    case PPP::SubprotoReaderError::BadLength: m_events->onHeaderError(ClientEvent::BadLength); return;
    case PPP::SubprotoReaderError::Truncated: m_events->onHeaderError(ClientEvent::Truncated); return;
    case PPP::SubprotoReaderError::BadCode: m_events->onHeaderError(ClientEvent::BadCode); return;
    }
    V3_ASSERT_MSG(false, "unhandled subproto reader error %d", static_cast<int>(error));
}

} // namespace PAP
