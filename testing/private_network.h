// The network an end-to-end test of the TLS service builds for itself, as
// root inside network and mount namespaces of its own (runIsolated,
// runSandboxed): the loopback interface up with the servers' addresses on
// it, their names in a private /etc/hosts, a resolver that fails at once for
// any other name, and socat relays from a port of those addresses (443
// unless told) to the test's servers on 127.0.0.1.
#pragma once

#include "test_util.h"

#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

struct HostAddress {
    std::string host;
    std::string address;
};

// The programs the private network needs; empty when all are installed,
// else the first one missing.
std::string missingNetworkProgram();

// Names go to a name server that is not there, so an unknown host fails at
// once, and "localhost" and literal addresses resolve. The file lies in the
// private folder `scratch`. False when the mount failed.
bool privateResolver(const std::string &scratch);

// Inside a new network namespace: the loopback interface up with the
// hosts' addresses on it (an address may carry several names), the hosts
// file written to `scratch` and bound over /etc/hosts, and the private
// resolver. An expectation fails for the step that did not work; false then.
bool privateHosts(const std::vector<HostAddress> &hosts, const std::string &scratch);

// socat on `listenPort` of `address` relaying every connection to `port` of
// 127.0.0.1, once it listens (an expectation fails otherwise).
std::unique_ptr<BackgroundProcess> relayFrom(const std::string &address, int port, const std::string &log,
                                             int listenPort = 443);

} // namespace vrt::test
