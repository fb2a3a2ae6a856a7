#include "HttpClient/Parser.h"

#include <algorithm>

// Exported by http-parser 2.9 but missing from its header: whether the body
// of the message being parsed runs until the connection ends.
extern "C" int http_message_needs_eof(const http_parser *parser);

namespace http {

namespace {

// How far ahead of the bytes that came an announced body length is taken at
// its word: a body that small gets its room at once (fresh memory for a
// large buffer costs page faults, each step anew), while a length that lies
// costs at most this much address space beyond what was sent, never written.
// Room the message storage kept from an earlier message is mapped already:
// a body that fits it gets it whole, at no cost however much is announced.
constexpr std::uint64_t kTrustedRoom = 8 * 1024 * 1024;

std::string describe(int error)
{
    return http_errno_description(static_cast<http_errno>(error));
}

} // namespace

ParserError::ParserError(int error) : std::runtime_error(describe(error)), _error(error) {}

ParserError::ParserError(int error, const std::string &text) : std::runtime_error(text), _error(error) {}

namespace detail {

ParserCore::ParserCore(Bytes leftover) : _leftover(std::move(leftover))
{
    http_parser_settings_init(&_settings);
    _settings.on_message_begin = &ParserCore::onMessageBegin;
    _settings.on_url = &ParserCore::onUrl;
    _settings.on_status = &ParserCore::onStatus;
    _settings.on_header_field = &ParserCore::onHeaderField;
    _settings.on_header_value = &ParserCore::onHeaderValue;
    _settings.on_headers_complete = &ParserCore::onHeadersComplete;
    _settings.on_body = &ParserCore::onBody;
    _settings.on_message_complete = &ParserCore::onMessageComplete;
    http_parser_init(&_parser, HTTP_BOTH);
    _parser.data = this;
}

ParserCore::~ParserCore() = default;

void ParserCore::resetMessage()
{
    _last = Last::None;
    _headersComplete = false;
    _messageComplete = false;
    _bodyOverLimit = false;
    _lengthBody = false;
    _hasUrl = false;
    _method = 0;
    _statusCode = 0;
    _contentLength = kNoContentLength;
    _bodyTotal = 0;
    _url = _status = _body = Span();
    _joinedBody.clear();
    _headers.clear();
}

void ParserCore::begin(bool readBody, bool cutComplete)
{
    _readBody = readBody;
    _cutComplete = cutComplete;
    if (_spare.capacity() > _leftover.size()) {
        _spare.clear();
        appendBytes(_spare, _leftover.data(), _leftover.size());
        _data = std::move(_spare);
        _spare = Bytes();
    } else {
        _data = std::move(_leftover);
    }
    _leftover.clear();
    _parsed = 0;
    resetMessage();
    http_parser_init(&_parser, HTTP_BOTH);
    _parser.data = this;
}

char *ParserCore::prepareRead()
{
    _readStart = _data.size();
    const std::size_t needed = _readStart + kReadSize;
    if (needed > _data.capacity()) {
        // Doubling keeps the copies of a growing message to about its own
        // size in all.
        std::size_t room = std::max(needed, 2 * _data.capacity());
        if (_readBody && _headersComplete && _contentLength != kNoContentLength) {
            // The rest of an announced body bounds the step (no room that
            // the message cannot use) and, while small, makes it. Body
            // bytes read and not yet tokenised are part of what came.
            const std::uint64_t pending = _readStart - _parsed;
            const std::uint64_t rest = std::min(_contentLength - std::min(_contentLength, pending),
                                                _bodyLimit - std::min(_bodyLimit, _bodyTotal + pending));
            if (rest + needed <= retainedRoom()) {
                room = static_cast<std::size_t>(rest + needed);
            } else {
                const std::uint64_t exact = std::min(rest, kTrustedRoom) + needed;
                room = static_cast<std::size_t>(
                    std::max<std::uint64_t>(std::min<std::uint64_t>(room, rest + needed), exact));
            }
        }
        reserveBytes(_data, room);
    }
    _data.resize(needed);
    return _data.data() + _readStart;
}

void ParserCore::commitRead(std::size_t n)
{
    _data.resize(_readStart + std::min(n, kReadSize));
}

void ParserCore::fail(const ParserError &error)
{
    _leftover = std::move(_data);
    _data.clear();
    _parsed = 0;
    resetMessage();
    throw error;
}

bool ParserCore::run()
{
    do {
        std::size_t length = _data.size() - _parsed;
        // The head is fed no further than its limit, so that one that ends
        // past it never counts as complete; the bytes behind a head that
        // ends within it get a second pass.
        if (!_headersComplete)
            length = std::min(length, kMaxHeadSize - _parsed);
        _base = _data.data();
        const std::size_t consumed = http_parser_execute(&_parser, &_settings, _base + _parsed, length);
        _base = nullptr;
        _parsed += consumed;

        int error = HTTP_PARSER_ERRNO(&_parser);
        if (error == HPE_PAUSED) {
            // The parser pauses itself at the end of each message.
            http_parser_pause(&_parser, 0);
            error = HPE_OK;
        }
        _upgrade = _parser.upgrade != 0;
        _lastError = error;
        if (_bodyOverLimit)
            fail(ParserError(error, "HTTP message body is larger than " + std::to_string(_bodyLimit) + " bytes"));
        if (error != HPE_OK)
            fail(ParserError(error));
        if (!_headersComplete && _parsed >= kMaxHeadSize)
            fail(ParserError(HPE_HEADER_OVERFLOW));
        if (consumed == 0 && !_messageComplete)
            fail(ParserError(HPE_UNKNOWN)); // no progress and no reason given: never loop on it
    } while (!_messageComplete && _parsed < _data.size());

    // A body that runs until the connection ends: the message is what came
    // with its head.
    if (_parser.content_length == kNoContentLength && _headersComplete && !_messageComplete &&
        http_message_needs_eof(&_parser))
        _messageComplete = true;
    _contentLength = _parser.content_length;
    _lengthBody = _readBody && _headersComplete && !_messageComplete && _contentLength != kNoContentLength &&
                  (_parser.flags & F_CHUNKED) == 0;

    // The tokeniser paused at the end of the message (or stopped after an
    // upgrade head): whatever follows belongs to someone else, even when the
    // head announced a body it did not read.
    return _messageComplete || (!_readBody && _headersComplete);
}

Message ParserCore::takeMessage()
{
    Message message;
    // Without the body the caller reads on from the stream itself, so every
    // byte goes with the head, unless the message has ended within them.
    if (_readBody || (_cutComplete && _messageComplete)) {
        _leftover.clear();
        appendBytes(_leftover, _data.data() + _parsed, _data.size() - _parsed);
        _data.resize(_parsed);
    }
    message.data = std::move(_data);
    _data.clear();
    const char *base = message.data.data();
    const auto view = [base](const Span &span) { return StringRef(base + span.offset, span.length); };

    message.headersComplete = _headersComplete;
    message.messageComplete = _messageComplete;
    message.method = _method;
    if (_hasUrl)
        message.url = ParsedUrl(base + _url.offset, _url.length, _method == HTTP_CONNECT);
    message.statusCode = _statusCode;
    if (_status.length)
        message.statusText = view(_status);
    message.headers = std::move(_spareHeaders);
    _spareHeaders = {};
    message.headers.clear();
    message.headers.reserve(_headers.size());
    for (const auto &header : _headers)
        message.headers.emplace_back(view(header.first), header.second.length ? view(header.second) : StringRef());
    if (!_joinedBody.empty()) {
        message.joinedBody = std::move(_joinedBody);
        _joinedBody = Bytes();
        message.body = StringRef(message.joinedBody.data(), message.joinedBody.size());
    } else if (_body.length) {
        message.body = view(_body);
    }
    message.contentLength = _contentLength;
    _parsed = 0;
    resetMessage();
    return message;
}

void ParserCore::record(Span &span, Last kind, const char *at, std::size_t length)
{
    const std::size_t offset = static_cast<std::size_t>(at - _base);
    if (_last == kind && span.length && span.offset + span.length == offset)
        span.length += length;
    else
        span = Span{offset, length};
    _last = kind;
}

int ParserCore::onMessageBegin(http_parser *p)
{
    static_cast<ParserCore *>(p->data)->resetMessage();
    return 0;
}

int ParserCore::onUrl(http_parser *p, const char *at, std::size_t length)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    self._method = static_cast<int>(p->method);
    self._hasUrl = true;
    self.record(self._url, Last::Url, at, length);
    return 0;
}

int ParserCore::onStatus(http_parser *p, const char *at, std::size_t length)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    self.record(self._status, Last::Status, at, length);
    return 0;
}

int ParserCore::onHeaderField(http_parser *p, const char *at, std::size_t length)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    const bool continues = self._last == Last::Field && !self._headers.empty();
    if (!continues)
        self._headers.emplace_back();
    self.record(self._headers.back().first, Last::Field, at, length);
    return 0;
}

int ParserCore::onHeaderValue(http_parser *p, const char *at, std::size_t length)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    if (self._headers.empty())
        return 0;
    self.record(self._headers.back().second, Last::Value, at, length);
    return 0;
}

int ParserCore::onHeadersComplete(http_parser *p)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    self._headersComplete = true;
    self._statusCode = static_cast<int>(p->status_code);
    self._last = Last::None;
    return 0;
}

int ParserCore::onBody(http_parser *p, const char *at, std::size_t length)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    self._bodyTotal += length;
    if (self._readBody && self._bodyTotal > self._bodyLimit) {
        self._bodyOverLimit = true;
        return 1;
    }
    const std::size_t offset = static_cast<std::size_t>(at - self._base);
    const bool separate = self._body.length && self._body.offset + self._body.length != offset;
    if (self._readBody && (separate || !self._joinedBody.empty())) {
        // Chunk framing lies between the pieces: the body is put together
        // apart, so that the message's bytes stay as they came.
        if (self._joinedBody.empty())
            appendBytes(self._joinedBody, self._base + self._body.offset, self._body.length);
        appendBytes(self._joinedBody, at, length);
    }
    self.record(self._body, Last::Body, at, length);
    return 0;
}

int ParserCore::onMessageComplete(http_parser *p)
{
    ParserCore &self = *static_cast<ParserCore *>(p->data);
    self._messageComplete = true;
    // Stop here: the next message's callbacks must not overwrite this one.
    http_parser_pause(p, 1);
    return 0;
}

} // namespace detail

} // namespace http
