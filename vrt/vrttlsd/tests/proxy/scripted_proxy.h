// Stand-ins of the proxy handshake tests: an in-process proxy that answers
// each request head from a script and records what it got, messages parsed
// from literal text, and the GUI's credentials answer for the double.
#pragma once

#include "Coro/Acceptor.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Coro/Stream.h"
#include "HttpClient/Parser.h"
#include "Proxy/ProxyConfig.h"
#include "Proxy/ProxyCredentials.h"

#include "settings/proxy_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace proxytest {

// Hands out a literal text; its end is the end of the stream.
class TextStream {
public:
    explicit TextStream(std::string bytes) : bytes(std::move(bytes)) {}
    std::size_t readSome(void *data, std::size_t size)
    {
        if (at == bytes.size())
            throw std::system_error(std::make_error_code(std::errc::connection_reset));
        const std::size_t n = std::min(size, bytes.size() - at);
        std::memcpy(data, bytes.data() + at, n);
        at += n;
        return n;
    }

private:
    std::string bytes;
    std::size_t at = 0;
};

inline http::Message parseText(const std::string &text, bool readBody = true)
{
    TextStream stream(text);
    http::Parser<TextStream> parser(stream);
    return parser.parse(readBody);
}

// The GUI's answer with the password masked as in the settings file.
inline std::string guiAnswer(const std::string &login, const std::string &password, const std::string &domain = "")
{
    return nlohmann::json{{"auth_domain", domain},
                          {"auth_login", login},
                          {"auth_password", ProxySettings::togglePasswordMask(password)}}
        .dump();
}

inline void forgetCachedCredentials(const std::string &host)
{
    proxy::ProxyCredentials(host, proxy::Credentials()).clear();
}

inline proxy::ProxyConfig proxyConfig(unsigned short port, int type, const std::string &host = "127.0.0.1")
{
    proxy::ProxyConfig config;
    config.enabled = true;
    config.options.set_host(host);
    config.options.set_port(port);
    config.options.set_auth_type(type);
    return config;
}

// The value of a header line in a recorded head ("" when absent).
inline std::string headerOf(const std::string &head, const std::string &name)
{
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t begin = at + key.size();
    return head.substr(begin, head.find("\r\n", begin) - begin);
}

// A proxy on 127.0.0.1 in a child coroutine of `pool`. Every request (head
// and Content-Length body) goes to the script, which returns the answer to
// write; an empty answer closes the connection.
class ScriptedProxy {
public:
    struct Request {
        int connection = 0;
        std::string head;
        std::string body;
    };
    using Script = std::function<std::string(const Request &request, std::size_t index)>;

    ScriptedProxy(coro::CoroPool &pool, Script script, std::chrono::milliseconds delay = {})
        : script(std::move(script)), delay(delay)
    {
        pool.exec([this] {
            coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
            port = acceptor.native().local_endpoint().port();
            acceptor.run([this](boost::asio::ip::tcp::socket socket) { serve(std::move(socket)); });
        });
        EXPECT_NE(port, 0);
    }

    unsigned short port = 0;
    int connections = 0;
    std::vector<Request> requests;
    // "request N" and "answer N" by connection, in the order they happened.
    std::vector<std::string> events;

private:
    void serve(boost::asio::ip::tcp::socket socket)
    {
        const int id = ++connections;
        coro::TcpStream stream(std::move(socket));
        std::string buffer;
        try {
            for (;;) {
                std::size_t end;
                while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
                    readMore(stream, buffer);
                Request request{id, buffer.substr(0, end + 4), {}};
                buffer.erase(0, end + 4);
                const std::string length = headerOf(request.head, "Content-Length");
                const std::size_t size = length.empty() ? 0 : std::stoul(length);
                while (buffer.size() < size)
                    readMore(stream, buffer);
                request.body = buffer.substr(0, size);
                buffer.erase(0, size);
                requests.push_back(request);
                events.push_back("request " + std::to_string(id));
                if (delay.count() > 0) {
                    coro::Timer timer;
                    timer.expires_after(delay);
                    coro::AsioTask::wait(timer);
                }
                const std::string answer = script(request, requests.size() - 1);
                if (answer.empty())
                    break;
                stream.write(answer.data(), answer.size());
                events.push_back("answer " + std::to_string(id));
            }
        } catch (const std::system_error &) {
        }
    }

    static void readMore(coro::TcpStream &stream, std::string &buffer)
    {
        char bytes[4096];
        const std::size_t n = stream.readSome(bytes, sizeof bytes);
        buffer.append(bytes, n);
    }

    Script script;
    std::chrono::milliseconds delay;
};

} // namespace proxytest
