/*
 * Carries the client side of the upgrade and then cuts the received byte stream into frames.
 * generateHandShake hands the request to onSendText, feedHttpResponse collects the answer until it
 * can be judged, and after a 101 feedBinaryData takes over. Bytes may be split anywhere between
 * calls: the response parser and pending_ hold what is incomplete. Results leave through callbacks
 * run inside the feed calls, and a fatal failure closes fsm_, after which no more frames are read.
 */
#include "connection/ws/ws_protocol.h"

#include "connection/ws/ws_error.h"
#include "logger.h"
#include "v4proto_types.h"

#include <hlcrypt/hlc_instance.h>

#include <algorithm>

namespace v4proto::connection::ws {

namespace {

// What the first bytes of a frame say about it.
struct Peek {
    // Whole also serves feedFrames as the "nothing refused" value.
    enum Kind { NeedMore, BadOpCode, TooLong, Whole } kind;
    size_t need = 0;   // NeedMore: bytes needed before the next look; Whole: frame length
    size_t header = 0; // Whole: header length
};

bool knownOpCode(uint8_t op)
{
    return op == WsMessage::Text || op == WsMessage::Binary || op == WsMessage::Close ||
           op == WsMessage::Ping || op == WsMessage::Pong;
}

// FIN and the reserved bits are not looked at; the mask bit is ignored and
// no masking key is expected.
Peek peek(const uint8_t *p, size_t n)
{
    if (n < 1)
        return {Peek::NeedMore, 1};
    // Checked on the first byte alone, so a bad opcode is refused without waiting for a length.
    if (!knownOpCode(p[0] & 0x0F))
        return {Peek::BadOpCode};
    if (n < 2)
        return {Peek::NeedMore, 2};
    const uint8_t code = p[1] & 0x7F;
    const size_t header = code < 126 ? 2 : code == 126 ? 4 : 6;
    if (n < header)
        return {Peek::NeedMore, header};
    uint64_t length = code;
    if (code == 126)
        length = (uint64_t(p[2]) << 8) | p[3];
    else if (code == 127)
        length = (uint64_t(p[2]) << 24) | (uint64_t(p[3]) << 16) | (uint64_t(p[4]) << 8) | p[5];
    // Tested before the payload is waited for, so an announced length over the limit never makes
    // pending_ grow towards it.
    if (length > protocol::maxPayloadLength)
        return {Peek::TooLong};
    const size_t total = header + static_cast<size_t>(length);
    if (n < total)
        return {Peek::NeedMore, total};
    return {Peek::Whole, total, header};
}

bool holdsLineBreakOrNul(const uint8_t *p, size_t n)
{
    return std::any_of(p, p + n, [](uint8_t c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The comma-separated "Other-Servers" value: blanks around a name and empty
// pieces are dropped.
std::vector<std::string> splitServers(const std::string &value)
{
    std::vector<std::string> servers;
    size_t start = 0;
    // `<=` lets the piece after a trailing comma be looked at; without a further comma, end is the
    // size and start moves one past it, which ends the loop. "a, b,,c" yields a, b and c.
    while (start <= value.size()) {
        size_t end = std::min(value.find(',', start), value.size());
        size_t b = start, e = end;
        while (b < e && (value[b] == ' ' || value[b] == '\t'))
            ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t'))
            --e;
        if (e > b)
            servers.emplace_back(value, b, e - b);
        start = end + 1;
    }
    return servers;
}

const char requestHead[] = "GET /wskaserv HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n";
const char hostField[] = "Host: ";
const char loginField[] = "UserLogin: ";
const char passwordField[] = "UserPassword: ";
const char lineEnd[] = "\r\n";

} // namespace

protocol::protocol() : response_(body_) {}

protocol::~protocol() = default;

void protocol::fail(int value)
{
    // The state is Closed before the callback runs, so a handler that feeds more data gets no
    // frames from it.
    fsm_.onEvent(ws::onError);
    if (onError)
        onError(boost::system::error_code(value, error::fatalCategory));
}

void protocol::generateHandShake(const std::string &host, const V4SecContainer &login,
                                 const V4SecContainer &password)
{
    // With just one of the two present, the request goes out without any login lines.
    const bool withLogin = !login.bytes.empty() && !password.bytes.empty();
    // A line break would let a value add headers of its own to the request.
    if (holdsLineBreakOrNul(reinterpret_cast<const uint8_t *>(host.data()), host.size())) {
        logger()->error("WebSocket generateHandShake: the server address holds a line break or NUL, refused");
        fail(InternalFatalError);
        return;
    }
    if (withLogin && (holdsLineBreakOrNul(login.bytes.data(), login.bytes.size()) ||
                      holdsLineBreakOrNul(password.bytes.data(), password.bytes.size()))) {
        logger()->error("WebSocket generateHandShake: the login or password holds a line break or NUL, refused");
        fail(LoginFail);
        return;
    }

    // Each `- 1` drops the terminating NUL of a literal; the two line ends are the one after the
    // host and the blank line closing the headers.
    size_t size = sizeof requestHead - 1 + sizeof hostField - 1 + host.size() + 2 * (sizeof lineEnd - 1);
    if (withLogin)
        size += sizeof loginField - 1 + login.bytes.size() + sizeof passwordField - 1 + password.bytes.size() +
                2 * (sizeof lineEnd - 1);
    // Sized once, so the password is never left behind in a buffer that grew.
    std::string text;
    text.reserve(size);
    text.append(requestHead).append(hostField).append(host).append(lineEnd);
    if (withLogin) {
        text.append(loginField).append(login.bytes.begin(), login.bytes.end()).append(lineEnd);
        text.append(passwordField).append(password.bytes.begin(), password.bytes.end()).append(lineEnd);
    }
    text.append(lineEnd);
    if (onSendText)
        onSendText(text);
    // The text is wiped as soon as onSendText returns, so the handler must have copied or finished
    // with it by then.
    hlc_memreset_s(text.data(), static_cast<int64_t>(text.size()));
}

// May be called repeatedly with pieces of the answer. Until the headers are complete it just
// returns, and the parser carries its progress into the next call.
void protocol::feedHttpResponse(const char *data, size_t length)
{
    // An answer is acted on once; what arrives after it changes nothing.
    if (answered_)
        return;
    size_t used = 0;
    while (used < length && !response_.complete()) {
        size_t n = response_.feed(data + used, length - used);
        used += n;
        if (response_.failed()) {
            logger()->info("WebSocket feedHttpResponse, the answer is not HTTP");
            answered_ = true;
            fail(InternalFatalError);
            return;
        }
        // A parser that takes nothing would otherwise keep this loop running forever.
        if (n == 0)
            break;
    }
    if (!response_.headersComplete()) {
        logger()->info("WebSocket feedHttpResponse not ready yet");
        return;
    }
    const int status = response_.status();
    logger()->info("WebSocket feedHttpResponse http code : {}", status);
    switch (status) {
    case 101:
        // Success waits for the complete response, since only then does `used` mark where the
        // tunnel data begins; the refusals below need just the headers.
        if (!response_.complete())
            return;
        answered_ = true;
        fsm_.onEvent(onHttpHandshakeSuccess);
        // Frames the server sent right behind its answer belong to the tunnel.
        if (used < length)
            feedFrames(reinterpret_cast<const uint8_t *>(data) + used, length - used);
        return;
    case 400:
    case 403:
        answered_ = true;
        fail(LoginFail);
        return;
    case 503: {
        answered_ = true;
        const std::string value = response_.header("Other-Servers");
        const std::vector<std::string> servers = splitServers(value);
        if (servers.empty()) {
            logger()->info("WebSocket feedHttpResponse there is no alternative servers in respone");
            fail(InternalFatalError);
            return;
        }
        logger()->info("WebSocket feedHttpResponse alternative servers : {}", value);
        // No error is raised on this path, so fsm_ stays in Connecting and the handler decides
        // what follows.
        if (onServerUnavaible)
            onServerUnavaible(servers);
        return;
    }
    default:
        answered_ = true;
        fail(InternalFatalError);
        return;
    }
}

std::vector<WsMessage> protocol::feedBinaryData(const std::vector<char> &buffer, size_t count)
{
    // The frames returned point into `buffer` or merge_, so the buffer must not be refilled while
    // they are in use.
    return feedFrames(reinterpret_cast<const uint8_t *>(buffer.data()), std::min(count, buffer.size()));
}

std::vector<WsMessage> protocol::feedFrames(const uint8_t *p, size_t n)
{
    std::vector<WsMessage> frames;
    if (fsm_.state() == Closed)
        return frames;
    Peek::Kind refused = Peek::Whole;

    // Complete the frame left over from the last chunk with just the bytes
    // it lacks; the rest of the chunk is read in place.
    if (!pending_.empty()) {
        // merge_ is a member because the completed frame points into it after the return. Reusing
        // it here ends the validity of views from earlier calls.
        merge_.swap(pending_);
        pending_.clear();
        for (;;) {
            Peek pk = peek(merge_.data(), merge_.size());
            if (pk.kind == Peek::BadOpCode || pk.kind == Peek::TooLong) {
                refused = pk.kind;
                // Drops the rest of the chunk, so the loop below does not read it as a new frame.
                n = 0;
                break;
            }
            if (pk.kind == Peek::Whole) {
                frames.emplace_back(merge_[0] & 0x0F, merge_.data() + pk.header, merge_.data() + pk.need, pk.need);
                break;
            }
            // The need can rise as more is known: from a lone 82 it is 2, after 7E it is 4, then 4
            // plus the length. Taking only the difference leaves the next frame's bytes in the
            // chunk.
            size_t take = std::min(pk.need - merge_.size(), n);
            merge_.insert(merge_.end(), p, p + take);
            p += take;
            n -= take;
            // The chunk is used up and the frame still short, so the bytes go back to pending_ for
            // the next call.
            if (merge_.size() < pk.need) {
                merge_.swap(pending_);
                return frames;
            }
        }
    }

    while (n > 0) {
        Peek pk = peek(p, n);
        if (pk.kind == Peek::NeedMore) {
            pending_.assign(p, p + n);
            break;
        }
        if (pk.kind != Peek::Whole) {
            refused = pk.kind;
            break;
        }
        frames.emplace_back(p[0] & 0x0F, p + pk.header, p + pk.need, pk.need);
        p += pk.need;
        n -= pk.need;
    }

    // Whole frames ahead of a refused header are still delivered before the failure is reported.
    dispatch(frames);
    if (refused != Peek::Whole) {
        // Nothing after an unreadable header can be framed again.
        logger()->error("WebSocket frame refused: {}", refused == Peek::BadOpCode
                                                           ? "unknown opcode"
                                                           : "longer than an IP packet");
        pending_.clear();
        fail(InternalFatalError);
    }
    return frames;
}

void protocol::dispatch(const std::vector<WsMessage> &frames)
{
    for (const WsMessage &m : frames) {
        switch (m.opCode()) {
        case WsMessage::Text:
            if (onStringData)
                onStringData(std::string(reinterpret_cast<const char *>(m.payloadBegin()), m.payloadLength()));
            break;
        case WsMessage::Binary:
            if (onBinaryData)
                onBinaryData(m.payloadBegin(), m.payloadLength());
            break;
        case WsMessage::Ping:
            if (onPing)
                onPing(m.payloadBegin(), m.payloadLength());
            break;
        case WsMessage::Pong:
            if (onPong) {
                // onPong returns the round-trip time; zero or a negative value is not passed on as
                // a heartbeat.
                int64_t rtt = onPong(m.payloadBegin(), m.payloadLength());
                if (rtt > 0 && onHeartbeat)
                    onHeartbeat(rtt);
            }
            break;
        case WsMessage::Close:
            // The server ends the connection itself; the client sends no close frame.
            if (onError)
                onError(boost::system::error_code(0, error::nonfatalCategory));
            break;
        }
    }
}

} // namespace v4proto::connection::ws
