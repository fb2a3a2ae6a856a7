// The engine's reading of request heads: the absolute-form target cut out of
// the forwarded head, pipelined requests taken one by one, heads cut at
// every byte; and the Host rewrite of a request text.
#include "Engine/HttpReplaceHost.h"
#include "piece_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace http_replace_host_test {

namespace {

using testing_http::PieceStream;

// The head as the relay forwards it: the bytes before the target's scheme,
// then those from its path on.
std::string forwarded(const http::Message &m)
{
    engine::RequestCut cut;
    if (!engine::requestCut(m, cut))
        return "<not a request>";
    // The message data may hold body bytes after the head; they are carried along.
    const std::string all(m.data.begin(), m.data.end());
    return all.substr(0, cut.schemeStart) + all.substr(cut.pathStart);
}

// The old value goes together with its port, while a trailing "-noverify" moves to the new host:
// "old.example-noverify" becomes "new.test-noverify". The header name matches in any case but must
// be the whole name, and the search ends with the head.
TEST(HttpReplaceHost, RewritesTheFirstHostValue)
{
    struct Case {
        const char *name;
        std::string request;
        std::string expected; // empty: an error with `error`
        // Null marks a case that must succeed; otherwise this is the exact exception text.
        const char *error;
    };
    const Case cases[] = {
        {"plain", "GET / HTTP/1.1\r\nHost: old.example:8080\r\nAccept: */*\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: new.test\r\nAccept: */*\r\n\r\n", nullptr},
        {"marker kept", "GET / HTTP/1.1\r\nHost: old.example-noverify\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: new.test-noverify\r\n\r\n", nullptr},
        {"marker alone", "GET / HTTP/1.1\r\nHost: -noverify\r\n\r\n", "GET / HTTP/1.1\r\nHost: new.test-noverify\r\n\r\n",
         nullptr},
        {"only the first header, body untouched",
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 8\r\n\r\nHost: b\r",
         "POST / HTTP/1.1\r\nHost: new.test\r\nContent-Length: 8\r\n\r\nHost: b\r", nullptr},
        {"empty value", "GET / HTTP/1.1\r\nHost: \r\n\r\n", "GET / HTTP/1.1\r\nHost: new.test\r\n\r\n", nullptr},
        {"lower-case name", "GET / HTTP/1.1\r\nhost: a\r\n\r\n", "GET / HTTP/1.1\r\nhost: new.test\r\n\r\n", nullptr},
        {"no space", "GET / HTTP/1.1\r\nHost:a\r\n\r\n", "GET / HTTP/1.1\r\nHost:new.test\r\n\r\n", nullptr},
        {"a longer name ending in Host comes first",
         "GET / HTTP/1.1\r\nX-Forwarded-Host: front\r\nHOST: a\r\n\r\n",
         "GET / HTTP/1.1\r\nX-Forwarded-Host: front\r\nHOST: new.test\r\n\r\n", nullptr},
        {"only a longer name", "GET / HTTP/1.1\r\nX-Forwarded-Host: front\r\n\r\n", "", "Can't find Host header"},
        {"Host only in the body", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n\r\nHost: b\r", "",
         "Can't find Host header"},
        {"no carriage return", "GET / HTTP/1.1\r\nHost: a", "", "Can't find \\r"},
        {"line feeds only", "GET / HTTP/1.1\nHost: a\n\n", "", "Can't find \\r"},
        // The value never runs on into the next header line.
        {"Host line ending in a bare line feed", "POST / HTTP/1.1\r\nHost: a-noverify\t\nContent-Length: 2\r\n\r\n{}",
         "", "Can't find \\r"},
        {"Host folded over two lines", "GET / HTTP/1.1\r\nHost: a\r\n b-noverify\r\n\r\n", "",
         "Host header folded over lines"},
        {"spaces after the value stay behind the marker", "GET / HTTP/1.1\r\nHost: a-noverify \t\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: new.test-noverify \t\r\n\r\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error) {
            EXPECT_EQ(engine::HttpReplaceHost(c.request, "new.test"), c.expected);
            continue;
        }
        try {
            engine::HttpReplaceHost(c.request, "new.test");
            // Reached only if the call returned. An exception of a type not derived from
            // std::runtime_error passes the handler and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Only an absolute target that has a path is shortened, losing scheme, user info, host and port.
// Without a path there is nothing to start from, so the target stays whole, as do the authority
// and asterisk forms.
TEST(RequestAnalysis, HeadsForwardedInOriginForm)
{
    struct Case {
        const char *name;
        std::string request;
        std::string head; // as forwarded
    };
    // The second header holds a URL too, so a search that ran past the request line would show up
    // as a damaged header.
    const std::string headers = "Host: host:8080\r\nX-Url: http://other/\r\n\r\n";
    const Case cases[] = {
        {"absolute", "GET http://host:8080/x?y HTTP/1.1\r\n" + headers, "GET /x?y HTTP/1.1\r\n" + headers},
        {"absolute with user info", "GET http://u:p@host/a HTTP/1.1\r\n\r\n", "GET /a HTTP/1.1\r\n\r\n"},
        {"origin", "GET /x?y HTTP/1.1\r\n" + headers, "GET /x?y HTTP/1.1\r\n" + headers},
        {"root", "GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
        {"absolute without path", "GET http://host:8080 HTTP/1.1\r\n\r\n", "GET http://host:8080 HTTP/1.1\r\n\r\n"},
        {"authority", "CONNECT host:443 HTTP/1.1\r\n\r\n", "CONNECT host:443 HTTP/1.1\r\n\r\n"},
        {"asterisk", "OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n"},
        {"body bytes go with the head", "POST http://h/p HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123",
         "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123"},
        {"status line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "<not a request>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each string in the list is handed out by a read of its own.
        PieceStream stream({c.request});
        http::Parser<PieceStream> parser(stream);
        EXPECT_EQ(forwarded(engine::readRequestHead(parser)), c.head);
    }
}

TEST(RequestAnalysis, PipelinedRequestsComeWithTheirOwnOffsets)
{
    // Two requests, the second with a body, and the start of a third in the
    // same segment: each head is cut and forwarded on its own.
    PieceStream stream({"GET http://a/1 HTTP/1.1\r\nHost: a\r\n\r\n"
                        "POST http://a/2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
                        "GET http://a/3 HTTP/1.1\r\n",
                        "Host: a\r\n\r\n"});
    // One parser has to serve all three requests, because it holds the bytes that were read beyond
    // the end of the previous one.
    http::Parser<PieceStream> parser(stream);
    const http::Message first = engine::readRequestHead(parser);
    EXPECT_EQ(forwarded(first), "GET /1 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_FALSE(first.hasBody());
    const http::Message second = engine::readRequestHead(parser);
    // The three body bytes were already there, so they belong to this message and not to the start
    // of the next.
    EXPECT_EQ(forwarded(second), "POST /2 HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz");
    EXPECT_TRUE(second.messageComplete);
    const http::Message third = engine::readRequestHead(parser);
    EXPECT_EQ(forwarded(third), "GET /3 HTTP/1.1\r\nHost: a\r\n\r\n");
    // The first piece covers two whole requests; only the third needs another read to finish its
    // head.
    EXPECT_EQ(stream.reads, 2);
}

TEST(RequestAnalysis, HeadSplitAtEveryByte)
{
    const std::string request = "PUT http://host:8080/up?x=1 HTTP/1.1\r\nHost: host:8080-noverify\r\n"
                                "Content-Length: 600\r\n\r\n";
    const std::string expected = "PUT /up?x=1 HTTP/1.1\r\nHost: host:8080-noverify\r\nContent-Length: 600\r\n\r\n";
    // Runs from 1 to size - 1, so both parts always hold at least one byte.
    for (std::size_t cut = 1; cut < request.size(); ++cut) {
        SCOPED_TRACE(cut);
        PieceStream stream({request.substr(0, cut), request.substr(cut), "body"});
        http::Parser<PieceStream> parser(stream);
        const http::Message m = engine::readRequestHead(parser);
        EXPECT_EQ(forwarded(m), expected);
        EXPECT_EQ(m.contentLength, 600u);
        EXPECT_EQ(m.getHost(), "host");
        // Reading stops at the end of the head. The 600 announced body bytes are not waited for,
        // and the next piece stays in the stream.
        EXPECT_EQ(stream.rest(), "body");
        // The message still holds the head as received, so the absolute target remains here. Only
        // the Host value changes: the port 8080 goes and the marker stays.
        EXPECT_EQ(engine::HttpReplaceHost(std::string(m.data.begin(), m.data.end()), "10.0.0.1"),
                  "PUT http://host:8080/up?x=1 HTTP/1.1\r\nHost: 10.0.0.1-noverify\r\nContent-Length: 600\r\n\r\n");
    }
}

// Bytes that follow an upgrade head in the same read must not become part of the message, or they
// would be forwarded with the head. They are found in the parser's leftover.
TEST(RequestAnalysis, UpgradeHeadLeavesTheFramesToTheParser)
{
    PieceStream stream({"GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x82"});
    http::Parser<PieceStream> parser(stream);
    const http::Message m = engine::readRequestHead(parser);
    EXPECT_EQ(forwarded(m), "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    EXPECT_TRUE(parser.isUpgrade());
    EXPECT_EQ(std::string(parser.leftover().begin(), parser.leftover().end()), "\x81\x82");
}

TEST(RequestAnalysis, GarbageIsAParserErrorAndTheBytesStay)
{
    PieceStream stream({"\x16\x03\x01 not http\r\n\r\n"});
    http::Parser<PieceStream> parser(stream);
    EXPECT_THROW(engine::readRequestHead(parser), http::ParserError);
    // All 16 bytes of the input: 3 control bytes, 9 of text and 4 of line ends. The failed parse
    // has used up none, so a caller can still pass them on.
    EXPECT_EQ(parser.leftover().size(), 16u);
}

} // namespace

} // namespace http_replace_host_test
