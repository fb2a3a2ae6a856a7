// The daemons' command frames: a 64-byte request answered with a 64-byte
// frame through two socket handler bases, beside the same exchange as raw
// AF_UNIX datagrams (header, then payload, each way); and one broadcast to
// sixteen clients.
#include "SocketHandler/BaseHandler.h"
#include "hui/codes.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using UserInterface::Message;

std::string benchName(const std::string &what)
{
    return "/tmp/vrt-bench-" + std::to_string(getpid()) + "-" + what + ".soc";
}

// The service side: answers every frame to its sender, on its own thread.
class Echo final : public BaseHandler {
public:
    explicit Echo(const std::string &path) : BaseHandler(path)
    {
        getSocket().setTimeout(1000);
        startThread();
    }
    ~Echo() override { stopThread(); }
    void ProcessMsg(const Message &msg, const Sender &sender, bool) override
    {
        sendToClient(msg.Clone(msg.code() + 1), sender.path);
    }
};

// The client side: its receive is called by the benchmark's thread.
class Client final : public BaseHandler {
public:
    explicit Client(const std::string &path) : BaseHandler(path) { getSocket().setTimeout(1000); }
    void ProcessMsg(const Message &, const Sender &, bool) override {}
};

void BM_daemon_frame_exchange(benchmark::State &state)
{
    Echo server(benchName("echo"));
    Client client(benchName("client"));
    Message request(REPLY_FINISH_PROXY_CREDENTIALS);
    std::string payload(64, 'p');
    request.Add(payload.data(), static_cast<unsigned>(payload.size()));
    const std::string to = benchName("echo");
    for (auto _ : state) {
        if (!client.sendToClient(request, to)) {
            state.SkipWithError("send failed");
            break;
        }
        Message answer;
        BaseHandler::Sender sender;
        // receive takes only what is queued: the answer is waited for as
        // the handler's own loop waits, on the socket.
        int got;
        while ((got = client.receive(answer, sender)) < 0 && client.getSocket().waitForData(1, 0) > 0) {
        }
        if (got != 64) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
}
BENCHMARK(BM_daemon_frame_exchange)->UseRealTime();

// Abstract-name datagram sockets, as the system's names are.
int rawSocket(const std::string &name)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

sockaddr_un rawAddress(const std::string &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
    return address;
}

void BM_ref_frame_exchange(benchmark::State &state)
{
    const std::string serverName = benchName("raw-echo"), clientName = benchName("raw-client");
    int server = rawSocket(serverName), client = rawSocket(clientName);
    const sockaddr_un serverAddress = rawAddress(serverName);
    std::thread echo([server] {
        unsigned char head[8], body[1 << 16];
        for (;;) {
            sockaddr_un from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(server, head, sizeof head, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n != 8)
                return;
            int32_t length;
            std::memcpy(&length, head + 4, 4);
            if (length <= 0 || recv(server, body, sizeof body, 0) != length)
                return;
            sendto(server, head, 8, 0, reinterpret_cast<sockaddr *>(&from), fromLength);
            sendto(server, body, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
        }
    });
    unsigned char head[8] = {41, 0, 0, 0, 64, 0, 0, 0};
    unsigned char body[64], answer[64];
    std::memset(body, 'p', sizeof body);
    for (auto _ : state) {
        sendto(client, head, 8, 0, reinterpret_cast<const sockaddr *>(&serverAddress), sizeof serverAddress);
        sendto(client, body, 64, 0, reinterpret_cast<const sockaddr *>(&serverAddress), sizeof serverAddress);
        if (recv(client, answer, 8, 0) != 8 || recv(client, answer, 64, 0) != 64) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    // An empty datagram ends the echo thread.
    sendto(client, head, 0, 0, reinterpret_cast<const sockaddr *>(&serverAddress), sizeof serverAddress);
    echo.join();
    close(server);
    close(client);
}
BENCHMARK(BM_ref_frame_exchange)->UseRealTime();

// One text broadcast to sixteen remembered clients, each of which drains
// its socket so that no queue fills.
void BM_daemon_broadcast16(benchmark::State &state)
{
    Client service(benchName("broadcaster"));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(benchName("listener" + std::to_string(i))));
        Message hello(REPLY_GET_RESOURCES_LIST);
        clients.back()->sendToClient(hello, benchName("broadcaster"));
        Message got;
        BaseHandler::Sender sender;
        service.receive(got, sender);
    }
    const std::string text(48, 't');
    for (auto _ : state) {
        if (service.broadcastText(text) != 16) {
            state.SkipWithError("a client was lost");
            break;
        }
        for (auto &c : clients) {
            Message got;
            BaseHandler::Sender sender;
            c->receive(got, sender);
        }
    }
}
BENCHMARK(BM_daemon_broadcast16)->UseRealTime();

} // namespace
