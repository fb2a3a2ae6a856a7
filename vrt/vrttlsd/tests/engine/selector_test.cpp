// Which session the selector builds for a destination, and the lookups it
// decides by: letter case of hosts, start pages, tunnel local ports, the
// resource port of transparent HTTPS, update hosts with and without
// "-noverify", the IP-address resource, and pass-through of everything else.
// TLS sessions that terminate the application's TLS need the local CA; their
// choice is checked through the lookup that makes it.
#include "Engine/Constants.h"
#include "Engine/EngineState.h"
#include "Engine/Session.h"
#include "Engine/SessionSelector.h"
#include "Engine/UpdateSession.h"
#include "run_main.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace selector_test {

namespace {

using engine::SessionSelector;
using testing_coro::runMain;

// Fills a Resource for the sample lists. The handshake name gets an "hs." prefix so that it can't
// be confused with the host, and name, tlsServerId and description are set to non-default values
// so that TunnelTargetKeepsOnlyTheDestination can tell when they are dropped.
Resource resource(const std::string &host, std::uint16_t remotePort, std::uint16_t localPort = 0,
                  bool startPage = false, std::uint64_t id = 0)
{
    Resource r;
    r.id = id;
    r.name = "name of " + host;
    r.host = host;
    r.hostForHandshake = "hs." + host;
    r.remotePort = remotePort;
    r.localPort = localPort;
    r.isStartPage = startPage;
    r.tlsServerId = 7;
    r.description = "described";
    return r;
}

// The settings shared by the lookup and session tests. The expectations depend on its list order,
// letter case and ids, so a change here has to be checked against the tables of both.
engine::EngineState sampleState()
{
    engine::EngineState state;
    state.userSettings.resources = {
        resource("res.test", 443, 0, false, 1),  resource("res.test", 8443, 0, false, 2),
        resource("start.test", 443, 0, true, 3), resource("Mixed.test", 443, 0, false, 4),
        resource("10.1.2.3", 443, 0, false, 5),  resource("10.1.2.4", 443, 0, false, 6),
    };
    // Both tunnels share one host and differ in local port, so only that port can choose between
    // them. Their id stays 0.
    state.userSettings.tunnels = {resource("tun.test", 5432, 15300), resource("tun.test", 5433, 15301)};
    // Two servers, so that a lookup has to match the host and can't pass by taking the first
    // entry.
    TlsServer a, b;
    a.tlsServerId = 11;
    a.host = "srv-a.test";
    b.tlsServerId = 12;
    b.host = "srv-b.test";
    state.publicSettings.servers = {a, b};
    return state;
}

// Lookups that find nothing return an empty Resource or a server id of 0 and don't throw;
// findFirstIpResource() is the exception, covered by the next test.
TEST(SelectorLookup, ResourcesTunnelsAndServers)
{
    const engine::EngineState state = sampleState();
    const SessionSelector selector(state, nullptr);

    struct Case {
        const char *what;
        std::function<Resource()> lookup;
        std::uint64_t expectedId; // 0: not found
        // This column tells a found tunnel from a miss, as the sample tunnels have id 0 too: local
        // port 15301 gives id 0 with remote port 5433, a miss gives 0 and 0.
        std::uint16_t expectedRemotePort;
    };
    // Port 0 is a wildcard for resources but an ordinary value for tunnels, where it matches
    // nothing. Tunnels are searched by local port and the result shows the remote one, so 15301
    // leads to 5433.
    const Case cases[] = {
        {"any port takes the first in list order", [&] { return selector.findResource("res.test", 0); }, 1, 443},
        {"the resource port picks the matching one", [&] { return selector.findResource("res.test", 8443); }, 2, 8443},
        {"an unknown resource port matches nothing", [&] { return selector.findResource("res.test", 80); }, 0, 0},
        {"letter case counts", [&] { return selector.findResource("RES.test", 0); }, 0, 0},
        {"letter case counts the other way", [&] { return selector.findResource("mixed.test", 0); }, 0, 0},
        {"exact case matches", [&] { return selector.findResource("Mixed.test", 443); }, 4, 443},
        {"a tunnel by its local port", [&] { return selector.findTunnel("tun.test", 15301); }, 0, 5433},
        {"a tunnel port of another tunnel", [&] { return selector.findTunnel("tun.test", 15299); }, 0, 0},
        {"0 is no wildcard for tunnels", [&] { return selector.findTunnel("tun.test", 0); }, 0, 0},
        {"the first IP-address resource", [&] { return selector.findFirstIpResource(); }, 5, 443},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Resource found = c.lookup();
        EXPECT_EQ(found.id, c.expectedId);
        EXPECT_EQ(found.remotePort, c.expectedRemotePort);
        // A miss must be equal to a default Resource, so that no field of a near match, such as
        // the same host on another port, leaks into the result.
        if (c.expectedRemotePort == 0) {
            EXPECT_EQ(found, Resource());
        }
    }

    // The id comes from the server list, with one "-noverify" taken off first. With the suffix
    // doubled, one is left over, "srv-a.test-noverify" names no server and the result is 0. Letter
    // case counts here as well, and a resource's host isn't a server.
    EXPECT_EQ(selector.getServerIdForUpdateHost("srv-b.test"), 12u);
    EXPECT_EQ(selector.getServerIdForUpdateHost("srv-a.test-noverify"), 11u);
    EXPECT_EQ(selector.getServerIdForUpdateHost("srv-a.test-noverify-noverify"), 0u);
    EXPECT_EQ(selector.getServerIdForUpdateHost("SRV-A.test"), 0u);
    EXPECT_EQ(selector.getServerIdForUpdateHost("res.test"), 0u);
}

TEST(SelectorLookup, NoIpResourceThrows)
{
    engine::EngineState state;
    // The list isn't empty but holds only a host name, so the search has to look at the entry and
    // reject it.
    state.userSettings.resources = {resource("res.test", 443)};
    const SessionSelector selector(state, nullptr);
    try {
        selector.findFirstIpResource();
        // FAIL() records the failure and returns from the test; it doesn't throw, so the handler
        // below can't swallow it.
        FAIL() << "no throw";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Resource with hostname containing IP address is not found");
    }
}

// An update host becomes a Resource whose handshake name is a fixed virtual host, not the host
// asked for. A "-noverify" is removed from the host but carried over to the handshake name.
TEST(SelectorLookup, UpdateResource)
{
    const std::string vhost = engine::constants::kUpdateServerVirtualHost;
    struct Case {
        const char *host;
        const char *expectedHost;
        // A std::string, since the expected names are put together from the virtual host constant
        // at run time.
        std::string expectedServerName;
    };
    // In the last row the host loses "-noverify" from its middle and becomes "a.example", while
    // the handshake name gets the last nine characters of the input, the length of "-noverify":
    // "y.example".
    const Case cases[] = {
        {"srv-a.test", "srv-a.test", vhost},
        {"srv-a.test-noverify", "srv-a.test", vhost + "-noverify"},
        // The suffix in the middle: the name keeps the last nine characters.
        {"a-noverify.example", "a.example", vhost + "y.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        // A static call that needs no selector or state: the server id is passed in, and 42 has to
        // come out unchanged.
        const Resource r = SessionSelector::makeUpdateResource(c.host, 42);
        EXPECT_EQ(r.host, c.expectedHost);
        EXPECT_EQ(r.hostForHandshake, c.expectedServerName);
        EXPECT_EQ(r.remotePort, 443);
        EXPECT_EQ(r.tlsServerId, 42u);
        EXPECT_EQ(r.localPort, 0);
        EXPECT_TRUE(r.name.empty());
    }
}

// The input also has a name, a local port, a server id and a description, all of which must be
// back at their defaults in the result. Comparing with a Resource that has just three fields set
// covers them in one check.
TEST(SelectorLookup, TunnelTargetKeepsOnlyTheDestination)
{
    const Resource t = SessionSelector::tunnelTarget(resource("tun.test", 5432, 15300));
    Resource expected;
    expected.host = "tun.test";
    expected.hostForHandshake = "hs.tun.test";
    expected.remotePort = 5432;
    EXPECT_EQ(t, expected);
}

// Checks the concrete class of the session each getter builds and whether it reports TLS. The
// sessions are only constructed here, not run.
TEST(SelectorSessions, ClassForDestination)
{
    const engine::EngineState state = sampleState();
    // Not const, unlike the selector of the lookup tests, because the session getters are called
    // on it.
    SessionSelector selector(state, nullptr);
    using Make = std::function<std::unique_ptr<engine::Session>(coro::TcpStream)>;
    struct Case {
        const char *what;
        Make make;
        // A std::type_index can be copied and stored in the table, which a std::type_info can't.
        std::type_index expected;
        bool tls;
    };
    using namespace engine;
    // Plain HTTP to a resource gets a TLS session whatever the proxy port, yet a start page or
    // another letter case, "Res.test", stays non-TLS. For tunnels the local port decides: 15300
    // matches, while 5432, the remote port of the same tunnel, doesn't. For transparent HTTPS the
    // resource port must match too, so res.test on 9443 is passed through.
    const Case cases[] = {
        {"transparent HTTP to a resource",
         [&](coro::TcpStream s) { return selector.getTransparentHttpSession(std::move(s), "res.test"); },
         typeid(TlsHttpSession), true},
        {"transparent HTTP to a start page",
         [&](coro::TcpStream s) { return selector.getTransparentHttpSession(std::move(s), "start.test"); },
         typeid(NonTlsHttpSession), false},
        {"transparent HTTP, other letter case",
         [&](coro::TcpStream s) { return selector.getTransparentHttpSession(std::move(s), "Res.test"); },
         typeid(NonTlsHttpSession), false},
        {"proxy HTTP ignores the port",
         [&](coro::TcpStream s) { return selector.getProxyHttpSession(std::move(s), "res.test", 8080); },
         typeid(TlsHttpSession), true},
        {"proxy HTTP to a start page",
         [&](coro::TcpStream s) { return selector.getProxyHttpSession(std::move(s), "start.test", 80); },
         typeid(NonTlsHttpSession), false},
        {"proxy CONNECT elsewhere",
         [&](coro::TcpStream s) { return selector.getProxyHttpsSession(std::move(s), "other.test", 443); },
         typeid(NonTlsProxyHttpsSession), false},
        {"tunnel request on the tunnel's port",
         [&](coro::TcpStream s) { return selector.getTunnelHttpSession(std::move(s), "tun.test", 15300); },
         typeid(TlsHttpSession), true},
        {"tunnel request on another port",
         [&](coro::TcpStream s) { return selector.getTunnelHttpSession(std::move(s), "tun.test", 5432); },
         typeid(NonTlsHttpSession), false},
        {"tunnel CONNECT on another port",
         [&](coro::TcpStream s) { return selector.getTunnelHttpsSession(std::move(s), "tun.test", 15302); },
         typeid(NonTlsProxyHttpsSession), false},
        {"transparent HTTPS to a non-resource",
         [&](coro::TcpStream s) { return selector.getTransparentHttpsSession(std::move(s), "other.test", 443); },
         typeid(NonTlsTransparentHttpsSession), false},
        {"transparent HTTPS on another resource port",
         [&](coro::TcpStream s) { return selector.getTransparentHttpsSession(std::move(s), "res.test", 9443); },
         typeid(NonTlsTransparentHttpsSession), false},
        {"check update",
         [&](coro::TcpStream s) { return selector.getCheckUpdateSessionForHost(std::move(s), "srv-a.test"); },
         typeid(CheckUpdateSession), true},
        {"download update, -noverify",
         [&](coro::TcpStream s) {
             // The suffix has to be removed before the server lookup, since the list holds only
             // "srv-b.test"; without that the getter would throw as in UpdateHostThatIsNoServer.
             return selector.getDownloadUpdateSessionForHost(std::move(s), "srv-b.test-noverify");
         },
         typeid(DownloadUpdateSession), true},
    };
    runMain([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // A default-constructed stream without a connection is enough, because only the choice
            // of class is checked.
            const std::unique_ptr<Session> session = c.make(coro::TcpStream());
            // Must come before the typeid below, which throws std::bad_typeid when a null pointer
            // is dereferenced in it.
            ASSERT_NE(session, nullptr);
            // Applied to the dereferenced object, typeid gives the class actually built and not
            // the Session base that the getter returns.
            EXPECT_EQ(std::type_index(typeid(*session)), c.expected);
            EXPECT_EQ(session->isTls(), c.tls);
        }
    });
}

// res.test is a known resource but not a listed server, the case where getServerIdForUpdateHost()
// gives 0. Both update getters must then throw and name the host, rather than fall back to a
// pass-through session.
TEST(SelectorSessions, UpdateHostThatIsNoServer)
{
    const engine::EngineState state = sampleState();
    SessionSelector selector(state, nullptr);
    runMain([&] {
        for (const bool download : {false, true}) {
            try {
                if (download)
                    selector.getDownloadUpdateSessionForHost(coro::TcpStream(), "res.test");
                else
                    selector.getCheckUpdateSessionForHost(coro::TcpStream(), "res.test");
                // ADD_FAILURE() doesn't return, so the loop still reaches the download getter when
                // the check getter fails to throw.
                ADD_FAILURE() << "no throw";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "res.test is not software update host");
            }
        }
    });
}

} // namespace

} // namespace selector_test
