/*
 * Relays HTTP requests one at a time through an upstream proxy, and holds the non-template helpers
 * that the loop templates share. In HttpLoopWithProxy a child coroutine reads a request head, lets
 * the proxy client send it, calls back for the body and copies the answer before it reads the next
 * head, while the calling coroutine only waits. ChunkedBody marks where a message ends: start or
 * startAnswer must come first, as they set up the parser that feed then continues. Bytes past a
 * chunked request body go back to the head parser.
 */
#include "Engine/SessionLoops.h"

#include "Coro/Stream.h"
#include "HttpClient/HttpClient.h"
#include "HttpClient/TcpClient.h"
#include "Proxy/ProxyConfig.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <string>

namespace engine {

WebsocketMessageTooLong::WebsocketMessageTooLong(std::size_t limit)
    : std::runtime_error("Websocket message longer than " + std::to_string(limit) + " bytes")
{
}

namespace detail {

void ParentLink::cancel(coro::Coro *parent, const std::shared_ptr<bool> &inside)
{
    // The flag is shared, so a child can still test it after the ParentLink is gone. It is cleared
    // before the cancel, which makes a second call do nothing.
    if (!*inside)
        return;
    *inside = false;
    parent->cancel();
}

// Only compares and logs; ending the relay is left to the caller. HttpLoop half-closes the
// upstream, HttpLoopWithProxy cancels the parent.
bool keepsOrigin(const http::Message &request, const RequestOrigin &origin)
{
    if (sameOrigin(request, origin))
        return true;
    VRTTLS_LOG(info, "Request for %s:%u on the connection to %s:%u: the connection ends after its answers") %
        request.getHost() % requestPort(request) % origin.host % origin.port;
    return false;
}

bool isEndOfStream(const std::system_error &e)
{
    // The stream errors carry asio's codes through boost's categories.
    const boost::system::error_code eof = boost::asio::error::eof;
    // The value alone is not enough: asio's eof is 2 in its own category, and 2 is also ENOENT in
    // the system category. Categories are compared by name.
    return e.code().value() == eof.value() && std::string_view(e.code().category().name()) == eof.category().name();
}

void ChunkedBody::init(http_parser_type type, bool skipBody)
{
    http_parser_settings_init(&_settings);
    _settings.on_headers_complete = &ChunkedBody::onHeadersComplete;
    _settings.on_message_complete = &ChunkedBody::onMessageComplete;
    http_parser_init(&_parser, type);
    // The callbacks find their object through this pointer, so a ChunkedBody must not be copied or
    // moved while its message is being parsed.
    _parser.data = this;
    _skipBody = skipBody;
    _done = false;
}

std::size_t ChunkedBody::startAnswer(const char *bytes, std::size_t count, bool toHead, bool &done)
{
    // With toHead the message ends at the blank line: a HEAD answer that says Content-Length: 500
    // is done without waiting for 500 bytes.
    init(HTTP_RESPONSE, toHead);
    return feed(bytes, count, done);
}

int ChunkedBody::onHeadersComplete(http_parser *parser)
{
    // 1 tells http-parser that the message has no body.
    return static_cast<ChunkedBody *>(parser->data)->_skipBody ? 1 : 0;
}

bool ChunkedBody::start(const char *bytes, std::size_t count)
{
    init(HTTP_REQUEST, false);
    const std::size_t used = http_parser_execute(&_parser, &_settings, bytes, count);
    if (HTTP_PARSER_ERRNO(&_parser) != HPE_OK && HTTP_PARSER_ERRNO(&_parser) != HPE_PAUSED)
        throw http::ParserError(HTTP_PARSER_ERRNO(&_parser));
    // The caller hands only a message that is not complete yet.
    if (used != count || _done)
        throw http::ParserError(HPE_UNKNOWN, "request body framing lost");
    // http-parser sets this flag while it reads the headers, so it is valid once the head has been
    // run over.
    return (_parser.flags & F_CHUNKED) != 0;
}

// If a message ends 60 bytes into a 100-byte buffer, this returns 60 with done set, and the other
// 40 are the caller's to keep. After that the parser stays paused and takes no more bytes until
// init runs again.
std::size_t ChunkedBody::feed(const char *bytes, std::size_t count, bool &done)
{
    const std::size_t used = http_parser_execute(&_parser, &_settings, bytes, count);
    const int error = HTTP_PARSER_ERRNO(&_parser);
    if (error != HPE_OK && error != HPE_PAUSED)
        throw http::ParserError(error);
    done = _done;
    return used;
}

int ChunkedBody::onMessageComplete(http_parser *parser)
{
    static_cast<ChunkedBody *>(parser->data)->_done = true;
    // What follows is the next request, for the head parser.
    http_parser_pause(parser, 1);
    return 0;
}

} // namespace detail

template <class Local, class Client>
void HttpLoopWithProxy(Local &socket, Client &client, http::Bytes initialBytes, const proxy::ProxyConfig &proxyConfig,
                       const RequestOrigin *origin)
{
    VRTTLS_LOG(debug, "");
    coro::CoroPool pool;
    pool.exec([&socket, &client, &proxyConfig, origin, parent = coro::Coro::current(), bytes = std::move(initialBytes)]() mutable {
        using Counters = detail::RelayCounters<detail::ProxyRelayTag, Local, Client>;
        if (detail::countIn<Counters>())
            VRTTLS_LOG(debug, "max session count %u") % Counters::maximum;
        detail::CountOut<Counters> countOut;
        try {
            http::Parser<Local> parser(socket, std::move(bytes));
            for (;;) {
                http::Message message = readRequestHead(parser);
                // Each answer is whole by now: the session may end here.
                if (origin && !detail::keepsOrigin(message, *origin)) {
                    parent->cancel();
                    return;
                }
                http::HttpProxyClient<Client> proxyClient(client, proxyConfig);
                proxyClient.setAttempts(3);
                proxyClient.setTimeout(std::chrono::seconds(120));
                proxyClient.setKeepAlive(true);
                // The body leaves the local application once; what of it did
                // not come with the head is kept, up to a bound, for the
                // request that a proxy asking for credentials wants again.
                bool bodySent = message.messageComplete;
                http::Bytes kept;
                bool keptWhole = true;
                const auto sendBody = [&] {
                    if (bodySent) {
                        if (!kept.empty())
                            client.write(kept.data(), kept.size());
                        return;
                    }
                    // Set before relaying, so that a later call replays the kept bytes instead of
                    // reading the application's socket for a body that has already left it.
                    bodySent = true;
                    // The body bytes that came with the head count too.
                    static constexpr char kHeadEnd[] = "\r\n\r\n";
                    const auto headEnd =
                        std::search(message.data.begin(), message.data.end(), kHeadEnd, kHeadEnd + 4);
                    const std::size_t early =
                        headEnd == message.data.end() ? 0 : static_cast<std::size_t>(message.data.end() - headEnd - 4);
                    // With 4096 early bytes the copy may grow to 1048576 - 4096 = 1044480 bytes.
                    // The min keeps the unsigned subtraction from wrapping when the early bytes
                    // alone exceed the bound.
                    detail::KeepingWriter<Client> writer(client, kept, keptWhole,
                                                         kMaxReplayedBody - std::min(early, kMaxReplayedBody));
                    detail::ChunkedBody chunks;
                    if (chunks.start(message.data.data(), message.data.size()))
                        detail::relayChunkedBody(socket, writer, parser, chunks);
                    else if (message.hasBody())
                        detail::relayBody(socket, writer, message.contentLength);
                };
                // Turns false once KeepingWriter has dropped its copy for size, since the body
                // could then no longer be sent again.
                const auto replayable = [&] { return keptWhole; };
                const http::Message response = proxyClient.sendMessage(message, 0, sendBody, replayable);
                // The answer is read by its framing: a proxy that keeps the
                // connection open takes the next request on it.
                detail::relayAnswer(socket, client, response, message.method == HTTP_HEAD);
                // Comes last because the answer's framing still needs message.method.
                parser.reuse(std::move(message));
            }
        } catch (const std::system_error &e) {
            VRTTLS_LOG(info, "%s") % e.what();
            parent->cancel();
        }
    });
    // The child uses the caller's socket, client and proxyConfig by reference, so this frame has
    // to wait for it.
    pool.waitAll();
}

// The template's body is visible only here, so another pair of stream types needs its own
// instantiation or it will not link.
template void HttpLoopWithProxy<coro::TcpStream, http::TcpClient>(coro::TcpStream &, http::TcpClient &, http::Bytes,
                                                                   const proxy::ProxyConfig &, const RequestOrigin *);

} // namespace engine
