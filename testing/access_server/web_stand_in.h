// The access server's web service as the TLS service's update code sees it,
// built from real programs started by the test: a python http.server handler
// (web_stand_in.py) serves a folder of documents over HTTP/1.1 (connections
// kept open, as the access server does; its error answers close them) and
// answers the configuration check with the status the test scripts, and socat with the GOST engine (OPENSSL-LISTEN)
// puts TLS with a GOST certificate in front of it. A second socat can stand
// for the engine's local update port: it takes plain HTTP on 127.0.0.1 and
// carries each connection over TLS to the server, as the engine does.
//
//   vrt::test::WebServiceStandIn server(pki->serverPem, pki->serverKey);
//   server.put("/websrv/proxy/proxies/", "[...]");
//   int port = server.startPlainRelay();  // plain HTTP in, TLS to the server
#pragma once

#include "test_util.h"

#include <memory>
#include <string>

namespace vrt::test {

class WebServiceStandIn {
public:
    // `certPem` and `keyPem` are files. Failures to start are test failures
    // (started() is false then).
    WebServiceStandIn(const std::string &certPem, const std::string &keyPem);
    ~WebServiceStandIn();
    WebServiceStandIn(const WebServiceStandIn &) = delete;
    WebServiceStandIn &operator=(const WebServiceStandIn &) = delete;

    bool started() const { return started_; }
    // The TLS port on 127.0.0.1.
    int tlsPort() const { return tlsPort_; }
    // Serves `text` at `path` from now on; a path ending in "/" is a folder
    // whose index document is the text.
    void put(const std::string &path, const std::string &text) const;
    // Starts a relay from plain TCP on 127.0.0.1 to the TLS port; its port,
    // or 0 when it did not start.
    int startPlainRelay();
    // Starts another TLS front with the same certificate before a plain
    // TCP service of the test on 127.0.0.1 `plainPort` (a WebSocket echo,
    // say); its TLS port, or 0 when it did not start.
    int startTlsFront(int plainPort);
    // Starts another TLS front before the documents that asks the client
    // for its certificate and refuses one that does not verify against the
    // PEM certificates of `clientCaFile`; its TLS port, or 0.
    int startClientAuthFront(const std::string &clientCaFile);
    // The status of the answers to the configuration check (a POST to
    // /websrv/resources/) from now on; 304 until set.
    void setCheckStatus(int status) const;
    // What http.server logged: one line per request it answered, followed
    // by a line with its Host header (and one with the body of a POST).
    std::string requestLog() const;

private:
    TempDir docs_, logs_;
    int httpPort_ = 0, tlsPort_ = 0;
    bool started_ = false;
    std::string certPem_, keyPem_;
    std::unique_ptr<BackgroundProcess> http_, tls_, relay_, front_, clientAuthFront_;
};

} // namespace vrt::test
