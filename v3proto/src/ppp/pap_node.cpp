/*
 * Logs in to the server with PAP and reports the verdict to the observer. startAuthentication
 * checks the field sizes and fires the automaton, which calls back into sendRequest; the packet
 * then runs through m_papStream and m_frameStream and returns as a finished frame in operator<<.
 * Answers take the opposite way, from onAuthResponse through the automaton to authFinished or
 * authFailed.
 */
#include "ppp/pap_node.h"

#include "log_impl.h"
#include "ppp/async_stream.h"
#include "v3_assert.h"

#include <hlcrypt/hlc_instance.h>

namespace {

void wipe(std::string *s)
{
    // clear() alone only resets the length and can leave the characters in the buffer, so they are
    // overwritten first. The test avoids a call with nothing to overwrite.
    if (!s->empty())
        hlc_memreset_s(&(*s)[0], static_cast<int64_t>(s->size()));
    s->clear();
}

} // namespace

PapNode::PapNode(PapNodeObserver *observer, bool async, const std::string &login, const std::string &password)
    : m_observer(observer), m_login(login), m_password(password)
{
    V3_ASSERT_MSG(async, "PAP over sync PPP is not implemented");
    m_frameStream.reset(new PPP::AsyncStream(PPP::ProtoPap, this, 0xFFFFFFFF));
    // m_papStream writes into m_frameStream, so that one is built first; being declared first as
    // well, it is also destroyed last.
    m_papStream.reset(new PAP::ClientStream(m_frameStream.get(), this));
}

PapNode::~PapNode()
{
    wipe(&m_password);
}

void PapNode::startAuthentication()
{
    // Neither field can be encoded past its length byte; the node refuses the
    // authentication instead of sending a request.
    if (m_login.size() > maxField) {
        Log::err("Peer id is too long");
        m_observer->onAuthFailed();
        return;
    }
    if (m_password.size() > maxField) {
        Log::err("Peer password it too long");
        m_observer->onAuthFailed();
        return;
    }
    // Each start numbers its request 1 again, as sendRequest increments before use.
    m_requestCounter = 0;
    m_fsm.handleEvent(PAP::START_AUTH);
}

void PapNode::onAuthResponse(int id, bool success)
{
    // Identifiers up to the last request's answer it.
    if (id > m_requestCounter)
        return;
    m_fsm.handleEvent(success ? PAP::RECV_ACK : PAP::RECV_NAK);
}

void PapNode::onBadSize(int id)
{
    Log::err("PAP: onBadSize (%d)", id);
}

void PapNode::onHeaderError(HeaderError error)
{
    Log::err("PAP: onHeaderError: %d", static_cast<int>(error));
}

void PapNode::operator<<(const std::string &frame)
{
    m_observer->onPapPacketReady(frame);
}

void PapNode::onError(AbstractFilter::Error)
{
    // The size checks in startAuthentication limit the payload to 2 + 255 + 255 = 512 bytes, so an
    // error here counts as a programming mistake.
    V3_ASSERT_MSG(false, "PAP payload is too big");
}

void PapNode::sendRequest()
{
    const int id = ++m_requestCounter;
    std::string payload;
    // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
    // password in a freed buffer that wipe cannot reach. Login "bob" and password "pw" need 2 + 3
    // + 2 = 7 bytes: 03, bob, 02, pw.
    payload.reserve(2 + m_login.size() + m_password.size());
    payload.push_back(static_cast<char>(m_login.size()));
    payload.append(m_login);
    payload.push_back(static_cast<char>(m_password.size()));
    payload.append(m_password);
    m_papStream->m_header = PPP::SubprotoHeader<PPP::Pap::Code>{PPP::Pap::AuthReq, static_cast<uint8_t>(id)};
    *m_papStream << payload;
    wipe(&payload);
    Log::inf("PAP: sendRequest (%d)", id);
}

void PapNode::authFinished()
{
    Log::inf("PAP: authFinished, notifying PppNode");
    m_observer->onAuthSuccess();
}

void PapNode::authFailed()
{
    Log::inf("PAP: authFailed, notifying PppNode");
    m_observer->onAuthFailed();
}
