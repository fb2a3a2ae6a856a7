// What local processes send a service daemon's socket: any sequence of
// datagrams from two senders, each of any length. Input: records of a
// control byte (bit 7: which sender; bits 0-6 with the next byte: the
// datagram's length) followed by the datagram's bytes. Every frame the
// handler yields must be whole: its length field equals its payload, it
// stays within the bound, and nothing is read past a buffer.
#include "SocketHandler/BaseHandler.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Handler final : public BaseHandler {
public:
    using BaseHandler::BaseHandler;
    void ProcessMsg(const UserInterface::Message &, const Sender &, bool) override {}
};

struct Sockets {
    std::string path = "/tmp/vrt-frame-fuzz-" + std::to_string(getpid()) + ".soc";
    Handler handler{path};
    UnixSocket a{"/tmp/vrt-frame-fuzz-a-" + std::to_string(getpid()) + ".soc"};
    UnixSocket b{"/tmp/vrt-frame-fuzz-b-" + std::to_string(getpid()) + ".soc"};
    Sockets()
    {
        handler.getSocket().setTimeout(1);
        a.setTimeout(1);
        b.setTimeout(1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Sockets sockets;
    size_t at = 0;
    int sent = 0;
    // No more than the receiver's queue holds: a sender to a full datagram
    // queue waits.
    while (at + 2 <= size && sent < 8) {
        const bool second = data[at] & 0x80;
        size_t len = (static_cast<size_t>(data[at] & 0x7f) << 8) | data[at + 1];
        at += 2;
        if (len > size - at)
            len = size - at;
        Container datagram;
        datagram.Init(const_cast<unsigned char *>(data + at), static_cast<unsigned>(len));
        (second ? sockets.b : sockets.a).sendTo(datagram, sockets.path);
        at += len;
        ++sent;
    }
    // Drain: every datagram is taken, as frames or as dropped pieces.
    while (sockets.handler.getSocket().waitForData(0, 0) > 0) {
        UserInterface::Message msg;
        BaseHandler::Sender sender;
        int length = sockets.handler.receive(msg, sender);
        if (length < 0)
            continue;
        if (static_cast<uint32_t>(length) != msg.length() || msg.payloadSize() != msg.length() ||
            msg.length() > BaseHandler::kMaxPayload)
            std::abort();
    }
    return 0;
}
