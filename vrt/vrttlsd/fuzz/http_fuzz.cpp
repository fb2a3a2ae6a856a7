// What the TLS service's HTTP code reads from peers and settings. The first
// byte picks the decoder:
//   0: http::Parser over the rest, cut into reads of fuzzer-chosen sizes; the
//      messages must be those of the uncut input, and every view must lie in
//      its message's bytes;
//   1: http::ParsedUrl of the rest (origin and CONNECT forms) and the URL
//      helpers;
//   2: proxy::BypassRules::parse of the rest, then matching, and the address
//      texts of the rules read back.
#include "HttpClient/Parser.h"
#include "HttpClient/Url.h"
#include "Proxy/BypassRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class EndOfStream : public std::runtime_error {
public:
    EndOfStream() : std::runtime_error("end") {}
};

// Serves the bytes in reads whose sizes cycle through `cuts`.
class CutStream {
public:
    CutStream(const std::string &bytes, std::vector<std::size_t> cuts) : _bytes(bytes), _cuts(std::move(cuts)) {}

    std::size_t readSome(void *data, std::size_t size)
    {
        if (_offset == _bytes.size())
            throw EndOfStream();
        std::size_t n = _cuts.empty() ? size : _cuts[_next++ % _cuts.size()];
        n = std::min<std::size_t>({n, size, _bytes.size() - _offset});
        std::memcpy(data, _bytes.data() + _offset, n);
        _offset += n;
        return n;
    }

private:
    const std::string &_bytes;
    std::vector<std::size_t> _cuts;
    std::size_t _offset = 0;
    std::size_t _next = 0;
};

void checkInside(const http::Message &m, const http::StringRef &view)
{
    if (view.empty())
        return;
    const char *begin = m.data.data();
    const char *end = begin + m.data.size();
    if (view.data() < begin || view.end() > end)
        std::abort();
}

// What must not depend on how the bytes were cut.
std::string summary(const http::Message &m)
{
    for (const auto &h : m.headers) {
        checkInside(m, h.first);
        checkInside(m, h.second);
    }
    checkInside(m, m.statusText);
    checkInside(m, m.body);
    checkInside(m, m.url.host);
    checkInside(m, m.url.path);
    std::string out = std::to_string(m.method) + " " + std::to_string(m.statusCode) + " " + m.statusText.toString() +
                      " " + std::string(m.url.text ? m.url.text : "", m.url.length) + "\n";
    for (const auto &h : m.headers)
        out += h.first.toString() + ":" + h.second.toString() + "\n";
    out += m.getHost() + ":" + std::to_string(m.getPort()) + "\n";
    // A body that runs to the end of the stream is what the same reads
    // brought: it depends on the cuts.
    if (m.contentLength != http::kNoContentLength)
        out += m.body.toString();
    return out;
}

// The messages up to the first error, end of stream, upgrade or body that
// runs to the end of the stream.
std::vector<std::string> parseAll(const std::string &bytes, std::vector<std::size_t> cuts)
{
    CutStream stream(bytes, std::move(cuts));
    http::Parser<CutStream> parser(stream);
    parser.setBodyLimit(1 << 16);
    std::vector<std::string> out;
    try {
        for (;;) {
            const http::Message m = parser.parse(true);
            out.push_back(summary(m));
            if (parser.isUpgrade() || (m.url.text == nullptr && m.contentLength == http::kNoContentLength))
                break;
        }
    } catch (const http::ParserError &e) {
        out.push_back(std::string("error ") + std::to_string(e.error()));
    } catch (const EndOfStream &) {
        out.push_back("end");
    }
    return out;
}

void fuzzParser(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return;
    const std::size_t count = data[0] % 8;
    if (size < 1 + count)
        return;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < count; ++i)
        cuts.push_back(data[1 + i] ? data[1 + i] : 1);
    const std::string bytes(reinterpret_cast<const char *>(data + 1 + count), size - 1 - count);
    if (parseAll(bytes, cuts) != parseAll(bytes, {}))
        std::abort();
}

void fuzzUrl(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const bool connect : {false, true}) {
        const http::ParsedUrl url(text.data(), text.size(), connect);
        for (const http::StringRef *view : {&url.schema, &url.host, &url.port, &url.path, &url.query, &url.fragment,
                                            &url.userinfo})
            if (!view->empty() && (view->data() < text.data() || view->end() > text.data() + text.size()))
                std::abort();
        if (url.result != 0 && !url.host.empty())
            std::abort();
    }
    http::getUrlHost(text);
    http::getUrlPathAndQuery(text);
    http::isValidUrl(text);
    http::getHostFromUrl(text);
}

void fuzzBypass(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    proxy::BypassRules rules;
    rules.parse(text);
    rules.matches(text);
    rules.matches("www.example.test");
    rules.matches("10.1.2.3");
    rules.matches("[::ffff:10.1.2.3]");
    for (const auto &rule : rules.rules()) {
        // An address rule's text parses back to the same address.
        if (const auto *ip = dynamic_cast<const proxy::IpMatchRule *>(rule.get())) {
            proxy::Ip back;
            if (!proxy::Ip::fromString(ip->ip.toString(), back) || back.bytes != ip->ip.bytes)
                std::abort();
        }
        if (const auto *net = dynamic_cast<const proxy::IpBlockMatchRule *>(rule.get())) {
            proxy::Netmask back;
            if (!proxy::Netmask::fromString(net->network.toString(), back) || !back.equalsNetmask(net->network))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        fuzzParser(data + 1, size - 1);
        break;
    case 1:
        fuzzUrl(data + 1, size - 1);
        break;
    default:
        fuzzBypass(data + 1, size - 1);
        break;
    }
    return 0;
}
