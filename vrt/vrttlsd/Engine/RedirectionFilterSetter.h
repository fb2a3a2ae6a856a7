// The iptables side of transparent mode: the nat chain's DNAT rules that
// send the GUI user's connections for a resource to one of the engine's
// listeners, and the filter chain's ACCEPT rules for the diverted addresses.
// Every operation blocks the calling thread while iptables runs; a failing
// command is logged (diversions) or ignored (chains, flushes, accepts), never
// thrown: the next hasRedirection asks the packet filter again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// The iptables operations the setter runs, the runtime's by default; tests
// put a recorder in their place.
struct FilterCommands {
    std::function<bool()> createNatChain;
    std::function<bool()> createFilterChain;
    std::function<bool()> flushNatRules;
    std::function<bool()> flushFilterRules;
    std::function<bool()> hasOutputJump;
    std::function<bool()> insertOutputJump;
    std::function<bool(const std::string &address, uint16_t port, const std::string &toAddress, uint16_t toPort)>
        addRedirection;
    std::function<bool(const std::string &address, uint16_t port)> hasRedirection;
    std::function<bool(const std::string &address, uint16_t port)> deleteRedirection;
    std::function<bool(const std::string &address)> acceptDestination;
    std::function<bool(const std::string &address)> acceptSource;

    static FilterCommands iptables();
};

class RedirectionFilterSetter {
public:
    RedirectionFilterSetter();
    explicit RedirectionFilterSetter(FilterCommands commands);

    bool hasRedirection(const std::string &address, uint16_t port) const;
    // Diverts the user's TCP connections to address:port to 127.0.0.1:localPort.
    void addRedirection(uint16_t localPort, const std::string &address, uint16_t port) const;
    void removeRedirection(const std::string &address, uint16_t port) const;
    // Makes the nat chain exist, empties it of the user's rules and hooks it
    // into OUTPUT once.
    void resetNatRules() const;
    void resetFilterRules() const;
    // Rebuilds the user's ACCEPT rules: loopback both ways, then each address.
    void setFilterRules(const std::vector<std::string> &addresses) const;

private:
    FilterCommands commands_;
};

} // namespace engine
