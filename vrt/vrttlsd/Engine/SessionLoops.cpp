#include "Engine/SessionLoops.h"

#include "Coro/Stream.h"
#include "HttpClient/HttpClient.h"
#include "HttpClient/TcpClient.h"
#include "Proxy/ProxyConfig.h"

#include <chrono>
#include <string>

namespace engine {

WebsocketMessageTooLong::WebsocketMessageTooLong(std::size_t limit)
    : std::runtime_error("Websocket message longer than " + std::to_string(limit) + " bytes")
{
}

namespace detail {

void ParentLink::cancel(coro::Coro *parent, const std::shared_ptr<bool> &inside)
{
    if (!*inside)
        return;
    *inside = false;
    parent->cancel();
}

bool ChunkedBody::start(const char *bytes, std::size_t count)
{
    http_parser_settings_init(&_settings);
    _settings.on_message_complete = &ChunkedBody::onMessageComplete;
    http_parser_init(&_parser, HTTP_REQUEST);
    _parser.data = this;
    _done = false;
    const std::size_t used = http_parser_execute(&_parser, &_settings, bytes, count);
    if (HTTP_PARSER_ERRNO(&_parser) != HPE_OK && HTTP_PARSER_ERRNO(&_parser) != HPE_PAUSED)
        throw http::ParserError(HTTP_PARSER_ERRNO(&_parser));
    // The caller hands only a message that is not complete yet.
    if (used != count || _done)
        throw http::ParserError(HPE_UNKNOWN, "request body framing lost");
    return (_parser.flags & F_CHUNKED) != 0;
}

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
void HttpLoopWithProxy(Local &socket, Client &client, http::Bytes initialBytes, const proxy::ProxyConfig &proxyConfig)
{
    VRTTLS_LOG(debug, "");
    coro::CoroPool pool;
    pool.exec([&socket, &client, &proxyConfig, parent = coro::Coro::current(), bytes = std::move(initialBytes)]() mutable {
        using Counters = detail::RelayCounters<detail::ProxyRelayTag, Local, Client>;
        if (detail::countIn<Counters>())
            VRTTLS_LOG(debug, "max session count %u") % Counters::maximum;
        detail::CountOut<Counters> countOut;
        try {
            http::Parser<Local> parser(socket, std::move(bytes));
            for (;;) {
                http::Message message = readRequestHead(parser);
                http::HttpProxyClient<Client> proxyClient(client, proxyConfig);
                proxyClient.setAttempts(3);
                proxyClient.setTimeout(std::chrono::seconds(120));
                proxyClient.setKeepAlive(true);
                // The body leaves the local application once: a request the
                // proxy wants again with credentials cannot take it twice.
                bool bodySent = message.messageComplete;
                const auto sendBody = [&] {
                    if (bodySent)
                        return;
                    bodySent = true;
                    detail::ChunkedBody chunks;
                    if (chunks.start(message.data.data(), message.data.size()))
                        detail::relayChunkedBody(socket, client, parser, chunks);
                    else if (message.hasBody())
                        detail::relayBody(socket, client, message.contentLength);
                };
                http::Message response = proxyClient.sendMessage(message, 0, sendBody);
                socket.write(response.data.data(), response.data.size());
                coro::CoroPool readers;
                readers.exec([&] { ReadUpstreamLoop(socket, client); });
                readers.waitAll();
            }
        } catch (const std::system_error &e) {
            VRTTLS_LOG(info, "%s") % e.what();
            parent->cancel();
        }
    });
    pool.waitAll();
}

template void HttpLoopWithProxy<coro::TcpStream, http::TcpClient>(coro::TcpStream &, http::TcpClient &, http::Bytes,
                                                                   const proxy::ProxyConfig &);

} // namespace engine
