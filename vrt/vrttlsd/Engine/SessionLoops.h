// The relay loops a session ends in: HTTP requests from the local
// application forwarded one by one with their targets in origin form
// (HttpLoop), or each sent through the upstream proxy (HttpLoopWithProxy);
// raw bytes both ways (TcpLoop); WebSocket frames held until their message
// is whole (WebsocketLoop). Every loop runs in the session's coroutine and
// starts the local-to-upstream direction as a child of it.
//
// Endpoints are any stream with readSome(void *, size_t) -> size_t,
// read(void *, size_t) (exactly that many bytes) and write(const void *,
// size_t) (all of them), each suspending the coroutine and throwing a
// std::system_error when the connection fails or ends.
#pragma once

#include "Coro/Coro.h"
#include "Coro/CoroPool.h"
#include "Engine/HttpReplaceHost.h"
#include "Engine/Websock.h"
#include "HttpClient/Parser.h"
#include "Utils/Log.h"

#include <http_parser.h>

#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace proxy {
struct ProxyConfig;
}

namespace engine {

// The upstream-to-local copy buffer of the HTTP loops.
inline constexpr std::size_t kUpstreamBufferSize = 131072;
// Request bodies move in pieces of at most this size.
inline constexpr std::size_t kBodyChunkSize = 262144;
// The tunnel sessions' and the pass-through sessions' TcpLoop buffers.
inline constexpr std::size_t kTunnelBufferSize = 131072;
inline constexpr std::size_t kPassThroughBufferSize = 262144;
// The local application's WebSocket bytes are read in steps of this size.
inline constexpr std::size_t kWebsocketReadSize = 8192;
// A request body sent through the upstream proxy is kept up to this size,
// so that it can go again when the proxy asks for credentials; past it the
// proxy's 407 goes to the application.
inline constexpr std::size_t kMaxReplayedBody = 1024 * 1024;
// An unfinished WebSocket message is held up to this size; a longer one ends
// the session. (A request head's bound is the parser's, http::kMaxHeadSize.)
inline constexpr std::size_t kMaxHeldWebsocketMessage = 64 * 1024 * 1024;

// A WebSocket message from the local application grew past the bound.
class WebsocketMessageTooLong : public std::runtime_error {
public:
    explicit WebsocketMessageTooLong(std::size_t limit);
};

namespace detail {

// The relay counters of one loop instance: how many run now and the most
// that ever ran at once. They feed a debug line only.
template <class Tag, class Local, class Upstream>
struct RelayCounters {
    static inline std::uint32_t running = 0;
    static inline std::uint32_t maximum = 0;
};
struct RequestRelayTag;
struct ProxyRelayTag;
struct CopierTag;

// Counts one relay in; true when it set a new maximum.
template <class Counters>
bool countIn()
{
    if (++Counters::running <= Counters::maximum)
        return false;
    Counters::maximum = Counters::running;
    return true;
}

// Counts the relay out on every way out of its scope.
template <class Counters>
struct CountOut {
    CountOut() = default;
    CountOut(const CountOut &) = delete;
    CountOut &operator=(const CountOut &) = delete;
    ~CountOut() { --Counters::running; }
};

// The parent of a loop's child, cancelled at most once and only while it is
// still inside the loop: a cancellation that reached it later would end
// whatever the session does next.
class ParentLink {
public:
    ParentLink() : _parent(coro::Coro::current()) {}
    // The loop is over: no child may cancel the parent any more.
    void leave() { *_inside = false; }
    std::shared_ptr<bool> token() const { return _inside; }
    static void cancel(coro::Coro *parent, const std::shared_ptr<bool> &inside);

    coro::Coro *parent() const { return _parent; }

private:
    coro::Coro *_parent;
    std::shared_ptr<bool> _inside = std::make_shared<bool>(true);
};

// Stops the loop's child from cancelling the parent once the loop is left,
// however it is left.
class LeaveGuard {
public:
    explicit LeaveGuard(ParentLink &link) : _link(link) {}
    LeaveGuard(const LeaveGuard &) = delete;
    LeaveGuard &operator=(const LeaveGuard &) = delete;
    ~LeaveGuard() { _link.leave(); }

private:
    ParentLink &_link;
};

template <class T, class = void>
struct HasLowestLayer : std::false_type {
};
template <class T>
struct HasLowestLayer<T, std::void_t<decltype(std::declval<T &>().lowestLayer())>> : std::true_type {
};
template <class T, class = void>
struct HasShutdownSend : std::false_type {
};
template <class T>
struct HasShutdownSend<T, std::void_t<decltype(std::declval<T &>().shutdownSend())>> : std::true_type {
};

// Ends the sending direction of `endpoint`, so that the peer finishes what it
// has to say and closes. False when the endpoint cannot half-close.
template <class Endpoint>
bool shutdownSend(Endpoint &endpoint)
{
    if constexpr (HasShutdownSend<Endpoint>::value) {
        endpoint.shutdownSend();
        return true;
    } else if constexpr (HasLowestLayer<Endpoint>::value) {
        boost::system::error_code ignored;
        endpoint.lowestLayer().shutdown(boost::asio::socket_base::shutdown_send, ignored);
        return true;
    } else {
        return false;
    }
}

// Whether `e` is the orderly end of the peer's sending direction (a TCP FIN,
// or a TLS close_notify), as opposed to a reset or a failure.
bool isEndOfStream(const std::system_error &e);

// The local application ended its sending direction: pass the half-close on
// to the upstream, so that the answer still comes back. False when the
// upstream cannot half-close, or `e` is no orderly end: the session ends.
template <class Upstream>
bool passHalfClose(const std::system_error &e, Upstream &upstream)
{
    if (!isEndOfStream(e) || !shutdownSend(upstream))
        return false;
    VRTTLS_LOG(debug, "the local application half-closed the connection");
    return true;
}

// Whether a request on a connection pinned to `origin` names it; logs the
// change when it does not.
bool keepsOrigin(const http::Message &request, const RequestOrigin &origin);

// Follows the framing of a message with http-parser, so that the relay
// knows where the message ends without holding it.
class ChunkedBody {
public:
    // Runs over a request head and the body bytes that came with it. True
    // when the body is chunked.
    bool start(const char *bytes, std::size_t count);
    // Runs over an answer's head and the bytes read with it; returns how
    // many belong to the answer. `toHead`: the answer to a HEAD request,
    // which has no body whatever its head says.
    std::size_t startAnswer(const char *bytes, std::size_t count, bool toHead, bool &done);
    // Feeds body bytes; returns how many belong to the message. `done` turns
    // true at its end. Throws http::ParserError on a malformed chunk.
    std::size_t feed(const char *bytes, std::size_t count, bool &done);

private:
    void init(http_parser_type type, bool skipBody);
    static int onHeadersComplete(http_parser *parser);
    static int onMessageComplete(http_parser *parser);

    http_parser _parser{};
    http_parser_settings _settings{};
    bool _skipBody = false;
    bool _done = false;
};

// Copies the rest of an answer from `upstream` to `local` by its framing
// (length, chunks, or until the upstream closes). `answer`: the head as
// parsed, with every byte read so far.
template <class Local, class Upstream>
void relayAnswer(Local &local, Upstream &upstream, const http::Message &answer, bool toHead)
{
    ChunkedBody framing;
    bool done = false;
    const std::size_t used = framing.startAnswer(answer.data.data(), answer.data.size(), toHead, done);
    local.write(answer.data.data(), used);
    std::unique_ptr<char[]> buffer(new char[kUpstreamBufferSize]);
    while (!done) {
        const std::size_t n = upstream.readSome(buffer.get(), kUpstreamBufferSize);
        const std::size_t part = framing.feed(buffer.get(), n, done);
        if (part)
            local.write(buffer.get(), part);
    }
}

// Passes writes on to an upstream and keeps a copy of what went, up to a
// bound: a request body that may have to go again.
template <class Upstream>
class KeepingWriter {
public:
    KeepingWriter(Upstream &upstream, http::Bytes &kept, bool &whole, std::size_t bound)
        : _upstream(upstream), _kept(kept), _whole(whole), _bound(bound)
    {
    }
    void write(const void *data, std::size_t size)
    {
        _upstream.write(data, size);
        if (!_whole)
            return;
        if (_kept.size() + size > _bound) {
            _whole = false;
            http::Bytes().swap(_kept);
            return;
        }
        const char *bytes = static_cast<const char *>(data);
        _kept.insert(_kept.end(), bytes, bytes + size);
    }

private:
    Upstream &_upstream;
    http::Bytes &_kept;
    bool &_whole;
    std::size_t _bound;
};

// Copies from `from` to `to` through `buffer` until a read or a write throws.
template <class From, class To>
[[noreturn]] void copyForever(From &from, To &to, char *buffer, std::size_t size)
{
    for (;;) {
        const std::size_t n = from.readSome(buffer, size);
        to.write(buffer, n);
    }
}

// Moves `count` body bytes from `local` to `upstream` in pieces of at most
// kBodyChunkSize, each read whole before it is written.
template <class Local, class Upstream>
void relayBody(Local &local, Upstream &&upstream, std::uint64_t count)
{
    std::unique_ptr<char[]> buffer(new char[kBodyChunkSize]());
    while (count != 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kBodyChunkSize));
        local.read(buffer.get(), n);
        upstream.write(buffer.get(), n);
        count -= n;
    }
}

// Moves a chunked body on as it arrives, up to the end of its message;
// what follows the message goes back to the parser.
template <class Local, class Upstream>
void relayChunkedBody(Local &local, Upstream &&upstream, http::Parser<Local> &parser, ChunkedBody &chunks)
{
    std::unique_ptr<char[]> buffer(new char[kBodyChunkSize]);
    for (bool done = false; !done;) {
        const std::size_t n = local.readSome(buffer.get(), kBodyChunkSize);
        const std::size_t used = chunks.feed(buffer.get(), n, done);
        if (used)
            upstream.write(buffer.get(), used);
        if (done)
            parser.leftover().assign(buffer.get() + used, buffer.get() + n);
    }
}

} // namespace detail

// Copies everything the upstream sends to the local application until a read
// or a write fails.
template <class Local, class Upstream>
void ReadUpstreamLoop(Local &local, Upstream &upstream)
{
    std::unique_ptr<char[]> buffer(new char[kUpstreamBufferSize]);
    try {
        detail::copyForever(upstream, local, buffer.get(), kUpstreamBufferSize);
    } catch (const std::system_error &e) {
        VRTTLS_LOG(debug, "%s") % e.what();
    }
}

// Forwards the local application's WebSocket frames to the upstream, bytes
// unchanged: a data message once it is whole, a control frame (ping, pong,
// close) once it is whole, also amid the fragments of a data message, which
// stay held behind it. `held`: bytes already read after the upgrade head.
// Ends only by an exception: websock::WsParserError for a malformed frame
// (nothing of its buffer is forwarded), WebsocketMessageTooLong, a failed
// read or write, a cancellation.
template <class Local, class Upstream>
[[noreturn]] void WebsocketLoop(Local &local, Upstream &upstream, http::Bytes held = {})
{
    VRTTLS_LOG(debug, "");
    // Each boundary the relay acts on stops the parser, which then tells
    // how far it got.
    enum Event : int { kNone = 0, kDataEnd = 1, kControlBegin = 2, kControlEnd = 3 };
    static const websock::Callbacks callbacks = {
        nullptr,
        nullptr,
        [](websock::Parser *) { return static_cast<int>(kDataEnd); },
        [](websock::Parser *, unsigned) { return static_cast<int>(kControlBegin); },
        nullptr,
        [](websock::Parser *) { return static_cast<int>(kControlEnd); },
    };
    websock::Parser parser;
    websock::init(parser, &callbacks, nullptr);
    http::Bytes buffer = std::move(held);
    // The parser keeps its place, so each byte is parsed once however the
    // frames are cut. Bytes before `ready` are whole messages and control
    // frames in their order; those from `ready` to `parsed` belong to a data
    // message still open (and the control frame begun at `control`).
    std::size_t parsed = 0;
    std::size_t ready = 0;
    std::size_t control = 0;
    const auto forget = [&](std::size_t from, std::size_t to) {
        buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.begin() + static_cast<std::ptrdiff_t>(to));
        parsed -= to - from;
    };
    for (;;) {
        if (parsed == buffer.size()) {
            if (ready != 0) {
                upstream.write(buffer.data(), ready);
                forget(0, ready);
                control -= std::min(control, ready);
                ready = 0;
            }
            const std::size_t old = buffer.size();
            if (old + kWebsocketReadSize > kMaxHeldWebsocketMessage)
                throw WebsocketMessageTooLong(kMaxHeldWebsocketMessage);
            if (old + kWebsocketReadSize > buffer.capacity())
                http::reserveBytes(buffer, std::max(old + kWebsocketReadSize, 2 * buffer.capacity()));
            buffer.resize(old + kWebsocketReadSize);
            std::size_t n = 0;
            try {
                n = local.readSome(buffer.data() + old, kWebsocketReadSize);
            } catch (...) {
                buffer.resize(old);
                throw;
            }
            buffer.resize(old + n);
        }
        std::size_t consumed = 0;
        const int result = websock::execute(parser, buffer.data() + parsed, buffer.size() - parsed, true, consumed);
        parsed += consumed;
        switch (result) {
        case kNone:
            break;
        case kDataEnd:
            ready = parsed;
            break;
        case kControlBegin:
            control = parsed - 1;
            break;
        case kControlEnd:
            if (control == ready) {
                ready = parsed;
            } else {
                // Fragments of an open message come first in the buffer:
                // the control frame goes on ahead of them.
                if (ready != 0)
                    upstream.write(buffer.data(), ready);
                upstream.write(buffer.data() + control, parsed - control);
                forget(control, parsed);
                forget(0, ready);
                ready = 0;
            }
            break;
        default:
            throw websock::WsParserError(result);
        }
    }
}

// Relays HTTP between the local application and the upstream until either
// side ends: requests go up one by one, heads in origin form, bodies by their
// framing, WebSocket after an upgrade; answers come back unparsed. With
// `origin`, a request that names another origin is not sent: the upstream
// gets a half-close and the session ends once it has answered.
template <class Local, class Upstream>
void HttpLoop(Local &local, Upstream &upstream, http::Bytes initialBytes, const RequestOrigin *origin = nullptr)
{
    VRTTLS_LOG(debug, "");
    detail::ParentLink link;
    coro::CoroPool pool;
    pool.exec([&local, &upstream, origin, parent = link.parent(), inside = link.token(),
               bytes = std::move(initialBytes)]() mutable {
        using Counters = detail::RelayCounters<detail::RequestRelayTag, Local, Upstream>;
        if (detail::countIn<Counters>())
            VRTTLS_LOG(debug, "max session count %u") % Counters::maximum;
        detail::CountOut<Counters> countOut;
        const auto endSession = [&] { detail::ParentLink::cancel(parent, inside); };
        try {
            http::Parser<Local> parser(local, std::move(bytes));
            // The head in origin form, kept for the next request's.
            http::Bytes originForm;
            for (;;) {
                http::Message message = readRequestHead(parser);
                RequestCut cut;
                if (!requestCut(message, cut)) {
                    VRTTLS_LOG(debug, "Parser error");
                    endSession();
                    return;
                }
                if (origin && !detail::keepsOrigin(message, *origin)) {
                    // The answers asked for still come back; the application
                    // sends the new request again on a new connection.
                    if (!detail::shutdownSend(upstream))
                        endSession();
                    return;
                }
                const char *head = message.data.data();
                const std::size_t size = message.data.size();
                if (cut.schemeStart == cut.pathStart) {
                    upstream.write(head, size);
                } else {
                    // One write: the second of two small ones would wait for
                    // the peer's delayed acknowledgement of the first.
                    originForm.clear();
                    http::appendBytes(originForm, head, cut.schemeStart);
                    http::appendBytes(originForm, head + cut.pathStart, size - cut.pathStart);
                    upstream.write(originForm.data(), originForm.size());
                }
                if (!message.messageComplete) {
                    detail::ChunkedBody chunks;
                    if (chunks.start(head, size))
                        detail::relayChunkedBody(local, upstream, parser, chunks);
                    else if (message.hasBody())
                        detail::relayBody(local, upstream, message.contentLength);
                }
                if (parser.isUpgrade()) {
                    try {
                        WebsocketLoop(local, upstream, parser.takeLeftover());
                    } catch (const websock::WsParserError &e) {
                        // A continuation before any message is how some
                        // clients end; it is not worth an error line.
                        if (e.code() != websock::kUnexpectedContinuation)
                            VRTTLS_LOG(error, "%s") % e.what();
                        endSession();
                        return;
                    } catch (const WebsocketMessageTooLong &e) {
                        VRTTLS_LOG(error, "%s") % e.what();
                        endSession();
                        return;
                    }
                }
                parser.reuse(std::move(message));
            }
        } catch (const std::system_error &e) {
            // Between requests, the application's end of sending leaves the
            // answers it asked for to come back.
            if (detail::passHalfClose(e, upstream))
                return;
            VRTTLS_LOG(info, "%s") % e.what();
            endSession();
        } catch (const std::exception &e) {
            // A malformed request: the responses already asked for still come
            // back, then the upstream closes and the session ends with it.
            VRTTLS_LOG(info, "%s") % e.what();
            if (!detail::shutdownSend(upstream))
                endSession();
        }
    });
    detail::LeaveGuard leave(link);
    ReadUpstreamLoop(local, upstream);
}

// HttpLoop for an upstream proxy that refuses CONNECT: each request goes to
// the proxy in absolute form over `client`, already connected to it, and
// its answer comes back by its framing before the next request goes.
template <class Local, class Client>
void HttpLoopWithProxy(Local &socket, Client &client, http::Bytes initialBytes, const proxy::ProxyConfig &proxyConfig,
                       const RequestOrigin *origin = nullptr);

// Copies both directions unchanged through two buffers of `bufferSize`
// bytes until either side ends. Returns when the upstream ended; a local
// failure cancels the calling coroutine. The local side's orderly end is
// passed on as a half-close where the upstream can take one, and the
// upstream's answer still comes back.
template <class Local, class Upstream>
void TcpLoop(Local &local, Upstream &upstream, std::size_t bufferSize)
{
    VRTTLS_LOG(debug, "");
    detail::ParentLink link;
    coro::CoroPool pool;
    pool.exec([&local, &upstream, bufferSize, parent = link.parent(), inside = link.token()] {
        using Counters = detail::RelayCounters<detail::CopierTag, Local, Upstream>;
        if (detail::countIn<Counters>())
            VRTTLS_LOG(debug, "max session count %u") % Counters::maximum;
        detail::CountOut<Counters> countOut;
        std::unique_ptr<char[]> buffer(new char[bufferSize]);
        try {
            detail::copyForever(local, upstream, buffer.get(), bufferSize);
        } catch (const std::system_error &e) {
            if (detail::passHalfClose(e, upstream))
                return;
            VRTTLS_LOG(info, "%s") % e.what();
            detail::ParentLink::cancel(parent, inside);
        }
    });
    detail::LeaveGuard leave(link);
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    try {
        detail::copyForever(upstream, local, buffer.get(), bufferSize);
    } catch (const std::system_error &e) {
        VRTTLS_LOG(info, "%s") % e.what();
    }
}

} // namespace engine
