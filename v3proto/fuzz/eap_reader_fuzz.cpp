// libFuzzer target: a run of received EAP packets through EAP::ClientReader,
// which keeps the fragments of a server message between packets. The input
// is split into packets by a 2-byte big-endian size in front of each; every
// delivered message is read whole and unpacked, and none is longer than the
// reader's bound.
#include "fuzz_common.h"
#include "ppp/eap_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

volatile unsigned sink;

class Events : public EAP::EapEvent {
public:
    void onBeginAuth(int) override {}
    void onProcessMessageReceive(int) override {}
    void onProcessFrameAck(int) override {}
    void onMessageReceived(int, const EAP::MessageBuffer &m) override
    {
        if (m.size() > EAP::kMaxMessageSize)
            abort();
        unsigned s = 0;
        for (uint8_t b : m)
            s += b;
        sink = s;
        EAP::Message message;
        EAP::unpack(m, message);
    }
    void onFinishAuth(int, bool) override {}
    void onBadSize(int) override {}
    void onHeaderError(HeaderError) override {}
    void onMessageTooLong(int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = v3fuzz::start();
    (void)started;
    Events events;
    EAP::ClientReader reader(&events);
    size_t pos = 0;
    while (size - pos >= 2) {
        size_t n = size_t(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        if (n > size - pos)
            n = size - pos;
        reader.addDatagram(reinterpret_cast<const char *>(data + pos), n);
        pos += n;
    }
    return 0;
}
