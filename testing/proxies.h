// Real HTTP proxies for the tests, started on 127.0.0.1 and stopped by the
// test itself: tinyproxy without authentication, squid without
// authentication, with Basic (basic_ncsa_auth over an apr1 password file) or
// with NTLM (ntlm_fake_auth, which accepts any login). Each proxy gets its own
// configuration in a folder of its own, removed with it; neither proxy can
// bind port 0 and name the port, nor take a listening socket, so each gets
// a ReservedPort.
//
//   if (auto why = vrt::test::squidMissing(); !why.empty()) GTEST_SKIP() << why;
//   auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "secret");
//   ASSERT_TRUE(proxy);  // then CONNECT through 127.0.0.1:proxy->port()
#pragma once

#include "test_util.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vrt::test {

enum class ProxyAuth { None, Basic, Ntlm };

// Brings the loopback interface up: in a network namespace of the test's
// own it starts down.
void bringLoopbackUp();

// Why the proxy cannot run here ("" when it can): the program, its helpers or
// (for squid, which switches to its user "proxy") root rights are missing.
std::string squidMissing();
std::string tinyproxyMissing();

// A running proxy; the destructor stops it and removes its folder.
class HttpProxy {
public:
    // Starts argv, which listens on 127.0.0.1 on the port held by `port`
    // (held while the proxy lives) with its files in dir.
    HttpProxy(const std::vector<std::string> &argv, std::unique_ptr<TempDir> dir, std::unique_ptr<ReservedPort> port);
    ~HttpProxy();
    HttpProxy(const HttpProxy &) = delete;
    HttpProxy &operator=(const HttpProxy &) = delete;

    int port() const { return port_; }
    // True once the port accepts connections; false when the program ended
    // or `seconds` passed.
    bool waitUntilAccepting(int seconds) const;
    // The proxy's own output and logs, for failure messages.
    std::string log() const;

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ReservedPort> reserved_;
    int port_;
    std::unique_ptr<BackgroundProcess> process_;
};

// Null when the proxy did not come up within `seconds` (its log then goes to
// standard error). The login and password are those that Basic accepts.
std::unique_ptr<HttpProxy> startTinyproxy(int seconds = 20);
// tinyproxy that asks for Basic authentication with this login and password.
std::unique_ptr<HttpProxy> startTinyproxy(const std::string &login, const std::string &password, int seconds = 20);
std::unique_ptr<HttpProxy> startSquid(ProxyAuth auth, const std::string &login = {}, const std::string &password = {},
                                      int seconds = 20);

// Python's static HTTP server on 127.0.0.1 over a folder of its own: a CRL
// distribution point, or any download the client makes. ready() once it
// listens.
struct FileServer {
    FileServer();
    bool ready() const;
    std::string url(const std::string &name) const;
    void put(const std::string &name, const std::vector<char> &bytes) const;

    TempDir files;
    TempDir log;
    std::unique_ptr<BackgroundProcess> process;
    // The port the server bound and named; 0 when it did not start.
    int port = 0;
};

// A peer on 127.0.0.1 that takes every connection and never answers in
// full: silent, or, with a `drip` above zero, answering the client's first
// bytes with `head` and then one byte "x" every `drip` for as long as the
// client stays (a TLS record header as `head` drips a handshake, an HTTP
// head with a long length a body). What clients send is read and dropped;
// a connection the client closes is closed. A thread of its own serves it
// while the object lives.
class StallingServer {
public:
    explicit StallingServer(std::chrono::milliseconds drip = {}, std::string head = {});
    // A slow server that does answer, on `host` (an address of 127.0.0.0/8):
    // `answer` whole, `drip` after the client's first bytes, and then the
    // connection closed.
    StallingServer(std::chrono::milliseconds drip, std::string answer, const std::string &host);
    ~StallingServer();
    StallingServer(const StallingServer &) = delete;
    StallingServer &operator=(const StallingServer &) = delete;

    // 0 when no port could be bound.
    int port() const { return port_; }
    std::string url(const std::string &name) const;
    // The connections taken so far; a child forked after the start (a
    // runIsolated body) sees them too.
    int connections() const { return connections_ ? connections_->load() : 0; }

private:
    void start();
    void serve();

    std::chrono::milliseconds drip_;
    std::string head_;
    std::string answer_;
    std::string host_ = "127.0.0.1";
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // In memory shared with forked children.
    std::atomic<int> *connections_ = nullptr;
    std::thread thread_;
};

} // namespace vrt::test
