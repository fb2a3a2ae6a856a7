// The asynchronous framing: FCS-16, byte stuffing, and the reader's cutting
// of a byte stream into frames.
#include "ppp/async_stream.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

namespace async_stream_test {

using namespace v3test;
using PPP::AsyncReaderError;

namespace {

typedef ReaderEnd<PPP::AsyncReader::Header, AsyncReaderError> AsyncEnd;

// One frame on the wire for the given bytes (address and control included),
// with its FCS, stuffed under the ACCM, between two flags.
std::string wireFrame(const std::string &frame, uint32_t accm = 0xFFFFFFFF)
{
    uint16_t fcs = static_cast<uint16_t>(~PPP::AsyncStream::calcFcs(frame.data(), frame.size(), nullptr, 0));
    std::string body = frame;
    body.push_back(static_cast<char>(fcs & 0xFF));
    body.push_back(static_cast<char>(fcs >> 8));
    std::string out(1, '\x7e');
    PPP::AsyncStream::appendEscapedData(body, accm, &out);
    out.push_back('\x7e');
    return out;
}

void feed(PPP::AsyncReader &r, const std::string &bytes) { r.addData(bytes.data(), bytes.size()); }

} // namespace

TEST(AsyncFcs, KnownAnswers)
{
    // CRC-16/X-25, the check value of "123456789".
    const std::string digits = "123456789";
    uint16_t fcs = PPP::calcFcs(reinterpret_cast<const unsigned char *>(digits.data()), digits.size(), 0xFFFF);
    EXPECT_EQ(static_cast<uint16_t>(~fcs), 0x906E);
    // A frame followed by its own complemented FCS runs to the good value.
    std::string frame = fromHexStr("ff03c021010100040a0b");
    uint16_t f = static_cast<uint16_t>(~PPP::AsyncStream::calcFcs(frame.data(), 4, frame.data() + 4, 6));
    frame.push_back(static_cast<char>(f & 0xFF));
    frame.push_back(static_cast<char>(f >> 8));
    EXPECT_EQ(PPP::calcFcs(reinterpret_cast<const unsigned char *>(frame.data()), frame.size(), 0xFFFF),
              PPP::fcsGood);
    EXPECT_EQ(PPP::fcsGood, 0xF0B8);
}

TEST(AsyncFcsDeathTest, EmptyDataIsAProgrammingError)
{
    EXPECT_DEATH(
        {
            stdoutToStderr();
            PPP::calcFcs(reinterpret_cast<const unsigned char *>(""), 0, 0xFFFF);
        },
        "could not calculate FCS on empty data");
}

TEST(AsyncStream, StuffsFlagEscapeAndMappedControlCharacters)
{
    Collector out;
    PPP::AsyncStream stream(PPP::ProtoLcp, &out);
    stream << fromHexStr("117e7d41");
    ASSERT_EQ(out.frames.size(), 1u);
    const std::string &w = out.frames[0];
    // The header's 03 is a control character too.
    EXPECT_EQ(hexOf(w.substr(0, 13)), "7eff7d23c0217d317d5e7d5d41");
    EXPECT_EQ(w, wireFrame(fromHexStr("ff03c021117e7d41")));
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        EXPECT_GE(static_cast<uint8_t>(w[i]), 0x20) << i;
        EXPECT_NE(static_cast<uint8_t>(w[i]), 0x7E) << i;
    }

    // With an empty ACCM only the flag and the escape are stuffed.
    Collector plain;
    PPP::AsyncStream open(PPP::ProtoLcp, &plain, 0);
    open << fromHexStr("117e7d41");
    EXPECT_EQ(hexOf(plain.frames[0].substr(0, 11)), "7eff03c021117d5e7d5d41");
    EXPECT_TRUE(PPP::AsyncStream::isEscaped(0x11, 0x00020000));
    EXPECT_FALSE(PPP::AsyncStream::isEscaped(0x11, 0xFFFDFFFF));
    EXPECT_FALSE(PPP::AsyncStream::isEscaped(0x20, 0xFFFFFFFF));
}

TEST(AsyncReader, RoundTripOfEveryByteValue)
{
    Collector out;
    PPP::AsyncStream stream(PPP::ProtoIpcp, &out);
    std::string payload;
    for (int i = 0; i < 256; ++i)
        payload.push_back(static_cast<char>(i));
    stream << payload;
    stream << std::string();
    AsyncEnd end;
    PPP::AsyncReader reader(&end, &end);
    for (const auto &f : out.frames)
        feed(reader, f);
    ASSERT_TRUE(end.errors.empty());
    ASSERT_EQ(end.payloads.size(), 2u);
    EXPECT_EQ(end.payloads[0].first, PPP::AsyncReader::Header(PPP::ProtoIpcp, false));
    EXPECT_EQ(end.payloads[0].second, payload);
    EXPECT_EQ(end.payloads[1].second, "");
}

namespace {

struct AsyncCase {
    const char *name;
    std::vector<std::string> chunks; // "F:<hex>" is a wire frame of those bytes
    std::vector<std::string> payloads; // hex of each delivered information field
    std::vector<AsyncReaderError> errors;
};

std::string expand(const std::string &chunk)
{
    if (chunk.compare(0, 2, "F:") == 0)
        return wireFrame(fromHexStr(chunk.substr(2)));
    return fromHexStr(chunk);
}

const std::string lcp = "ff03c021010100050a";
const std::string lcpWire = hexOf(wireFrame(fromHexStr(lcp)));

const AsyncCase asyncCases[] = {
    {"oneFrame", {"F:" + lcp}, {"010100050a"}, {}},
    {"startsMidFrame", {"414243" + lcpWire}, {"010100050a"}, {}},
    {"noFlagAtAll", {"41424344454647"}, {}, {}},
    {"doubleFlagsBetweenFrames", {lcpWire + lcpWire}, {"010100050a", "010100050a"}, {}},
    {"manyFlags", {"7e7e7e" + lcpWire + "7e7e"}, {"010100050a"}, {}},
    {"splitInTwo", {lcpWire.substr(0, 10), lcpWire.substr(10)}, {"010100050a"}, {}},
    {"flagAlone", {"7e", lcpWire.substr(2)}, {"010100050a"}, {}},
    // 7e ff 7d23 c021 ...: a raw 11 after the protocol, or the protocol's
    // last byte changed.
    {"rawControlCharacterDropped", {lcpWire.substr(0, 12) + "11" + lcpWire.substr(12)}, {"010100050a"}, {}},
    {"badFcs", {lcpWire.substr(0, 8) + "c023" + lcpWire.substr(12)}, {}, {AsyncReaderError::BadFcs}},
    {"chunkEndingInEscape", {"7eff7d23c021017d7e"}, {}, {}},
    {"threeBytesDropped", {"7e4142437e"}, {}, {}},
    {"tooShort", {"7e414243447e"}, {}, {AsyncReaderError::TooShort}},
    {"badAddress", {"F:fe03c021"}, {}, {AsyncReaderError::BadAddressControl}},
    {"badControl", {"F:ff05c021"}, {}, {AsyncReaderError::BadAddressControl}},
    {"unknownProto", {"F:ff030057aa"}, {}, {AsyncReaderError::UnknownProto}},
    {"protocolZeroPasses", {"F:ff030000aa"}, {"aa"}, {}},
    {"errorThenGoodFrame", {"F:ff030057aa", "F:" + lcp}, {"010100050a"}, {AsyncReaderError::UnknownProto}},
};

} // namespace

TEST(AsyncReader, CutsTheStreamIntoFrames)
{
    for (const auto &c : asyncCases) {
        SCOPED_TRACE(c.name);
        AsyncEnd end;
        PPP::AsyncReader reader(&end, &end);
        for (const auto &chunk : c.chunks)
            feed(reader, expand(chunk));
        std::vector<std::string> got;
        for (const auto &p : end.payloads) {
            EXPECT_FALSE(p.first.second);
            got.push_back(hexOf(p.second));
        }
        EXPECT_EQ(got, c.payloads);
        std::vector<AsyncReaderError> errors;
        for (const auto &e : end.errors)
            errors.push_back(e.first);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(AsyncReader, ByteByByteAndTheBadFcsOffset)
{
    std::string w = wireFrame(fromHexStr(lcp));
    AsyncEnd end;
    PPP::AsyncReader reader(&end, &end);
    for (char c : w + w)
        reader.addData(&c, 1);
    ASSERT_EQ(end.payloads.size(), 2u);
    std::string bad = w;
    bad[4] ^= 0x01; // the protocol's c0
    feed(reader, bad);
    ASSERT_EQ(end.errors.size(), 1u);
    EXPECT_EQ(end.errors[0].first, AsyncReaderError::BadFcs);
    EXPECT_EQ(end.errors[0].second, fromHexStr(lcp).size());
}

// A peer that never sends a flag cannot grow the buffer without end: the
// run is discarded up to the next flag and the frame after it is read.
TEST(AsyncReader, OverlongRunIsDiscardedUpToTheNextFlag)
{
    AsyncEnd end;
    PPP::AsyncReader reader(&end, &end);
    clearCaptured();
    feed(reader, "\x7e");
    const std::string block(8192, 'A');
    size_t fed = 0;
    while (fed <= 2 * PPP::maxAsyncFrame) {
        feed(reader, block);
        fed += block.size();
        ASSERT_LE(reader.startStop().buffered(), 2 * PPP::maxAsyncFrame);
    }
    EXPECT_TRUE(logged("discarded"));
    feed(reader, block + wireFrame(fromHexStr(lcp)));
    ASSERT_EQ(end.payloads.size(), 1u);
    EXPECT_EQ(hexOf(end.payloads[0].second), "010100050a");
    EXPECT_TRUE(end.errors.empty());

    // A frame just inside the bound still arrives whole.
    Collector out;
    PPP::AsyncStream stream(PPP::ProtoIp, &out);
    std::string big(65535, 'B');
    stream << big;
    feed(reader, out.frames[0]);
    ASSERT_EQ(end.payloads.size(), 2u);
    EXPECT_EQ(end.payloads[1].second, big);
}

TEST(AsyncStreamDeathTest, UnsetProtocolIsAProgrammingError)
{
    Collector out;
    PPP::AsyncStream stream(PPP::ProtoNone, &out);
    EXPECT_DEATH(
        {
            stdoutToStderr();
            stream << std::string("x");
        },
        "PPP protocol not set");
}

} // namespace async_stream_test
