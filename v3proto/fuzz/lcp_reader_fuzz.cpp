// libFuzzer target: one received LCP packet (the information field of an LCP
// frame) through PPP::LcpReader. Every handler reads the whole of what it is
// given, so a length that points past the packet shows under ASan; an option
// list that parses must serialise to a list that parses to the same map.
#include "fuzz_common.h"
#include "ppp/lcp_reader.h"

#include <cstddef>
#include <cstdint>

namespace {

volatile unsigned sink;

void touch(const char *data, size_t len)
{
    unsigned s = 0;
    for (size_t i = 0; i < len; ++i)
        s += static_cast<unsigned char>(data[i]);
    sink = s;
}

void checkRoundTrip(const PPP::LcpOptions &options)
{
    const std::string wire = options.serialize();
    PPP::LcpOptions again;
    if (!again.parse(wire.data(), wire.size()) || !PPP::LcpOptions::optionMapsEqual(options, again))
        v3fuzz::broken("an option list does not read back as it was written");
}

class Events : public PPP::LcpEvent {
public:
    void onConfReq(int, const PPP::LcpOptions &o) override { checkRoundTrip(o); }
    void onConfAck(int, const PPP::LcpOptions &o) override { checkRoundTrip(o); }
    void onConfNak(int, const PPP::LcpOptions &o) override { checkRoundTrip(o); }
    void onConfRej(int, const PPP::LcpOptions &o) override { checkRoundTrip(o); }
    void onTermReq(int, const char *d, size_t n) override { touch(d, n); }
    void onTermAck(int, const char *d, size_t n) override { touch(d, n); }
    void onCodeRej(int, const char *d, size_t n) override { touch(d, n); }
    void onProtoRej(int, PPP::Proto, const char *d, size_t n) override { touch(d, n); }
    void onEchoReq(int, unsigned, const char *d, size_t n) override { touch(d, n); }
    void onEchoRep(int, unsigned, const char *d, size_t n) override { touch(d, n); }
    void onDiscardReq(int, unsigned, const char *d, size_t n) override { touch(d, n); }
    void onBadOptions(int, const char *d, size_t n) override { touch(d, n); }
    void onBadSize(int) override {}
    void onBadRejProto(int) override {}
    void onHeaderError(HeaderError) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = v3fuzz::start();
    (void)started;
    Events events;
    PPP::LcpReader reader(&events);
    reader.addDatagram(reinterpret_cast<const char *>(data), size);
    return 0;
}
