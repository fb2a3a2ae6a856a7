// The scripted access server of the older protocol as a program of its own:
// the service's tests run the client over the shared libv3proto, while the
// server is built from the library's internal archive, and one process
// cannot hold both. Arguments: the folder of the PKI the test made, "tcp"
// or "udp", then optionally "silent" (accept and never answer). Prints
// "port N" once it listens, echoes every IP packet and ends when its
// standard input ends.
#include "v3_scripted_server.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const v3server::AuthPki pki{argv[1]};
    // The server's hashes, key exchange and signatures need the crypto
    // library started and its generator seeded.
    hlcInit();
    v3server::readyGenerator();
    const bool udp = std::string(argv[2]) == "udp";
    const bool silent = argc > 3 && std::string(argv[3]) == "silent";
    v3server::ScriptedServer server(udp, &pki,
                                    silent ? v3server::ScriptedServer::Mode::Silent
                                           : v3server::ScriptedServer::Mode::Full);
    std::printf("port %d\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
