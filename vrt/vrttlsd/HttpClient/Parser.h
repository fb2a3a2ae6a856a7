// Reads HTTP/1.1 requests and responses from a coroutine stream, one message
// per `parse`, with http-parser as the tokeniser.
//
// The tokeniser keeps its place between reads, so a message costs one pass
// over its bytes however it is cut. The parser stops at the end of each
// message: bytes that follow it (the next message, or the other protocol
// after an upgrade or CONNECT head) stay in the leftover for the next
// `parse` or for the caller.
#pragma once

#include "HttpClient/Message.h"

#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace http {

// A message head (start line and headers) larger than this is refused.
inline constexpr std::size_t kMaxHeadSize = 64 * 1024;
// The body limit of a new parser; callers that expect more raise it.
inline constexpr std::uint64_t kDefaultBodyLimit = 64ull * 1024 * 1024;
// The stream is read in steps of this size.
inline constexpr std::size_t kReadSize = 8192;

// Malformed input, or a head or body past its limit. Carries http-parser's
// error number.
class ParserError : public std::runtime_error {
public:
    // The text is http-parser's description of `error`.
    explicit ParserError(int error);
    ParserError(int error, const std::string &text);

    int error() const { return _error; }

private:
    int _error;
};

namespace detail {

// The stream-independent half of http::Parser: the bytes, the tokeniser
// and its callbacks. Positions are kept as offsets while the buffer grows;
// the views are made when the message is handed out.
class ParserCore {
public:
    ParserCore(const ParserCore &) = delete;
    ParserCore &operator=(const ParserCore &) = delete;

    // Bytes read after the last message returned.
    Bytes &leftover() { return _leftover; }
    Bytes takeLeftover() { return std::exchange(_leftover, {}); }
    // Whether the last message was an upgrade or CONNECT head.
    bool isUpgrade() const { return _upgrade; }
    // http-parser's error number of the last run.
    int lastError() const { return _lastError; }
    // Hands back a message that is no longer needed: the next message is
    // read into its storage, whose room stays mapped, instead of fresh
    // memory (a large body then costs no page faults the second time), and
    // its header list keeps its room for the next one's.
    void reuse(Message &&old)
    {
        _spare = std::move(old.data);
        _spareHeaders = std::move(old.headers);
        old = Message();
    }
    // Bodies longer than this throw ParserError while being read.
    void setBodyLimit(std::uint64_t limit) { _bodyLimit = limit; }
    std::uint64_t bodyLimit() const { return _bodyLimit; }

protected:
    explicit ParserCore(Bytes leftover);
    ~ParserCore();

    // Starts a message over the leftover bytes. With `cutComplete`, a
    // message that ends within the bytes read is cut at its end even when
    // the body is not read.
    void begin(bool readBody, bool cutComplete = false);
    bool needsData() const { return _parsed == _data.size() || bodyWaits(); }
    // Room for one read of kReadSize bytes at the end of the bytes;
    // `commitRead` then keeps the `n` bytes read into it (0 when the read
    // failed).
    char *prepareRead();
    void commitRead(std::size_t n);
    // Tokenises the bytes not yet parsed. True when the message is ready
    // for `takeMessage`. Throws ParserError; the bytes then go back to the
    // leftover.
    bool run();
    Message takeMessage();

private:
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    enum class Last { None, Url, Status, Field, Value, Body };

    static int onMessageBegin(http_parser *p);
    static int onUrl(http_parser *p, const char *at, std::size_t length);
    static int onStatus(http_parser *p, const char *at, std::size_t length);
    static int onHeaderField(http_parser *p, const char *at, std::size_t length);
    static int onHeaderValue(http_parser *p, const char *at, std::size_t length);
    static int onHeadersComplete(http_parser *p);
    static int onBody(http_parser *p, const char *at, std::size_t length);
    static int onMessageComplete(http_parser *p);

    // A piece that continues the previous one of the same kind (the
    // tokeniser cut it at the end of a run) extends it; any other replaces.
    void record(Span &span, Last kind, const char *at, std::size_t length);
    // Whether the bytes not yet tokenised are all body of an announced
    // length that they neither complete nor carry past the limit. They
    // wait for the next read: the tokeniser would only count them, so it
    // sees the whole body in one call instead of one call per read.
    bool bodyWaits() const
    {
        if (!_lengthBody)
            return false;
        const std::uint64_t pending = _data.size() - _parsed;
        return pending < _contentLength && _bodyTotal <= _bodyLimit && pending <= _bodyLimit - _bodyTotal;
    }
    void resetMessage();
    [[noreturn]] void fail(const ParserError &error);

    Bytes _data;
    Bytes _leftover;
    Bytes _spare;
    std::vector<std::pair<StringRef, StringRef>> _spareHeaders;
    http_parser_settings _settings;
    http_parser _parser;
    int _lastError = 0;
    bool _upgrade = false;
    std::uint64_t _bodyLimit = kDefaultBodyLimit;

    bool _readBody = true;
    bool _cutComplete = false;
    std::size_t _parsed = 0;
    std::size_t _readStart = 0;
    const char *_base = nullptr; // the bytes during one run
    Last _last = Last::None;
    bool _headersComplete = false;
    bool _messageComplete = false;
    bool _bodyOverLimit = false;
    // The tokeniser is within a body of announced length, being read.
    bool _lengthBody = false;
    bool _hasUrl = false;
    int _method = 0;
    int _statusCode = 0;
    std::uint64_t _contentLength = kNoContentLength;
    std::uint64_t _bodyTotal = 0;
    Span _url;
    Span _status;
    Span _body;
    // The pieces of a chunked body read whole, once there is more than one.
    Bytes _joinedBody;
    std::vector<std::pair<Span, Span>> _headers;
};

} // namespace detail

// `Stream` offers readSome(void *, std::size_t) -> std::size_t, as the
// coroutine streams do; the parser does not own it.
template <class Stream>
class Parser : public detail::ParserCore {
public:
    // `leftover`: bytes already read from the stream, parsed first.
    explicit Parser(Stream &stream, Bytes leftover = {})
        : detail::ParserCore(std::move(leftover)), _stream(&stream)
    {
    }

    // Reads until a message is complete (with `readBody` false: until its
    // head is, and every byte read so far goes with it). A stream failure
    // passes through and drops the bytes of the unfinished message.
    Message parse(bool readBody) { return read(readBody, false); }

    // Reads until a message head is complete, as parse(false) does; but a
    // message that is already complete with the bytes read ends there, as
    // parse(true) would cut it: the bytes behind it (the next pipelined
    // message, or what follows an upgrade head) stay in the leftover.
    Message parseHead() { return read(false, true); }

private:
    Message read(bool readBody, bool cutComplete)
    {
        begin(readBody, cutComplete);
        for (;;) {
            if (needsData()) {
                char *room = prepareRead();
                std::size_t n = 0;
                try {
                    n = _stream->readSome(room, kReadSize);
                } catch (...) {
                    commitRead(0);
                    throw;
                }
                commitRead(n);
            } else if (run()) {
                return takeMessage();
            }
        }
    }

    Stream *_stream;
};

} // namespace http
