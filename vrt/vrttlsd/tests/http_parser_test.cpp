// The HTTP parser over streams cut at every place: bodies by length, by end
// of stream and chunked, upgrade heads with the bytes behind them, errors and
// the limits; the message's host and port; the URL helpers.
#include "HttpClient/Parser.h"
#include "HttpClient/Url.h"
#include "piece_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace http_parser_test {

namespace {

using http::Message;
using http::Parser;
using http::ParserError;
using testing_http::EndOfStream;
using testing_http::PieceStream;

std::string str(const http::Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string headerList(const Message &m)
{
    std::string out;
    for (const auto &h : m.headers)
        out += h.first.toString() + "=" + h.second.toString() + ";";
    return out;
}

// What a test compares of a parsed message.
struct Expected {
    int method;
    std::string url;
    int status;
    std::string statusText;
    std::string headers;
    std::string body;
    std::uint64_t contentLength;
};

void expectMessage(const Message &m, const Expected &e)
{
    EXPECT_TRUE(m.headersComplete);
    EXPECT_TRUE(m.messageComplete);
    EXPECT_EQ(m.method, e.method);
    EXPECT_EQ(std::string(m.url.text ? m.url.text : "", m.url.length), e.url);
    EXPECT_EQ(m.statusCode, e.status);
    EXPECT_EQ(m.statusText.toString(), e.statusText);
    EXPECT_EQ(headerList(m), e.headers);
    EXPECT_EQ(m.body.toString(), e.body);
    EXPECT_EQ(m.contentLength, e.contentLength);
}

const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: one\r\n\r\nhello";
const Expected kResponseExpected{0, "", 200, "OK", "Content-Length=5;X-A=one;", "hello", 0};

const std::string kChunked = "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n";
const Expected kChunkedExpected{0, "", 201, "Created", "Transfer-Encoding=chunked;", "helloabc", 0};

const std::string kRequest = "POST /form?a=1 HTTP/1.1\r\nHost: example.test\r\nContent-Length: 3\r\n\r\nxyz";
const Expected kRequestExpected{HTTP_POST, "/form?a=1", 0, "", "Host=example.test;Content-Length=3;", "xyz", 0};

TEST(HttpParser, MessageCutAtEveryByte)
{
    const std::pair<const std::string *, const Expected *> messages[] = {
        {&kResponse, &kResponseExpected},
        {&kChunked, &kChunkedExpected},
        {&kRequest, &kRequestExpected},
    };
    for (const auto &[text, expected] : messages) {
        for (std::size_t cut = 1; cut < text->size(); ++cut) {
            SCOPED_TRACE(text->substr(0, 12) + " cut at " + std::to_string(cut));
            PieceStream stream({text->substr(0, cut), text->substr(cut)});
            Parser<PieceStream> parser(stream);
            const Message m = parser.parse(true);
            expectMessage(m, *expected);
            EXPECT_EQ(str(m.data), *text);
            EXPECT_TRUE(parser.leftover().empty());
        }
        // And one byte per read.
        std::vector<std::string> bytes;
        for (const char c : *text)
            bytes.emplace_back(1, c);
        PieceStream stream(bytes);
        Parser<PieceStream> parser(stream);
        expectMessage(parser.parse(true), *expected);
    }
}

TEST(HttpParser, BodyByLengthInOneOrTwoReads)
{
    PieceStream one({kResponse});
    Parser<PieceStream> parser(one);
    const Message m = parser.parse(true);
    expectMessage(m, kResponseExpected);
    EXPECT_FALSE(m.hasBody());
    EXPECT_EQ(one.reads, 1);

    // Two body bytes in the first read: the second read completes it.
    const std::size_t cut = kResponse.size() - 3;
    PieceStream two({kResponse.substr(0, cut), kResponse.substr(cut)});
    Parser<PieceStream> parser2(two);
    expectMessage(parser2.parse(true), kResponseExpected);
    EXPECT_EQ(two.reads, 2);
}

TEST(HttpParser, HeadOnlyReturnsTheBodyBytesThatCameWithIt)
{
    PieceStream stream({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012", "3456789"});
    Parser<PieceStream> parser(stream);
    const Message m = parser.parse(false);
    EXPECT_TRUE(m.headersComplete);
    EXPECT_FALSE(m.messageComplete);
    EXPECT_EQ(m.body.toString(), "012");
    EXPECT_EQ(m.contentLength, 7u);
    EXPECT_TRUE(m.hasBody());
    EXPECT_EQ(stream.rest(), "3456789");
    EXPECT_TRUE(parser.leftover().empty());
}

TEST(HttpParser, BodyUntilEndOfStreamIsWhatCameWithTheHead)
{
    // Neither length nor chunks: the message is complete with its head, its
    // body is what the same read brought; the rest stays on the stream.
    PieceStream stream({"HTTP/1.1 200 OK\r\nServer: s\r\n", "\r\nabc", "def"});
    Parser<PieceStream> parser(stream);
    const Message m = parser.parse(true);
    EXPECT_TRUE(m.messageComplete);
    EXPECT_EQ(m.body.toString(), "abc");
    EXPECT_EQ(m.contentLength, http::kNoContentLength);
    EXPECT_FALSE(m.hasBody());
    EXPECT_EQ(stream.rest(), "def");
}

TEST(HttpParser, RequestsWithoutBody)
{
    struct Case {
        const char *text;
        int method;
        const char *leftover;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", HTTP_GET, ""},
        {"HEAD /x HTTP/1.0\r\n\r\n", HTTP_HEAD, ""},
        // A second request in the same read stays for the next parse.
        {"GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", HTTP_GET, "GET /2 HTTP/1.1\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PieceStream stream({c.text});
        Parser<PieceStream> parser(stream);
        const Message m = parser.parse(true);
        EXPECT_TRUE(m.messageComplete);
        EXPECT_FALSE(m.hasBody());
        EXPECT_EQ(m.method, c.method);
        EXPECT_EQ(str(parser.leftover()), c.leftover);
    }
}

TEST(HttpParser, PipelinedMessagesComeOneByOne)
{
    PieceStream stream({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA"
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nBC"
                        "HTTP/1.1 204 No Content\r\n\r\n"});
    Parser<PieceStream> parser(stream);
    const Message first = parser.parse(true);
    const Message second = parser.parse(true);
    const Message third = parser.parse(true);
    EXPECT_EQ(stream.reads, 1);
    EXPECT_EQ(first.statusCode, 200);
    EXPECT_EQ(first.body.toString(), "A");
    EXPECT_EQ(second.statusCode, 404);
    EXPECT_EQ(second.statusText.toString(), "Not Found");
    EXPECT_EQ(second.body.toString(), "BC");
    EXPECT_EQ(third.statusCode, 204);
    EXPECT_TRUE(third.body.empty());
    // Each message owns its own bytes.
    EXPECT_EQ(str(second.data), "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nBC");
    EXPECT_TRUE(parser.leftover().empty());
}

TEST(HttpParser, UpgradeAndConnectLeaveTheFollowingBytes)
{
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        int method;
        int status;
        std::string leftover;
    };
    const Case cases[] = {
        {"websocket upgrade",
         {"GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n\x81\x02hi"},
         HTTP_GET,
         0,
         "\x81\x02hi"},
        {"switching protocols",
         {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", "\r\nframes"},
         0,
         101,
         "frames"},
        {"CONNECT", {"CONNECT h.test:443 HTTP/1.1\r\nHost: h.test:443\r\n\r\n", std::string("\x16\x03\x01\0\x05", 5)},
         HTTP_CONNECT, 0, ""},
        {"CONNECT with client hello in the same read",
         {std::string("CONNECT h.test:443 HTTP/1.1\r\n\r\n\x16\x03\x01\0\x05", 36)},
         HTTP_CONNECT,
         0,
         std::string("\x16\x03\x01\0\x05", 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PieceStream stream(c.pieces);
        Parser<PieceStream> parser(stream);
        const Message m = parser.parse(true);
        EXPECT_TRUE(parser.isUpgrade());
        EXPECT_TRUE(m.messageComplete);
        EXPECT_EQ(m.method, c.method);
        EXPECT_EQ(m.statusCode, c.status);
        EXPECT_EQ(str(parser.leftover()), c.leftover);
        if (c.method == HTTP_CONNECT) {
            EXPECT_EQ(m.getHost(), "h.test");
            EXPECT_EQ(m.getPort(), 443);
        }
    }
}

TEST(HttpParser, BadMessageKeepsItsBytesAndTheNextOneParses)
{
    const std::string bad = "HTTP/1.1 2x0 OK\r\n\r\n";
    const std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    PieceStream stream({bad, good});
    Parser<PieceStream> parser(stream);
    try {
        parser.parse(true);
        FAIL() << "no error";
    } catch (const ParserError &e) {
        EXPECT_EQ(e.error(), HPE_INVALID_STATUS);
        EXPECT_STREQ(e.what(), http_errno_description(HPE_INVALID_STATUS));
    }
    EXPECT_EQ(parser.lastError(), HPE_INVALID_STATUS);
    EXPECT_EQ(str(parser.leftover()), bad);
    // Parsing the same bytes again fails the same way.
    EXPECT_THROW(parser.parse(true), ParserError);
    // Once the caller has dropped them, the stream's next message parses.
    EXPECT_EQ(str(parser.takeLeftover()), bad);
    const Message m = parser.parse(true);
    EXPECT_EQ(m.statusCode, 200);
    EXPECT_EQ(m.body.toString(), "ok");
    EXPECT_EQ(parser.lastError(), HPE_OK);
}

TEST(HttpParser, HeadLimit)
{
    const auto request = [](std::size_t headSize) {
        std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
        head += std::string(headSize - head.size() - 4, 'a');
        head += "\r\n\r\n";
        return head;
    };
    {
        // A head of exactly the limit passes, cut into many reads.
        const std::string head = request(http::kMaxHeadSize);
        ASSERT_EQ(head.size(), http::kMaxHeadSize);
        PieceStream stream({head.substr(0, 1000), head.substr(1000)});
        Parser<PieceStream> parser(stream);
        const Message m = parser.parse(true);
        EXPECT_EQ(m.getHeader("x-pad").size(), http::kMaxHeadSize - 27);
    }
    {
        // One byte more fails at the limit, without reading much further
        // and whatever the size of the reads.
        const std::string head = request(http::kMaxHeadSize + 1);
        for (const std::vector<std::string> &pieces :
             {std::vector<std::string>{head}, std::vector<std::string>{head.substr(0, 65000), head.substr(65000)}}) {
            PieceStream stream(pieces);
            Parser<PieceStream> parser(stream);
            try {
                parser.parse(true);
                FAIL() << "no error";
            } catch (const ParserError &e) {
                EXPECT_EQ(e.error(), HPE_HEADER_OVERFLOW);
            }
        }
        // A head that ends close to the limit, with body bytes already read
        // past it: they all come with the head.
        std::string message = "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\nX-Pad: ";
        message += std::string(60000 - message.size() - 4, 'p') + "\r\n\r\n" + std::string(10000, 'b');
        PieceStream none({});
        Parser<PieceStream> preloaded(none, http::Bytes(message.begin(), message.end()));
        const Message m = preloaded.parse(false);
        EXPECT_EQ(m.body.size(), 10000u);
        EXPECT_EQ(m.contentLength, 10000u);
    }
    {
        // A head that never ends.
        std::vector<std::string> endless(20, "X-Header: " + std::string(8000, 'b') + "\r\n");
        endless.insert(endless.begin(), "HTTP/1.1 200 OK\r\n");
        PieceStream stream(endless);
        Parser<PieceStream> parser(stream);
        EXPECT_THROW(parser.parse(true), ParserError);
        EXPECT_LE(stream.reads, 10);
    }
}

TEST(HttpParser, BodyLimit)
{
    struct Case {
        std::string text;
        std::uint64_t limit;
        bool fails;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 10, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789A", 10, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n4\r\n6789\r\n0\r\n\r\n", 10, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n6789A\r\n0\r\n\r\n", 10, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PieceStream stream({c.text});
        Parser<PieceStream> parser(stream);
        parser.setBodyLimit(c.limit);
        if (c.fails)
            EXPECT_THROW(parser.parse(true), ParserError);
        else
            EXPECT_NO_THROW(parser.parse(true));
    }
    // Reading the head only does not count the body against the limit.
    PieceStream stream({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x')});
    Parser<PieceStream> parser(stream);
    parser.setBodyLimit(10);
    EXPECT_EQ(parser.parse(false).body.size(), 50u);
}

// A body of announced length that comes in many reads, with a length that
// lies either way, or past the limit: the message ends where the length
// says, the bytes behind it stay for the next one, and a body past the
// limit fails at the read that passes it, not at the announced end.
TEST(HttpParser, BodyByLengthOverManyReads)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        std::uint64_t limit;
        std::string body; // "" when the parse fails
        std::string leftover;
        int reads;
    };
    const Case cases[] = {
        {"exact", {head, "012", "345", "6789"}, 100, "0123456789", "", 4},
        {"exact, head and body in one read", {head + "01", "23456789"}, 100, "0123456789", "", 2},
        {"shorter than sent: the next message follows",
         {head, "0123", "456789HTTP/1.1 204", " No Content\r\n\r\n"},
         100,
         "0123456789",
         "HTTP/1.1 204",
         3},
        {"at the limit", {head, "01234", "56789"}, 10, "0123456789", "", 3},
        {"past the limit", {head, "0123", "4567", "89", "more"}, 7, "", "", 3},
        // (The read that fails is not counted.)
        {"longer than sent: the stream ends", {head, "012", "345"}, 100, "", "", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PieceStream stream(c.pieces);
        Parser<PieceStream> parser(stream);
        parser.setBodyLimit(c.limit);
        if (c.body.empty()) {
            if (c.limit < 10) {
                EXPECT_THROW(parser.parse(true), ParserError);
            } else {
                EXPECT_THROW(parser.parse(true), EndOfStream);
                EXPECT_TRUE(parser.leftover().empty());
            }
            EXPECT_EQ(stream.reads, c.reads);
            continue;
        }
        const Message m = parser.parse(true);
        EXPECT_TRUE(m.messageComplete);
        EXPECT_EQ(m.body.toString(), c.body);
        EXPECT_EQ(m.contentLength, 0u);
        EXPECT_EQ(str(m.data), head + c.body);
        EXPECT_EQ(str(parser.leftover()), c.leftover);
        EXPECT_EQ(stream.reads, c.reads);
        if (!c.leftover.empty()) {
            EXPECT_EQ(parser.parse(true).statusCode, 204);
        }
    }
}

// The process's mapped address space in KiB (VmSize), 0 when unreadable:
// unlike resident memory, it shows room reserved and not yet written.
long virtualKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 7, "VmSize:") == 0)
            return std::strtol(line.c_str() + 7, nullptr, 10);
    return 0;
}

// A response whose body is made while it is read (no test should hold a
// large one twice), ending the stream after `sent` body bytes whatever the
// head announced. It notes each move of the parser's buffer, found from
// where the parser asks for the next read, and the address space mapped
// when the stream ends.
class GeneratedResponse {
public:
    GeneratedResponse(std::uint64_t announced, std::uint64_t sent)
        : _head("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n"),
          _total(_head.size() + sent)
    {
    }

    std::size_t readSome(void *data, std::size_t size)
    {
        char *out = static_cast<char *>(data);
        if (out - _offset != _base) {
            _base = out - _offset;
            // Growth that copies the message at every read would take
            // minutes: stop it here.
            if (++moves > kMaxMoves)
                throw std::runtime_error("the buffer moved at every read");
        }
        if (_offset == _total) {
            virtualKbAtEnd = virtualKb();
            throw EndOfStream();
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, _total - _offset));
        for (std::size_t i = 0; i < n; ++i)
            out[i] = byteAt(_offset + i);
        _offset += n;
        return n;
    }

    char byteAt(std::uint64_t offset) const
    {
        return offset < _head.size() ? _head[offset] : static_cast<char>('a' + (offset - _head.size()) % 26);
    }

    static constexpr int kMaxMoves = 64;
    int moves = 0;
    long virtualKbAtEnd = 0;

private:
    std::string _head;
    std::uint64_t _total;
    std::uint64_t _offset = 0;
    const char *_base = nullptr;
};

// A large body grows its buffer by doubling: a few moves, however long it is.
TEST(HttpParser, LargeBodyMovesItsBufferAFewTimesOnly)
{
    const std::uint64_t size = 66ull * 1024 * 1024;
    GeneratedResponse stream(size, size);
    Parser<GeneratedResponse> parser(stream);
    parser.setBodyLimit(size);
    Message message;
    ASSERT_NO_THROW(message = parser.parse(true));
    EXPECT_LE(stream.moves, 20);
    ASSERT_EQ(message.body.size(), size);
    const std::uint64_t headSize = message.data.size() - size;
    for (const std::uint64_t at : {std::uint64_t{0}, size / 2, size - 1})
        EXPECT_EQ(message.body.data()[at], stream.byteAt(headSize + at)) << at;
}

// A length that lies reserves no memory for the bytes it only announces.
TEST(HttpParser, AnnouncedLengthReservesNoMoreThanWhatCame)
{
    GeneratedResponse stream(60000000, 10);
    Parser<GeneratedResponse> parser(stream);
    const long before = virtualKb();
    EXPECT_THROW(parser.parse(true), EndOfStream);
    ASSERT_GT(stream.virtualKbAtEnd, 0);
    EXPECT_LT(stream.virtualKbAtEnd - before, 16 * 1024);
}

TEST(HttpParser, StreamEndDropsTheUnfinishedMessage)
{
    PieceStream stream({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"});
    Parser<PieceStream> parser(stream, {});
    EXPECT_THROW(parser.parse(true), EndOfStream);
    EXPECT_TRUE(parser.leftover().empty());

    // Bytes the caller read before are parsed first.
    PieceStream rest({"\r\n\r\n"});
    const std::string start = "GET / HTTP/1.1";
    Parser<PieceStream> preloaded(rest, http::Bytes(start.begin(), start.end()));
    EXPECT_EQ(preloaded.parse(true).method, HTTP_GET);
}

Message parseOne(const std::string &text)
{
    PieceStream stream({text});
    Parser<PieceStream> parser(stream);
    return parser.parse(true);
}

TEST(HttpMessage, HostAndPort)
{
    struct Case {
        std::string head;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"GET http://example.test:8080/p HTTP/1.1\r\nHost: other:1\r\n", "example.test", 8080},
        {"GET http://example.test/p HTTP/1.1\r\n", "example.test", 0},
        {"GET http://[fe80::1]:81/ HTTP/1.1\r\n", "fe80::1", 81},
        {"GET /p HTTP/1.1\r\nHost: example:8080\r\n", "example", 8080},
        {"GET /p HTTP/1.1\r\nhost: example\r\n", "example", 0},
        {"GET /p HTTP/1.1\r\nHost: example:\r\n", "example", 0},
        {"GET /p HTTP/1.1\r\nHost: example:abc\r\n", "example", 0},
        {"GET /p HTTP/1.1\r\nHost: example:80abc\r\n", "example", 0},
        {"GET /p HTTP/1.1\r\nHost: example:99999\r\n", "example", 0},
        {"GET /p HTTP/1.1\r\nHost: example:-1\r\n", "example", 0},
        {"GET /p HTTP/1.1\r\nHost: example:65535\r\n", "example", 65535},
        {"GET /p HTTP/1.1\r\nHost: example:00080\r\n", "example", 80},
        {"GET /p HTTP/1.1\r\nHost: example:000080\r\n", "example", 0},
        {"GET http://example.test:0081/p HTTP/1.1\r\n", "example.test", 81},
        {"GET /p HTTP/1.1\r\nHost: [::1]:8443\r\n", "::1", 8443},
        {"GET /p HTTP/1.1\r\nHost: [2001:db8::7]\r\n", "2001:db8::7", 0},
        {"GET /p HTTP/1.1\r\n", "", 0},
        {"CONNECT proxy.test:3128 HTTP/1.1\r\n", "proxy.test", 3128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        const Message m = parseOne(c.head + "\r\n");
        EXPECT_EQ(m.getHost(), c.host);
        EXPECT_EQ(m.getPort(), c.port);
    }
}

TEST(HttpMessage, HeadersByNameIgnoreCase)
{
    const Message m = parseOne("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n"
                               "Proxy-Authenticate: NTLM\r\nproxy-authenticate: Basic realm=\"x\"\r\n\r\n");
    EXPECT_EQ(m.getHeader("content-length").toString(), "0");
    EXPECT_EQ(m.getHeader("PROXY-AUTHENTICATE").toString(), "NTLM");
    EXPECT_EQ(m.getHeaders("Proxy-Authenticate"), (std::vector<std::string>{"NTLM", "Basic realm=\"x\""}));
    EXPECT_TRUE(m.getHeader("X-None").empty());
    EXPECT_TRUE(m.getHeaders("X-None").empty());
    // Views stay valid when the message moves.
    Message moved = parseOne("HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
    Message target = std::move(moved);
    EXPECT_EQ(target.getHeader("a").toString(), "b");
}

TEST(HttpUrl, Helpers)
{
    struct Case {
        std::string url;
        std::string host;
        std::string pathAndQuery;
    };
    const Case cases[] = {
        {"http://h.test/p?a=1", "h.test", "/p?a=1"},
        {"http://h.test", "h.test", ""},
        {"http://h.test/p", "h.test", "/p"},
        {"http://h.test/p?", "h.test", "/p"},
        {"http://user:pw@h.test:81/a/b?c=d#frag", "h.test", "/a/b?c=d"},
        {"https://[::1]:443/x", "::1", "/x"},
        {"/relative/only", "", "/relative/only"},
        {"http://bad host/", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http::getUrlHost(c.url), c.host);
        EXPECT_EQ(http::getUrlPathAndQuery(c.url), c.pathAndQuery);
    }

    EXPECT_TRUE(http::isHttpUrl("http://h"));
    EXPECT_FALSE(http::isHttpUrl("HTTP://h"));
    EXPECT_FALSE(http::isHttpUrl("https://h"));
    EXPECT_TRUE(http::isHttpsUrl("https://h"));
    EXPECT_FALSE(http::isHttpsUrl("http://h"));

    EXPECT_TRUE(http::isValidUrl("example.test/path?q"));
    EXPECT_TRUE(http::isValidUrl("https://example.test"));
    EXPECT_FALSE(http::isValidUrl("exa mple.test"));
    EXPECT_FALSE(http::isValidUrl("http://h:70000/"));

    EXPECT_EQ(http::getHostFromUrl("example.test/p"), "example.test");
    EXPECT_EQ(http::getHostFromUrl("http://example.test:8080"), "example.test");

    const std::string url = "http://u@h.test:8080/p?q#f";
    const http::ParsedUrl parsed(url.data(), url.size(), false);
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.schema.toString(), "http");
    EXPECT_EQ(parsed.userinfo.toString(), "u");
    EXPECT_EQ(parsed.port.toString(), "8080");
    EXPECT_EQ(parsed.fragment.toString(), "f");
    const http::ParsedUrl connect("h.test:443", 10, true);
    EXPECT_EQ(connect.host.toString(), "h.test");
    EXPECT_EQ(connect.port.toString(), "443");
    EXPECT_NE(http::ParsedUrl("/p", 2, true).result, 0);

    // http-parser's offsets are 16-bit: a longer URL is refused rather than
    // split at the wrong places.
    const std::string huge = "http://h.test/" + std::string(70000, 'a') + "?q";
    const http::ParsedUrl long_(huge.data(), huge.size(), false);
    EXPECT_NE(long_.result, 0);
    EXPECT_TRUE(long_.path.empty());
}

} // namespace

namespace {

// A message handed back lends its storage and its header list to the next
// one, which reads correctly into them, leftover bytes of the previous read
// first, and names only its own headers.
TEST(HttpParser, ReusesTheStorageOfAMessageHandedBack)
{
    const std::string body(100000, 'x');
    const std::string first = "HTTP/1.1 200 OK\r\nServer: s\r\nContent-Length: 100000\r\n\r\n" + body;
    const std::string second = "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc";
    PieceStream stream({first + second.substr(0, 20), second.substr(20)});
    Parser<PieceStream> parser(stream);
    parser.setBodyLimit(body.size());
    Message message = parser.parse(true);
    ASSERT_EQ(message.body.toString(), body);
    const char *storage = message.data.data();
    const auto *headerStorage = message.headers.data();
    parser.reuse(std::move(message));
    EXPECT_TRUE(message.data.empty());
    EXPECT_TRUE(message.headers.empty());
    message = parser.parse(true);
    EXPECT_EQ(message.statusCode, 404);
    EXPECT_EQ(message.statusText.toString(), "Not Found");
    EXPECT_EQ(message.body.toString(), "abc");
    EXPECT_EQ(headerList(message), "Content-Length=3;");
    EXPECT_EQ(message.data.data(), storage);
    EXPECT_EQ(message.headers.data(), headerStorage);
    EXPECT_EQ(str(message.data), second);
}

} // namespace

namespace {

std::string largeBody(std::size_t size, char first)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>(first + i % 23);
    return body;
}

Message parseWhole(const std::vector<std::string> &pieces)
{
    PieceStream stream(pieces);
    Parser<PieceStream> parser(stream);
    return parser.parse(true);
}

// The room of a large message that is gone serves the next large message
// whole (one step, no moves), with its own bytes only; a message still held
// keeps its room while another one is read.
TEST(HttpParser, RoomOfALargeMessageGoneServesTheNext)
{
    const std::string firstBody = largeBody(3 * 1024 * 1024, 'a');
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(firstBody.size()) + "\r\n\r\n";
    const char *room = nullptr;
    {
        const Message message = parseWhole({first, firstBody});
        ASSERT_EQ(message.body.toString(), firstBody);
        room = message.data.data();
    }
    ASSERT_GE(http::detail::retainedRoom(), first.size() + firstBody.size());

    // Shorter, other bytes, the head in another read: nothing of the first
    // shows through.
    const std::string secondBody = largeBody(2 * 1024 * 1024 + 17, 'A');
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(secondBody.size()) + "\r\n\r\n";
    GeneratedResponse announced(secondBody.size(), secondBody.size());
    {
        Parser<GeneratedResponse> parser(announced);
        const Message message = parser.parse(true);
        EXPECT_EQ(message.data.data(), room);
        EXPECT_LE(announced.moves, 2); // the head's read, then the whole body's room
    }
    Message held = parseWhole({second.substr(0, 10), second.substr(10), secondBody});
    EXPECT_EQ(held.data.data(), room);
    EXPECT_EQ(held.body.toString(), secondBody);
    EXPECT_EQ(held.contentLength, 0u);

    // While it is held, the next large message gets room of its own.
    const Message other = parseWhole({first + firstBody});
    EXPECT_NE(other.data.data(), room);
    EXPECT_EQ(other.body.toString(), firstBody);
    EXPECT_EQ(held.body.toString(), secondBody);
}

// A large chunked body is put together whole from many chunks.
TEST(HttpParser, LargeChunkedBodyIsEveryChunk)
{
    const std::string body = largeBody(3 * 1024 * 1024 + 5, '0');
    std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::size_t chunk = 20000;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        text += size + body.substr(at, n) + "\r\n";
    }
    text += "0\r\n\r\n";
    const Message message = parseWhole({text});
    EXPECT_TRUE(message.messageComplete);
    EXPECT_EQ(message.body.toString(), body);
    EXPECT_EQ(str(message.data), text);
}

// Room beyond one message at the default limits is not kept.
TEST(HttpParser, RoomKeptIsBounded)
{
    {
        const std::uint64_t size = http::detail::kRetainedMax + 1;
        GeneratedResponse stream(size, size);
        Parser<GeneratedResponse> parser(stream);
        parser.setBodyLimit(size);
        const Message message = parser.parse(true);
        ASSERT_EQ(message.body.size(), size);
    }
    EXPECT_LE(http::detail::retainedRoom(), http::detail::kRetainedMax);
}

} // namespace

} // namespace http_parser_test
