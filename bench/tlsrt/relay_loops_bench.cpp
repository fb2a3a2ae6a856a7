// The relay loops on their hot paths.
//
// Download: a 64 MiB file from `openssl s_server -WWW` with the Kuznyechik
// suite, read by our TLS client and copied by TcpLoop to a loopback TCP
// reader, beside `openssl s_client` reading the same file from the same
// server. Our side's upstream is the service's OpenSslConnection; its server
// verification accepts the chain unchecked, s_client does not verify either.
//
// WebSocket: an upgrade head and a 1 MiB masked message arriving in 8192-byte
// reads through the request-head reader and WebsocketLoop (which keeps its
// place between reads), beside one http-parser pass over a request with the
// same 1 MiB as its body.
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/OpenSslConnection.h"
#include "CryptoUtils/OpenSslHelpers.h"
#include "Engine/SessionLoops.h"
#include "connection_random.h"
#include "gost_www.h"
#include "net_bench.h"
#include "test_util.h"

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <algorithm>
#include <vector>

namespace {

using boost::asio::ip::tcp;

using tlsrt_bench::AcceptAll;
using tlsrt_bench::WwwServer;
constexpr std::size_t kFileSize = tlsrt_bench::kWwwFileSize;
const char *const kSettingsCipher = tlsrt_bench::kWwwSettingsCipher;
const char *const kRequest = tlsrt_bench::kWwwRequest;

void BM_tls_relay_kuznyechik_download(benchmark::State &state)
{
    static const bool seeded = vrt::test::seedConnectionRandom();
    WwwServer *server = WwwServer::get();
    if (!seeded || !server) {
        state.SkipWithError(seeded ? "no GOST s_server here" : "the connection random source refused its seed");
        return;
    }
    crypto_utils::OpenSslHelpers::setCertificateVerification(std::make_shared<AcceptAll>());
    unsigned short readerPort = 0;
    const int listener = tlsrt_bench::listenLoopback(readerPort);
    std::string failure;
    std::size_t received = 0;
    coro::Application app([&] {
        try {
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                crypto_utils::OpenSslConnection upstream(nullptr);
                upstream.setHost("127.0.0.1");
                upstream.setPort(server->port);
                upstream.setServerName("localhost");
                upstream.setResourceName("download");
                upstream.setCipherList(kSettingsCipher);
                upstream.connectWithoutCertificate();
                upstream.write(kRequest, std::strlen(kRequest));

                // The loopback reader the relay writes to.
                std::size_t count = 0;
                std::thread reader([&] {
                    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    std::vector<char> sink(1 << 18);
                    for (ssize_t n; fd >= 0 && (n = ::recv(fd, sink.data(), sink.size(), 0)) > 0;)
                        count += static_cast<std::size_t>(n);
                    if (fd >= 0)
                        ::close(fd);
                });
                struct Join {
                    std::thread &thread;
                    ~Join()
                    {
                        if (thread.joinable())
                            thread.join();
                    }
                } join{reader};
                tcp::socket out(IoService::current());
                coro::AsioTask1 connectLocal;
                out.async_connect({boost::asio::ip::address_v4::loopback(), readerPort}, connectLocal.callback());
                connectLocal.doWait(out);
                connectLocal.wait();
                coro::TcpStream local(std::move(out));
                // Returns when the server closes after the file.
                engine::TcpLoop(local, upstream, engine::kTunnelBufferSize);
                local.close();
                reader.join();
                state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                received = count;
            }
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    app.run();
    crypto_utils::OpenSslHelpers::setCertificateVerification(nullptr);
    ::close(listener);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    else if (received < kFileSize)
        state.SkipWithError("the file did not arrive whole");
    else
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_tls_relay_kuznyechik_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_ossl_relay_kuznyechik_download(benchmark::State &state) { tlsrt_bench::opensslDownload(state); }
BENCHMARK(BM_ossl_relay_kuznyechik_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

constexpr std::size_t kMessageSize = 1u << 20;
constexpr std::size_t kReadSize = 8192;

std::string payload()
{
    std::string out(kMessageSize, '\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// The upgrade head, then one masked binary frame of 1 MiB.
const std::string &upgradeAndMessage()
{
    static const std::string bytes = [] {
        std::string out = "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        out += "\x82\xff";
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((kMessageSize >> shift) & 0xff);
        const unsigned char key[4] = {1, 2, 3, 4};
        out.append(reinterpret_cast<const char *>(key), 4);
        const std::string p = payload();
        for (std::size_t i = 0; i < p.size(); ++i)
            out += static_cast<char>(p[i] ^ key[i % 4]);
        return out;
    }();
    return bytes;
}

struct EndOfInput : std::system_error {
    EndOfInput() : std::system_error(std::make_error_code(std::errc::connection_reset)) {}
};

// The local application after its upgrade: the head and the first message,
// then the same message again for every further iteration, in reads of at
// most 8192 bytes. One loop runs through all of them, as a session does.
class MessageSource {
public:
    MessageSource(benchmark::State &state, const std::string &first, const std::string &next)
        : _state(state), _first(first), _next(next)
    {
    }
    std::size_t readSome(void *data, std::size_t size)
    {
        if (!_current || _offset == _current->size()) {
            if (!_state.KeepRunning())
                throw EndOfInput();
            _current = _current ? &_next : &_first;
            _offset = 0;
        }
        const std::size_t n = std::min({size, kReadSize, _current->size() - _offset});
        std::memcpy(data, _current->data() + _offset, n);
        _offset += n;
        return n;
    }
    std::size_t read(void *, std::size_t) { throw EndOfInput(); }
    std::size_t write(const void *, std::size_t size) { return size; }

private:
    benchmark::State &_state;
    const std::string &_first;
    const std::string &_next;
    const std::string *_current = nullptr;
    std::size_t _offset = 0;
};

struct CountingUpstream {
    std::size_t written = 0;
    std::size_t writes = 0;
    std::size_t readSome(void *, std::size_t) { throw EndOfInput(); }
    std::size_t write(const void *, std::size_t size)
    {
        written += size;
        ++writes;
        return size;
    }
};

void BM_tls_ws_message_parse(benchmark::State &state)
{
    const std::string &bytes = upgradeAndMessage();
    const std::size_t headSize = bytes.find("\r\n\r\n") + 4;
    const std::string frame = bytes.substr(headSize);
    MessageSource local(state, bytes, frame);
    CountingUpstream upstream;
    try {
        http::Parser<MessageSource> parser(local);
        const http::Message head = engine::readRequestHead(parser);
        benchmark::DoNotOptimize(head.headers.size());
        engine::WebsocketLoop(local, upstream, parser.takeLeftover());
    } catch (const EndOfInput &) {
    }
    if (upstream.writes != static_cast<std::size_t>(state.iterations()) ||
        upstream.written != upstream.writes * frame.size())
        state.SkipWithError("the messages did not go on whole, one write each");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_tls_ws_message_parse)->Unit(benchmark::kMicrosecond);

int refBody(http_parser *p, const char *, std::size_t length)
{
    *static_cast<std::size_t *>(p->data) += length;
    return 0;
}

void BM_ref_ws_message_parse(benchmark::State &state)
{
    static const std::string bytes =
        "POST /ws HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kMessageSize) + "\r\n\r\n" + payload();
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_body = &refBody;
    std::size_t body = 0;
    std::vector<char> buffer(kReadSize);
    for (auto _ : state) {
        http_parser parser;
        http_parser_init(&parser, HTTP_REQUEST);
        body = 0;
        parser.data = &body;
        // Each read lands in the reader's buffer, as from a socket.
        for (std::size_t offset = 0; offset < bytes.size(); offset += kReadSize) {
            const std::size_t n = std::min(kReadSize, bytes.size() - offset);
            std::memcpy(buffer.data(), bytes.data() + offset, n);
            http_parser_execute(&parser, &settings, buffer.data(), n);
        }
        benchmark::ClobberMemory();
    }
    if (body != kMessageSize)
        state.SkipWithError("http-parser did not see the whole body");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_ref_ws_message_parse)->Unit(benchmark::kMicrosecond);

} // namespace
