// libFuzzer target: one received IPCP packet (the information field of an
// IPCP frame) through PPP::IpcpReader. Every handler reads the whole of what
// it is given, so a length that points past the packet shows under ASan; an
// option list that parses must serialise to a list that parses to the same
// map.
#include "fuzz_common.h"
#include "ppp/ipcp_reader.h"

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

// The reader keeps a compression option's slot bytes as a 2-byte value; the
// node writes it back with the protocol in front, as a 4-byte value.
void checkRoundTrip(const PPP::IpcpOptions &options)
{
    PPP::IpcpOptions written;
    for (const auto &o : options.options()) {
        if (o.first == PPP::IpcpOptionType::IpCompression)
            written.add(o.first, 4, PPP::vanJacobsonProto << 16 | o.second.value);
        else
            written.add(o.first, o.second.size, o.second.value);
    }
    const std::string wire = written.serialize();
    PPP::IpcpOptions again;
    if (!again.parse(wire.data(), wire.size()) || !PPP::IpcpOptions::optionMapsEqual(options, again))
        v3fuzz::broken("an option list does not read back as it was written");
}

class Events : public PPP::IpcpEvent {
public:
    void onConfReq(int, const PPP::IpcpOptions &o) override { checkRoundTrip(o); }
    void onConfAck(int, const PPP::IpcpOptions &o) override { checkRoundTrip(o); }
    void onConfNak(int, const PPP::IpcpOptions &o) override { checkRoundTrip(o); }
    void onConfRej(int, const PPP::IpcpOptions &o) override { checkRoundTrip(o); }
    void onTermReq(int, const char *d, size_t n) override { touch(d, n); }
    void onTermAck(int, const char *d, size_t n) override { touch(d, n); }
    void onCodeRej(int, const char *d, size_t n) override { touch(d, n); }
    void onBadOptions(int, const char *d, size_t n) override { touch(d, n); }
    void onHeaderError(HeaderError) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = v3fuzz::start();
    (void)started;
    Events events;
    PPP::IpcpReader reader(&events);
    reader.addDatagram(reinterpret_cast<const char *>(data), size);
    return 0;
}
