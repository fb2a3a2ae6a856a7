// HTTP/1.1 messages, URLs and an incremental response parser: the message
// layer of the certificate-revocation download. No I/O here; the client in
// easy_net/http_client.h moves the bytes.
#pragma once

#include "vrtcore_export.h"
#include "vrtcore_settings.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace easy_net::http {

// Header names are matched without regard to case (servers spell
// "content-length" and "Transfer-Encoding: Chunked" as they like); the map
// still lists them in byte order when names differ only past their case.
struct VRTCORE_API HeaderNameLess {
    bool operator()(const std::string &a, const std::string &b) const;
};

class VRTCORE_API Message {
public:
    static const char *const LINE_BREAK;

    Message() = default;
    Message(const Message &) = default;
    Message(Message &&) = default;
    Message &operator=(const Message &) = default;
    // A 10 MB body moves, never copies.
    Message &operator=(Message &&) = default;
    virtual ~Message() = default;

    virtual std::string getHeadline() const = 0;
    // True when `line` is a first line of this kind of message.
    virtual bool setHeadline(const std::string &line) = 0;

    void setProtocol(const std::string &value) { protocol = value; }
    const std::string &getProtocol() const { return protocol; }

    std::string getHeader(const std::string &name) const;
    void setHeader(const std::string &name, const std::string &value);
    bool hasHeader(const std::string &name) const { return headers.count(name) != 0; }
    const std::map<std::string, std::string, HeaderNameLess> &getHeaders() const { return headers; }

    std::string getTransferEncoding() const { return getHeader("Transfer-Encoding"); }
    // The last transfer coding is "chunked" (any letter case).
    bool isChunked() const;
    // "Content-Length" as a number; the content's current length when the
    // header is absent or does not begin with a digit. Raises
    // std::out_of_range for a length that does not fit 32 bits.
    unsigned int getContentLength() const;
    void setContentType(const std::string &value) { setHeader("Content-Type", value); }
    void setContentLength(unsigned int length);
    void setContent(const std::string &body);
    void setContent(std::string &&body);
    void addContent(const std::string &more);
    const std::string &getContent() const { return content; }

    std::string stringify() const;

    static std::string encodeBase64(const std::string &bytes);

protected:
    std::string protocol;
    std::map<std::string, std::string, HeaderNameLess> headers;
    std::string content;
};

class Url;

class VRTCORE_API Request : public Message {
public:
    Request() = default;
    Request(const std::string &method, const Url &url, const std::string &body);

    std::string getHeadline() const override;
    bool setHeadline(const std::string &line) override;

    void setUrl(const Url &url);
    void setResource(const std::string &value) { resource = value; }
    const std::string &getResource() const { return resource; }
    const std::string &getMethod() const { return method; }
    const std::string &getScheme() const { return scheme; }
    std::string getHost() const { return getHeader("Host"); }
    void setHost(const std::string &value) { setHeader("Host", value); }
    // The port after the first ":" of "Host"; else 443 for https, 80 for
    // anything else. Raises std::invalid_argument or std::out_of_range for a
    // port that is not a number from 0 to 65535.
    uint16_t getPort() const;
    void setAuthorization(const std::string &type, const std::string &credentials);
    void setProxyAuthorization(const std::string &type, const std::string &credentials);

private:
    std::string method;
    std::string scheme;
    std::string resource;
};

class VRTCORE_API Response : public Message {
public:
    explicit Response(unsigned int code = 0, const std::string &body = {});

    std::string getHeadline() const override;
    // Raises std::out_of_range for a status code beyond 32 bits.
    bool setHeadline(const std::string &line) override;

    unsigned int getStatusCode() const { return statusCode; }
    const std::string &getStatusMessage() const { return statusMessage; }
    bool isOk() const { return statusCode == 200; }

private:
    uint32_t statusCode = 0;
    std::string statusMessage;
};

class VRTCORE_API Url {
public:
    // Raises std::runtime_error "invalid url format" for a text of another
    // form, and for a host with white space or control bytes (they would
    // reach the "Host" line of the request).
    explicit Url(const std::string &text);

    std::string scheme;
    std::string credentials;
    std::string host;
    std::string resource;
};

// What a peer may make the parser hold: a longer line, a longer head (first
// lines, headers, trailers) or a larger body than these raises
// std::length_error with a message that names the bound.
class VRTCORE_API Parser {
public:
    explicit Parser(Message &message, size_t maxBody = vrt::settings::kHttpMaxBody);

    // Feeds the next bytes; true once the message is complete.
    bool complete(const char *data, unsigned int n);
    // The peer closed the connection: true when that completes the message
    // (a response whose headers are over and that has neither a length nor
    // chunking runs to the close; its content is what arrived).
    bool finish();

    // With `length` 0 the next line without its "\r\n"; else the next
    // `length` bytes, which must be followed by "\r\n".
    bool pickLine(std::string &line, unsigned int length);

private:
    enum Stage : uint32_t { FirstLine = 0, Headers = 1, Sized = 2, Chunked = 3, ToClose = 4, Trailers = 5, Done = 6 };
    bool advance();
    // A head line, counted against the head's bound.
    bool pickHeadLine(std::string &line);
    size_t pending() const { return buffer.size() - start; }
    // Drops the consumed bytes once they outweigh the rest, so that each
    // byte moves a bounded number of times.
    void compact(bool always);

    Message &message;
    std::string buffer;
    uint32_t expected = 0;
    uint32_t stage = FirstLine;
    // The bytes of `buffer` before `start` are consumed; no line break
    // begins before `scanned`, so a long line is searched once, not anew on
    // every read.
    size_t start = 0;
    size_t scanned = 0;
    size_t headBytes = 0;
    size_t maxBody;
};

} // namespace easy_net::http
