// The proxy answer readers on arbitrary bytes. The header reader must keep
// names and values free of blanks, colons and line ends; the answer framing
// fed in chunks (the first byte sets their size) must give what it gives
// fed whole, and its parts must add up to the input.
#include "connection/http_header_parser.h"
#include "fuzz_common.h"

#include <cstdint>
#include <string>

namespace {

struct Result {
    V3Proto::HttpAnswer::Progress progress;
    int status;
    std::string header, rest;
};

Result feed(const std::string &text, size_t chunk)
{
    V3Proto::HttpAnswer a;
    for (size_t i = 0; i < text.size() && a.progress() == V3Proto::HttpAnswer::NeedMore; i += chunk)
        a.add(text.data() + i, text.size() - i < chunk ? text.size() - i : chunk);
    Result r{a.progress(), a.status(), a.headerBlock(), a.takeRest()};
    if (r.progress == V3Proto::HttpAnswer::Complete) {
        if (r.status != 0 && (r.status < 0 || r.status > 999))
            v3fuzz::broken("status outside three digits");
        if (r.header.size() > V3Proto::HttpAnswer::maxHeaderBytes || text.compare(0, r.header.size(), r.header) != 0)
            v3fuzz::broken("header block is not the start of the input");
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = v3fuzz::start();
    (void)started;
    if (size == 0)
        return 0;
    const size_t chunk = data[0] % 31 + 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    V3Proto::HttpHeaderParser parser;
    parser.parse_http_header(text);
    for (const auto &h : parser.headers) {
        if (h.first.find_first_of(" :\r\n") != std::string::npos)
            v3fuzz::broken("header name with a blank, colon or line end");
        if (h.second.find_first_of(" :\r\n") != std::string::npos)
            v3fuzz::broken("header value with a blank, colon or line end");
    }

    Result whole = feed(text, text.empty() ? 1 : text.size());
    Result chunked = feed(text, chunk);
    if (whole.progress != chunked.progress || whole.status != chunked.status || whole.header != chunked.header)
        v3fuzz::broken("result depends on read boundaries");
    // Fed whole, everything after the answer is the rest.
    if (whole.progress == V3Proto::HttpAnswer::Complete &&
        (whole.rest.size() > text.size() || text.compare(text.size() - whole.rest.size(), std::string::npos, whole.rest)))
        v3fuzz::broken("rest is not the end of the input");
    return 0;
}
