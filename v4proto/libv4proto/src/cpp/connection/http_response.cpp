/*
 * Collects an HTTP response from chunks of any size. feed hands bytes to http_parser, whose static
 * callbacks find their object through parser.data and append header and body text as it arrives.
 * The end of the message pauses the parser, so feed can tell the caller how many bytes it
 * consumed. Once complete or failed is set, feed takes nothing more.
 */
#include "connection/http_response.h"

#include <http_parser.h>

#include <strings.h>

#include <utility>
#include <vector>

namespace v4proto::connection::http {

struct UserBufferedResponse::details {
    explicit details(std::string &b) : body(b)
    {
        http_parser_init(&parser, HTTP_RESPONSE);
        // The callbacks get only the parser, so this pointer leads them back. It stays valid
        // because details lives on the heap and is not moved.
        parser.data = this;
    }

    http_parser parser;
    std::string &body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool lastWasValue = false; // the parser may split a name or a value over calls
    bool headersComplete = false;
    bool complete = false;
    bool failed = false;

    static details &of(http_parser *p) { return *static_cast<details *>(p->data); }

    static int onHeaderField(http_parser *p, const char *at, size_t n)
    {
        details &d = of(p);
        // A name after a value opens a new entry; a name after a name continues it. The pieces
        // "Con" and "tent" thus end up as one name, "Content".
        if (d.headers.empty() || d.lastWasValue)
            d.headers.emplace_back();
        d.headers.back().first.append(at, n);
        d.lastWasValue = false;
        return 0;
    }
    static int onHeaderValue(http_parser *p, const char *at, size_t n)
    {
        details &d = of(p);
        if (d.headers.empty())
            d.headers.emplace_back();
        d.headers.back().second.append(at, n);
        d.lastWasValue = true;
        return 0;
    }
    static int onHeadersComplete(http_parser *p)
    {
        of(p).headersComplete = true;
        // Zero lets the parser go on to the body; 1 would tell it that there is none.
        return 0;
    }
    static int onBody(http_parser *p, const char *at, size_t n)
    {
        of(p).body.append(at, n);
        return 0;
    }
    static int onMessageComplete(http_parser *p)
    {
        of(p).complete = true;
        // Whatever follows belongs to the upgraded connection, not to HTTP.
        http_parser_pause(p, 1);
        return 0;
    }

    static const http_parser_settings &settings()
    {
        static const http_parser_settings s = [] {
            http_parser_settings t;
            http_parser_settings_init(&t);
            t.on_header_field = onHeaderField;
            t.on_header_value = onHeaderValue;
            t.on_headers_complete = onHeadersComplete;
            t.on_body = onBody;
            t.on_message_complete = onMessageComplete;
            return t;
        }();
        return s;
    }
};

UserBufferedResponse::UserBufferedResponse(std::string &body) : d(std::make_unique<details>(body)) {}

UserBufferedResponse::~UserBufferedResponse() = default;

size_t UserBufferedResponse::feed(const char *data, size_t size)
{
    // An empty chunk must not reach http_parser, which takes a length of 0 as the end of the
    // input.
    if (d->complete || d->failed || size == 0)
        return 0;
    size_t used = http_parser_execute(&d->parser, &details::settings(), data, size);
    const auto err = HTTP_PARSER_ERRNO(&d->parser);
    // Tested before the error code, because the pause at the end of the message also shows up as
    // an error. If the message ends at byte 100 of a 120-byte chunk, 100 is returned and the other
    // 20 stay with the caller.
    if (d->complete)
        return used;
    // Short of the end of the message every byte must have been taken.
    if (err != HPE_OK || used != size)
        d->failed = true;
    return used;
}

bool UserBufferedResponse::headersComplete() const { return d->headersComplete; }
bool UserBufferedResponse::complete() const { return d->complete; }
bool UserBufferedResponse::failed() const { return d->failed; }
int UserBufferedResponse::status() const { return static_cast<int>(d->parser.status_code); }

bool UserBufferedResponse::hasHeader(const std::string &name) const
{
    for (const auto &h : d->headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

std::string UserBufferedResponse::header(const std::string &name) const
{
    std::string value;
    // A flag rather than value.empty(), so that an empty first value still counts: "" and "a" give
    // ", a".
    bool first = true;
    for (const auto &h : d->headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) != 0)
            continue;
        if (!first)
            value += ", ";
        value += h.second;
        first = false;
    }
    return value;
}

} // namespace v4proto::connection::http
