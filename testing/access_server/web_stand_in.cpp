/*
 * Starts a python HTTP server on a folder of documents, and socat processes that put TLS in front
 * of it or carry plain TCP to it. The constructor builds the chain from the back: the HTTP port
 * must be known before the TLS front can name it as its target, and the relay in turn needs the
 * TLS port. The socat ports all come from one start helper, which reads them out of the process's
 * output and leaves 0 on failure. Tests change what is served by writing files into the folder
 * while the server runs.
 */
#include "web_stand_in.h"

#include "process_lines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vrt::test {

namespace {

// Makes the folders above the last slash of an absolute path: "/a/b/c" gives mkdir for "/a" and
// "/a/b", and "c" is left to the caller. The mkdir results are ignored, so folders that exist
// already do no harm.
void makeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

// socat listening on a port of 127.0.0.1 that the system picks ("TCP-LISTEN:0,..."
// or "OPENSSL-LISTEN:0,..." in `listen`), which it names: a port found free
// beforehand may be taken by a test running beside this one. Sets `port`.
std::unique_ptr<BackgroundProcess> startSocat(const std::string &listen, const std::string &connect,
                                              const std::string &log, int &port)
{
    port = 0;
    auto process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"env", std::string("OPENSSL_CONF=") + VRT_TEST_OPENSSL_CONF, "socat", "-d", "-d",
                                 listen, connect},
        log);
    // The doubled -d makes socat print its notices, and the port is read from the one about
    // listening.
    port = waitForPortAfter(*process, "listening on AF=2 127.0.0.1:", 20);
    if (!port) {
        ADD_FAILURE() << "socat did not start: " << process->output();
        return nullptr;
    }
    return process;
}

} // namespace

WebServiceStandIn::WebServiceStandIn(const std::string &certPem, const std::string &keyPem)
    : certPem_(certPem), keyPem_(keyPem)
{
    // The server binds a port the system picks and names it: a port found
    // free beforehand may be taken by a test running beside this one.
    http_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"python3.11", "-u", VRT_WEB_STAND_IN_SCRIPT, "0", docs_.path()},
        logs_.file("http.log"));
    if (!http_->waitForOutput("Serving HTTP", 30)) {
        ADD_FAILURE() << "http.server did not start: " << http_->output();
        return;
    }
    if (!(httpPort_ = waitForPortAfter(*http_, " port "))) {
        ADD_FAILURE() << "http.server named no port: " << http_->output();
        return;
    }
    tls_ = startSocat("OPENSSL-LISTEN:0,bind=127.0.0.1,fork,cert=" + certPem + ",key=" + keyPem + ",verify=0",
                      "TCP:127.0.0.1:" + std::to_string(httpPort_), logs_.file("tls.log"), tlsPort_);
    started_ = tls_ != nullptr;
}

WebServiceStandIn::~WebServiceStandIn() = default;

void WebServiceStandIn::put(const std::string &path, const std::string &text) const
{
    std::string file = docs_.path() + path;
    if (file.back() == '/')
        file += "index.html";
    makeFolders(file);
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
}

int WebServiceStandIn::startPlainRelay()
{
    int port = 0;
    // Assigning here replaces the relay of an earlier call, whose process object is destroyed.
    relay_ = startSocat("TCP-LISTEN:0,bind=127.0.0.1,fork", "OPENSSL:127.0.0.1:" + std::to_string(tlsPort_) + ",verify=0",
                        logs_.file("relay.log"), port);
    return port;
}

int WebServiceStandIn::startTlsFront(int plainPort)
{
    int port = 0;
    front_ = startSocat("OPENSSL-LISTEN:0,bind=127.0.0.1,fork,cert=" + certPem_ + ",key=" + keyPem_ + ",verify=0",
                        "TCP:127.0.0.1:" + std::to_string(plainPort), logs_.file("front.log"), port);
    return port;
}

int WebServiceStandIn::startClientAuthFront(const std::string &clientCaFile)
{
    int port = 0;
    // This front goes straight to the HTTP port, beside the first TLS front and not through it, so
    // the client's handshake is with the socat that checks certificates.
    clientAuthFront_ = startSocat("OPENSSL-LISTEN:0,bind=127.0.0.1,fork,cert=" + certPem_ + ",key=" + keyPem_ +
                                      ",verify=1,cafile=" + clientCaFile,
                                  "TCP:127.0.0.1:" + std::to_string(httpPort_), logs_.file("client-auth.log"), port);
    return port;
}

void WebServiceStandIn::setCheckStatus(int status) const
{
    std::ofstream(docs_.path() + "/.check-status", std::ios::trunc) << status;
}

std::string WebServiceStandIn::requestLog() const
{
    return http_ ? http_->output() : std::string();
}

} // namespace vrt::test
