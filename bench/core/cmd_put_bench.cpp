// The command channel's Put round trip (header and payload datagrams out, a
// 12-byte finishing reply back, picked from the reply list) beside a raw
// two-datagram AF_UNIX ping-pong of the same bytes. Put is woken by the
// receiving thread when a frame arrives: the ratio says what the channel's
// thread hand-over costs a command.
#include "hui/cmd_issuer.h"
#include "hui/codes.h"
#include "ipc/unix_socket.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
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

// Answers every frame (header, then payload when there is one) with a
// 12-byte REPLY_FINISH_TYPE, as the VPN service does.
class Service {
public:
    explicit Service(const std::string &name) : socket(name)
    {
        socket.setTimeout(100);
        thread = std::thread([this] { run(); });
    }
    ~Service()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        Container head, body;
        UnixSocket::Credentials sender;
        std::string from;
        while (!stop) {
            head.Init(8);
            if (socket.receiveFrom(head, from, sender) != 8)
                continue;
            int32_t length;
            std::memcpy(&length, head.data() + 4, 4);
            if (length > 0) {
                body.Init(static_cast<unsigned>(length));
                std::string bodyFrom;
                if (socket.receiveFrom(body, bodyFrom, sender) != length)
                    continue;
            }
            int32_t reply[3] = {REPLY_FINISH_TYPE, 4, 0};
            Container out;
            out.Init(reinterpret_cast<unsigned char *>(reply), 8);
            socket.sendTo(out, from);
            out.Init(reinterpret_cast<unsigned char *>(reply + 2), 4);
            socket.sendTo(out, from);
        }
    }

    UnixSocket socket;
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

sockaddr_un addressOf(const std::string &name)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, name.data() + 1, name.size() - 1);
    return a;
}

void BM_ref_cmd_put_roundtrip(benchmark::State &state)
{
    const std::string clientName = uniqueName("rc"), serverName = uniqueName("rs");
    const sockaddr_un client = addressOf(clientName), server = addressOf(serverName);
    const int c = socket(AF_UNIX, SOCK_DGRAM, 0), s = socket(AF_UNIX, SOCK_DGRAM, 0);
    bind(c, reinterpret_cast<const sockaddr *>(&client), sizeof client);
    bind(s, reinterpret_cast<const sockaddr *>(&server), sizeof server);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char buffer[128];
        while (!stop) {
            if (recv(s, buffer, sizeof buffer, 0) != 8)
                continue;
            if (recv(s, buffer, sizeof buffer, 0) <= 0)
                continue;
            int32_t reply[3] = {REPLY_FINISH_TYPE, 4, 0};
            sendto(s, reply, 8, 0, reinterpret_cast<const sockaddr *>(&client), sizeof client);
            sendto(s, reply + 2, 4, 0, reinterpret_cast<const sockaddr *>(&client), sizeof client);
        }
    });
    unsigned char frame[8 + 69] = {};
    unsigned char in[16];
    for (auto _ : state) {
        sendto(c, frame, 8, 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        sendto(c, frame + 8, 69, 0, reinterpret_cast<const sockaddr *>(&server), sizeof server);
        recv(c, in, sizeof in, 0);
        recv(c, in, sizeof in, 0);
        benchmark::DoNotOptimize(in[0]);
    }
    stop = true;
    peer.join();
    close(c);
    close(s);
}
BENCHMARK(BM_ref_cmd_put_roundtrip)->UseRealTime();

} // namespace
