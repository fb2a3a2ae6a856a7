// The parser of received LCP packets: the information field of an LCP frame
// in, one call of the LcpEvent interface out.
#pragma once

#include "ppp/lcp_options.h"
#include "ppp/lcp_stream.h"
#include "ppp/ppp_proto.h"
#include "ppp/subproto_reader.h"

#include <cstddef>

namespace PPP {

// Receives what LcpReader found in a packet; id is the identifier from its header. Pointers and
// option references are only lent for the length of the call, so an implementation copies what it
// wants to keep.
class LcpEvent {
public:
    enum HeaderError : int { BadLength = 0, Truncated = 1, BadCode = 2 };

    virtual void onConfReq(int id, const LcpOptions &options) = 0;
    virtual void onConfAck(int id, const LcpOptions &options) = 0;
    virtual void onConfNak(int id, const LcpOptions &options) = 0;
    virtual void onConfRej(int id, const LcpOptions &options) = 0;
    // The payload of the two Terminate codes and of Code-Reject arrives unchecked, so len may be
    // 0.
    virtual void onTermReq(int id, const char *data, size_t len) = 0;
    virtual void onTermAck(int id, const char *data, size_t len) = 0;
    virtual void onCodeRej(int id, const char *data, size_t len) = 0;
    virtual void onProtoRej(int id, Proto proto, const char *data, size_t len) = 0;
    virtual void onEchoReq(int id, unsigned magic, const char *data, size_t len) = 0;
    virtual void onEchoRep(int id, unsigned magic, const char *data, size_t len) = 0;
    virtual void onDiscardReq(int id, unsigned magic, const char *data, size_t len) = 0;
    virtual void onBadOptions(int id, const char *data, size_t len) = 0;
    // Reported when a Protocol-Reject has fewer than 2 payload bytes, or an echo or discard packet
    // fewer than 4.
    virtual void onBadSize(int id) = 0;
    virtual void onBadRejProto(int id) = 0;
    virtual void onHeaderError(HeaderError error) = 0;

protected:
    // Protected and not virtual, so outside code cannot delete an implementation through an
    // LcpEvent pointer.
    ~LcpEvent() = default;
};

class LcpReader : public AbstractReaderTarget<SubprotoHeader<Lcp::Code>>,
                  public AbstractReaderErrorSink<SubprotoReaderError> {
public:
    explicit LcpReader(LcpEvent *events);
    // m_reader is constructed with this object as both its target and its error sink, so a
    // member-wise copy would not be tied to the new object.
    LcpReader(const LcpReader &) = delete;
    LcpReader &operator=(const LcpReader &) = delete;

    void addDatagram(const char *data, size_t len) { m_reader.addDatagram(data, len); }

    void onPayload(const SubprotoHeader<Lcp::Code> &header, const char *data, size_t len) override;
    void onReaderError(SubprotoReaderError error, size_t offset) override;

private:
    // Not owned; it has to outlive the reader, which reports every result through it.
    LcpEvent *m_events;
    LcpRawReader m_reader;
};

} // namespace PPP
