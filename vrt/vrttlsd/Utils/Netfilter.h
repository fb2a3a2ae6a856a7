// The iptables chain "VQR-REDIRECTOR" through which transparent mode catches
// the connections of the user whose GUI is online: DNAT rules in the nat
// table (hooked into nat OUTPUT) and ACCEPT rules in the filter table.
// iptables runs without a shell; the user enters the rules as a numeric uid,
// and nothing that names the user runs while no GUI user is known.
// Every function answers false (or an empty text) on failure and blocks the
// calling thread while iptables runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netfilter {

bool createNatChain();
bool createFilterChain();
bool flushNatRules();
bool flushFilterRules();
bool hasOutputJump();
bool insertOutputJump();
bool addRedirection(const std::string &address, uint16_t port, const std::string &localAddress, uint16_t localPort);
// Whether the user has a rule for exactly this address and port.
bool hasRedirection(const std::string &address, uint16_t port);
// Deletes the user's rules for exactly this address and port; true also when
// there was none.
bool deleteRedirection(const std::string &address, uint16_t port);
bool acceptDestination(const std::string &address);
bool acceptSource(const std::string &address);
// Both tables' rules, each after a title line.
std::string dumpRules();

// The pieces behind the functions above, open to tests.
namespace detail {

using Argv = std::vector<std::string>;

inline constexpr const char *kChain = "VQR-REDIRECTOR";
inline constexpr const char *kIptables = "/usr/sbin/iptables";

// The frontend user's uid and the service's own gid; nothing when no GUI
// user is known or the name is no user of this system.
struct Owner {
    uid_t uid;
    gid_t gid;
};
std::optional<Owner> frontendOwner();

// A dotted IPv4 address, as inet_pton reads it.
bool isIpv4(const std::string &address);

Argv createChainArgv(const char *table);
Argv outputJumpArgv(const char *operation);
Argv listArgv(const char *table);
Argv listNatArgv();
// Nothing when an address is not IPv4.
std::optional<Argv> addRedirectionArgv(const Owner &owner, const std::string &address, uint16_t port,
                                       const std::string &localAddress, uint16_t localPort);
std::optional<Argv> acceptArgv(uid_t uid, const char *direction, const std::string &address);

// The -D commands for the lines of `iptables -S` output that are the user's
// redirection of exactly this address and port.
std::vector<Argv> matchingRules(const std::string &listing, const std::string &address, uint16_t port, uid_t uid);
// The -D commands for every rule of the chain that is the user's (owner match
// on exactly this uid, not negated), in the table of the listing. iptables
// ignores matches on -F, which would empty every user's rules.
std::vector<Argv> ownedRules(const char *table, const std::string &listing, uid_t uid);
// The dump text out of the two tables' listings, without a final newline.
std::string joinDump(const std::string &filterRules, const std::string &natRules);

// The command text of the debug log.
std::string commandText(const Argv &argv);

} // namespace detail

} // namespace netfilter
