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

// Follows the chunk framing of a request body with http-parser, so that the
// relay knows where the message ends without holding it.
class ChunkedBody {
public:
    // Runs over the head and the body bytes that came with it. True when
    // the body is chunked.
    bool start(const char *bytes, std::size_t count);
    // Feeds body bytes; returns how many belong to the message. `done` turns
    // true at its end. Throws http::ParserError on a malformed chunk.
    std::size_t feed(const char *bytes, std::size_t count, bool &done);

private:
    static int onMessageComplete(http_parser *parser);

    http_parser _parser{};
    http_parser_settings _settings{};
    bool _done = false;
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
void relayBody(Local &local, Upstream &upstream, std::uint64_t count)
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
void relayChunkedBody(Local &local, Upstream &upstream, http::Parser<Local> &parser, ChunkedBody &chunks)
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

// Forwards the local application's WebSocket messages to the upstream, each
// in one write once it is whole, bytes unchanged. `held`: bytes already read
// after the upgrade head. Ends only by an exception: websock::WsParserError
// for a malformed frame (nothing of its buffer is forwarded),
// WebsocketMessageTooLong, a failed read or write, a cancellation.
template <class Local, class Upstream>
[[noreturn]] void WebsocketLoop(Local &local, Upstream &upstream, http::Bytes held = {})
{
    VRTTLS_LOG(debug, "");
    static const websock::Callbacks callbacks = {
        [](websock::Parser *p, unsigned) {
            *static_cast<bool *>(p->data) = false;
            return 0;
        },
        nullptr,
        [](websock::Parser *p) {
            *static_cast<bool *>(p->data) = true;
            return 0;
        },
        nullptr,
        nullptr,
        nullptr,
    };
    bool messageComplete = false;
    websock::Parser parser;
    websock::init(parser, &callbacks, &messageComplete);
    http::Bytes buffer = std::move(held);
    // The parser keeps its place, so each byte is parsed once however the
    // message is cut.
    std::size_t parsed = 0;
    for (;;) {
        if (parsed == buffer.size()) {
            const std::size_t old = buffer.size();
            if (old + kWebsocketReadSize > kMaxHeldWebsocketMessage)
                throw WebsocketMessageTooLong(kMaxHeldWebsocketMessage);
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
        const int result = websock::execute(parser, buffer.data() + parsed, buffer.size() - parsed, true);
        parsed = buffer.size();
        if (result != 0)
            throw websock::WsParserError(result);
        if (messageComplete) {
            upstream.write(buffer.data(), buffer.size());
            buffer.clear();
            parsed = 0;
        }
    }
}

// Relays HTTP between the local application and the upstream until either
// side ends: requests go up one by one, heads in origin form, bodies by their
// framing, WebSocket after an upgrade; answers come back unparsed.
template <class Local, class Upstream>
void HttpLoop(Local &local, Upstream &upstream, http::Bytes initialBytes)
{
    VRTTLS_LOG(debug, "");
    detail::ParentLink link;
    coro::CoroPool pool;
    pool.exec([&local, &upstream, parent = link.parent(), inside = link.token(),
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
                const char *head = message.data.data();
                const std::size_t size = message.data.size();
                if (cut.schemeStart == cut.pathStart) {
                    upstream.write(head, size);
                } else {
                    // One write: the second of two small ones would wait for
                    // the peer's delayed acknowledgement of the first.
                    originForm.assign(head, head + cut.schemeStart);
                    originForm.insert(originForm.end(), head + cut.pathStart, head + size);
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
// the proxy in absolute form over `client`, already connected to it.
template <class Local, class Client>
void HttpLoopWithProxy(Local &socket, Client &client, http::Bytes initialBytes, const proxy::ProxyConfig &proxyConfig);

// Copies both directions unchanged through two buffers of `bufferSize`
// bytes until either side ends. Returns when the upstream ended; a local end
// cancels the calling coroutine.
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
