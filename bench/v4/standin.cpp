/*
 * Starts the echo server that the tunnel benchmarks connect to and tells clients where it listens.
 * The constructor seeds the connection random source first, then obtains the test PKI, and only
 * then creates the server from its certificate and key. Without a PKI it stops early and leaves
 * the server null, so callers check that before anything else.
 */
#include "standin.h"

#include "crypto/hlcrypt_random.h"
#include "crypto/osslwrap.h"
#include "crypto/system_random.h"

#include <fstream>
#include <iterator>

namespace v4bench {

std::vector<char> fileChars(const std::string &path)
{
    // A file that cannot be opened yields an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

StandIn::StandIn(const std::string &configJson)
{
    osslwrap::initOpenssl();
    // TLS draws from the connection random source, which needs a seed.
    V4SecContainer seed, next;
    seed.bytes.resize(crypto::gost_seed_len);
    crypto::systemRandom(seed.bytes.data(), seed.bytes.size());
    crypto::getConnectionRandom(false)->setCustomSeed(seed, next);
    pki = v4test::credPki();
    if (!pki)
        return;
    vrt::test::AccessServer::Options o;
    o.certPem = pki->serverPem;
    o.keyPem = pki->serverKey;
    o.configJson = configJson;
    o.recordPayloads = false;
    server = std::make_unique<vrt::test::AccessServer>(o);
}

v4proto::ConnectionParams StandIn::params() const
{
    v4proto::ConnectionParams p;
    p.serverIp = "127.0.0.1";
    // Dereferences server, so call this only once it is known to be non-null.
    p.serverPort = server->port();
    return p;
}

} // namespace v4bench
