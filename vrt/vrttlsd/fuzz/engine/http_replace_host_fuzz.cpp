// The engine's reading of request heads from local applications, and the
// Host rewrite. The input is read as a stream of requests in reads of 1 to
// 256 bytes (the first byte picks the size); each head the relay would
// forward must lie in its message's bytes, and the rewrite of the head must
// change only the Host value. The rest of the input, taken whole as a
// request text, goes through the rewrite too.
#include "Engine/HttpReplaceHost.h"

#include "step_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using fuzz::EndOfStream;
using fuzz::StepStream;

// Where the Host value starts, as a reader of the head sees it: the first
// header line (any line after the request line and before the blank line)
// whose name is "Host" in any case, the value after the colon and any
// spaces or tabs.
std::size_t hostValue(const std::string &request)
{
    const std::size_t headEnd = request.find("\r\n\r\n");
    for (std::size_t start = request.find('\n'); start != std::string::npos && start < headEnd;
         start = request.find('\n', start + 1)) {
        const std::size_t name = start + 1;
        if (request.size() - name < 5)
            return std::string::npos;
        const bool host = std::equal(request.begin() + name, request.begin() + name + 5, "host:",
                                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        if (!host)
            continue;
        const std::size_t value = request.find_first_not_of(" \t", name + 5);
        return value == std::string::npos ? request.size() : value;
    }
    return std::string::npos;
}

void checkRewrite(const std::string &request)
{
    const std::string host = "rewritten.test";
    std::string out;
    try {
        out = engine::HttpReplaceHost(request, host);
    } catch (const std::runtime_error &) {
        return;
    }
    // Same prefix up to the value, same suffix from the carriage return (or
    // the kept marker) on.
    const std::size_t value = hostValue(request);
    if (value == std::string::npos)
        std::abort();
    if (out.compare(0, value, request, 0, value) != 0 || out.compare(value, host.size(), host) != 0)
        std::abort();
    const std::size_t cr = request.find('\r', value);
    if (cr == std::string::npos)
        std::abort();
    const std::size_t suffix = request.size() - cr;
    if (out.size() < suffix || out.compare(out.size() - suffix, suffix, request, cr, suffix) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = 1 + data[0];
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    checkRewrite(bytes);

    StepStream stream(bytes, step);
    http::Parser<StepStream> parser(stream);
    try {
        for (int i = 0; i < 64; ++i) {
            const http::Message m = engine::readRequestHead(parser);
            engine::RequestCut cut;
            if (!engine::requestCut(m, cut))
                break;
            if (cut.schemeStart == 0 || cut.schemeStart > cut.pathStart || cut.pathStart >= m.data.size())
                std::abort();
            checkRewrite(std::string(m.data.begin(), m.data.end()));
        }
    } catch (const http::ParserError &) {
    } catch (const EndOfStream &) {
    }
    return 0;
}
