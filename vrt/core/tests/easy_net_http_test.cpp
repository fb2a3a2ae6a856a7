// HTTP messages, URLs and the incremental parser: golden texts and byte-wise
// feeding, no sockets.
#include "easy_net/http.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace easy_net_http_test {

using namespace easy_net::http;

namespace {

// One input with the four parts expected from it. An empty string means that the text has no such
// part.
struct UrlCase {
    const char *text, *scheme, *credentials, *host, *resource;
};

TEST(EasyNetUrl, SplitsIntoParts) {
    // The port stays in the host, and a missing path becomes "/". The scheme may be left out with
    // or without its slashes, so the "h" in "/h/r" is read as the host and not as the first part
    // of a path.
    const UrlCase cases[] = {
        {"http://h/a/b", "http", "", "h", "/a/b"},
        {"h", "", "", "h", "/"},
        {"https://u:p@h:8443/x", "https", "u:p", "h:8443", "/x"},
        {"//crl.example/list.crl?x=1", "", "", "crl.example", "/list.crl?x=1"},
        {"/h/r", "", "", "h", "/r"},
        {"http://h:80", "http", "", "h:80", "/"},
    };
    for (const auto &c : cases) {
        // The comparisons below print only the parts, so the trace names the input that failed.
        SCOPED_TRACE(c.text);
        Url url(c.text);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.credentials, c.credentials);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.resource, c.resource);
    }
}

TEST(EasyNetUrl, RejectsOtherForms) {
    // A host with a line break would add header lines to the request.
    for (const char *text : {"", "http://h/a b", "http://h\r\nX-Injected: 1/x", "h x"}) {
        SCOPED_TRACE(text);
        // The catch checks the message as well as the type. ADD_FAILURE records an accepted text
        // without throwing, so the loop goes on to the next one.
        try {
            Url url(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "invalid url format");
        }
    }
}

TEST(EasyNetRequest, StringifiesGetWithoutBody) {
    // The credentials move out of the URL into a header: "u:p" is the bytes 75 3a 70 in hex, which
    // give "dTpw". The Host line keeps the port but not the credentials.
    Request request("GET", Url("https://u:p@h:8443/x"), "");
    EXPECT_EQ(request.getPort(), 8443);
    // Headers in byte order of their names: Authorization before Host.
    EXPECT_EQ(request.stringify(), "GET /x HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: h:8443\r\n\r\n");

    Request plain("GET", Url("https://h:8443/x"), "");
    EXPECT_EQ(plain.stringify(), "GET /x HTTP/1.1\r\nHost: h:8443\r\n\r\n");
    // An empty body adds no length header at all, not one with the value 0.
    EXPECT_FALSE(plain.hasHeader("Content-Length"));

    Request post("POST", Url("http://h/p"), "abc");
    EXPECT_EQ(post.stringify(), "POST /p HTTP/1.1\r\nContent-Length: 3\r\nHost: h\r\n\r\nabc");
}

TEST(EasyNetRequest, PortsByScheme) {
    EXPECT_EQ(Request("GET", Url("https://h/x"), "").getPort(), 443);
    EXPECT_EQ(Request("GET", Url("http://h/x"), "").getPort(), 80);
    EXPECT_EQ(Request("GET", Url("h/x"), "").getPort(), 80);
    // Building the request must succeed even with a bad port, as only getPort() is expected to
    // throw. Text that is not a number and a number above 65535 give different exception types.
    Request bad("GET", Url("http://h:abc/x"), "");
    EXPECT_THROW(bad.getPort(), std::invalid_argument);
    Request big("GET", Url("http://h:70000/x"), "");
    EXPECT_THROW(big.getPort(), std::out_of_range);
}

TEST(EasyNetMessage, Base64MatchesRfc4648) {
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[in, out] : vectors) EXPECT_EQ(Message::encodeBase64(in), out) << in;
    // The length is passed because the literal holds a zero byte, at which a plain C string would
    // end. The bytes ff and fe also catch sign extension of char: the 24 bits split into 63, 63,
    // 56 and 0, hence "//4A".
    EXPECT_EQ(Message::encodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(EasyNetMessage, HeaderNamesIgnoreCase) {
    Response response;
    response.setHeader("content-length", "7");
    EXPECT_EQ(response.getHeader("Content-Length"), "7");
    EXPECT_EQ(response.getContentLength(), 7u);
    // Another spelling of the same name replaces the value, so the map still holds one entry.
    response.setHeader("CONTENT-LENGTH", "8");
    EXPECT_EQ(response.getHeaders().size(), 1u);
    EXPECT_EQ(response.getContentLength(), 8u);
    response.setHeader("Content-Length", "x");
    EXPECT_EQ(response.getContentLength(), 0u); // not a number: the content's length
}

TEST(EasyNetHeadline, FirstLines) {
    Response response;
    // The reason phrase may be missing when a line is read, but the line written back keeps the
    // space after the code, so the two texts differ here.
    EXPECT_TRUE(response.setHeadline("HTTP/1.1 404"));
    EXPECT_EQ(response.getStatusCode(), 404u);
    EXPECT_EQ(response.getStatusMessage(), "");
    EXPECT_FALSE(response.isOk());
    EXPECT_EQ(response.getHeadline(), "HTTP/1.1 404 ");
    EXPECT_TRUE(response.setHeadline("HTTP/1.0 200 OK fine"));
    EXPECT_TRUE(response.isOk());
    EXPECT_EQ(response.getStatusMessage(), "OK fine");
    EXPECT_EQ(response.getProtocol(), "HTTP/1.0");
    EXPECT_FALSE(response.setHeadline("HTTX/1.1 200 OK"));
    EXPECT_FALSE(response.setHeadline("HTTP/1.1 OK"));
    // The two refused lines above left the status of the last accepted line in place.
    EXPECT_EQ(response.getStatusCode(), 200u);
    // Digits that do not fit the status code throw, whereas a line of the wrong form only returns
    // false.
    EXPECT_THROW(response.setHeadline("HTTP/1.1 99999999999 Big"), std::out_of_range);

    Request request;
    EXPECT_TRUE(request.setHeadline("GET /a?b HTTP/1.1"));
    EXPECT_EQ(request.getHeadline(), "GET /a?b HTTP/1.1");
    EXPECT_FALSE(request.setHeadline("GET /a"));
}

// Feeds `text` in pieces of `step` bytes; the index of the byte at which the
// parser reported completion, or -1.
long feed(Parser &parser, const std::string &text, size_t step) {
    for (size_t i = 0; i < text.size(); i += step) {
        // The last piece may be shorter: 43 bytes in steps of 3 end with a piece of one byte.
        size_t n = std::min(step, text.size() - i);
        // The index is that of the last byte of the piece, so it is exact to the byte only with a
        // step of 1. Nothing after that piece is fed.
        if (parser.complete(text.data() + i, static_cast<unsigned>(n))) return static_cast<long>(i + n - 1);
    }
    return -1;
}

TEST(EasyNetParser, SizedBodyWaitsForAllBytes) {
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // A step of 1 splits every CRLF between two calls, 3 cuts lines at arbitrary places, and 1000
    // hands over the whole message at once.
    for (size_t step : {1u, 3u, 1000u}) {
        Response response;
        Parser parser(response);
        EXPECT_EQ(feed(parser, text, step), static_cast<long>(text.size() - 1)) << step;
        EXPECT_EQ(response.getContent(), "hello");
        EXPECT_TRUE(response.isOk());
    }
}

TEST(EasyNetParser, LowerCaseContentLength) {
    const std::string text = "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello";
    Response response;
    Parser parser(response);
    EXPECT_EQ(feed(parser, text, 1), static_cast<long>(text.size() - 1));
    EXPECT_EQ(response.getContent(), "hello");
}

TEST(EasyNetParser, ChunkedBodyByteByByte) {
    // The coding name is matched without regard to case, also as the last of a list. Only the
    // chunk framing is removed: with gzip in the list the data still comes out as it was sent.
    for (const char *coding : {"chunked", "Chunked", "gzip, CHUNKED"}) {
        SCOPED_TRACE(coding);
        const std::string text = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + coding +
                                 "\r\n\r\n4;ext=1\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n";
        Response response;
        Parser parser(response);
        // The message ends at the blank line after the zero chunk, not at the "0" itself, so
        // completion must come at the very last byte.
        EXPECT_EQ(feed(parser, text, 1), static_cast<long>(text.size() - 1));
        EXPECT_EQ(response.getContent(), "abcdefghi");
        EXPECT_EQ(response.getContentLength(), 9u);
        // The response came without this header. The parser sets it from the decoded size, 4 + 5 =
        // 9, leaving out the size lines and the extension.
        EXPECT_EQ(response.getHeader("Content-Length"), "9");
    }
}

TEST(EasyNetParser, ChunkedTrailersAndBadSizes) {
    const std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n";
    Response response;
    Parser parser(response);
    // A trailer line follows the zero chunk, so the parser has to read on to the blank line after
    // it before it reports completion.
    EXPECT_EQ(feed(parser, text, 2), static_cast<long>(text.size() - 1));
    EXPECT_EQ(response.getContent(), "abc");

    // Chunk data not closed by CRLF is never taken.
    Response waiting;
    Parser stuck(waiting);
    const std::string open = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n";
    EXPECT_EQ(feed(stuck, open, 1), -1);
    EXPECT_FALSE(stuck.finish());

    Response huge;
    Parser over(huge);
    // The size is hexadecimal: 1ffffffff is 8589934591, more than 32 bits hold. It throws as soon
    // as the size line is read, before any chunk data has come.
    const std::string big = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1ffffffff\r\n";
    EXPECT_THROW(feed(over, big, 1000), std::out_of_range);
}

TEST(EasyNetParser, NoLengthRunsToClose) {
    const std::string text = "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\n\r\npart one, ";
    Response response;
    Parser parser(response);
    // With neither a length nor chunks, only the end of the connection ends the body. So
    // complete() keeps returning false while it collects data, and the caller must call finish()
    // on close to learn that the message is whole.
    EXPECT_EQ(feed(parser, text, 4), -1);
    EXPECT_FALSE(parser.complete("part two", 8));
    EXPECT_TRUE(parser.finish());
    EXPECT_EQ(response.getContent(), "part one, part two");

    // Closed before the headers ended, or short of the announced length.
    for (const char *partial : {"HTTP/1.1 200 OK\r\nContent-Le", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}) {
        Response r;
        Parser p(r);
        EXPECT_EQ(feed(p, partial, 1), -1);
        EXPECT_FALSE(p.finish()) << partial;
    }
}

TEST(EasyNetParser, BodilessStatusesAndJunkLines) {
    Response response;
    Parser parser(response);
    // Lines before the status line are skipped, blank ones too, and a header line without a colon
    // is ignored. A 204 has no body, so it is complete at the blank line although no length is
    // given. Blanks before a value are dropped, those after it are kept.
    const std::string text = "garbage\r\n\r\nHTTP/1.1 204 No Content\r\nno colon here\r\nX:  v  \r\n\r\n";
    EXPECT_EQ(feed(parser, text, 1), static_cast<long>(text.size() - 1));
    EXPECT_EQ(response.getStatusCode(), 204u);
    EXPECT_EQ(response.getHeader("x"), "v  ");
    EXPECT_EQ(response.getContent(), "");

    Response extra;
    Parser sized(extra);
    const std::string more = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabEXTRA";
    // Bytes beyond the announced length do not prevent completion and do not reach the content.
    EXPECT_TRUE(sized.complete(more.data(), static_cast<unsigned>(more.size())));
    EXPECT_EQ(extra.getContent(), "ab");
}

TEST(EasyNetParser, RequestRoundTrip) {
    Request sent("POST", Url("http://u:p@h:81/q?x"), "body");
    Request read;
    Parser parser(read);
    std::string text = sent.stringify();
    EXPECT_EQ(feed(parser, text, 1), static_cast<long>(text.size() - 1));
    // The parsed request has no URL to rebuild its headers from, so the same text comes out only
    // if Authorization, Content-Length and Host were all kept as read.
    EXPECT_EQ(read.stringify(), text);
    EXPECT_EQ(read.getHeadline(), "POST /q?x HTTP/1.1");
}

} // namespace

} // namespace easy_net_http_test
