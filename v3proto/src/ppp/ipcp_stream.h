// IPCP's codes and the writer of its packets.
#pragma once

#include "ppp/subproto_stream.h"

namespace PPP {

namespace Ipcp {
enum Code : int {
    ConfReq = 1,
    ConfAck = 2,
    ConfNak = 3,
    ConfRej = 4,
    TermReq = 5,
    TermAck = 6,
    CodeRej = 7,
};
}

class IpcpStream : public SubprotoStream<Ipcp::Code> {
public:
    using SubprotoStream<Ipcp::Code>::SubprotoStream;
};

} // namespace PPP
