// The command channel's Put round trip (header and payload datagrams out, a
// 12-byte finishing reply back, picked from the reply list) beside a raw
// two-datagram AF_UNIX ping-pong of the same bytes. Put is woken by the
// receiving thread when a frame arrives: the ratio says what the channel's
// thread hand-over costs a command.
//
// Both sides face the same service: one bare loop (recvfrom, recv, two
// sendto to the address the header came from), so that the row compares
// the two clients and not two servers. The channel's service used to be a
// stand-in built on UnixSocket::receiveFrom (credentials, address strings,
// container copies), whose own cost was counted against the channel.
#include "hui/cmd_issuer.h"
#include "hui/codes.h"
#include "ipc/container.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string uniqueName(const char *tag)
{
    return "/tmp/vrt_bench_" + std::to_string(getpid()) + "_" + tag;
}

// The abstract address of a "/..." name, as the channel's sockets spell it
// (the whole structure is the address).
sockaddr_un addressOf(const std::string &name)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name.data() + 1, name.size() - 1);
    return a;
}

// Answers every frame (an 8-byte header datagram, then its payload
// datagram) with a 12-byte REPLY_FINISH_TYPE in two datagrams, as the VPN
// service does, to whoever sent the header. The reply's bytes are masked
// as the channel reads them; the raw client ignores what they say.
class Service {
public:
    explicit Service(const std::string &name) : fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un own = addressOf(name);
        bind(fd, reinterpret_cast<const sockaddr *>(&own), sizeof own);
        timeval tv{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int32_t reply[3] = {REPLY_FINISH_TYPE, 4, 0};
        Container part;
        part.Init(reinterpret_cast<unsigned char *>(reply), 8);
        part.mask();
        std::memcpy(head, part.data(), sizeof head);
        part.Init(reinterpret_cast<unsigned char *>(reply + 2), 4);
        part.mask();
        std::memcpy(body, part.data(), sizeof body);
        thread = std::thread([this] { run(); });
    }
    ~Service()
    {
        stop = true;
        thread.join();
        close(fd);
    }

private:
    void run()
    {
        unsigned char buffer[128];
        while (!stop) {
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength) != 8)
                continue;
            if (recv(fd, buffer, sizeof buffer, 0) <= 0)
                continue;
            const auto *to = reinterpret_cast<const sockaddr *>(&from);
            sendto(fd, head, sizeof head, 0, to, fromLength);
            sendto(fd, body, sizeof body, 0, to, fromLength);
        }
    }

    const int fd;
    unsigned char head[8];
    unsigned char body[4];
    std::atomic<bool> stop{false};
    std::thread thread;
};

void BM_core_cmd_put_roundtrip(benchmark::State &state)
{
    const std::string name = uniqueName("svc");
    Service service(name);
    UserInterface::CmdIssuer issuer(nullptr, name);
    const int32_t priority = 6;
    UserInterface::Message frame(COMMAND_APPEND_LOG_TYPE);
    frame.Add(&priority, sizeof priority);
    frame.Add(std::string(64, 'x').c_str(), 65);
    for (auto _ : state) {
        if (issuer.Put(frame, 300) != 0)
            state.SkipWithError("no finishing reply");
    }
}
BENCHMARK(BM_core_cmd_put_roundtrip)->UseRealTime();

void BM_ref_cmd_put_roundtrip(benchmark::State &state)
{
    const std::string clientName = uniqueName("rc"), serverName = uniqueName("rs");
    Service service(serverName);
    const sockaddr_un client = addressOf(clientName), server = addressOf(serverName);
    const int c = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(c, reinterpret_cast<const sockaddr *>(&client), sizeof client);
    unsigned char frame[8 + 69] = {};
    unsigned char in[16];
    for (auto _ : state) {
        sendto(c, frame, 8, 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        sendto(c, frame + 8, 69, 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        recv(c, in, sizeof in, 0);
        recv(c, in, sizeof in, 0);
        benchmark::DoNotOptimize(in[0]);
    }
    close(c);
}
BENCHMARK(BM_ref_cmd_put_roundtrip)->UseRealTime();

} // namespace
