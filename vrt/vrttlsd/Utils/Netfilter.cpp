/*
 * Redirects and accepts traffic of the user online in the GUI by running iptables on a chain of
 * its own in the nat and filter tables. Builders in detail turn values into argument lists, and
 * runIptables forks and executes them. Deletion lists the chain, compares the printed rules option
 * by option and turns each match into a -D command. The chain must exist before a rule or the
 * OUTPUT jump can name it. No rule state is kept here: questions are answered from what iptables
 * reports.
 */
#include "Utils/Netfilter.h"

#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "utils/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace netfilter {

namespace detail {

namespace {

// Runs iptables without a shell; its standard output goes to `output` when
// given. The wait status, or -1 when it could not be started (errno set).
int runIptables(const Argv &argv, std::string *output)
{
    // Built before the fork, so the child allocates nothing. The pointers refer to the strings in
    // argv, which outlive the call, and execv needs the closing null.
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    // Without output no pipe is made: both ends stay -1 and the child writes to the standard
    // output it inherited.
    int pipeFds[2] = {-1, -1};
    if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    vrt::UniqueFd readEnd(pipeFds[0]);
    vrt::UniqueFd writeEnd(pipeFds[1]);

    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The copy made by dup2 does not carry close-on-exec, so it survives execv while the
        // pipe's own descriptors do not.
        if (output && ::dup2(writeEnd.get(), STDOUT_FILENO) < 0)
            ::_exit(127);
        // Whatever a library opened without close-on-exec stays here too.
        ::close_range(3, ~0u, 0);
        ::execv(kIptables, args.data());
        ::_exit(127);
    }
    // While the parent held a write end, the read loop below would never see end of file.
    writeEnd.reset();
    if (output) {
        // Drained before waitpid: a listing larger than the pipe holds would block the child, and
        // the two would wait for each other.
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
            if (n > 0)
                output->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    // This is the raw wait status, not the exit code: on Linux exit code 1 arrives as 256, and the
    // 127 of a failed execv as 32512.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

bool runCommand(const Argv &argv, std::string *output = nullptr)
{
    const int status = runIptables(argv, output);
    vrt::log::debug("%s (%d)") % commandText(argv) % status;
    // Zero means a normal exit with code 0; a failed start (-1), a signal and a non-zero exit code
    // all count as failure.
    return status == 0;
}

std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

Argv iptables(const char *table, std::initializer_list<std::string> rest)
{
    // The first element is only the argv[0] the program sees; the file executed is kIptables.
    Argv argv{"iptables", "-t", table};
    argv.insert(argv.end(), rest);
    return argv;
}

} // namespace

// Looks up the account on each call, so a change of GUI user applies to the next command. The uid
// is the user's, but the gid is this process's own, which addRedirectionArgv uses as an exception.
std::optional<Owner> frontendOwner()
{
    const std::string name = CmdHandler::instance().getFrontendUserName();
    if (name.empty())
        return std::nullopt;
    struct passwd entry;
    struct passwd *found = nullptr;
    // An entry that does not fit makes getpwnam_r return an error, which is treated like an
    // unknown user.
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return Owner{found->pw_uid, ::getgid()};
}

bool isIpv4(const std::string &address)
{
    struct in_addr parsed;
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

Argv createChainArgv(const char *table)
{
    return iptables(table, {"-N", kChain});
}


// The operation is -C to test for the jump or -I to put it at the head of OUTPUT.
Argv outputJumpArgv(const char *operation)
{
    return iptables("nat", {operation, "OUTPUT", "-j", kChain});
}

Argv listArgv(const char *table)
{
    return iptables(table, {"-S", kChain});
}

Argv listNatArgv()
{
    return listArgv("nat");
}

std::optional<Argv> addRedirectionArgv(const Owner &owner, const std::string &address, uint16_t port,
                                       const std::string &localAddress, uint16_t localPort)
{
    if (!isIpv4(address) || !isIpv4(localAddress))
        return std::nullopt;
    return iptables("nat", {"-A", kChain, "-p", "tcp", "-m", "owner", "--uid-owner", std::to_string(owner.uid), "!",
                            "--gid-owner", std::to_string(owner.gid), "-d", address, "--dport", std::to_string(port),
                            "-j", "DNAT", "--to-destination", localAddress + ":" + std::to_string(localPort)});
}

std::optional<Argv> acceptArgv(uid_t uid, const char *direction, const std::string &address)
{
    if (!isIpv4(address))
        return std::nullopt;
    // Inserted at the head of the chain, so it is tried before the rules already there; direction
    // is the option -d or -s.
    return iptables("filter",
                    {"-I", kChain, "-j", "ACCEPT", "-m", "owner", "--uid-owner", std::to_string(uid), direction, address});
}

namespace {

// One option a rule must carry; found is set while a single line is examined.
struct Wanted {
    const char *option;
    std::string value;
    bool found;
};

// The -D command for one line of `iptables -S` output when it is a rule of
// the chain that has every wanted option with exactly its value, none of them
// negated.
std::optional<Argv> deleteIfMatching(const char *table, const std::string &line, std::vector<Wanted> wanted)
{
    const std::vector<std::string> rule = words(line);
    // Skips the -N line with which the listing declares the chain, empty lines and rules of other
    // chains.
    if (rule.size() < 2 || rule[0] != "-A" || rule[1] != kChain)
        return std::nullopt;
    // Starts after "-A" and the chain name, and stops one word early so that rule[i + 1] exists.
    for (std::size_t i = 2; i + 1 < rule.size(); ++i) {
        const bool negated = rule[i - 1] == "!";
        for (Wanted &w : wanted) {
            if (rule[i] != w.option)
                continue;
            // One contrary value settles it: "! --uid-owner 1000" is no rule of uid 1000.
            if (negated || rule[i + 1] != w.value)
                return std::nullopt;
            w.found = true;
        }
    }
    for (const Wanted &w : wanted)
        if (!w.found)
            return std::nullopt;
    Argv argv{"iptables", "-t", table, "-D"};
    argv.insert(argv.end(), rule.begin() + 1, rule.end());
    return argv;
}

std::vector<Argv> deleteMatching(const char *table, const std::string &listing, const std::vector<Wanted> &wanted)
{
    std::vector<Argv> result;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The wanted list is passed by value, so the found marks of one line do not reach the
        // next.
        if (std::optional<Argv> argv = deleteIfMatching(table, line, wanted))
            result.push_back(std::move(*argv));
    }
    return result;
}

} // namespace

std::vector<Argv> matchingRules(const std::string &listing, const std::string &address, uint16_t port, uid_t uid)
{
    return deleteMatching("nat", listing,
                          {{"-d", address + "/32", false},
                           {"--dport", std::to_string(port), false},
                           {"--uid-owner", std::to_string(uid), false}});
}

std::vector<Argv> ownedRules(const char *table, const std::string &listing, uid_t uid)
{
    return deleteMatching(table, listing, {{"--uid-owner", std::to_string(uid), false}});
}

std::string joinDump(const std::string &filterRules, const std::string &natRules)
{
    // Each listing's own final newline separates it from what follows; the last one is dropped
    // below.
    std::string text = "filter rules\n" + filterRules + "nat rules\n" + natRules;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Joined without quoting, so the text is for reading; runIptables passes the arguments separately.
std::string commandText(const Argv &argv)
{
    std::string text;
    for (const std::string &arg : argv) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

} // namespace detail

namespace {

std::optional<detail::Owner> ownerOrRefuse(const char *what)
{
    std::optional<detail::Owner> owner = detail::frontendOwner();
    if (!owner)
        vrt::log::warning("%s: no user of this system is online in the GUI, iptables is not run") % what;
    return owner;
}

// Returns false so that callers can hand the refusal on as their own result.
bool refuseAddress(const char *what, const std::string &address)
{
    vrt::log::warning("%s: not an IPv4 address: \"%s\", iptables is not run") % what % address;
    return false;
}

// The user's redirections of this address and port, or nothing when the
// chain could not be listed.
std::optional<std::vector<detail::Argv>> userRules(const char *what, const std::string &address, uint16_t port)
{
    const std::optional<detail::Owner> owner = ownerOrRefuse(what);
    if (!owner)
        return std::nullopt;
    if (!detail::isIpv4(address)) {
        refuseAddress(what, address);
        return std::nullopt;
    }
    std::string listing;
    if (!detail::runCommand(detail::listNatArgv(), &listing))
        return std::nullopt;
    // An empty vector means the chain was listed and nothing matched, which callers can tell from
    // a refusal or failed listing.
    return detail::matchingRules(listing, address, port, owner->uid);
}

// Deletes the user's rules one by one: a flush would take every user's.
bool flushRules(const char *what, const char *table)
{
    const std::optional<detail::Owner> owner = ownerOrRefuse(what);
    if (!owner)
        return false;
    std::string listing;
    if (!detail::runCommand(detail::listArgv(table), &listing))
        return false;
    bool ok = true;
    // The command stands before "&& ok" so that one failed deletion does not keep the remaining
    // rules from being tried.
    for (const detail::Argv &argv : detail::ownedRules(table, listing, owner->uid))
        ok = detail::runCommand(argv) && ok;
    return ok;
}

bool accept(const char *what, const char *direction, const std::string &address)
{
    const std::optional<detail::Owner> owner = ownerOrRefuse(what);
    if (!owner)
        return false;
    const std::optional<detail::Argv> argv = detail::acceptArgv(owner->uid, direction, address);
    // acceptArgv gives nothing only for a bad address, so that is the reason logged.
    return argv ? detail::runCommand(*argv) : refuseAddress(what, address);
}

} // namespace

// iptables refuses -N for a chain that exists, so false can also mean it was already there.
bool createNatChain()
{
    return detail::runCommand(detail::createChainArgv("nat"));
}

bool createFilterChain()
{
    return detail::runCommand(detail::createChainArgv("filter"));
}

bool flushNatRules()
{
    return flushRules("flushNatRules", "nat");
}

bool flushFilterRules()
{
    return flushRules("flushFilterRules", "filter");
}

// False both when the jump is missing and when iptables could not be run.
bool hasOutputJump()
{
    return detail::runCommand(detail::outputJumpArgv("-C"));
}

// -I does not look for an existing jump, so a second call adds a second one; hasOutputJump tells
// beforehand.
bool insertOutputJump()
{
    return detail::runCommand(detail::outputJumpArgv("-I"));
}

bool addRedirection(const std::string &address, uint16_t port, const std::string &localAddress, uint16_t localPort)
{
    const std::optional<detail::Owner> owner = ownerOrRefuse("addRedirection");
    if (!owner)
        return false;
    const std::optional<detail::Argv> argv = detail::addRedirectionArgv(*owner, address, port, localAddress, localPort);
    // Names the address that failed: the destination if it is bad, otherwise the local one.
    return argv ? detail::runCommand(*argv) : refuseAddress("addRedirection", detail::isIpv4(address) ? localAddress : address);
}

bool hasRedirection(const std::string &address, uint16_t port)
{
    const std::optional<std::vector<detail::Argv>> rules = userRules("hasRedirection", address, port);
    // A refusal or failed listing also reads as no redirection.
    return rules && !rules->empty();
}

bool deleteRedirection(const std::string &address, uint16_t port)
{
    const std::optional<std::vector<detail::Argv>> rules = userRules("deleteRedirection", address, port);
    if (!rules)
        return false;
    // With no matching rule the loop does not run and the answer is true: nothing is left to
    // delete.
    bool ok = true;
    for (const detail::Argv &argv : *rules)
        ok = detail::runCommand(argv) && ok;
    return ok;
}

bool acceptDestination(const std::string &address)
{
    return accept("acceptDestination", "-d", address);
}

bool acceptSource(const std::string &address)
{
    return accept("acceptSource", "-s", address);
}

std::string dumpRules()
{
    std::string filterRules;
    std::string natRules;
    // With no chain named, -S lists the whole table, other chains included. Only a failed start or
    // wait gives up; a non-zero exit keeps whatever was printed.
    if (detail::runIptables(detail::iptables("filter", {"-S"}), &filterRules) < 0 ||
        detail::runIptables(detail::iptables("nat", {"-S"}), &natRules) < 0) {
        vrt::log::debug("%s") % std::strerror(errno);
        return {};
    }
    return detail::joinDump(filterRules, natRules);
}

} // namespace netfilter
