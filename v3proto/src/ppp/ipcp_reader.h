// The parser of received IPCP packets: the information field of an IPCP
// frame in, one call of the IpcpEvent interface out.
#pragma once

#include "ppp/ipcp_options.h"
#include "ppp/ipcp_stream.h"
#include "ppp/subproto_reader.h"

#include <cstddef>

namespace PPP {

// Options and data are lent for the length of a call; IpcpNode copies what it needs afterwards.
class IpcpEvent {
public:
    enum HeaderError : int { BadLength = 0, Truncated = 1, BadCode = 2 };

    virtual void onConfReq(int id, const IpcpOptions &options) = 0;
    virtual void onConfAck(int id, const IpcpOptions &options) = 0;
    virtual void onConfNak(int id, const IpcpOptions &options) = 0;
    virtual void onConfRej(int id, const IpcpOptions &options) = 0;
    virtual void onTermReq(int id, const char *data, size_t len) = 0;
    virtual void onTermAck(int id, const char *data, size_t len) = 0;
    virtual void onCodeRej(int id, const char *data, size_t len) = 0;
    // Called in place of the four configure calls when the option list does not parse; data is the
    // raw list, so a Configure-Reject can return it unchanged.
    virtual void onBadOptions(int id, const char *data, size_t len) = 0;
    virtual void onHeaderError(HeaderError error) = 0;

protected:
    // Protected and not virtual, so nobody can delete a receiver through this interface.
    ~IpcpEvent() = default;
};

class IpcpReader : public AbstractReaderTarget<SubprotoHeader<Ipcp::Code>>,
                   public AbstractReaderErrorSink<SubprotoReaderError> {
public:
    explicit IpcpReader(IpcpEvent *events);
    // The raw reader is built with pointers to this object, so a copy's reader would still call
    // the original.
    IpcpReader(const IpcpReader &) = delete;
    IpcpReader &operator=(const IpcpReader &) = delete;

    void addDatagram(const char *data, size_t len) { m_reader.addDatagram(data, len); }

    void onPayload(const SubprotoHeader<Ipcp::Code> &header, const char *data, size_t len) override;
    void onReaderError(SubprotoReaderError error, size_t offset) override;

private:
    // Not owned; it must outlive the reader.
    IpcpEvent *m_events;
    IpcpRawReader m_reader;
};

} // namespace PPP
