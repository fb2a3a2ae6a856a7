/*
 * Supplies the tests with file contents, DER from openssl, raw private keys, captured log lines
 * and certificates with a swapped signature algorithm. The captures share one global buffer
 * guarded by a mutex, so only one should be alive at a time. The certificate rewrite splits DER
 * with tlvAt and children, then rebuilds it from the inside out with encode, which recomputes the
 * lengths.
 */
#include "pki_fixtures.h"

#include "logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace v4test {

using vrt::test::runOpenssl;

Bytes fileBytes(const std::string &path) { return vrt::test::readFile(path); }

std::vector<char> fileChars(const std::string &path)
{
    Bytes b = vrt::test::readFile(path);
    return std::vector<char>(b.begin(), b.end());
}

// The kind is the openssl subcommand. A failed run marks the test failed but still returns
// whatever was printed.
std::vector<char> derOf(const std::string &pemPath, const char *kind)
{
    auto r = runOpenssl({kind, "-in", pemPath, "-outform", "DER"});
    EXPECT_EQ(r.status, 0) << kind << " " << pemPath;
    return std::vector<char>(r.output.begin(), r.output.end());
}

Bytes privateKeyBigEndian(const std::string &keyPath, size_t length)
{
    auto r = runOpenssl({"pkey", "-in", keyPath, "-text", "-noout"});
    EXPECT_EQ(r.status, 0);
    const std::string marker = "Private key: ";
    size_t at = r.output.find(marker);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return {};
    size_t end = r.output.find('\n', at);
    std::string hex = r.output.substr(at + marker.size(), end - at - marker.size());
    // fromHex needs whole bytes, so an odd count gets a leading zero: "ABC" becomes "0ABC".
    if (hex.size() % 2)
        hex = "0" + hex;
    Bytes b = vrt::test::fromHex(hex);
    // Pads on the left, so 31 bytes become 32 for length 32. The comparison keeps the unsigned
    // subtraction from wrapping; a longer key is not cut.
    b.insert(b.begin(), length > b.size() ? length - b.size() : 0, 0);
    return b;
}

namespace {
std::mutex g_logMutex;
std::string g_log;
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
    v4proto::set_on_log([](const char *line) {
        std::lock_guard<std::mutex> l(g_logMutex);
        // Lines are joined without a separator.
        g_log += line;
    });
}

LogCapture::~LogCapture()
{
    // Installs a handler that does nothing and does not bring back an earlier one.
    v4proto::set_on_log([](const char *) {});
}

bool LogCapture::contains(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log.find(text) != std::string::npos;
}

std::string LogCapture::text() const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

} // namespace v4test

namespace v4test {

namespace {

struct Tlv {
    size_t start, header, length;
    size_t end() const { return start + header + length; }
};

Tlv tlvAt(const Bytes &b, size_t pos)
{
    if (pos + 2 > b.size())
        throw std::runtime_error("truncated DER");
    size_t len = b[pos + 1], header = 2;
    // In the long form the low 7 bits count the length bytes: 82 03 61 gives 0x361 = 865 and a
    // header of 4.
    if (len & 0x80) {
        size_t n = len & 0x7F;
        len = 0;
        for (size_t i = 0; i < n; ++i)
            len = len << 8 | b.at(pos + 2 + i);
        header += n;
    }
    if (pos + header + len > b.size())
        throw std::runtime_error("truncated DER");
    return {pos, header, len};
}

std::vector<Tlv> children(const Bytes &b, const Tlv &t)
{
    std::vector<Tlv> out;
    // Each element starts where the previous one ended; an empty parent gives no children.
    for (size_t p = t.start + t.header; p < t.end(); p = out.back().end())
        out.push_back(tlvAt(b, p));
    return out;
}

Bytes encode(uint8_t tag, const Bytes &content)
{
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        // Produces the shortest big-endian length: 300 becomes 01 2C, written after 82.
        for (; n; n >>= 8)
            len.insert(len.begin(), static_cast<uint8_t>(n & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes whole(const Bytes &b, const Tlv &t) { return Bytes(b.begin() + t.start, b.begin() + t.end()); }

} // namespace

std::vector<char> withSignatureAlgorithm(const std::vector<char> &der, const Bytes &oidContent)
{
    Bytes b(der.begin(), der.end());
    auto top = children(b, tlvAt(b, 0));
    auto tbs = children(b, top.at(0));
    // An explicit version, tagged 0xA0, comes before the serial number and moves the algorithm
    // from index 1 to 2.
    size_t algIndex = b[tbs.at(0).start] == 0xA0 ? 2 : 1;
    Bytes alg = encode(0x30, encode(0x06, oidContent));
    Bytes tbsContent;
    for (size_t i = 0; i < tbs.size(); ++i) {
        Bytes part = i == algIndex ? alg : whole(b, tbs[i]);
        tbsContent.insert(tbsContent.end(), part.begin(), part.end());
    }
    Bytes content = encode(0x30, tbsContent);
    content.insert(content.end(), alg.begin(), alg.end());
    Bytes sig = whole(b, top.at(2));
    content.insert(content.end(), sig.begin(), sig.end());
    Bytes out = encode(0x30, content);
    return std::vector<char>(out.begin(), out.end());
}

} // namespace v4test
