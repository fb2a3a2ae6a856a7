/*
 * Accepts connections of local applications and hands the admitted ones to the handlers. In
 * transparent mode each resource and tunnel whose host resolves gets a loopback port picked by the
 * system, with redirection rules for its addresses; otherwise the ports named in the settings are
 * leased, with retries while they cannot be had. An accepted socket first passes admitted, which
 * looks up the owning account and either returns a slot that counts the connection or logs and
 * refuses it. The per-account counts and the refusal counters are shared by all acceptors of one
 * object.
 */
#include "Engine/Acceptors.h"

#include "Coro/Acceptor.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Coro/ReadDeadline.h"
#include "Coro/Stream.h"
#include "Engine/EngineState.h"
#include "Engine/ListeningPorts.h"
#include "Engine/RedirectionMap.h"
#include "Utils/Log.h"
#include "Utils/Resolver.h"
#include "Utils/ScopeGuard.h"
#include "Utils/SocketOwner.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/format.hpp>

#include <unistd.h>

#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string>

namespace engine {

namespace {

namespace ip = boost::asio::ip;

// Only local applications may reach the engine: never another host.
ip::tcp::endpoint loopback(std::uint16_t port) { return ip::tcp::endpoint(ip::address_v4::loopback(), port); }

// The transparent acceptors ask for port 0, so only the bound socket can tell which number the
// system chose.
std::uint16_t boundPort(coro::Acceptor &acceptor) { return acceptor.native().local_endpoint().port(); }

constexpr char kRefusalText[] = "This TLS service serves the connections of the client's user only.\r\n";
// Refused connections given time to read their answer at once.
constexpr std::size_t kMostLingering = 16;

std::string refusalAnswer()
{
    // The length leaves out the array's terminating zero: sizeof is 69 here, so 68 is announced,
    // exactly the bytes of the text that follows the blank line.
    return "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
           std::to_string(sizeof kRefusalText - 1) + "\r\n\r\n" + kRefusalText;
}

} // namespace

ConnectionHandlers::~ConnectionHandlers() = default;

// The share of one account is three quarters of the default connection limit, rounded down, plus
// one: a limit of 100 gives 76. The added one keeps the share above zero even for a limit of 1.
Acceptors::Acceptors(const EngineState &engineState, RedirectionMap &map, ListeningPorts &listeningPorts,
                     ConnectionHandlers &connectionHandlers)
    : state(engineState), redirections(map), ports(listeningPorts), handlers(connectionHandlers),
      perAccount(coro::Acceptor::defaultConnectionLimit() * 3 / 4 + 1)
{
}

// One connection, counted against its account while the object lives. It refers to the map it
// counts in and so must not outlive it; a copy would take the same connection off twice.
class Acceptors::AccountSlot {
public:
    AccountSlot(std::map<uid_t, std::size_t> &open, uid_t uid) : open(open), uid(uid) { ++open[uid]; }
    ~AccountSlot()
    {
        // The entry goes with the account's last connection, so the map does not grow with
        // accounts seen once; admitted reads a missing entry as zero.
        if (--open[uid] == 0)
            open.erase(uid);
    }
    AccountSlot(const AccountSlot &) = delete;
    AccountSlot &operator=(const AccountSlot &) = delete;

private:
    std::map<uid_t, std::size_t> &open;
    uid_t uid;
};

void Acceptors::logRefusal(std::optional<uid_t> owner, const std::string &line)
{
    // Another account's refusals (or those of a connection whose owner is
    // unknown) are kept with its records, under its budget: no rate of its
    // connections pushes the service's records out, nor hides another's.
    if (!owner || (*owner != 0 && *owner != ::geteuid())) {
        VRTTLS_LOG_ABOUT(owner, warning, "%s") % line;
        return;
    }
    // At most one line a second for root and the service's own account. Refusals at 0, 0.2, 0.5
    // and 1.1 seconds log the first, count the next two, then log the fourth followed by "2 more".
    // A count stays pending until another refusal is logged.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRefusalLine < std::chrono::seconds(1)) {
        ++refusalsUnlogged;
        return;
    }
    VRTTLS_LOG(warning, "%s") % line;
    if (refusalsUnlogged > 0)
        VRTTLS_LOG(warning, "%u more connections refused meanwhile") % refusalsUnlogged;
    lastRefusalLine = now;
    refusalsUnlogged = 0;
}

// Gives the slot that the caller holds for the length of the session, or null when the connection
// was refused. After null the socket has been closed or moved from, so the caller must not touch
// it.
std::unique_ptr<Acceptors::AccountSlot> Acceptors::admitted(ip::tcp::socket &socket, Answer answer)
{
    std::string error;
    const std::optional<uid_t> owner = utils::connectionOwner(socket, error);
    // Root, the service's own account (its updater comes through these
    // ports) and the GUI's user.
    const bool known =
        owner && (*owner == 0 || *owner == ::geteuid() || (state.frontendUid && *owner == *state.frontendUid));
    if (known) {
        // Nothing waits between this check and the slot's own increment. A wait there would let
        // two connections of one account both take its last place.
        const auto open = openPerAccount.find(*owner);
        if (open == openPerAccount.end() || open->second < perAccount)
            return std::make_unique<AccountSlot>(openPerAccount, *owner);
        logRefusal(owner,
                   (boost::format("Connection from %s (uid %u) closed: that account holds %u connections already") %
                    utils::peerText(socket) % static_cast<unsigned>(*owner) % perAccount)
                       .str());
        // Closed without the HTTP answer whatever the caller asked for: its text speaks of a
        // foreign user, which is not the reason here.
        refuse(socket, Answer::Close);
        return nullptr;
    }
    // The log line is built before refuse runs, because peerText needs the socket that refuse
    // closes or moves away.
    if (owner)
        logRefusal(owner,
                   (boost::format("Connection from %s (uid %u) refused: it is not the client's user's") %
                    utils::peerText(socket) % static_cast<unsigned>(*owner))
                       .str());
    else
        logRefusal(owner,
                   (boost::format("Connection from %s refused: its owner is unknown (%s)") % utils::peerText(socket) %
                    error)
                       .str());
    refuse(socket, answer);
    return nullptr;
}

void Acceptors::refuse(ip::tcp::socket &socket, Answer answer)
{
    // With 16 refusals already lingering, the next one is closed at once, so a flood of refused
    // connections cannot pile up open sockets here.
    if (answer == Answer::Close || lingering >= kMostLingering) {
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    // The answer, the end of our side, and what the peer still sends is
    // read and dropped for a moment: closing with unread bytes would reset
    // the connection before the peer read why.
    ++lingering;
    // Gives the place back on every way out of the function. It is declared before the stream and
    // so destroyed after it: the place is free only when the socket is gone.
    struct Done {
        std::size_t &count;
        ~Done() { --count; }
    } done{lingering};
    coro::TcpStream stream(std::move(socket));
    try {
        const std::string text = refusalAnswer();
        stream.write(text.data(), text.size());
        // Only the sending side ends: the peer sees that the answer is complete, while its own
        // data can still be read below.
        stream.lowestLayer().shutdown(ip::tcp::socket::shutdown_send);
        coro::ReadDeadline deadline(stream.lowestLayer(), refusalLinger);
        std::array<char, 4096> sink;
        // The deadline bounds a silent peer, the byte count a busy one. The last read may
        // overshoot: from 65535 dropped bytes a full buffer leads to 69631.
        for (std::size_t dropped = 0; dropped < 65536;)
            dropped += stream.readSome(sink.data(), sink.size());
    } catch (const std::exception &) {
        // The peer ended, failed, or its time ran out: closed either way.
    }
    boost::system::error_code ignored;
    stream.lowestLayer().close(ignored);
}

bool Acceptors::isHostResolvable(const std::string &host) { return !resolve_hostname(host).empty(); }

void Acceptors::startTransparentAccept()
{
    // An acceptor keeps its coroutine for as long as it runs, so each gets one of its own, and
    // waitAll holds this call until the last has ended. One that returns early, its host not
    // resolved, leaves the others running.
    coro::CoroPool pool;
    pool.exec([this] { startTransparentHttpAccept(); });
    for (const Resource &resource : state.userSettings.resources)
        pool.exec([this, resource] { startTransparentHttpsAccept(resource); });
    for (const Resource &tunnel : state.userSettings.tunnels)
        pool.exec([this, tunnel] { startTransparentTunnelAccept(tunnel); });
    pool.waitAll();
}

void Acceptors::startTransparentHttpAccept()
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    coro::Acceptor acceptor(loopback(0));
    const std::uint16_t port = boundPort(acceptor);
    update = port;
    VRTTLS_LOG(debug, "Update port is %u") % port;
    // The rules need the port number, so they can be set only after the bind, and they are in
    // place before the first connection is accepted.
    redirections.setProxyRules(port, false, std::string(), 0);
    redirections.setRulesForType(port, ResourceType::ConfigUpdate);
    VRTTLS_LOG(debug, "Start acceptor on port %u") % port;
    acceptor.run([this](ip::tcp::socket socket) {
        // The slot lives until the handler returns, so the connection counts for as long as that
        // call lasts. The socket is moved only after admitted has looked at it.
        if (const auto slot = admitted(socket, Answer::Http))
            handlers.transparentHttpSession(coro::TcpStream(std::move(socket)));
    });
}

void Acceptors::startTransparentHttpsAccept(const Resource &resource)
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    const std::vector<std::string> addresses = resolve_hostname(resource.host);
    if (addresses.empty()) {
        VRTTLS_LOG(error, "Cannot start acceptor to access %s:%u") % resource.host % resource.remotePort;
        return;
    }
    coro::Acceptor acceptor(loopback(0));
    const std::uint16_t port = boundPort(acceptor);
    // All addresses of the host lead to this one port. They were resolved once, at the start: the
    // rules and the sessions keep this list until the acceptor is started again.
    for (const std::string &address : addresses)
        redirections.setProxyRules(port, true, address, resource.remotePort);
    VRTTLS_LOG(debug, "Start acceptor on port %u to access %s:%u (%s)") % port % resource.host % resource.remotePort %
        boost::algorithm::join(addresses, " ");
    const std::uint16_t remotePort = resource.remotePort;
    acceptor.run([this, remotePort, addresses](ip::tcp::socket socket) {
        if (const auto slot = admitted(socket, Answer::Close))
            handlers.transparentHttpsSession(coro::TcpStream(std::move(socket)), remotePort, addresses);
    });
}

void Acceptors::startTransparentTunnelAccept(const Resource &tunnel)
{
    // Resolved before anything is bound: a host without addresses gets neither a port nor a rule.
    const std::vector<std::string> addresses = resolve_hostname(tunnel.host);
    if (addresses.empty()) {
        VRTTLS_LOG(error, "Cannot start acceptor to access %s:%u ") % tunnel.host % tunnel.remotePort;
        return;
    }
    coro::Acceptor acceptor(loopback(0));
    const std::uint16_t port = boundPort(acceptor);
    for (const std::string &address : addresses)
        redirections.setTunnelRules(port, address, tunnel.remotePort);
    VRTTLS_LOG(debug, "Start acceptor on port %u to access %s:%u (%s)") % port % tunnel.host % tunnel.remotePort %
        boost::algorithm::join(addresses, " ");
    acceptor.run([this, tunnel](ip::tcp::socket socket) {
        if (const auto slot = admitted(socket, Answer::Close))
            handlers.transparentTunnelSession(coro::TcpStream(std::move(socket)), tunnel);
    });
}

void Acceptors::tellNamed(std::uint16_t port)
{
    // One teller a port, however many settings name it.
    if (!telling.insert(port).second)
        return;
    const utils::ScopeGuard done([this, port] { telling.erase(port); });
    std::optional<PortFailure> told;
    for (;;) {
        // The count is read before the state, so a change that lands between the look and the wait
        // is noticed rather than slept through.
        const std::uint64_t seen = ports.changeCount();
        const std::optional<PortFailure> failure = ports.failure(port);
        // A failure is passed on when it is the first or differs from the one last told; changes
        // that leave it alike stay quiet.
        if (failure && (!told || !toldAlike(*told, *failure))) {
            handlers.portUnavailable(port, *failure);
            told = failure;
        } else if (!failure && told && ports.held().count(port)) {
            // Good news is told only after bad news, and only when the port is really held. If the
            // failure is gone but the port is not yet held, told stays set and a later look
            // decides.
            handlers.portAvailable(port);
            told.reset();
        }
        ports.waitForChange(seen);
    }
}

void Acceptors::acceptNamed(std::uint16_t port, const std::function<void()> &ready,
                            const std::function<void(ip::tcp::socket)> &handle)
{
    // The acceptors go before the lease of their port.
    std::optional<ListeningPorts::Lease> lease;
    std::optional<PortFailure> lent;
    for (;;) {
        try {
            lease.emplace(ports.take(port));
            break;
        } catch (const PortUnavailable &e) {
            // Held by the service and served already: two settings name
            // the port. Any other failure is the held ports' own, told by
            // tellNamed.
            if (!e.failure().heldElsewhere && ports.held().count(port) && !lent) {
                VRTTLS_LOG(error, "Cannot open local port %u: %s") % port % e.failure().reason;
                handlers.portUnavailable(port, e.failure());
                // Remembered so that the clash is reported once and not again at each look.
                lent = e.failure();
            }
        }
        // Taken at the first look once it is free, while the pass runs.
        coro::Timer timer;
        timer.expires_after(portLook);
        coro::AsioTask::wait(timer);
    }
    // Called once, when the port is leased and before any connection is accepted, so whatever the
    // caller publishes here names a port the service holds.
    ready();
    // 127.0.0.1, then ::1: a twin bound while the pass runs is served from
    // then on, beside the connections its sibling serves already.
    coro::CoroPool loopbacks;
    // The index is captured by value, as the loop goes on while the coroutines run. The lease and
    // the handler are captured by reference, which holds because waitAll keeps this frame alive.
    for (std::size_t index = 0; index < 2; ++index)
        loopbacks.exec([this, &lease, &handle, index] {
            for (;;) {
                const std::uint64_t seen = ports.changeCount();
                // Index 0 needs one socket in the lease, index 1 needs two. With a single socket
                // the second coroutine waits here while the first already serves.
                if (lease->count() > index)
                    break;
                ports.waitForChange(seen);
            }
            std::optional<ip::tcp::acceptor> listener;
            while (!listener) {
                try {
                    listener.emplace(lease->duplicate(index));
                } catch (const coro::CancelError &) {
                    // Cancellation must leave the loop: taken for a failure below, it would be
                    // logged and the try repeated.
                    throw;
                } catch (const std::exception &e) {
                    // Out of descriptors, say: the socket stays held, its
                    // queue waiting for the next try.
                    VRTTLS_LOG(error, "Local port %u: %s") % lease->port() % e.what();
                    coro::Timer timer;
                    timer.expires_after(portLook);
                    coro::AsioTask::wait(timer);
                }
            }
            coro::Acceptor acceptor(std::move(*listener));
            acceptor.run(handle);
        });
    loopbacks.waitAll();
}

void Acceptors::nonTransparentHttp()
{
    VRTTLS_LOG(debug, "%s:\t%s:\t%u:") % __FILE__ % __func__ % __LINE__;
    const std::uint16_t port = state.globalSettings.port;
    if (port == 0) {
        VRTTLS_LOG(error, "Cannot start acceptor: Local port number is undefined");
        return;
    }
    try {
        coro::CoroPool named;
        // The teller loops without an end of its own and acceptNamed stays in its call while
        // serving, so the teller starts first, in a coroutine beside it.
        named.exec([this, port] { tellNamed(port); });
        acceptNamed(
            port,
            [this, port] {
                handlers.checkHostsNontransparentMode();
                // Set only once the port is leased, so that it does not name a port which could
                // not be had.
                update = port;
                VRTTLS_LOG(debug, "Update port is %u") % port;
                VRTTLS_LOG(debug, "Start acceptor on port %u") % port;
            },
            [this](ip::tcp::socket socket) {
                if (const auto slot = admitted(socket, Answer::Http))
                    handlers.nonTransparentSession(coro::TcpStream(std::move(socket)));
            });
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

void Acceptors::nonTransparentTunnel(const Resource &tunnel)
{
    VRTTLS_LOG(debug, "nonTransparentTunnel() %s: %u") % tunnel.host % tunnel.localPort;
    if (tunnel.localPort == 0) {
        VRTTLS_LOG(info, "Cannot start tunnel acceptor for %s:%u: Local port number is not set") % tunnel.host %
            tunnel.remotePort;
        return;
    }
    try {
        // Whether its tunnel can be served or not, the user hears of the
        // port while it is not the service's.
        coro::CoroPool named;
        // The port number is copied, so the teller does not depend on the caller's tunnel object.
        named.exec([this, port = tunnel.localPort] { tellNamed(port); });
        if (!isHostResolvable(tunnel.host)) {
            VRTTLS_LOG(error, "Cannot start acceptor to access %s") % tunnel.host;
            // The port stays the service's, held or taken at the first look
            // once free: its connections are closed until a pass can serve
            // them.
            ports.refuse([port = tunnel.localPort](std::uint16_t held) { return held == port; });
            return;
        }
        acceptNamed(
            tunnel.localPort,
            [&tunnel] {
                VRTTLS_LOG(debug, "Start acceptor on port %u to access %s") % tunnel.localPort % tunnel.host;
            },
            [this, tunnel](ip::tcp::socket socket) {
                // The connection is closed without an HTTP answer when refused, since what a
                // tunnel carries need not be HTTP.
                if (const auto slot = admitted(socket, Answer::Close))
                    handlers.startNonTransparentTunnel(coro::TcpStream(std::move(socket)), tunnel);
            });
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
    }
}

} // namespace engine
