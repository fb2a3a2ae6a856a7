/*
 * Sends plain HTTP requests over a stream, directly or through a proxy, and stores downloads in
 * files. HttpClient is the outer layer: it checks the URL and the connection, then passes the work
 * to a basic client, which builds the request text, writes it and has a parser read the answer. A
 * download runs under a timer that throws into the waiting coroutine, so the code must run inside
 * one. The timer has to be ended before the download returns, and a file that was not completed is
 * removed. Most calls need an earlier connect(); downloadOneFile() opens and closes its own
 * connection.
 */
#include "HttpClient/HttpClient.h"

#include "Coro/AsioTask.h"
#include "HttpClient/Parser.h"
#include "HttpClient/Url.h"
#include "Proxy/ProxyHandshake.h"
#include "Utils/Exceptions.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"

#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace http {

namespace {

const char *text(const char *msgid)
{
    return dgettext("vrt", msgid);
}

std::string withScheme(const std::string &url)
{
    return isHttpUrl(url) || isHttpsUrl(url) ? url : "http://" + url;
}

// Bounds a download: when the time runs out first, coro::TimeoutError is
// thrown into the coroutine wherever it waits. The timer's completion runs
// on the coroutine's strand and always before the guard goes.
class DownloadTimeout {
public:
    explicit DownloadTimeout(std::chrono::milliseconds limit) : _coro(coro::Coro::current())
    {
        const auto now = std::chrono::steady_clock::now();
        // Adding a huge limit to the current time would overflow the clock. The limit is therefore
        // compared with the time left up to the clock's maximum, and a larger one becomes that
        // maximum.
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::time_point::max() - now);
        if (limit >= room)
            _timer.expires_at(std::chrono::steady_clock::time_point::max());
        else
            _timer.expires_at(now + limit);
        boost::asio::io_context::strand &strand = coro::currentStrand();
        auto onTimer = [this](const boost::system::error_code &ec) { fire(ec); };
        // The handler keeps a bare pointer to this object, so the object must not go before the
        // handler has run. end() sees to that.
        _timer.async_wait(strand.wrap(coro::WrappedHandler<decltype(onTimer)>(strand, onTimer)));
    }
    // A copy would have another address than the one the handler and token() use.
    DownloadTimeout(const DownloadTimeout &) = delete;
    DownloadTimeout &operator=(const DownloadTimeout &) = delete;

    // Call outside any catch handler: it may suspend the coroutine until the
    // cancelled timer's completion has run.
    void end()
    {
        // The completion has already run, so nothing would resume a yield here and the coroutine
        // would hang.
        if (_fired)
            return;
        // Set before the cancel, so that fire() resumes the yield below and does not throw into
        // it.
        _ended = true;
        _timer.cancel();
        _coro->yield({token()});
    }
    bool fired() const { return _fired; }

private:
    void fire(const boost::system::error_code &ec)
    {
        _fired = true;
        // Once the download has ended, the result of the timer no longer matters: even if it
        // expired just before the cancel, the coroutine is only resumed.
        if (_ended) {
            _coro->resume(token());
            return;
        }
        if (ec)
            _coro->throwException(std::make_exception_ptr(std::system_error(ec.value(), std::system_category())));
        else
            _coro->throwException(std::make_exception_ptr(coro::TimeoutError(this)));
    }
    // The object's address serves as the wake-up token, which pairs the resume in fire() with the
    // yield in end().
    std::size_t token() const { return reinterpret_cast<std::size_t>(this); }

    coro::Coro *_coro;
    coro::Timer _timer;
    bool _fired = false;
    bool _ended = false;
};

// Writes every byte, over short writes; throws with the system's reason.
void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands in for the reason. Treating it as an
        // error also keeps the loop from spinning without progress.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            throw utils::LogException<std::runtime_error>(
                __FILE__, "write_file", __LINE__,
                (boost::format(text("Cannot write to file: %s")) % std::strerror(error)).str());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::uint64_t contentLengthOf(const Message &answer)
{
    const std::vector<std::string> headers = answer.getHeaders("Content-Length");
    if (headers.empty())
        throw utils::LogException<std::runtime_error>(__FILE__, "downloadFile", __LINE__,
                                                      text("Content-Length header is not found"));
    const std::string &value = headers.front();
    // Nineteen digits is the limit because the largest such number, 9999999999999999999, still
    // fits 64 bits while twenty digits may not. Signs and blanks are refused too, so std::stoull
    // can neither fail nor wrap.
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
        throw utils::LogException<std::runtime_error>(
            __FILE__, "downloadFile", __LINE__,
            (boost::format(text("Invalid Content-Length header: %s")) % value).str());
    return std::stoull(value);
}

} // namespace

// The stream is kept as a bare pointer, so it must outlive the client.
template <class Stream>
HttpBasicClient<Stream>::HttpBasicClient(Stream &stream, int attempts, std::chrono::milliseconds timeout,
                                         bool keepAlive)
    : _stream(&stream), _attempts(attempts), _timeout(timeout), _keepAlive(keepAlive)
{
}

template <class Stream>
HttpBasicClient<Stream>::~HttpBasicClient() = default;

template <class Stream>
std::string HttpBasicClient<Stream>::makeRequest(const std::string &host, const std::string &path)
{
    std::string request;
    request.reserve(256);
    request += "GET ";
    request += path.empty() ? "/" : path;
    request += " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (_keepAlive)
        request += "Connection: keep-alive\r\n";
    appendHeaders(request);
    request += "\r\n";
    return request;
}

template <class Stream>
void HttpBasicClient<Stream>::appendHeaders(std::string &request) const
{
    // A header with an empty name or an empty value is dropped without notice.
    for (const auto &header : _headers)
        if (!header.first.empty() && !header.second.empty())
            request += header.first + ": " + header.second + "\r\n";
}

template <class Stream>
Message HttpBasicClient<Stream>::sendRequest(const std::string &host, const std::string &path, bool readBody)
{
    const std::string request = makeRequest(host, path);
    _stream->write(request.data(), request.size());
    // Each request gets a new parser, so the body limit has to be handed over every time and no
    // parse state passes from one answer to the next.
    Parser<Stream> parser(*_stream);
    parser.setBodyLimit(_bodyLimit);
    return parser.parse(readBody);
}

template <class Stream>
std::string HttpBasicClient<Stream>::makePostRequest(const std::string &host, const std::string &path,
                                                     const std::string &body, const std::string &contentType)
{
    std::string request;
    request.reserve(256 + body.size());
    request += "POST ";
    request += path.empty() ? "/" : path;
    request += " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + contentType + "\r\n";
    appendHeaders(request);
    // The length counts the bytes of the body: "{}" gives 2. The blank line that closes the
    // headers is part of this string, so no header may be added after it.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    return request;
}

template <class Stream>
Message HttpBasicClient<Stream>::post(const std::string &host, const std::string &path, const std::string &body,
                                      const std::string &contentType)
{
    const std::string request = makePostRequest(host, path, body, contentType);
    _stream->write(request.data(), request.size());
    Parser<Stream> parser(*_stream);
    parser.setBodyLimit(_bodyLimit);
    return parser.parse(true);
}

template <class Stream>
Message HttpBasicClient<Stream>::get(const std::string &url, bool readBody)
{
    const std::string full = withScheme(url);
    const std::string host = getUrlHost(full);
    if (host.empty())
        throw utils::LogException<std::runtime_error>(__FILE__, "parseUrl", __LINE__, "Incorrect url");
    return sendRequest(host, getUrlPathAndQuery(full), readBody);
}

template <class Stream>
void HttpBasicClient<Stream>::downloadFile(const std::string &url, const std::string &path)
{
    // Zero attempts means no download and no file. HttpClient::setAttempts() never passes 0 on, as
    // it turns it into 3.
    if (_attempts == 0)
        return;
    // The file must be new: one that exists is neither written nor removed.
    const int fd = utils::create_file(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved at once, since building the message could change it.
        const int error = errno;
        throw utils::LogException<std::runtime_error>(
            __FILE__, __func__, __LINE__,
            (boost::format(text("Cannot create file %s: %s")) % path % std::strerror(error)).str());
    }

    // The guard is made in a try block of its own, so that a failure to start the timer still
    // closes and removes the new file. The pointer lets it outlive that block.
    std::unique_ptr<DownloadTimeout> guard;
    try {
        guard = std::make_unique<DownloadTimeout>(_timeout);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    DownloadTimeout &timeout = *guard;
    // A failure is only stored here and dealt with after the timer has been ended and the file
    // closed, so success and failure share the same clean-up.
    std::exception_ptr failure;
    try {
        const Message head = get(url, false);
        if (head.statusCode != 200)
            throw utils::LogException<std::runtime_error>(
                __FILE__, __func__, __LINE__,
                (boost::format("Server returned status code: %u, status message: \"%s\"") %
                 static_cast<unsigned>(head.statusCode) % head.statusText.toString())
                    .str());
        const std::uint64_t length = contentLengthOf(head);
        // Reading the headers may already have brought in part of the body. With a length of 1000
        // and 300 bytes in head.body, those 300 are written first and 700 remain; bytes beyond the
        // stated length are not written.
        const std::uint64_t already = std::min<std::uint64_t>(head.body.size(), length);
        writeAll(fd, head.body.data(), static_cast<std::size_t>(already));
        std::uint64_t remaining = length - already;
        // The buffer is empty only when nothing remains, and then the loop does not run.
        std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kDownloadBufferSize)));
        while (remaining != 0) {
            // No more than the remaining count is asked for, so bytes that follow this answer stay
            // in the stream and the subtraction below cannot wrap.
            const std::size_t n =
                _stream->readSome(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size())));
            writeAll(fd, buffer.data(), n);
            remaining -= n;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    timeout.end();
    // fire() sets the flag for a cancelled timer as well, so a download that went well also passes
    // through here. The reschedule gives a waiting exception the chance to come out while the file
    // can still be removed.
    if (timeout.fired() && !failure) {
        // The time ran out while the coroutine could not be interrupted: the
        // time-out waits in its queue and comes out here.
        try {
            coro::reschedule();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    ::close(fd);
    if (!failure)
        return;
    // Rethrown only to reach its text for the log. The caller gets the same exception at the end,
    // once the partial file is gone.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    } catch (...) {
        // A cancellation: no record.
    }
    ::unlink(path.c_str());
    std::rethrow_exception(failure);
}

template <class Stream>
HttpProxyClient<Stream>::HttpProxyClient(Stream &stream, const proxy::ProxyConfig &config)
    : HttpBasicClient<Stream>(stream, 3, kDefaultDownloadTimeout, true), _config(config)
{
}

template <class Stream>
HttpProxyClient<Stream>::~HttpProxyClient() = default;

template <class Stream>
std::string HttpProxyClient<Stream>::makeRequest(const std::string &host, const std::string &path)
{
    std::string request;
    request.reserve(256);
    std::string target = path.empty() ? "/" : path;
    // The target follows the host directly, so a path without its slash would run into the host
    // name: "a" becomes "/a".
    if (target[0] != '/')
        target.insert(0, "/");
    // A proxy needs the whole URL in the request line to know where to connect, unlike the base
    // class's request, which names only the path. The returned text ends after a header line,
    // without the closing blank line.
    request += "GET http://" + host + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    request += "User-Agent: TLS-Client Agent\r\nProxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\n";
    return request;
}

template <class Stream>
Message HttpProxyClient<Stream>::sendRequest(const std::string &host, const std::string &path, bool readBody)
{
    return proxy::PerformProxyHandshake(*this->_stream, _config, makeRequest(host, path), readBody ? 1 : 0);
}

template <class Stream>
Message HttpProxyClient<Stream>::sendMessage(const Message &request, int readBody,
                                             const std::function<void()> &afterWrite,
                                             const std::function<bool()> &replayable)
{
    return proxy::sendProxiedMessage(*this->_stream, _config, request, readBody, afterWrite, replayable);
}

// The template bodies are in this source file only, so each stream type in use must be
// instantiated here or its users will not link.
template class HttpBasicClient<TcpClient>;
template class HttpProxyClient<TcpClient>;

HttpClient::HttpClient(std::unique_ptr<TcpClient> tcp, std::unique_ptr<HttpBasicClient<TcpClient>> http)
    : _tcp(std::move(tcp)), _http(std::move(http))
{
}

HttpClient::~HttpClient() = default;

void HttpClient::connect(const std::string &host, std::uint16_t port)
{
    _tcp->connect(host, port);
}

void HttpClient::connect(const boost::asio::ip::tcp::endpoint &endpoint)
{
    _tcp->connect(endpoint);
}

void HttpClient::disconnect()
{
    // A negative descriptor means that there is no open socket, so a second disconnect does
    // nothing.
    if (_tcp->native() >= 0)
        _tcp->close();
}

void HttpClient::setProxyConfig(const proxy::ProxyConfig &config)
{
    _tcp->setProxyConfig(config);
}

void HttpClient::setKeepAlive(bool keepAlive)
{
    _http->setKeepAlive(keepAlive);
}

void HttpClient::setTimeout(std::int64_t seconds)
{
    // Past about 292 years a count of milliseconds overflows: that is no
    // bound at all.
    constexpr std::int64_t kLargest = INT64_MAX / 1000;
    // Zero and negative values select the default time-out. Larger ones are capped so that seconds
    // times 1000 still fits 64 bits.
    if (seconds <= 0)
        _http->setTimeout(kDefaultDownloadTimeout);
    else
        _http->setTimeout(std::chrono::seconds(std::min(seconds, kLargest)));
}

void HttpClient::setBodyLimit(std::uint64_t limit)
{
    _http->setBodyLimit(limit);
}

void HttpClient::setAttempts(int attempts)
{
    // A 0 passed on would make the basic client's downloadFile() return without doing anything.
    if (attempts == 0)
        attempts = 3;
    _tcp->setAttempts(attempts);
    _http->setAttempts(attempts);
}

int HttpClient::setKeepAliveOptions(bool enable, unsigned milliseconds)
{
    return _tcp->setKeepAliveOptions(enable, milliseconds);
}

void HttpClient::addHeader(const std::string &name, const std::string &value)
{
    _http->addHeader(name, value);
}

void HttpClient::checkUsable(const std::string &url, const char *function, const char *httpsText,
                             const char *unconnectedText) const
{
    // The scheme is tested before the connection, so an HTTPS URL is reported as such even when
    // nothing is connected. An unconnected client is the caller's mistake and gives a logic_error.
    if (isHttpsUrl(url))
        throw utils::LogException<std::runtime_error>(__FILE__, function, __LINE__, httpsText);
    if (_tcp->native() < 0)
        throw utils::LogException<std::logic_error>(__FILE__, function, __LINE__, unconnectedText);
}

namespace {

// Host (without port) and path with query of a URL that has its scheme.
std::pair<std::string, std::string> parseUrl(const std::string &full)
{
    std::string host = getUrlHost(full);
    if (host.empty())
        throw utils::LogException<std::runtime_error>(__FILE__, "parseUrl", __LINE__, "Incorrect url");
    return {std::move(host), getUrlPathAndQuery(full)};
}

} // namespace

Message HttpClient::get(const std::string &url)
{
    checkUsable(url, "get", text("Protocol HTTPS is unsupported"), text("Connection is not established"));
    // The request goes over the connection that is already open; the URL only supplies the Host
    // header and the path, and does not choose the server.
    const auto [host, path] = parseUrl(withScheme(url));
    return _http->sendRequest(host, path, true);
}

Message HttpClient::post(const std::string &url, const std::string &body)
{
    checkUsable(url, "post", text("https is not supported"), text("tcp client not connected"));
    const auto [host, path] = parseUrl(withScheme(url));
    return _http->post(host, path, body, "application/json");
}

void HttpClient::downloadOneFile(const std::string &url, const std::string &path)
{
    if (isHttpsUrl(url))
        throw utils::LogException<std::runtime_error>(__FILE__, "downloadOneFile", __LINE__,
                                                      text("Protocol HTTPS is unsupported"));
    const std::string full = isHttpUrl(url) ? url : "http://" + url;
    const std::string host = getUrlHost(full);
    if (host.empty())
        throw utils::LogException<std::runtime_error>(
            __FILE__, "downloadOneFile", __LINE__, (boost::format(text("URL is not valid: %s")) % url).str());
    const ParsedUrl parsed(full.data(), full.size(), false);
    std::uint16_t port = 80;
    if (!parsed.port.empty()) {
        const std::string digits = parsed.port.toString();
        // Five digits are enough for any port, so longer text becomes 0 and is refused without a
        // conversion that could overflow. "65536" has five digits and fails the range test below.
        const unsigned long value = digits.size() <= 5 ? std::stoul(digits) : 0;
        if (value == 0 || value > 65535)
            throw utils::LogException<std::runtime_error>(
                __FILE__, "downloadOneFile", __LINE__, (boost::format(text("URL is not valid: %s")) % url).str());
        port = static_cast<std::uint16_t>(value);
    }
    _tcp->connectDirectOrViaProxy(host, port);
    // The error is held back so that the connection made above is closed on both ways out before
    // the caller sees it.
    std::exception_ptr failure;
    try {
        _http->downloadFile(full, path);
    } catch (...) {
        failure = std::current_exception();
    }
    disconnect();
    if (failure)
        std::rethrow_exception(failure);
}

void HttpClient::downloadFile(const std::string &url, const std::string &path)
{
    checkUsable(url, "downloadFile", text("Protocol HTTPS is unsupported"), text("Connection is not established"));
    _http->downloadFile(url, path);
}

} // namespace http
