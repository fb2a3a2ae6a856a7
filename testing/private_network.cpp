/*
 * Configures the loopback interface, covers the system's hosts and resolver files by bind mounts,
 * and starts socat relays. privateHosts comes before relayFrom, because a relay binds an address
 * that must already be on the interface.
 */
#include "private_network.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace vrt::test {

std::string missingNetworkProgram()
{
    for (const char *program : {"/usr/sbin/ip", "/usr/bin/socat"})
        if (::access(program, X_OK) != 0)
            return program;
    return {};
}

bool privateResolver(const std::string &scratch)
{
    const std::string conf = scratch + "/resolv.conf";
    const std::string text = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    writeFile(conf, Bytes(text.begin(), text.end()));
    // The mount lands in the caller's mount namespace; outside a private one it would cover the
    // machine's own resolver file.
    return ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

bool privateHosts(const std::vector<HostAddress> &hosts, const std::string &scratch)
{
    const auto succeeds = [](const std::vector<std::string> &argv) {
        const bool ok = runCommand(argv).status == 0;
        std::string line;
        for (const std::string &word : argv)
            line += word + " ";
        EXPECT_TRUE(ok) << line;
        return ok;
    };
    if (!succeeds({"ip", "link", "set", "lo", "up"}))
        return false;
    std::string hostsText = "127.0.0.1 localhost\n";
    std::set<std::string> addresses;
    for (const HostAddress &entry : hosts) {
        // insert().second is true only for a new address: two hosts on one address give one `ip
        // addr add`, which would fail if repeated, but two lines in the hosts file.
        if (addresses.insert(entry.address).second &&
            !succeeds({"ip", "addr", "add", entry.address + "/32", "dev", "lo"}))
            return false;
        hostsText += entry.address + " " + entry.host + "\n";
    }
    const std::string file = scratch + "/hosts";
    std::ofstream(file) << hostsText;
    const bool bound = ::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    EXPECT_TRUE(bound) << "/etc/hosts";
    const bool resolver = bound && privateResolver(scratch);
    // Passes when the hosts mount already failed, so that only the first failing step is reported.
    EXPECT_TRUE(!bound || resolver) << "/etc/resolv.conf";
    return resolver;
}

std::unique_ptr<BackgroundProcess> relayFrom(const std::string &address, int port, const std::string &log,
                                             int listenPort)
{
    auto relay = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"socat", "-d", "-d",
                                 "TCP-LISTEN:" + std::to_string(listenPort) + ",bind=" + address + ",reuseaddr,fork",
                                 "TCP:127.0.0.1:" + std::to_string(port)},
        log);
    // On failure the relay is still returned, not null, and its output explains the failed
    // expectation.
    EXPECT_TRUE(relay->waitForOutput("listening on")) << relay->output();
    return relay;
}

} // namespace vrt::test
