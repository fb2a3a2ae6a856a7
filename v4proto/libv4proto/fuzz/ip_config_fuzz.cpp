// The server's tunnel configuration and the packet check. The first input
// byte is the length of a packet taken from the end of the input; the bytes
// between are the JSON text. After the parse the packet is checked, and so is
// one packet to each route that was kept: every route must admit its own
// address, and only IPv4 packets of 20 bytes or more may ever pass.
#include "ip_config.h"
#include "logger.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool quiet()
{
    auto l = std::make_shared<spdlog::logger>("fuzz");
    l->set_level(spdlog::level::off);
    v4proto::set_logger(l);
    l->set_level(spdlog::level::off);
    return true;
}

void check(v4proto::IpConfig &c, const char *p, size_t n)
{
    const bool admitted = c.validateIpPacket(p, n);
    if (admitted && (n < 20 || (static_cast<unsigned char>(p[0]) >> 4) != 4))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = quiet();
    (void)started;
    if (size < 1)
        return 0;
    const size_t packetLength = std::min<size_t>(data[0], size - 1);
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t textLength = size - 1 - packetLength;

    v4proto::IpConfig c;
    const bool parsed = c.fromJsonString(std::string(text, textLength));
    check(c, text + textLength, packetLength);
    if (!parsed)
        return 0;

    for (const v4proto::Route &r : c.tunnelNets()) {
        if (r.mask < 0 || r.mask > 32)
            std::abort();
        in_addr a{};
        if (inet_pton(AF_INET, r.ip.c_str(), &a) != 1)
            continue;
        char packet[20] = {0x45};
        std::memcpy(packet + 16, &a.s_addr, 4);
        if (!c.validateIpPacket(packet, sizeof packet))
            std::abort();
    }
    for (const std::string &dns : c.dnsServers())
        if (dns.find("0.0.0.0") != std::string::npos)
            std::abort();
    return 0;
}
