// The access-server stand-in of the newer tunnel protocol as a program of
// its own, for the VPN service's end-to-end runs (setup and the sandbox
// test): listens on 127.0.0.1, hands every client the tunnel configuration
// client 10.77.0.2, server 10.77.0.1, route 10.77.0.0/24, and answers ICMP
// echo requests inside the tunnel. Writes its port into PORTFILE once it
// listens and runs until SIGTERM or SIGINT; SIGUSR1 drops its newest
// connection (TCP ended without a TLS close notification), as a lost link
// would. With "block" the configuration asks the client to block the
// networks outside the tunnel.
//
//   v4_standin CERT.pem KEY.pem PORTFILE [block]
#include "access_server.h"
#include "connection_random.h"

#include <crypto/osslwrap.h>

#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace {

std::string config(bool block)
{
    return std::string(R"({"mask":24,"clientAddress":"10.77.0.2","serverAddress":"10.77.0.1",)"
                       R"("primaryDns":"10.77.0.1","secondaryDns":"0.0.0.0","thirdDns":"0.0.0.0",)"
                       R"("blockUnprotectedConnections":)") +
           (block ? "true" : "false") + R"(,"routes":[{"ip":"10.77.0.0","mask":24}]})";
}

} // namespace

int main(int argc, char **argv)
{
    const bool block = argc == 5 && std::string(argv[4]) == "block";
    if (argc != 4 && !block) {
        std::fprintf(stderr, "usage: %s CERT.pem KEY.pem PORTFILE [block]\n", argv[0]);
        return 2;
    }
    // The signals are taken by sigwait only, on this thread and the
    // server's (which inherits the mask).
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (!osslwrap::initOpenssl() || !vrt::test::seedConnectionRandom()) {
        std::fprintf(stderr, "v4_standin: the GOST engine or the random source is not available\n");
        return 1;
    }
    try {
        vrt::test::AccessServer::Options options;
        options.certPem = argv[1];
        options.keyPem = argv[2];
        options.configJson = config(block);
        options.recordPayloads = false;
        options.answerIcmpEcho = true;
        vrt::test::AccessServer server(options);
        {
            const std::string tmp = std::string(argv[3]) + ".tmp";
            std::ofstream(tmp) << server.port() << "\n";
            std::rename(tmp.c_str(), argv[3]);
        }
        std::printf("v4_standin: listening on 127.0.0.1:%u\n", server.port());
        std::fflush(stdout);
        int signal = 0;
        while (sigwait(&stop, &signal) == 0 && signal == SIGUSR1) {
            server.drop();
            std::printf("v4_standin: dropped the newest connection\n");
            std::fflush(stdout);
        }
        const auto stats = server.stats();
        std::printf("v4_standin: %d connections, %llu packets\n", stats.connections,
                    static_cast<unsigned long long>(stats.binaryFrames));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "v4_standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
