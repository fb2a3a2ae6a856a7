/*
 * Sorts received LCP packets by code and reports each through at most one LcpEvent callback.
 * m_reader takes the header apart and calls back into onPayload, or into onReaderError when it
 * finds the packet malformed. onPayload then checks the fixed fields or options that the code
 * calls for before it reports them. The payload pointers are passed on without a copy.
 */
#include "ppp/lcp_reader.h"

#include "log_impl.h"
#include "v3_assert.h"

namespace PPP {

namespace {

uint32_t getBig(const char *data, int bytes)
{
    // Through plain char, which may be signed, a byte of 0x80 or more would be sign-extended and
    // overwrite the higher bits of v.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

LcpReader::LcpReader(LcpEvent *events) : m_events(events), m_reader(this, this) {}

void LcpReader::onPayload(const SubprotoHeader<Lcp::Code> &header, const char *data, size_t len)
{
    const int id = header.identifier;
    switch (static_cast<int>(header.code)) {
    case Lcp::ConfReq:
    case Lcp::ConfAck:
    case Lcp::ConfNak:
    case Lcp::ConfRej: {
        // The list lives only until the callback returns, so a receiver that needs the options
        // later must copy them.
        LcpOptions options;
        // All four Configure codes share this failure call, which carries the identifier and the
        // raw bytes but not the code.
        if (!options.parse(data, len)) {
            m_events->onBadOptions(id, data, len);
            return;
        }
        switch (static_cast<int>(header.code)) {
        case Lcp::ConfReq: m_events->onConfReq(id, options); break;
        case Lcp::ConfAck: m_events->onConfAck(id, options); break;
        case Lcp::ConfNak: m_events->onConfNak(id, options); break;
        default: m_events->onConfRej(id, options); break;
        }
        return;
    }
    case Lcp::TermReq: m_events->onTermReq(id, data, len); return;
    case Lcp::TermAck: m_events->onTermAck(id, data, len); return;
    case Lcp::CodeRej: m_events->onCodeRej(id, data, len); return;
    case Lcp::ProtoRej: {
        // The rejected protocol's number fills the first two bytes, so C0 21 gives 0xC021. A
        // payload of exactly 2 passes and is reported with a remaining length of 0.
        if (len < 2) {
            m_events->onBadSize(id);
            return;
        }
        const uint32_t proto = getBig(data, 2);
        if (!isAcceptedProto(proto)) {
            m_events->onBadRejProto(id);
            return;
        }
        m_events->onProtoRej(id, static_cast<Proto>(proto), data + 2, len - 2);
        return;
    }
    case Lcp::EchoReq:
    case Lcp::EchoRep:
    case Lcp::DiscardReq: {
        // These three codes begin with a 4-byte magic number, which is cut off here; receivers get
        // it as an argument and see only the bytes after it.
        if (len < 4) {
            m_events->onBadSize(id);
            return;
        }
        const unsigned magic = getBig(data, 4);
        if (header.code == Lcp::EchoReq)
            m_events->onEchoReq(id, magic, data + 4, len - 4);
        else if (header.code == Lcp::EchoRep)
            m_events->onEchoRep(id, magic, data + 4, len - 4);
        else
            m_events->onDiscardReq(id, magic, data + 4, len - 4);
        return;
    }
    default:
        // Codes 0, 12 and 13 pass the code check but mean nothing to this
        // client; a peer can send them, so they are only logged.
        Log::err("LCP: code %d (%d) dropped", static_cast<int>(header.code), id);
        return;
    }
}

void LcpReader::onReaderError(SubprotoReaderError error, size_t /*offset*/)
{
    switch (error) {
    case SubprotoReaderError::BadLength: m_events->onHeaderError(LcpEvent::BadLength); return;
    case SubprotoReaderError::Truncated: m_events->onHeaderError(LcpEvent::Truncated); return;
    case SubprotoReaderError::BadCode: m_events->onHeaderError(LcpEvent::BadCode); return;
    }
    // Reached only by a value outside the three cases above, since each of them returns.
    V3_ASSERT_MSG(false, "unhandled subproto reader error %d", static_cast<int>(error));
}

} // namespace PPP
