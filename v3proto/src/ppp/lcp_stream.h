// LCP's codes and the writer of its packets.
#pragma once

#include "ppp/subproto_stream.h"

namespace PPP {

namespace Lcp {
enum Code : int {
    ConfReq = 1,
    ConfAck = 2,
    ConfNak = 3,
    ConfRej = 4,
    TermReq = 5,
    TermAck = 6,
    CodeRej = 7,
    ProtoRej = 8,
    EchoReq = 9,
    EchoRep = 10,
    DiscardReq = 11,
};
}

class LcpStream : public SubprotoStream<Lcp::Code> {
public:
    using SubprotoStream<Lcp::Code>::SubprotoStream;
};

} // namespace PPP
