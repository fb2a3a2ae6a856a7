// The access-server stand-in as the tunnel benchmarks start it: GOST TLS 1.2
// on 127.0.0.1 with the test PKI's server certificate, payloads not recorded.
#pragma once

#include "access_server.h"
#include "gost_pki.h"
#include "v4proto_types.h"

#include <memory>
#include <string>
#include <vector>

namespace v4bench {

std::vector<char> fileChars(const std::string &path);

struct StandIn {
    // `server` stays null when openssl has no GOST.
    const v4test::CredPki *pki = nullptr;
    std::unique_ptr<vrt::test::AccessServer> server;

    explicit StandIn(const std::string &configJson);
    v4proto::ConnectionParams params() const;
};

} // namespace v4bench
