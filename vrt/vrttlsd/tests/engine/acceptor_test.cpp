// The acceptors on the loopback interface: transparent mode opens the HTTP
// acceptor (the update port) and one per resolvable resource and tunnel,
// diverts their addresses to the chosen ports (over recorded packet-filter
// commands) and hands each connection to the right handler; explicit mode
// opens the proxy port and the tunnel ports on 127.0.0.1 and ::1, skips
// port 0, and tells of a taken port (naming its holder) until it takes it
// once free. Every listener answers on the loopback only, and a port is
// held on both loopbacks or not at all. The explicit ports
// outlive the passes that serve them: a connection made between two passes
// waits for the next one, a changed port is bound before the old one goes,
// and while no pass serves a held port its connections are closed. Each
// port is held for the claimants whose settings name it (the system's, an
// account's), whichever account's settings the pass serves.
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "Coro/ReadDeadline.h"
#include "Engine/Acceptors.h"
#include "Engine/EngineState.h"
#include "Engine/ListeningPorts.h"
#include "Engine/RedirectionMap.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/system_error.hpp>

#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace acceptor_test {

namespace {

using testing_coro::runMain;
using testing_net::connectTo;
using testing_net::waitUntil;

struct Seen {
    std::string handler;
    std::uint16_t port = 0;
    std::string detail;
};

class RecordingHandlers : public engine::ConnectionHandlers {
public:
    std::vector<Seen> seen;
    int hostChecks = 0;

    void transparentHttpSession(coro::TcpStream) override { seen.push_back({"http", 0, ""}); }
    void transparentHttpsSession(coro::TcpStream, std::uint16_t port, const std::vector<std::string> &addresses) override
    {
        seen.push_back({"https", port, addresses.empty() ? "" : addresses.front()});
    }
    void transparentTunnelSession(coro::TcpStream, const Resource &tunnel) override
    {
        seen.push_back({"tunnel", tunnel.remotePort, tunnel.host});
    }
    void nonTransparentSession(coro::TcpStream) override { seen.push_back({"proxy", 0, ""}); }
    void startNonTransparentTunnel(coro::TcpStream, const Resource &tunnel) override
    {
        seen.push_back({"explicit tunnel", tunnel.remotePort, tunnel.host});
    }
    void checkHostsNontransparentMode() override { ++hostChecks; }
    std::vector<std::uint16_t> unavailable, available;
    std::vector<engine::PortFailure> failures;
    void portUnavailable(std::uint16_t port, const engine::PortFailure &failure) override
    {
        unavailable.push_back(port);
        failures.push_back(failure);
    }
    void portAvailable(std::uint16_t port) override { available.push_back(port); }
};

// (address, port) -> the local port the engine diverted it to.
using Diversions = std::map<std::pair<std::string, std::uint16_t>, std::uint16_t>;

engine::FilterCommands recorder(Diversions &diversions)
{
    engine::FilterCommands c;
    const auto yes = [] { return true; };
    c.createNatChain = c.createFilterChain = c.flushNatRules = c.flushFilterRules = c.hasOutputJump =
        c.insertOutputJump = yes;
    c.addRedirection = [&diversions](const std::string &address, uint16_t port, const std::string &to, uint16_t toPort) {
        EXPECT_EQ(to, "127.0.0.1");
        diversions[{address, port}] = toPort;
        return true;
    };
    c.hasRedirection = [](const std::string &, uint16_t) { return false; };
    c.deleteRedirection = [](const std::string &, uint16_t) { return true; };
    c.acceptDestination = c.acceptSource = [](const std::string &) { return true; };
    return c;
}

Resource entry(const std::string &host, std::uint16_t remotePort, std::uint16_t localPort = 0)
{
    Resource r;
    r.host = host;
    r.remotePort = remotePort;
    r.localPort = localPort;
    return r;
}

// A connection to [::1]:`port` made in the calling coroutine.
coro::TcpStream connectToIpv6(std::uint16_t port)
{
    boost::asio::ip::tcp::socket socket(IoService::current());
    coro::AsioTask1 task;
    socket.async_connect({boost::asio::ip::address_v6::loopback(), port}, task.callback());
    task.doWait(socket);
    task.wait();
    return coro::TcpStream(std::move(socket));
}

// Whether this machine has an IPv6 loopback to listen on.
bool hasIpv6Loopback()
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v6(), ec);
    if (!ec)
        probe.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
    return !ec;
}

bool refusedOn(const char *address, std::uint16_t port)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address(address), port}, ec);
    return ec == boost::asio::error::connection_refused;
}

TEST(Acceptors, TransparentModeDivertsAndDispatches)
{
    engine::EngineState state;
    // "127.0.0.1" resolves to itself; ".invalid" never resolves and must
    // not keep the others from opening.
    state.userSettings.resources = {entry("127.0.0.1", 443), entry("nothing.invalid", 443)};
    state.userSettings.tunnels = {entry("127.0.0.1", 5432, 15300)};
    Diversions diversions;
    engine::RedirectionMap map{engine::RedirectionFilterSetter(recorder(diversions))};
    map.addAddress("127.0.0.1", 443, engine::ResourceType::Proxy);
    map.addAddress("127.0.0.1", 5432, engine::ResourceType::Tunnel);
    map.addAddress("127.0.0.2", 80, engine::ResourceType::ConfigUpdate);
    RecordingHandlers handlers;
    engine::ListeningPorts ports;
    engine::Acceptors acceptors(state, map, ports, handlers);

    runMain([&] {
        coro::CoroPool pool;
        pool.exec([&] { acceptors.startTransparentAccept(); });
        ASSERT_TRUE(waitUntil([&] { return acceptors.updatePort() != 0 && diversions.size() == 3; }));
        const std::uint16_t update = acceptors.updatePort();
        EXPECT_EQ(diversions.at({"127.0.0.2", 80}), update);
        const std::uint16_t https = diversions.at({"127.0.0.1", 443});
        const std::uint16_t tunnel = diversions.at({"127.0.0.1", 5432});
        EXPECT_NE(https, update);
        EXPECT_NE(tunnel, https);

        // Held open until judged: a connection its process already closed
        // names no owner and is refused.
        std::vector<coro::TcpStream> clients;
        for (const std::uint16_t port : {update, https, tunnel}) {
            clients.push_back(connectTo(port));
            EXPECT_TRUE(refusedOn("127.0.0.2", port)) << port;
        }
        ASSERT_TRUE(waitUntil([&] { return handlers.seen.size() == 3; }));
        EXPECT_EQ(handlers.seen[0].handler, "http");
        EXPECT_EQ(handlers.seen[1].handler, "https");
        EXPECT_EQ(handlers.seen[1].port, 443);
        EXPECT_EQ(handlers.seen[1].detail, "127.0.0.1");
        EXPECT_EQ(handlers.seen[2].handler, "tunnel");
        EXPECT_EQ(handlers.seen[2].port, 5432);
        pool.cancelAll();
        pool.waitAll(true);
    });
}

TEST(Acceptors, ExplicitModePorts)
{
    // The settings name the ports the acceptors bind: ports held for them
    // (test_util.h), which nothing else takes meanwhile.
    const vrt::test::ReservedPort proxyPort, tunnelPort, unresolvablePort;
    engine::EngineState state;
    state.globalSettings.use_nontransparent_proxy = true;
    state.globalSettings.port = static_cast<std::uint16_t>(proxyPort.port());
    const Resource tunnel = entry("127.0.0.1", 5432, static_cast<std::uint16_t>(tunnelPort.port()));
    const Resource noPort = entry("127.0.0.1", 5433, 0);
    const Resource unresolvable = entry("nothing.invalid", 5434, static_cast<std::uint16_t>(unresolvablePort.port()));
    engine::RedirectionMap map;
    RecordingHandlers handlers;
    engine::ListeningPorts ports;
    engine::Acceptors acceptors(state, map, ports, handlers);

    runMain([&] {
        coro::CoroPool pool;
        pool.exec([&] { acceptors.nonTransparentHttp(); });
        bool skipped = false;
        pool.exec([&] { acceptors.nonTransparentTunnel(noPort); skipped = true; });
        // Refuses the connections of its port, held or bound later, until
        // the pass ends.
        pool.exec([&] { acceptors.nonTransparentTunnel(unresolvable); });
        pool.exec([&] { acceptors.nonTransparentTunnel(tunnel); });
        ASSERT_TRUE(waitUntil([&] { return acceptors.updatePort() != 0 && skipped; }));
        EXPECT_EQ(acceptors.updatePort(), state.globalSettings.port);
        EXPECT_EQ(handlers.hostChecks, 1);

        coro::TcpStream viaProxy = connectTo(state.globalSettings.port);
        coro::TcpStream viaTunnel = connectTo(tunnel.localPort);
        EXPECT_TRUE(refusedOn("127.0.0.2", state.globalSettings.port));
        EXPECT_TRUE(refusedOn("127.0.0.1", unresolvable.localPort));
        ASSERT_TRUE(waitUntil([&] { return handlers.seen.size() == 2; }));
        EXPECT_EQ(handlers.seen[0].handler, "proxy");
        EXPECT_EQ(handlers.seen[1].handler, "explicit tunnel");
        EXPECT_EQ(handlers.seen[1].port, 5432);

        // The same on ::1, where the machine has it: the twins are served
        // alike, and their owners judged alike.
        if (hasIpv6Loopback()) {
            coro::TcpStream viaProxy6 = connectToIpv6(state.globalSettings.port);
            coro::TcpStream viaTunnel6 = connectToIpv6(tunnel.localPort);
            ASSERT_TRUE(waitUntil([&] { return handlers.seen.size() == 4; }));
            EXPECT_EQ(handlers.seen[2].handler, "proxy");
            EXPECT_EQ(handlers.seen[3].handler, "explicit tunnel");
        }

        EXPECT_TRUE(handlers.unavailable.empty());
        // The proxy port and the tunnel's are taken now (as another
        // account's program could take them first): a second acceptor of
        // each, of another service, tells the user who holds them (this
        // process's account) and waits, the update port unset; once the
        // first service lets go, it takes them at its next look and serves
        // them.
        const std::size_t served = handlers.seen.size();
        engine::ListeningPorts otherService;
        engine::Acceptors again(state, map, otherService, handlers);
        again.setPortLook(std::chrono::milliseconds(20));
        coro::CoroPool second;
        second.exec([&] { again.nonTransparentHttp(); });
        second.exec([&] { again.nonTransparentTunnel(tunnel); });
        ASSERT_TRUE(waitUntil([&] { return handlers.unavailable.size() == 2; }));
        EXPECT_EQ(handlers.unavailable, (std::vector<std::uint16_t>{state.globalSettings.port, tunnel.localPort}));
        for (const engine::PortFailure &failure : handlers.failures) {
            EXPECT_TRUE(failure.heldElsewhere) << failure.reason;
            EXPECT_EQ(failure.address, "127.0.0.1");
            EXPECT_EQ(failure.holder, std::optional<uid_t>(::geteuid()));
            EXPECT_NE(failure.reason.find("bind"), std::string::npos) << failure.reason;
        }
        // Told once, however many looks it waits.
        testing_net::sleepFor(std::chrono::milliseconds(200));
        EXPECT_EQ(handlers.unavailable.size(), 2u);
        EXPECT_EQ(again.updatePort(), 0);

        pool.cancelAll();
        pool.waitAll(true);
        ports.claim("", {});
        ports.releaseUnclaimed();
        ASSERT_TRUE(waitUntil([&] { return handlers.available.size() == 2; }));
        ASSERT_TRUE(waitUntil([&] { return again.updatePort() == state.globalSettings.port; }));
        EXPECT_EQ(otherService.held(), (std::set<std::uint16_t>{state.globalSettings.port, tunnel.localPort}));
        coro::TcpStream viaProxyAgain = connectTo(state.globalSettings.port);
        coro::TcpStream viaTunnelAgain = connectTo(tunnel.localPort);
        ASSERT_TRUE(waitUntil([&] { return handlers.seen.size() == served + 2; }));
        second.cancelAll();
        second.waitAll(true);
    });
}

TEST(Acceptors, ExplicitProxyPortZeroOpensNothing)
{
    engine::EngineState state;
    state.globalSettings.port = 0;
    engine::RedirectionMap map;
    RecordingHandlers handlers;
    engine::ListeningPorts ports;
    engine::Acceptors acceptors(state, map, ports, handlers);
    runMain([&] { acceptors.nonTransparentHttp(); });
    EXPECT_EQ(acceptors.updatePort(), 0);
    EXPECT_EQ(handlers.hostChecks, 0);
}

// What the listener's side did with a connection that sends nothing:
// "closed" it, or left it "open" for the whole wait.
std::string fateOf(coro::TcpStream &stream)
{
    char byte;
    try {
        coro::ReadDeadline deadline(stream.lowestLayer(), std::chrono::seconds(5));
        stream.readSome(&byte, 1);
        return deadline.expired() ? "open" : "data";
    } catch (const std::exception &) {
        return "closed";
    }
}

TEST(Acceptors, HeldPortsOutliveThePasses)
{
    const vrt::test::ReservedPort first, second;
    const auto p1 = static_cast<std::uint16_t>(first.port()), p2 = static_cast<std::uint16_t>(second.port());
    engine::EngineState state;
    state.globalSettings.use_nontransparent_proxy = true;
    state.globalSettings.port = p1;
    engine::RedirectionMap map;
    RecordingHandlers handlers;
    engine::ListeningPorts ports;

    runMain([&] {
        ports.claim("", {p1});
        EXPECT_TRUE(ports.bind({p1}).empty());
        EXPECT_EQ(ports.held(), std::set<std::uint16_t>{p1});
        // Held open until judged. The first is made before any pass serves
        // the port: it waits in the queue.
        std::vector<coro::TcpStream> clients;
        clients.push_back(connectTo(p1));
        for (int pass = 1; pass <= 2; ++pass) {
            engine::Acceptors acceptors(state, map, ports, handlers);
            coro::CoroPool pool;
            pool.exec([&] { acceptors.nonTransparentHttp(); });
            if (pass == 2)
                clients.push_back(connectTo(p1));
            ASSERT_TRUE(waitUntil([&] { return handlers.seen.size() == static_cast<std::size_t>(pass); }))
                << pass;
            // Lent to this pass: a second acceptor of the port is told it
            // is in use.
            EXPECT_THROW(ports.take(p1), engine::PortUnavailable);
            pool.cancelAll();
            pool.waitAll(true);
        }
        EXPECT_TRUE(handlers.unavailable.empty());

        // Between passes nobody serves the port: it is refused at accept.
        {
            coro::CoroPool refusing;
            refusing.exec([&] { ports.refuse(); });
            coro::TcpStream meanwhile = connectTo(p1);
            EXPECT_EQ(fateOf(meanwhile), "closed");
        }

        // The port changes: the new one listens before the old one goes,
        // and a pass on the old number binds it afresh.
        ports.claim("", {p2});
        EXPECT_TRUE(ports.bind({p2}).empty());
        EXPECT_EQ(ports.held(), (std::set<std::uint16_t>{p1, p2}));
        ports.releaseUnclaimed();
        EXPECT_EQ(ports.held(), std::set<std::uint16_t>{p2});
        EXPECT_TRUE(refusedOn("127.0.0.1", p1));
        EXPECT_FALSE(refusedOn("127.0.0.1", p2));
        EXPECT_EQ(handlers.seen.size(), 2u);
    });
}

// Each port is held for whoever claims it: an account's port stays while
// another account's settings are the pass's, and goes once that account's
// own settings drop it. A port another program has is left claimed and
// bound once that program lets go.
TEST(Acceptors, HeldPortsAreKeptForTheirClaimants)
{
    const vrt::test::ReservedPort r1, r2, r3, r4;
    const auto port = [](const vrt::test::ReservedPort &r) { return static_cast<std::uint16_t>(r.port()); };
    const std::uint16_t proxy = port(r1), alices = port(r2), bobs = port(r3), taken = port(r4);
    engine::ListeningPorts ports;
    runMain([&] {
        ports.claim("", {proxy});
        ports.claim("alice", {alices});
        EXPECT_TRUE(ports.bind({proxy, alices}).empty());

        // Bob's settings are the pass's: Alice's port stays, refused to Bob's
        // pass, and one Bob names beyond what is kept for him (0 is none)
        // is held while his passes run.
        ports.claim("bob", {bobs, 0});
        EXPECT_TRUE(ports.bind({proxy, alices, bobs}).empty());
        ports.releaseUnclaimed({bobs});
        EXPECT_EQ(ports.held(), (std::set<std::uint16_t>{proxy, alices, bobs}));
        EXPECT_EQ(ports.claims(),
                  (engine::ListeningPorts::Claims{{"", {proxy}}, {"alice", {alices}}, {"bob", {bobs}}}));
        {
            coro::CoroPool refusing;
            refusing.exec([&] { ports.refuse([&](std::uint16_t port) { return port == alices; }); });
            coro::TcpStream meanwhile = connectTo(alices);
            EXPECT_EQ(fateOf(meanwhile), "closed");
        }

        // Alice's settings no longer name her port: it goes, Bob's stays.
        ports.claim("alice", {});
        ports.releaseUnclaimed();
        EXPECT_EQ(ports.held(), (std::set<std::uint16_t>{proxy, bobs}));
        EXPECT_TRUE(refusedOn("127.0.0.1", alices));

        // Another program listens on the port Carol's settings name.
        {
            boost::asio::io_context io;
            // As the reservation does, so that it may share the number.
            boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::address_v4::loopback(), taken}, true);
            ports.claim("carol", {taken});
            const auto failed = ports.bind({taken});
            ASSERT_EQ(failed.size(), 1u);
            const engine::PortFailure &failure = failed.at(taken);
            EXPECT_NE(failure.reason.find("bind"), std::string::npos) << failure.reason;
            EXPECT_TRUE(failure.heldElsewhere);
            EXPECT_EQ(failure.holder, std::optional<uid_t>(::geteuid()));
            ports.releaseUnclaimed();
            EXPECT_EQ(ports.claims().at("carol"), std::set<std::uint16_t>{taken});
        }
        EXPECT_TRUE(ports.bind({taken}).empty());
        EXPECT_EQ(ports.held(), (std::set<std::uint16_t>{proxy, bobs, taken}));
    });
}

// A port is the service's on both loopbacks or not at all: another
// program on either address keeps it from being held (its IPv4 side is let
// go of with it), the failure names the address and the holder, and the
// next bind once that program went holds both.
TEST(Acceptors, APortIsHeldOnBothLoopbacksOrNotAtAll)
{
    if (!hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    struct Case {
        const char *what;
        boost::asio::ip::address taken;
    };
    const Case cases[] = {
        {"127.0.0.1 is another program's", boost::asio::ip::address_v4::loopback()},
        {"::1 is another program's", boost::asio::ip::address_v6::loopback()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const vrt::test::ReservedPort reserved;
        const auto port = static_cast<std::uint16_t>(reserved.port());
        engine::ListeningPorts ports;
        runMain([&] {
            ports.claim("alice", {port});
            {
                boost::asio::io_context io;
                boost::asio::ip::tcp::acceptor other(io, c.taken.is_v4() ? boost::asio::ip::tcp::v4()
                                                                          : boost::asio::ip::tcp::v6());
                other.set_option(boost::asio::socket_base::reuse_address(true));
                if (c.taken.is_v6())
                    other.set_option(boost::asio::ip::v6_only(true));
                other.bind({c.taken, port});
                other.listen();
                const auto failed = ports.bind({port});
                ASSERT_EQ(failed.size(), 1u);
                const engine::PortFailure &failure = failed.at(port);
                EXPECT_TRUE(failure.heldElsewhere) << failure.reason;
                EXPECT_EQ(failure.address, c.taken.to_string());
                EXPECT_EQ(failure.holder, std::optional<uid_t>(::geteuid()));
                EXPECT_EQ(engine::holderText(failure).rfind("the socket of uid " + std::to_string(::geteuid()), 0),
                          0u)
                    << engine::holderText(failure);
                EXPECT_TRUE(ports.held().empty());
                // Nothing of the service's stays on either address.
                EXPECT_EQ(refusedOn("127.0.0.1", port), c.taken.is_v6());
                EXPECT_THROW(ports.take(port), engine::PortUnavailable);
            }
            EXPECT_TRUE(ports.bind({port}).empty());
            EXPECT_EQ(ports.held(), std::set<std::uint16_t>{port});
            EXPECT_FALSE(refusedOn("127.0.0.1", port));
            EXPECT_FALSE(refusedOn("::1", port));
        });
    }
}

// A refusal that runs follows the held ports: a port bound meanwhile has
// its connections closed too, and one let go of meanwhile is closed at
// once, free for any program, though the refusal had it.
TEST(Acceptors, ARefusalFollowsTheHeldPorts)
{
    const vrt::test::ReservedPort r1, r2;
    const auto port = [](const vrt::test::ReservedPort &r) { return static_cast<std::uint16_t>(r.port()); };
    const std::uint16_t proxy = port(r1), alices = port(r2);
    engine::ListeningPorts ports;
    runMain([&] {
        ports.claim("", {proxy});
        EXPECT_TRUE(ports.bind({proxy}).empty());
        coro::CoroPool refusing;
        refusing.exec([&] { ports.refuse(); });
        coro::TcpStream before = connectTo(proxy);
        EXPECT_EQ(fateOf(before), "closed");

        // Alice comes: her port is bound and refused by the same refusal.
        ports.claim("alice", {alices});
        EXPECT_TRUE(ports.bind({proxy, alices}).empty());
        coro::TcpStream hers = connectTo(alices);
        EXPECT_EQ(fateOf(hers), "closed");

        // Alice goes: her port is nobody's at once, the proxy port stays.
        ports.claim("alice", {});
        ports.releaseUnclaimed();
        ASSERT_TRUE(waitUntil([&] { return refusedOn("127.0.0.1", alices); }));
        coro::TcpStream after = connectTo(proxy);
        EXPECT_EQ(fateOf(after), "closed");
        EXPECT_EQ(ports.held(), std::set<std::uint16_t>{proxy});
    });
}

} // namespace

} // namespace acceptor_test
