/*
 * Brings a VPN tunnel interface up and down on Linux, moves its packets, and keeps the firewall,
 * routes and resolver in step with it through the vpn_ calls. allocate gets a descriptor and a
 * name, up configures the interface and starts the reader thread, and that thread hands packets to
 * onData until down, the destructor or a new allocate takes the tunnel apart. m_lifecycle
 * serialises these steps, while m_mutex covers just the name and the allowed domains and is taken
 * second when both are needed. Configuration errors come back through process-wide callbacks,
 * either to the log or to the receiver held by ErrorReceiver.
 */
#include "VrtTunnel.h"

#include "messages/catalogue.h"
#include "utils/spawn_attributes.h"

#include <logger.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <libintl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char **environ;

namespace vrtd {

namespace {

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

std::string errnoText(int e)
{
    return std::generic_category().message(e);
}

// A full path, because posix_spawn does not search PATH.
const char *const kIptables = "/usr/sbin/iptables";
const std::vector<std::string> kInsertHook{"-t", "filter", "-I", "OUTPUT", "-j", "VQR-REDIRECTOR"};
// iptables deletes a rule by its specification, so everything but -I and -D must stay the same as
// in the insert.
const std::vector<std::string> kDeleteHook{"-t", "filter", "-D", "OUTPUT", "-j", "VQR-REDIRECTOR"};

std::mutex g_receiverMutex;
NetworkConfigErrorReceiver *g_receiver = nullptr;

void logInfo(bool detailed, const char *what, const char *text)
{
    if (detailed)
        v4proto::logger()->debug("{} - {}", what ? what : "", text ? text : "");
    else
        v4proto::logger()->info("{} - {}", what ? what : "", text ? text : "");
}

void newerProtocolError(const char *what, const char *text)
{
    v4proto::logger()->error("{}: {} - {}", tr("Failed to configure tunnel interface"), what ? what : "",
                             text ? text : "");
}

// The older protocol's errors go to the registered receiver; with none set, the message is
// dropped.
void olderProtocolError(const char *what, const char *text)
{
    ErrorReceiver::deliver(what ? what : "", text ? text : "");
}

} // namespace

void ErrorReceiver::set(NetworkConfigErrorReceiver *receiver)
{
    std::lock_guard<std::mutex> lock(g_receiverMutex);
    g_receiver = receiver;
}

// Clears only the caller's own registration: if B has replaced A, a late clear by A leaves B in
// place.
void ErrorReceiver::clear(NetworkConfigErrorReceiver *receiver)
{
    std::lock_guard<std::mutex> lock(g_receiverMutex);
    if (g_receiver == receiver)
        g_receiver = nullptr;
}

void ErrorReceiver::reset()
{
    set(nullptr);
}

// False when no receiver is set. As the lock is not recursive, a receiver must not call set, clear
// or reset from inside onNetworkConfigError.
bool ErrorReceiver::deliver(const std::string &what, const std::string &text)
{
    // Held while the receiver runs: clearing it waits, so a receiver that
    // has cleared itself can go away safely.
    std::lock_guard<std::mutex> lock(g_receiverMutex);
    if (!g_receiver)
        return false;
    g_receiver->onNetworkConfigError(what, text);
    return true;
}

// Gives the exit code of iptables, or -1 when it could not be started or did not exit by itself,
// for example when a signal ended it.
int TunnelSystem::runIptables(const std::vector<std::string> &args)
{
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
    // returned.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("iptables"));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // No shell: the arguments reach iptables as they are. Every descriptor
    // of the service is close-on-exec.
    // Its messages (a hook that is not there) are no business of the
    // service's terminal.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const vrt::utils::UnblockedSpawnAttributes attributes;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kIptables, &quiet, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // posix_spawn returns the error number itself, so the text is made from the result and not
    // from errno.
    if (spawned != 0) {
        v4proto::logger()->debug("iptables not started: {}", errnoText(spawned));
        return -1;
    }
    int status = 0;
    // A signal that interrupts the wait must not end it: the child would stay unreaped and status
    // would still be 0, which reads as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // args[2] is -I or -D in the hook rules. The status logged is the raw wait status, so exit
    // code 1 shows as 256.
    v4proto::logger()->debug("iptables {} ({})", args.size() > 2 ? args[2] : "", status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A negative answer of vpn_recover means failure, any other is a set of bits for what was found.
// The hooks are removed in both cases, since they do not depend on that answer.
TunnelLeftovers removeTunnelLeftovers(int waitMs, const TunnelSystem &system)
{
    TunnelLeftovers found;
    const int32_t recovered = vpn_recover(waitMs);
    if (recovered < 0) {
        found.failed = true;
    } else {
        found.blocking = (recovered & QUILLAN_FOUND_BLOCKING) != 0;
        found.resolver = (recovered & QUILLAN_FOUND_RESOLVER) != 0;
        found.routes = (recovered & QUILLAN_FOUND_ROUTES) != 0;
    }
    // Each up of a blocking tunnel inserts one hook; a few runs killed in a
    // row may have left several. The bound keeps a failing iptables that
    // claims success from holding the caller.
    constexpr int kMostHooks = 64;
    // Each success removes one hook and the first failure means none is left: with three hooks,
    // the fourth run fails and hooks is 3.
    while (found.hooks < kMostHooks && system.iptables && system.iptables(kDeleteHook) == 0)
        ++found.hooks;
    return found;
}

// The receiver is process-wide, so making a tunnel drops the one set before; register a receiver
// after the tunnel is made.
VrtTunnel::VrtTunnel(TunnelSystem system) : m_system(std::move(system))
{
    ErrorReceiver::reset();
}

VrtTunnel::~VrtTunnel()
{
    std::lock_guard<std::mutex> lock(m_lifecycle);
    if (m_configured) {
        liftBlocking(m_block);
        takeDown(vpn_get_tun_index(getName().c_str()));
    }
    // For a tunnel that was allocated but not brought up, release still has a descriptor to give
    // back; after takeDown both calls do nothing.
    join();
    release();
}

bool VrtTunnel::open()
{
    return allocate(kNewerProtocol);
}

// The error callback is chosen before vpn_init, so that its errors already take the right way. A
// mode other than these two leaves the earlier error callback in place.
bool VrtTunnel::allocate(int mode)
{
    std::lock_guard<std::mutex> lock(m_lifecycle);
    if (mode == kOlderProtocol)
        quillan_register_error_clbk(olderProtocolError);
    else if (mode == kNewerProtocol)
        quillan_register_error_clbk(newerProtocolError);
    quillan_register_info_clbk(logInfo);

    // A second allocation replaces the interface of the first.
    if (m_configured) {
        liftBlocking(m_block);
        takeDown(vpn_get_tun_index(getName().c_str()));
    }
    release();
    char buffer[128] = {};
    const int fd = vpn_init(buffer, sizeof buffer);
    // Saved at once, because the calls before the error is logged may change errno.
    const int error = errno;
    buffer[sizeof buffer - 1] = '\0';
    m_fd = fd;
    m_ownsFd = fd >= 0;
    {
        std::lock_guard<std::mutex> names(m_mutex);
        m_name = buffer;
    }
    v4proto::logger()->info("{}: {}", tr("Allocating tunnel interface"), buffer);
    if (fd >= 0)
        return true;
    v4proto::logger()->error("{}: {}", tr("Failed to allocate tunnel interface"), errnoText(error));
    return false;
}

// Takes effect at the next up, which works on its own copy of the list.
void VrtTunnel::setAllowedDomains(std::vector<std::string> domains)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allowedDomains = std::move(domains);
}

// Converts the newer protocol's settings to the older form, so that one up does the work for both.
// The allowed domains are not part of that form and travel through m_allowedDomains.
bool VrtTunnel::up(const v4proto::IpConfig &config, std::string options)
{
    V3Proto::IpConfig converted;
    converted.clientAddress = config.clientAddress();
    converted.serverAddress = config.serverAddress();
    converted.dnsServers = config.dnsServers();
    for (const v4proto::Route &r : config.tunnelNets())
        converted.tunnelNets.push_back(V3Proto::Route{r.ip, r.mask});
    for (const v4proto::Route &r : config.trustNets())
        converted.trustNets.push_back(V3Proto::Route{r.ip, r.mask});
    converted.onlyProtectNet = config.onlyProtectNet();
    setAllowedDomains(config.allowedDomains());
    return up(converted, std::move(options));
}

bool VrtTunnel::up(const V3Proto::IpConfig &config, std::string options)
{
    std::lock_guard<std::mutex> lock(m_lifecycle);
    auto log = v4proto::logger();
    if (m_configured || m_reader.joinable()) {
        // One up per allocation: a second reader over the first never starts.
        log->error("{}", "VrtTunnel::up called on a tunnel that is up");
        return false;
    }
    // Kept for down, the destructor and a new allocate, which lift the blocking only if this up
    // asked for it.
    m_block = config.onlyProtectNet;

    std::vector<TunnelNet> routes;
    std::vector<TunnelNet> fwProtectedNets;
    for (const V3Proto::Route &r : config.tunnelNets) {
        log->debug("VrtTunnel::up trustNet (protNet): {}:{}", r.address, r.prefix);
        const TunnelNet entry{inet_addr(r.address.c_str()), r.prefix};
        routes.push_back(entry);
        if (entry.address != 0)
            fwProtectedNets.push_back(entry);
    }
    std::vector<TunnelNet> outside;
    for (const V3Proto::Route &r : config.trustNets) {
        log->debug("VrtTunnel::up tunnelNet (unprotNet): {}:{}", r.address, r.prefix);
        outside.push_back(TunnelNet{inet_addr(r.address.c_str()), r.prefix});
    }

    std::vector<std::string> domains;
    std::string name;
    {
        std::lock_guard<std::mutex> names(m_mutex);
        domains = m_allowedDomains;
        name = m_name;
    }
    try {
        for (const TunnelNet &entry : resolveHosts(domains, 32, m_system.lookup)) {
            log->debug("VrtTunnel::up allowed_domain: {}:{}", dottedAddress(entry.address), entry.prefix);
            const bool known = std::any_of(fwProtectedNets.begin(), fwProtectedNets.end(),
                                           [&entry](const TunnelNet &n) { return n.address == entry.address; });
            if (!known) {
                fwProtectedNets.push_back(entry);
                log->debug("VrtTunnel::up allowed_domain push_back to fw_protected_nets");
            }
        }
    } catch (const std::runtime_error &e) {
        // Nothing has been configured on the machine yet, so there is nothing to undo.
        m_up = false;
        log->error("{}: {}", tr("Failed to resolve the hostnames"), e.what());
        return false;
    }

    // Borrows the text of config.dnsServers, which outlives the vpn_up call below.
    std::vector<const char *> dns;
    for (const std::string &server : config.dnsServers) {
        log->debug("VrtTunnel::up dnsServer {}", server);
        dns.push_back(server.c_str());
    }

    const int32_t index = vpn_get_tun_index(name.c_str());
    const int32_t result =
        vpn_up(index, inet_addr(config.clientAddress.c_str()), inet_addr(config.serverAddress.c_str()),
               quillanNets(routes), routes.size(), dns.empty() ? nullptr : dns.data(), dns.size(), options.c_str());
    if (result != 0) {
        m_up = false;
        log->error("{}, {} {}", tr("Failed to up VPN connection"), tr("error code"), result);
        return false;
    }

    if (!m_block) {
        log->info("{}", tr("Unprotected networks are allowed"));
    } else {
        log->info("{}", tr("Unprotected networks are forbidden"));
        if (vpn_block_networks(quillanNets(fwProtectedNets), fwProtectedNets.size(), quillanNets(outside),
                               outside.size()) != 0) {
            m_up = false;
            log->error("{}, {} {}", tr("Failed to block unprotected networks"), tr("error code"), 1);
            // A half-made tunnel would leave routes and DNS servers that lead
            // nowhere, and its interface behind.
            liftBlocking(true);
            takeDown(index);
            return false;
        }
        // Inserted only after the blocking succeeded; m_configured, set below, tells liftBlocking
        // that there is a hook to delete.
        m_system.iptables(kInsertHook);
    }
    log->info("{} {}", tr("Tunnel name"), name);

    // Both flags come before the thread: readLoop ends at once if it finds m_up false, and the
    // undo after a failed thread start needs m_configured to delete the hook.
    m_up = true;
    m_configured = true;
    try {
        m_reader = std::thread([this] { readLoop(); });
    } catch (const std::system_error &e) {
        log->error("{}: {}", "VrtTunnel::up reader thread", e.what());
        liftBlocking(m_block);
        takeDown(index);
        return false;
    }
    return true;
}

// Must run before takeDown, which clears m_configured: in the other order the hook would stay in
// the OUTPUT chain. When up fails while blocking, m_configured is still false and no hook is
// deleted, as none was inserted.
void VrtTunnel::liftBlocking(bool blockingTried)
{
    if (!blockingTried)
        return;
    vpn_unblock_networks();
    if (m_configured)
        m_system.iptables(kDeleteHook);
}

// The caller holds m_lifecycle. m_up is cleared before the join, or the reader would go on looping
// and the join would not end. The descriptor is released here, so another up needs a new allocate
// or setFd first.
void VrtTunnel::takeDown(int32_t index)
{
    m_configured = false;
    m_up = false;
    vpn_down(index);
    // The reader sees the flag when its wait ends; the descriptor stays
    // until it has.
    join();
    release();
}

void VrtTunnel::release()
{
    // The flag makes a second call harmless, so the paths that end a tunnel may overlap.
    if (m_ownsFd) {
        vpn_deinit(m_fd);
        m_ownsFd = false;
    }
}

void VrtTunnel::join()
{
    if (!m_reader.joinable())
        return;
    // Down from a callback of the reader itself: it ends when the callback
    // returns, without touching the descriptor again.
    if (m_reader.get_id() == std::this_thread::get_id())
        m_reader.detach();
    else
        m_reader.join();
}

bool VrtTunnel::isUp() const
{
    return m_up;
}

void VrtTunnel::down()
{
    // Tested before the lock is taken: another thread may hold m_lifecycle in takeDown while it
    // waits for this reader, and the two would wait for each other.
    if (m_readerId.load() == std::this_thread::get_id()) {
        // The thread that down waits for: it stops here, and the next down
        // (or the destructor) on another thread finishes the work.
        m_up = false;
        return;
    }
    std::lock_guard<std::mutex> lock(m_lifecycle);
    if (!m_configured)
        return;
    liftBlocking(m_block);
    m_up = false;
    const std::string name = getName();
    const int32_t index = vpn_get_tun_index(name.c_str());
    v4proto::logger()->info("Tunnel::down device {} tun_index {}", name, index);
    takeDown(index);
}

// Takes over the given descriptor, which release later hands to vpn_deinit. Setting the same
// number again keeps it open; a negative one leaves nothing owned.
void VrtTunnel::setFd(int fd)
{
    std::lock_guard<std::mutex> lock(m_lifecycle);
    if (fd != m_fd)
        release();
    m_fd = fd;
    m_ownsFd = fd >= 0;
}

// Returns the bytes written, which may be fewer than length, or -1 after logging the error.
int VrtTunnel::write(const char *data, size_t length)
{
    const ssize_t n = ::write(m_fd, data, length);
    if (n < 0) {
        v4proto::logger()->error("{}: {}", tr("Failed to write data to the tunnel"), errnoText(errno));
        return -1;
    }
    return static_cast<int>(n);
}

// One protected address is enough: for a host with two addresses and results 1 and 0 the sum is 1,
// so the answer is true. Exceptions from the lookup pass to the caller, unlike in up.
bool VrtTunnel::protect(int fd, const std::string &address)
{
    int sum = 0;
    for (const TunnelNet &entry : resolveHosts({address}, 32, m_system.lookup))
        sum += vpn_protect_by_ip(fd, dottedAddress(entry.address).c_str());
    return sum > 0;
}

// Uses m_mutex rather than m_lifecycle, since down, allocate and the destructor call it while
// holding the latter.
std::string VrtTunnel::getName()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

void VrtTunnel::readLoop()
{
    // Lets down recognise a call that comes from a callback on this thread.
    m_readerId = std::this_thread::get_id();
    // The one buffer of the thread: onData reads it in place.
    unsigned char buffer[kPacketSize];
    const int fd = m_fd;
    while (m_up) {
        // A timeout or a failed wait just leads back to the test of m_up, so readWaitUs bounds how
        // long a stop waits for an idle reader.
        if (vpn_read(fd, m_system.readWaitUs) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read of 0 bytes is passed on too, so onData must accept a length of 0.
        if (n >= 0) {
            if (onData)
                onData(buffer, static_cast<size_t>(n));
            continue;
        }
        const int error = errno;
        v4proto::logger()->error("{}: {}", tr("Failed to read data from the tunnel"), errnoText(error));
        // An interrupted read is tried again while the tunnel is up. Other errors are reported
        // once and end the loop, but the tunnel stays configured until down, allocate or the
        // destructor undoes it.
        if (error == EINTR && m_up)
            continue;
        if (onError)
            onError(v4proto::InternalFatalError, errnoText(error));
        break;
    }
    // The system may reuse a thread id after this thread ends; a stale value could make down
    // mistake another thread for the reader.
    m_readerId = std::thread::id();
}

// The new tunnel has no interface yet: open or allocate comes before up.
std::shared_ptr<v4proto::Tunnel> VrtTunnelFactory::create()
{
    return std::make_shared<VrtTunnel>();
}

} // namespace vrtd
