// LCP's packet writer, option parser and packet reader, without a node.
#include "ppp/lcp_reader.h"
#include "ppp/lcp_stream.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lcp_reader_test {

namespace {

// Feeds hand-written bytes to LCP's packet writer, option list and packet reader and compares the
// results with exact bytes or text. Writer output lands in Collect and its errors in Errors, so a
// refused packet shows up as an error with no new output. Option lists are turned into text by
// describe, which the parser cases and the reader cases both compare against. Events does the same
// for the reader: a callback becomes a line of text, so a case is just a packet and the line it
// should cause.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    // Taking ints lets a list hold values such as 0xDC, which would be a narrowing error in a list
    // of signed chars.
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// Keeps each write as its own entry, so a test can count packets as well as compare their bytes.
class Collect : public AbstractTarget {
public:
    std::vector<std::string> out;
    void operator<<(const std::string &d) override { out.push_back(d); }
};

class Errors : public AbstractErrorSink {
public:
    std::vector<AbstractFilter::Error> got;
    void onError(AbstractFilter::Error e) override { got.push_back(e); }
};

TEST(LcpStream, WritesHeaderAndRefusesWhatTheLengthFieldCannotHold)
{
    Collect target;
    Errors errors;
    // Both sinks are passed by address and are declared first, so they outlive the stream.
    PPP::LcpStream stream(&target, &errors);
    // Set once for the three writes below: the second packet is expected to start with the same
    // code and identifier.
    stream.m_header = {PPP::Lcp::EchoReq, 0xAB};
    stream << bytes({1, 2, 3});
    ASSERT_EQ(target.out.size(), 1u);
    // The length field counts the header too: 4 + 3 data bytes = 7, high byte first.
    EXPECT_EQ(target.out[0], bytes({9, 0xAB, 0, 7, 1, 2, 3}));

    // The largest payload that fits: 65531 + 4 = 65535, which is 0xFFFF in the 16-bit length
    // field.
    stream << std::string(65531, 'p');
    ASSERT_EQ(target.out.size(), 2u);
    EXPECT_EQ(target.out[1].size(), 65535u);
    EXPECT_EQ(target.out[1].substr(0, 4), bytes({9, 0xAB, 0xFF, 0xFF}));
    EXPECT_TRUE(errors.got.empty());

    // One byte more would need a length of 65536. The packet is dropped whole: the output count
    // stays at 2 and a single FilterTooBig is reported.
    stream << std::string(65532, 'p');
    EXPECT_EQ(target.out.size(), 2u);
    EXPECT_EQ(errors.got, std::vector<AbstractFilter::Error>{AbstractFilter::FilterTooBig});
}

// Prints an option as type:size:value with a trailing space, the value in hex. An MRU of 1500 in
// two bytes gives "1:2:5dc ". The switch back to std::dec keeps the next option's type and size
// decimal.
std::string describe(const PPP::LcpOptions &o)
{
    std::ostringstream s;
    for (const auto &e : o.options())
        s << e.first << ":" << e.second.size << ":" << std::hex << e.second.value << std::dec << " ";
    return s.str();
}

struct ParseCase {
    const char *name;
    std::string data;
    bool ok;
    const char *parsed; // as `describe` prints it
};

class LcpOptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LcpOptionsParse, Parses)
{
    const ParseCase &c = GetParam();
    PPP::LcpOptions o;
    EXPECT_EQ(o.parse(c.data.data(), c.data.size()), c.ok);
    // Checked for refused lists too: they must leave the object empty, even when a valid option
    // came before the bad one, as in GoodThenBad.
    EXPECT_EQ(describe(o), c.parsed);
    // A list in canonical form serialises back to what came in.
    const std::string name = c.name;
    // Other accepted lists may not survive the round trip: the compression options arrive with
    // length bytes 9 and 0 but are written with 2, and a repeated option is dropped.
    if (name == "AllKnown" || name == "Pap") {
        EXPECT_EQ(o.serialize(), c.data);
    }
}

// The names become part of the test names, so gtest needs them unique and made of letters and
// digits. Types 7 and 8 take two bytes whatever their length byte says, so {7, 9, 8, 0} yields
// both options instead of running past the end. In FirstOfTwoKept the second MRU, 0x0040, is
// ignored and the list still counts as good. CutShort declares 6 bytes but has 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, LcpOptionsParse,
    ::testing::Values(
        ParseCase{"Empty", "", true, ""},
        ParseCase{"AllKnown",
                  bytes({1, 4, 5, 0xDC, 2, 6, 0, 0, 0, 0, 3, 4, 0xC2, 0x27, 5, 6, 0xDE, 0xAD, 0xBE, 0xEF}), true,
                  "1:2:5dc 2:4:0 3:2:c227 5:4:deadbeef "},
        ParseCase{"Pap", bytes({3, 4, 0xC0, 0x23}), true, "3:2:c023 "},
        ParseCase{"CompressionsIgnoreTheirLengthByte", bytes({7, 9, 8, 0}), true, "7:0:0 8:0:0 "},
        ParseCase{"FirstOfTwoKept", bytes({1, 4, 5, 0xDC, 1, 4, 0, 0x40}), true, "1:2:5dc "},
        ParseCase{"Chap", bytes({3, 4, 0xC2, 0x23}), false, ""},
        ParseCase{"QualityProtocol", bytes({4, 8, 0xC0, 0x25, 0, 0, 0, 10}), false, ""},
        ParseCase{"TypeZero", bytes({0, 2}), false, ""},
        ParseCase{"TypeSix", bytes({6, 2}), false, ""},
        ParseCase{"TypeNine", bytes({9, 2}), false, ""},
        ParseCase{"WrongMruLength", bytes({1, 5, 5, 0xDC, 0}), false, ""},
        ParseCase{"WrongMagicLength", bytes({5, 4, 1, 2}), false, ""},
        ParseCase{"CutShort", bytes({5, 6, 1, 2, 3}), false, ""},
        ParseCase{"LoneTypeByte", bytes({1, 4, 5, 0xDC, 7}), false, ""},
        ParseCase{"GoodThenBad", bytes({1, 4, 5, 0xDC, 0xFF, 2}), false, ""}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.name); });

TEST(LcpOptions, SerialisesInTypeOrderAndComparesWholeMaps)
{
    PPP::LcpOptions a;
    a.add(PPP::LcpOptionType::MagicNumber, 4, 0x01020304);
    a.add(PPP::LcpOptionType::MaximumReceiveUnit, 2, 1500);
    a.add_empty(PPP::LcpOptionType::ProtocolFieldCompression);
    // Added as 5, 1, 7 but written as 1, 5, 7. A length byte counts the type and itself, so the
    // MRU has 2 + 2 = 4 and an empty option has 2.
    EXPECT_EQ(a.serialize(), bytes({1, 4, 5, 0xDC, 5, 6, 1, 2, 3, 4, 7, 2}));
    PPP::LcpOptions b;
    const std::string wire = a.serialize();
    ASSERT_TRUE(b.parse(wire.data(), wire.size()));
    EXPECT_TRUE(PPP::LcpOptions::optionMapsEqual(a, b));
    PPP::LcpOptions c;
    c.add(PPP::LcpOptionType::MaximumReceiveUnit, 2, 1500);
    // The shared MRU is equal, but the two options missing from c are enough to make the maps
    // differ.
    EXPECT_FALSE(PPP::LcpOptions::optionMapsEqual(a, c));
}

// The reader's calls, one line each.
class Events : public PPP::LcpEvent {
public:
    std::vector<std::string> calls;
    void add(std::string s) { calls.push_back(s); }
    // Two digits and the terminator fit in b. Without the unsigned char cast, a byte such as 0xAA
    // could be sign-extended to ffffffaa and cut off by snprintf.
    static std::string hex(const char *d, size_t n)
    {
        std::string s;
        char b[4];
        for (size_t i = 0; i < n; ++i) {
            snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(d[i]));
            s += b;
        }
        return s;
    }
    // The space after the identifier is written even when no options follow, hence expected texts
    // such as "ConfAck 7 ".
    void onConfReq(int id, const PPP::LcpOptions &o) override { add("ConfReq " + std::to_string(id) + " " + describe(o)); }
    void onConfAck(int id, const PPP::LcpOptions &o) override { add("ConfAck " + std::to_string(id) + " " + describe(o)); }
    void onConfNak(int id, const PPP::LcpOptions &o) override { add("ConfNak " + std::to_string(id) + " " + describe(o)); }
    void onConfRej(int id, const PPP::LcpOptions &o) override { add("ConfRej " + std::to_string(id) + " " + describe(o)); }
    void onTermReq(int id, const char *d, size_t n) override { add("TermReq " + std::to_string(id) + " " + hex(d, n)); }
    void onTermAck(int id, const char *d, size_t n) override { add("TermAck " + std::to_string(id) + " " + hex(d, n)); }
    void onCodeRej(int id, const char *d, size_t n) override { add("CodeRej " + std::to_string(id) + " " + hex(d, n)); }
    // The protocol is printed in decimal, so 0x8021 appears as 32801.
    void onProtoRej(int id, PPP::Proto p, const char *d, size_t n) override
    {
        add("ProtoRej " + std::to_string(id) + " " + std::to_string(p) + " " + hex(d, n));
    }
    void onEchoReq(int id, unsigned m, const char *d, size_t n) override
    {
        add("EchoReq " + std::to_string(id) + " " + std::to_string(m) + " " + hex(d, n));
    }
    void onEchoRep(int id, unsigned m, const char *d, size_t n) override
    {
        add("EchoRep " + std::to_string(id) + " " + std::to_string(m) + " " + hex(d, n));
    }
    void onDiscardReq(int id, unsigned m, const char *d, size_t n) override
    {
        add("DiscardReq " + std::to_string(id) + " " + std::to_string(m) + " " + hex(d, n));
    }
    // Gets the raw option bytes, since a refused list has no parsed form to describe.
    void onBadOptions(int id, const char *d, size_t n) override { add("BadOptions " + std::to_string(id) + " " + hex(d, n)); }
    void onBadSize(int id) override { add("BadSize " + std::to_string(id)); }
    void onBadRejProto(int id) override { add("BadRejProto " + std::to_string(id)); }
    void onHeaderError(HeaderError e) override { add("HeaderError " + std::to_string(e)); }
};

struct ReadCase {
    std::string packet;
    const char *call; // empty: none
};

class LcpReaderDispatch : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LcpReaderDispatch, CallsTheHandler)
{
    Events events;
    PPP::LcpReader reader(&events);
    const std::string &p = GetParam().packet;
    reader.addDatagram(p.data(), p.size());
    // Comparing the whole vector also proves that the handler ran exactly once and that no other
    // one did.
    if (*GetParam().call)
        EXPECT_EQ(events.calls, std::vector<std::string>{GetParam().call});
    else
        EXPECT_TRUE(events.calls.empty());
}

// ProtoRej needs two protocol bytes after the header and the echo family four magic bytes; one
// byte less gives BadSize. The header errors are 0 for a declared length of 5 with 4 bytes
// present, 1 for fewer than 4 bytes, and 2 for code 14. Codes 0, 12 and 13 cause no call.
INSTANTIATE_TEST_SUITE_P(
    Cases, LcpReaderDispatch,
    ::testing::Values(
        ReadCase{bytes({1, 7, 0, 8, 1, 4, 5, 0xDC}), "ConfReq 7 1:2:5dc "},
        ReadCase{bytes({2, 7, 0, 4}), "ConfAck 7 "},
        ReadCase{bytes({3, 7, 0, 6, 7, 2}), "ConfNak 7 7:0:0 "},
        ReadCase{bytes({4, 7, 0, 6, 8, 2}), "ConfRej 7 8:0:0 "},
        ReadCase{bytes({2, 7, 0, 6, 4, 2}), "BadOptions 7 0402"},
        ReadCase{bytes({5, 1, 0, 6, 0xAA, 0xBB}), "TermReq 1 aabb"},
        ReadCase{bytes({6, 1, 0, 4}), "TermAck 1 "},
        ReadCase{bytes({7, 1, 0, 5, 0x0E}), "CodeRej 1 0e"},
        ReadCase{bytes({8, 2, 0, 7, 0x80, 0x21, 0x01}), "ProtoRej 2 32801 01"},
        ReadCase{bytes({8, 2, 0, 6, 0x00, 0x00}), "ProtoRej 2 0 "},
        ReadCase{bytes({8, 2, 0, 6, 0x00, 0x57}), "BadRejProto 2"},
        ReadCase{bytes({8, 2, 0, 5, 0x80}), "BadSize 2"},
        ReadCase{bytes({9, 3, 0, 9, 0, 0, 1, 0, 0x55}), "EchoReq 3 256 55"},
        ReadCase{bytes({10, 3, 0, 8, 0, 0, 0, 1}), "EchoRep 3 1 "},
        ReadCase{bytes({11, 3, 0, 8, 0, 0, 0, 2}), "DiscardReq 3 2 "},
        ReadCase{bytes({9, 3, 0, 7, 0, 0, 0}), "BadSize 3"},
        ReadCase{bytes({1, 1, 0, 5}), "HeaderError 0"},
        ReadCase{bytes({1, 1, 0}), "HeaderError 1"},
        ReadCase{bytes({14, 1, 0, 4}), "HeaderError 2"},
        ReadCase{bytes({0, 1, 0, 4}), ""},
        ReadCase{bytes({12, 1, 0, 4}), ""},
        ReadCase{bytes({13, 1, 0, 4}), ""}));

} // namespace

} // namespace lcp_reader_test
