// The local datagram transport and the log file target against the system
// calls under them: a masked 64-byte datagram there and back between two
// named sockets beside raw send/recv on a socketpair, and one File-target
// record (lock, the name checked, append, unlock) beside a write to a file
// kept open.
#include "ipc/unix_socket.h"
#include "log/targets.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Names of this process only: benchmarks may run beside other programs.
std::string uniqueName(const char *tag)
{
    return "/tmp/vrt_bench_" + std::to_string(getpid()) + "_" + tag;
}

void BM_core_ipc_datagram_roundtrip(benchmark::State &state)
{
    std::string pathA = uniqueName("a"), pathB = uniqueName("b");
    UnixSocket a(pathA), b(pathB);
    Container out, in;
    out.Init(64);
    in.Init(64);
    for (auto _ : state) {
        a.sendTo(out, pathB);
        b.receive(in);
        b.sendTo(in, pathA);
        a.receive(in);
        benchmark::DoNotOptimize(static_cast<unsigned char *>(in)[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 128);
}
BENCHMARK(BM_core_ipc_datagram_roundtrip);

void BM_ref_ipc_datagram_roundtrip(benchmark::State &state)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    unsigned char buf[64] = {};
    for (auto _ : state) {
        send(sv[0], buf, sizeof buf, 0);
        recv(sv[1], buf, sizeof buf, 0);
        send(sv[1], buf, sizeof buf, 0);
        recv(sv[0], buf, sizeof buf, 0);
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 128);
    close(sv[0]);
    close(sv[1]);
}
BENCHMARK(BM_ref_ipc_datagram_roundtrip);

const std::string kHeader = "2024-03-05 12:00:00.123456 | 4242   | INFO      | ";
const std::string kText = "<alice> connection to the access server established";

void BM_core_log_file_record(benchmark::State &state)
{
    std::string path = uniqueName("file.log");
    vrt::log::targets::File file(path);
    for (auto _ : state)
        file.write(6, kText, kHeader);
    unlink(path.c_str());
}
BENCHMARK(BM_core_log_file_record);

void BM_ref_log_file_record(benchmark::State &state)
{
    std::string path = uniqueName("ref.log");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::string line = kHeader + kText + "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    close(fd);
    unlink(path.c_str());
}
BENCHMARK(BM_ref_log_file_record);

} // namespace
