// Reading an HTTP response with a 1, 8 or 64 MB body that arrives in 8 KiB
// reads: http::Parser, which keeps the whole message, beside a bare
// http_parser_execute pass over the same reads that keeps nothing. The
// service's readers (the HTTP client, the sessions, the proxy client) start
// every message with a fresh parser and fresh storage, so the pair times
// exactly that (after the process's first message, whose room the message
// storage keeps for the next); the variant that hands the storage of the
// message before back to the parser (`Parser::reuse`) has no peer and is
// shown apart.
#include "HttpClient/Parser.h"

#include <http_parser.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Hands out the bytes of one response in reads of at most 8 KiB.
class MemoryStream {
public:
    explicit MemoryStream(const std::string &bytes) : _bytes(bytes) {}

    std::size_t readSome(void *data, std::size_t size)
    {
        const std::size_t n = std::min({size, http::kReadSize, _bytes.size() - _offset});
        std::memcpy(data, _bytes.data() + _offset, n);
        _offset += n;
        return n;
    }
    bool done() const { return _offset == _bytes.size(); }

private:
    const std::string &_bytes;
    std::size_t _offset = 0;
};

const std::string &response(std::size_t megabytes)
{
    static std::string bytes[65];
    std::string &out = bytes[megabytes];
    if (out.empty()) {
        const std::size_t size = megabytes * 1000 * 1000;
        out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
              "\r\nConnection: keep-alive\r\n\r\n";
        out.reserve(out.size() + size);
        for (std::size_t i = 0; i < size; ++i)
            out.push_back(static_cast<char>('a' + i % 26));
    }
    return out;
}

bool wholeMessage(const http::Message &message, std::size_t megabytes)
{
    return message.messageComplete && message.body.size() == megabytes * 1000 * 1000;
}

http::Message parseOnce(const std::string &bytes)
{
    MemoryStream stream(bytes);
    http::Parser<MemoryStream> parser(stream);
    parser.setBodyLimit(bytes.size());
    return parser.parse(true);
}

void BM_tlsrt_http_parse(benchmark::State &state)
{
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const std::string &bytes = response(megabytes);
    // The process's first large message maps the room the later ones
    // find again; a service that runs for months is timed after it.
    parseOnce(bytes);
    for (auto _ : state) {
        const http::Message message = parseOnce(bytes);
        benchmark::DoNotOptimize(message.body.data());
        if (!wholeMessage(message, megabytes))
            state.SkipWithError("incomplete message");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_tlsrt_http_parse)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_tlsrt_http_parse_reused(benchmark::State &state)
{
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    const std::string &bytes = response(megabytes);
    http::Message message;
    // The first message outside the timing: the steady state is a message
    // read into the storage of the one before.
    message = parseOnce(bytes);
    for (auto _ : state) {
        MemoryStream stream(bytes);
        http::Parser<MemoryStream> parser(stream);
        parser.setBodyLimit(bytes.size());
        parser.reuse(std::move(message));
        message = parser.parse(true);
        benchmark::DoNotOptimize(message.body.data());
        if (!wholeMessage(message, megabytes))
            state.SkipWithError("incomplete message");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_tlsrt_http_parse_reused)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

struct RefState {
    std::size_t body = 0;
    bool complete = false;
};

int refBody(http_parser *p, const char *, std::size_t length)
{
    static_cast<RefState *>(p->data)->body += length;
    return 0;
}

int refComplete(http_parser *p)
{
    static_cast<RefState *>(p->data)->complete = true;
    return 0;
}

void BM_ref_http_parse(benchmark::State &state)
{
    const std::string &bytes = response(static_cast<std::size_t>(state.range(0)));
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_body = refBody;
    settings.on_message_complete = refComplete;
    char buffer[http::kReadSize];
    for (auto _ : state) {
        MemoryStream stream(bytes);
        RefState result;
        http_parser parser;
        http_parser_init(&parser, HTTP_BOTH);
        parser.data = &result;
        while (!stream.done() && !result.complete) {
            const std::size_t n = stream.readSome(buffer, sizeof buffer);
            http_parser_execute(&parser, &settings, buffer, n);
        }
        benchmark::DoNotOptimize(result.body);
        if (!result.complete)
            state.SkipWithError("incomplete message");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ref_http_parse)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace
