/*
 * Sorts received IPCP packets into calls of the event interface. The raw reader hands back either
 * a header with its payload or an error; configure packets have their options parsed first, the
 * others pass their data on as it came. No state is kept between packets.
 */
#include "ppp/ipcp_reader.h"

#include "log_impl.h"
#include "v3_assert.h"

namespace PPP {

IpcpReader::IpcpReader(IpcpEvent *events) : m_events(events), m_reader(this, this) {}

void IpcpReader::onPayload(const SubprotoHeader<Ipcp::Code> &header, const char *data, size_t len)
{
    const int id = header.identifier;
    // Switching on the int rather than the enum lets values outside the enum, such as 0, reach the
    // default case.
    switch (static_cast<int>(header.code)) {
    case Ipcp::ConfReq:
    case Ipcp::ConfAck:
    case Ipcp::ConfNak:
    case Ipcp::ConfRej: {
        // The list lives only for this call, so a receiver that needs it later must copy it, as
        // IpcpNode does.
        IpcpOptions options;
        if (!options.parse(data, len)) {
            m_events->onBadOptions(id, data, len);
            return;
        }
        switch (static_cast<int>(header.code)) {
        case Ipcp::ConfReq: m_events->onConfReq(id, options); break;
        case Ipcp::ConfAck: m_events->onConfAck(id, options); break;
        case Ipcp::ConfNak: m_events->onConfNak(id, options); break;
        default: m_events->onConfRej(id, options); break;
        }
        return;
    }
    case Ipcp::TermReq: m_events->onTermReq(id, data, len); return;
    case Ipcp::TermAck: m_events->onTermAck(id, data, len); return;
    case Ipcp::CodeRej: m_events->onCodeRej(id, data, len); return;
    default:
        // Code 0 passes the code check but means nothing; a server can send
        // it, so it is only logged.
        Log::err("IPCP: code %d (%d) dropped", static_cast<int>(header.code), id);
        return;
    }
}

void IpcpReader::onReaderError(SubprotoReaderError error, size_t /*offset*/)
{
    switch (error) {
    case SubprotoReaderError::BadLength: m_events->onHeaderError(IpcpEvent::BadLength); return;
    case SubprotoReaderError::Truncated: m_events->onHeaderError(IpcpEvent::Truncated); return;
    case SubprotoReaderError::BadCode: m_events->onHeaderError(IpcpEvent::BadCode); return;
    }
    V3_ASSERT_MSG(false, "unhandled subproto reader error %d", static_cast<int>(error));
}

} // namespace PPP
