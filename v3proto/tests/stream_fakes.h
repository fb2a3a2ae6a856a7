// Ends of the stream and reader chains for the tests: a target that keeps
// what it receives, sinks that keep the errors, and a session double whose
// "cipher" is visible: each byte XOR 0x5A, then an 8-byte counter and eight
// 0xA5 bytes of integrity value.
#pragma once

#include "crypto/cryptofactory.h"
#include "ppp/abstract_filter.h"
#include "ppp/abstract_reader.h"
#include "test_util.h"

#include <string>
#include <utility>
#include <vector>

namespace v3test {

using vrt::test::Bytes;

inline std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
inline std::string hexOf(const std::string &s)
{
    return vrt::test::toHex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}
inline std::string fromHexStr(const std::string &hex) { return str(vrt::test::fromHex(hex)); }

struct Collector : AbstractTarget {
    std::vector<std::string> frames;
    void operator<<(const std::string &data) override { frames.push_back(data); }
};

struct FilterErrors : AbstractErrorSink {
    std::vector<AbstractFilter::Error> errors;
    void onError(AbstractFilter::Error e) override { errors.push_back(e); }
};

template <class Header, class Error>
struct ReaderEnd : AbstractReaderTarget<Header>, AbstractReaderErrorSink<Error> {
    std::vector<std::pair<Header, std::string>> payloads;
    std::vector<std::pair<Error, size_t>> errors;
    void onPayload(const Header &h, const char *data, size_t len) override
    {
        payloads.emplace_back(h, std::string(data, len));
    }
    void onReaderError(Error e, size_t offset) override { errors.emplace_back(e, offset); }
};

class XorSession : public V3Proto::Session {
public:
    int decryptCalls = 0;
    size_t lastBody = 0;
    uint64_t sent = 0;

    bool init() override { return true; }
    bool encryptFrame(std::string &frame) override
    {
        for (auto &c : frame)
            c = static_cast<char>(c ^ 0x5A);
        ++sent;
        for (int i = 7; i >= 0; --i)
            frame.push_back(static_cast<char>(sent >> (8 * i)));
        frame.append(8, static_cast<char>(0xA5));
        return true;
    }
    bool decryptFrame(std::string &body) override
    {
        ++decryptCalls;
        lastBody = body.size();
        if (body.size() <= 16 || body.substr(body.size() - 8) != std::string(8, static_cast<char>(0xA5)))
            return false;
        body.resize(body.size() - 16);
        for (auto &c : body)
            c = static_cast<char>(c ^ 0x5A);
        return true;
    }
    // The record body a server would send for a PPP frame.
    static std::string seal(std::string frame)
    {
        XorSession s;
        s.encryptFrame(frame);
        return frame;
    }
};

} // namespace v3test
