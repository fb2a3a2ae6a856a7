// What an access server answers a configuration check, as the engine relays
// it: the bytes are parsed as one HTTP response and read as the check's
// result, which is a status or an exception with the status in its text.
// The same bytes also go into the check's body as certificate text and hash:
// the body is JSON with exactly "cert" and "hash", or a clean failure.
//
// Seed: printf 'HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n'
#include "Engine/ConfigUpdater.h"
#include "HttpClient/Parser.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

class EndOfStream : public std::runtime_error {
public:
    EndOfStream() : std::runtime_error("end") {}
};

class BytesStream {
public:
    explicit BytesStream(const std::string &bytes) : _bytes(bytes) {}
    std::size_t readSome(void *data, std::size_t size)
    {
        if (_offset == _bytes.size())
            throw EndOfStream();
        const std::size_t n = std::min(size, _bytes.size() - _offset);
        std::memcpy(data, _bytes.data() + _offset, n);
        _offset += n;
        return n;
    }

private:
    const std::string &_bytes;
    std::size_t _offset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    try {
        BytesStream stream(bytes);
        http::Parser<BytesStream> parser(stream);
        const http::Message answer = parser.parse(true);
        const engine::UpdateStatus status = ConfigUpdater::processAnswerFromServer(answer);
        if (status != engine::kNewUpdateAvailable && status != engine::kNotModified)
            std::abort();
        if ((status == engine::kNewUpdateAvailable) != (answer.statusCode == 200))
            std::abort();
    } catch (const std::runtime_error &) {
    }
    try {
        const std::string body = ConfigUpdater::checkBody(bytes, bytes);
        const nlohmann::json parsed = nlohmann::json::parse(body);
        if (parsed.size() != 2 || parsed.at("hash").get<std::string>().size() != 2 * size)
            std::abort();
    } catch (const std::runtime_error &) {
    }
    return 0;
}
