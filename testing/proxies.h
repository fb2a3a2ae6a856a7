// Real HTTP proxies for the tests, started on 127.0.0.1 and stopped by the
// test itself: tinyproxy without authentication, squid without
// authentication, with Basic (basic_ncsa_auth over an apr1 password file) or
// with NTLM (ntlm_fake_auth, which accepts any login). Each proxy gets its own
// configuration in a folder of its own, removed with it; neither proxy can
// report a port it chose itself, so a free port is picked first.
//
//   if (auto why = vrt::test::squidMissing(); !why.empty()) GTEST_SKIP() << why;
//   auto proxy = vrt::test::startSquid(vrt::test::ProxyAuth::Basic, "alice", "secret");
//   ASSERT_TRUE(proxy);  // then CONNECT through 127.0.0.1:proxy->port()
#pragma once

#include "test_util.h"

#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

enum class ProxyAuth { None, Basic, Ntlm };

// A free TCP port on 127.0.0.1 at the time of the call (0 when none).
int freeTcpPort();

// A TCP port on 127.0.0.1 that refuses every connect for the holder's
// lifetime: it stays bound (without SO_REUSEADDR) and never listens, so no
// other test's server can take it meanwhile, as it could a port that was
// only free at the time of a look.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    // 0 when no port could be bound.
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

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
    // Starts argv, which listens on 127.0.0.1:port with its files in dir.
    HttpProxy(const std::vector<std::string> &argv, std::unique_ptr<TempDir> dir, int port);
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
// distribution point, or any download the client makes.
struct FileServer {
    FileServer();
    bool ready() const;
    std::string url(const std::string &name) const;
    void put(const std::string &name, const std::vector<char> &bytes) const;

    TempDir files;
    TempDir log;
    int port = freeTcpPort();
    std::unique_ptr<BackgroundProcess> process;
};

} // namespace vrt::test
