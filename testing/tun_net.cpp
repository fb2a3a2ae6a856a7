/*
 * Lays out the test network with a fixed list of ip commands, stopping at the first that fails,
 * and plays the far end by editing packets in place. reflectPacket checks the lengths before it
 * changes a byte, and checksum serves its ICMP branch.
 */
#include "tun_net.h"

#include "test_util.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vrt::test {

std::string setUpTunnelTestNetwork()
{
    // Order matters: the default route needs wan0 up with its address, or the gateway is
    // unreachable.
    const std::vector<std::vector<std::string>> commands{
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wan1"},
        {"ip", "addr", "add", "192.0.2.1/24", "dev", "wan0"},
        {"ip", "link", "set", "wan0", "up"},
        {"ip", "link", "set", "wan1", "up"},
        {"ip", "route", "add", "default", "via", "192.0.2.254"},
    };
    for (const auto &argv : commands) {
        if (runCommand(argv).status != 0) {
            std::string text;
            for (const std::string &a : argv)
                text += (text.empty() ? "" : " ") + a;
            return text;
        }
    }
    return {};
}

namespace {

uint16_t checksum(const unsigned char *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (n & 1)
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    // Carries fold back in: 0xFFFF + 0x0001 = 0x10000 becomes 1, and the result is 0xFFFE.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

bool reflectPacket(unsigned char *p, size_t length)
{
    if (length < 20 || (p[0] >> 4) != 4)
        return false;
    // The low nibble counts 32-bit words: 0x45 gives 20 bytes.
    const size_t header = static_cast<size_t>(p[0] & 0x0f) * 4;
    if (header < 20 || length < header + 8)
        return false;
    unsigned char *payload = p + header;
    if (p[9] == IPPROTO_UDP) {
        // The sums stay valid: the same words, in another order.
        for (int i = 0; i < 2; ++i)
            std::swap(payload[i], payload[i + 2]);
    } else if (p[9] == IPPROTO_ICMP && payload[0] == 8) {
        payload[0] = 0;
        // The checksum field must be zero while the sum is taken.
        payload[2] = payload[3] = 0;
        const uint16_t sum = checksum(payload, length - header);
        payload[2] = static_cast<unsigned char>(sum >> 8);
        payload[3] = static_cast<unsigned char>(sum);
    } else {
        return false;
    }
    for (int i = 0; i < 4; ++i)
        std::swap(p[12 + i], p[16 + i]);
    return true;
}

} // namespace vrt::test
