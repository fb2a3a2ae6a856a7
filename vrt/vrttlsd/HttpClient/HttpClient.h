// The TLS service's plain HTTP/1.1 clients: GET over a connected stream
// (HttpBasicClient), GET and relayed requests through the upstream proxy
// (HttpProxyClient), and the owner of one TCP client and one HTTP client
// that the update code uses (HttpClient), with file downloads under a time
// limit. HTTPS is refused here: TLS is set up elsewhere. Everything runs in
// a coroutine on the I/O thread.
#pragma once

#include "HttpClient/Message.h"
#include "HttpClient/Parser.h"
#include "HttpClient/TcpClient.h"
#include "Proxy/ProxyConfig.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http {

// The bound of a whole file download.
inline constexpr std::chrono::milliseconds kDefaultDownloadTimeout = std::chrono::seconds(120);
// The largest read of a download's body.
inline constexpr std::size_t kDownloadBufferSize = 65536;

template <class Stream>
class HttpBasicClient {
public:
    // The stream is not owned and must be connected before any request.
    HttpBasicClient(Stream &stream, int attempts = 3, std::chrono::milliseconds timeout = kDefaultDownloadTimeout,
                    bool keepAlive = true);
    virtual ~HttpBasicClient();
    HttpBasicClient(const HttpBasicClient &) = delete;
    HttpBasicClient &operator=(const HttpBasicClient &) = delete;

    // Writes the request and reads the answer (with `readBody` false: its
    // head, and whatever body bytes came with it).
    virtual Message sendRequest(const std::string &host, const std::string &path, bool readBody);
    // "GET path HTTP/1.1", Host, keep-alive and the extra headers, closed.
    virtual std::string makeRequest(const std::string &host, const std::string &path);
    // One "name: value" line per extra header whose name and value are set.
    void appendHeaders(std::string &request) const;

    // The URL without a scheme counts as http. Throws "Incorrect url" when
    // it names no host.
    Message get(const std::string &url, bool readBody);
    // "POST path HTTP/1.1", Host, Content-Type, the extra headers and
    // Content-Length, then the body.
    std::string makePostRequest(const std::string &host, const std::string &path, const std::string &body,
                                const std::string &contentType);
    // Writes the POST and reads one whole answer.
    Message post(const std::string &host, const std::string &path, const std::string &body,
                 const std::string &contentType);
    // Creates `path` (it must not exist) and writes the body of a 200
    // answer into it. Any failure, the time limit included, removes the
    // file and throws; a file that existed is never touched.
    void downloadFile(const std::string &url, const std::string &path);

    void setKeepAlive(bool keepAlive) { _keepAlive = keepAlive; }
    void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }
    std::chrono::milliseconds getTimeout() const { return _timeout; }
    void setAttempts(int attempts) { _attempts = attempts; }
    // The longest answer body read into memory (GET and POST); a longer one
    // fails the request with the parser's error.
    void setBodyLimit(std::uint64_t limit) { _bodyLimit = limit; }
    void addHeader(const std::string &name, const std::string &value) { _headers.emplace_back(name, value); }
    Stream &stream() { return *_stream; }

protected:
    Stream *_stream;
    int _attempts;
    std::chrono::milliseconds _timeout;
    bool _keepAlive;
    std::uint64_t _bodyLimit = kDefaultBodyLimit;
    std::vector<std::pair<std::string, std::string>> _headers;
};

template <class Stream>
class HttpProxyClient : public HttpBasicClient<Stream> {
public:
    HttpProxyClient(Stream &stream, const proxy::ProxyConfig &config);
    ~HttpProxyClient() override;

    // The GET through the proxy's handshake, which closes the request with
    // the authorization lines the proxy asks for.
    Message sendRequest(const std::string &host, const std::string &path, bool readBody) override;
    // "GET http://host/path HTTP/1.1", Host, User-Agent and the keep-alive
    // lines; not closed.
    std::string makeRequest(const std::string &host, const std::string &path) override;
    // Relays a local application's request; every answer but the proxy's
    // own 407 goes back to the caller. `afterWrite` runs after each write;
    // `replayable` as proxy::sendProxiedMessage has it.
    Message sendMessage(const Message &request, int readBody, const std::function<void()> &afterWrite,
                        const std::function<bool()> &replayable = {});

private:
    proxy::ProxyConfig _config;
};

extern template class HttpBasicClient<TcpClient>;
extern template class HttpProxyClient<TcpClient>;

class HttpClient {
public:
    // Takes both over; the HTTP client works on the TCP client.
    HttpClient(std::unique_ptr<TcpClient> tcp, std::unique_ptr<HttpBasicClient<TcpClient>> http);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void connect(const std::string &host, std::uint16_t port);
    void connect(const boost::asio::ip::tcp::endpoint &endpoint);
    void disconnect();
    void setProxyConfig(const proxy::ProxyConfig &config);
    void setKeepAlive(bool keepAlive);
    // 0 or less stands for the default, 120 s.
    void setTimeout(std::int64_t seconds);
    // 0 stands for the default, 3.
    void setAttempts(int attempts);
    // As HttpBasicClient's.
    void setBodyLimit(std::uint64_t limit);
    int setKeepAliveOptions(bool enable, unsigned milliseconds);
    void addHeader(const std::string &name, const std::string &value);

    // The whole answer; refuses https URLs and an unconnected client.
    Message get(const std::string &url);
    // The body as "application/json" over the connection already open; the
    // same refusals as get.
    Message post(const std::string &url, const std::string &body);
    // Connects to the URL's host and port (80 when it names none), downloads
    // and disconnects.
    void downloadOneFile(const std::string &url, const std::string &path);
    // Downloads over the connection already open.
    void downloadFile(const std::string &url, const std::string &path);

private:
    void checkUsable(const std::string &url, const char *function, const char *httpsText,
                     const char *unconnectedText) const;

    std::unique_ptr<TcpClient> _tcp;
    std::unique_ptr<HttpBasicClient<TcpClient>> _http;
};

} // namespace http
