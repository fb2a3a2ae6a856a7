#include "Engine/RedirectionFilterSetter.h"

#include "Utils/Log.h"
#include "Utils/Netfilter.h"

namespace engine {

namespace {

// The local end of every diversion.
constexpr char kLoopback[] = "127.0.0.1";

} // namespace

// The functions are matched by position, so their order must follow the one FilterCommands
// expects.
FilterCommands FilterCommands::iptables()
{
    return {netfilter::createNatChain,   netfilter::createFilterChain, netfilter::flushNatRules,
            netfilter::flushFilterRules, netfilter::hasOutputJump,     netfilter::insertOutputJump,
            netfilter::addRedirection,   netfilter::hasRedirection,    netfilter::deleteRedirection,
            netfilter::acceptDestination, netfilter::acceptSource};
}

RedirectionFilterSetter::RedirectionFilterSetter() : commands_(FilterCommands::iptables()) {}

RedirectionFilterSetter::RedirectionFilterSetter(FilterCommands commands) : commands_(std::move(commands)) {}

bool RedirectionFilterSetter::hasRedirection(const std::string &address, uint16_t port) const
{
    return commands_.hasRedirection(address, port);
}

// A failure is only logged; a caller that must know can ask hasRedirection afterwards.
void RedirectionFilterSetter::addRedirection(uint16_t localPort, const std::string &address, uint16_t port) const
{
    const bool added = commands_.addRedirection(address, port, kLoopback, localPort);
    VRTTLS_LOG(info, "Redirection %s:%u => %s:%u status: %s") % address % port % kLoopback % localPort %
        (added ? "Added" : "Failed to add");
}

void RedirectionFilterSetter::removeRedirection(const std::string &address, uint16_t port) const
{
    VRTTLS_LOG(debug, "remove redirection from ip %s") % address;
    if (commands_.deleteRedirection(address, port))
        VRTTLS_LOG(debug, "redirection removed");
    else
        VRTTLS_LOG(debug, "redirection removing failed");
}

void RedirectionFilterSetter::resetNatRules() const
{
    // A chain that exists already makes the creation fail harmlessly.
    commands_.createNatChain();
    commands_.flushNatRules();
    // Asked first because resets may repeat: a jump inserted each time would pile up.
    if (!commands_.hasOutputJump())
        commands_.insertOutputJump();
}

void RedirectionFilterSetter::resetFilterRules() const
{
    commands_.createFilterChain();
    commands_.flushFilterRules();
}

// Replaces the former list: the chain is flushed first, so that addresses of an earlier call do
// not stay accepted. An empty list leaves just the two loopback rules.
void RedirectionFilterSetter::setFilterRules(const std::vector<std::string> &addresses) const
{
    resetFilterRules();
    commands_.acceptDestination(kLoopback);
    commands_.acceptSource(kLoopback);
    // Each rule goes to the head of the chain, so the chain lists them in
    // reverse; the order does not change what is accepted.
    for (const std::string &address : addresses)
        commands_.acceptDestination(address);
}

} // namespace engine
