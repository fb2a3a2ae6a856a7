// The HTTP message layer over arbitrary bytes: what a server (or a
// certificate's distribution point) may send. The first byte picks the
// decoder: even, a URL; odd, a response fed to the parser in pieces whose
// size the byte also gives. Beyond not crashing: a URL's request has one
// header block (no line of the URL can add headers), and a completed
// response's length header matches its content (statuses without a body
// aside).
#include "easy_net/http.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace easy_net::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (selector % 2 == 0) {
        try {
            Url url(text);
            Request request("GET", url, "");
            std::string wire = request.stringify();
            if (wire.find("\r\n\r\n") != wire.size() - 4) std::abort();
            (void)request.getPort();
        } catch (const std::invalid_argument &) {
        } catch (const std::out_of_range &) {
        } catch (const std::runtime_error &) {
        }
        return 0;
    }
    const size_t step = 1 + selector / 2;
    Response response;
    Parser parser(response);
    try {
        bool done = false;
        for (size_t i = 0; i < text.size() && !done; i += step) {
            size_t n = std::min(step, text.size() - i);
            done = parser.complete(text.data() + i, static_cast<unsigned>(n));
        }
        if (!done) done = parser.finish();
        // 1xx, 204 and 304 keep the length the server gave for no body.
        const unsigned code = response.getStatusCode();
        const bool bodiless = code / 100 == 1 || code == 204 || code == 304;
        if (done && !bodiless && response.hasHeader("Content-Length") && response.getContentLength() != response.getContent().size())
            std::abort();
    } catch (const std::out_of_range &) {
    } catch (const std::length_error &) {
        // A line, head or body beyond the parser's bounds.
    }
    return 0;
}
