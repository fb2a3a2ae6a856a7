// The traffic log's line for one packet (a catalogue lookup, the protocol
// book and the line written into one string) beside the same line made by
// snprintf and inet_ntop.
#include "messages/formatted.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdio>
#include <string>

namespace {

void BM_core_packet_text(benchmark::State &state)
{
    unsigned port = 1024;
    for (auto _ : state) {
        std::string line = vrt::messages::packet(true, 1400, 6, 0x0A000001u, port++ & 0xffff, 0xC0A80001u, 443);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_core_packet_text);

void BM_ref_packet_text(benchmark::State &state)
{
    unsigned port = 1024;
    for (auto _ : state) {
        char source[INET_ADDRSTRLEN], destination[INET_ADDRSTRLEN], buffer[256];
        in_addr a{htonl(0x0A000001u)}, b{htonl(0xC0A80001u)};
        inet_ntop(AF_INET, &a, source, sizeof source);
        inet_ntop(AF_INET, &b, destination, sizeof destination);
        std::snprintf(buffer, sizeof buffer, "%s: LEN=%d, PROTO=%s, %s:%u->%s:%u\n", "Received packet", 1400, "TCP",
                      source, port++ & 0xffff, destination, 443u);
        std::string line = buffer;
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ref_packet_text);

} // namespace
