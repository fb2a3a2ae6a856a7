// The WebSocket frame parser: the RFC 6455 examples and the malformed frames
// the relay refuses, each fed whole and cut at every byte into two calls
// (the parser keeps its place), with the events it reports.
#include "Engine/Websock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace websock_test {

namespace {

// The events of one run as text: "D1" data frame begin (opcode), "C9"
// control frame begin, "d[...]"/"c[...]" payload (pieces joined), "E" data
// message end, "e" control frame end.
struct Events {
    std::string log;
    char lastPayload = 0;

    void add(const std::string &event)
    {
        log += log.empty() ? event : " " + event;
        lastPayload = 0;
    }
    void payload(char kind, const char *bytes, std::size_t count)
    {
        if (lastPayload == kind) {
            log.insert(log.size() - 1, bytes, count);
            return;
        }
        add(std::string(1, kind) + "[" + std::string(bytes, count) + "]");
        lastPayload = kind;
    }
};

Events &of(websock::Parser *p)
{
    return *static_cast<Events *>(p->data);
}

const websock::Callbacks kRecorder = {
    [](websock::Parser *p, unsigned op) {
        of(p).add("D" + std::to_string(op));
        return 0;
    },
    [](websock::Parser *p, const char *b, std::size_t n) {
        of(p).payload('d', b, n);
        return 0;
    },
    [](websock::Parser *p) {
        of(p).add("E");
        return 0;
    },
    [](websock::Parser *p, unsigned op) {
        of(p).add("C" + std::to_string(op));
        return 0;
    },
    [](websock::Parser *p, const char *b, std::size_t n) {
        of(p).payload('c', b, n);
        return 0;
    },
    [](websock::Parser *p) {
        of(p).add("e");
        return 0;
    },
};

struct Outcome {
    int result;
    std::string events;
};

// Feeds `bytes` in two calls cut at `cut` (none when it is the size).
Outcome parse(std::string bytes, std::size_t cut, bool keepMasked)
{
    Events events;
    websock::Parser parser;
    websock::init(parser, &kRecorder, &events);
    int result = websock::execute(parser, bytes.data(), cut, keepMasked);
    if (result == 0)
        result = websock::execute(parser, bytes.data() + cut, bytes.size() - cut, keepMasked);
    return {result, events.log};
}

std::string bin(std::initializer_list<int> bytes)
{
    std::string out;
    for (const int b : bytes)
        out += static_cast<char>(b);
    return out;
}

TEST(Websock, FramesAndErrors)
{
    struct Case {
        const char *name;
        std::string bytes;
        int result;
        std::string events; // of an unmasking run
    };
    const std::string maskedHello = bin({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    const std::string len126(126, 'x');
    const std::string len65536(65536, 'y');
    const Case cases[] = {
        // RFC 6455 section 5.7.
        {"unmasked text", bin({0x81, 0x05}) + "Hello", 0, "D1 d[Hello] E"},
        {"masked text", maskedHello, 0, "D1 d[Hello] E"},
        {"fragments", bin({0x01, 0x03}) + "Hel" + bin({0x80, 0x02}) + "lo", 0, "D1 d[Hello] E"},
        {"ping between fragments", bin({0x02, 0x01}) + "a" + bin({0x89, 0x01}) + "p" + bin({0x80, 0x01}) + "b", 0,
         "D2 d[a] C9 c[p] e d[b] E"},
        {"masked ping", bin({0x89, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 0, "C9 c[Hello] e"},
        {"empty masked pong", bin({0x8a, 0x80, 1, 2, 3, 4}), 0, "C10 e"},
        {"empty close", bin({0x88, 0x00}), 0, "C8 e"},
        {"empty final continuation", bin({0x01, 0x01}) + "a" + bin({0x80, 0x00}), 0, "D1 d[a] E"},
        {"16-bit length", bin({0x82, 0x7e, 0x00, 0x7e}) + len126, 0, "D2 d[" + len126 + "] E"},
        {"64-bit length", bin({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0}) + len65536, 0, "D2 d[" + len65536 + "] E"},
        {"two messages", bin({0x81, 0x01}) + "a" + bin({0x82, 0x01}) + "b", 0, "D1 d[a] E D2 d[b] E"},
        {"RSV1", bin({0xc1, 0x01}) + "a", websock::kReservedBits, ""},
        {"RSV3", bin({0x91, 0x01}) + "a", websock::kReservedBits, ""},
        {"data opcode 3", bin({0x83, 0x00}), websock::kBadOpcode, ""},
        {"control opcode 11", bin({0x8b, 0x00}), websock::kBadOpcode, ""},
        {"first continuation", bin({0x80, 0x01}) + "a", websock::kUnexpectedContinuation, ""},
        {"ping of length 126", bin({0x89, 0x7e, 0x00, 0x7e}) + len126, websock::kLongControlFrame, "C9"},
        {"16-bit length 100", bin({0x82, 0x7e, 0x00, 0x64}) + std::string(100, 'z'), websock::kNonMinimalLength, "D2"},
        {"64-bit length 65535", bin({0x82, 0x7f, 0, 0, 0, 0, 0, 0, 0xff, 0xff}), websock::kNonMinimalLength, "D2"},
        {"ping without FIN", bin({0x09, 0x00}), websock::kFragmentedControl, ""},
        {"error after a good frame", bin({0x81, 0x01}) + "a" + bin({0xc1, 0x00}), websock::kReservedBits, "D1 d[a] E"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            // Every place in the headers; a few inside long payloads.
            if (cut > 16 && cut + 4 < c.bytes.size() && cut != c.bytes.size() / 2)
                continue;
            SCOPED_TRACE(cut);
            const Outcome run = parse(c.bytes, cut, false);
            ASSERT_EQ(run.result, c.result);
            ASSERT_EQ(run.events, c.events);
        }
    }
}

TEST(Websock, KeptMaskedPayloadIsReportedAsReceived)
{
    const std::string frame = bin({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
    // "Hello" in two reads of 3 and 8 bytes, as a relay sees it.
    std::string bytes = frame;
    const Outcome run = parse(bytes, 3, true);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.events, "D1 d[" + frame.substr(6) + "] E");
    // The key index carries across calls while unmasking.
    for (std::size_t cut = 7; cut < frame.size(); ++cut)
        EXPECT_EQ(parse(frame, cut, false).events, "D1 d[Hello] E");
}

TEST(Websock, CallbackResultStopsTheParser)
{
    const websock::Callbacks stop = {[](websock::Parser *, unsigned) { return 7; }, nullptr, nullptr,
                                     nullptr, nullptr, nullptr};
    websock::Parser parser;
    websock::init(parser, &stop, nullptr);
    std::string bytes = bin({0x81, 0x01}) + "a";
    EXPECT_EQ(websock::execute(parser, bytes.data(), bytes.size(), true), 7);
}

TEST(Websock, ErrorText)
{
    const websock::WsParserError error(-4);
    EXPECT_STREQ(error.what(), "Websocket parser error: -4");
    EXPECT_EQ(error.code(), -4);
}

} // namespace

} // namespace websock_test
