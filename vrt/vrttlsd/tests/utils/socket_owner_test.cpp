// The owner of a loopback connection as the kernel names it: each local
// account's own process connects, and the accepting side learns that
// account; a connection that is no longer there, that its process closed
// (the kernel then names uid 0 for it), or mixes two families, names
// nobody; a dual-stack client's connection to 127.0.0.1 names its
// account. The holder of a port the service could not bind is named as
// well: another account's listener on either loopback, on the IPv4-mapped
// form of 127.0.0.1, or on a wildcard address that takes the loopback in
// (a [::] that takes IPv6 alone does not).
#include "Utils/SocketOwner.h"

#include "datagram_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace socket_owner_test {

namespace {

namespace ip = boost::asio::ip;

// In the child: connects to 127.0.0.1:`port`, sends one byte and waits
// until the test closes its side.
// How the connecting process ends its side once its byte is sent.
enum class Ending { Hold, HalfCloseAndHold, CloseAtOnce };

// How the connecting process reaches 127.0.0.1 or ::1: an IPv4 socket, an
// IPv6 one to ::1, or an IPv6 one that takes IPv4 too (IPV6_V6ONLY off, as
// Java's are) to ::ffff:127.0.0.1.
enum class Client { Ipv4, Ipv6, DualStackToIpv4 };

int connectAndHold(unsigned short port, Ending ending = Ending::Hold, Client client = Client::Ipv4)
{
    const int fd = ::socket(client == Client::Ipv4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(port);
    address6.sin6_addr = in6addr_loopback;
    if (client == Client::DualStackToIpv4) {
        const int off = 0;
        if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address6.sin6_addr) != 1)
            return 6;
    }
    const bool connected =
        fd >= 0 && (client != Client::Ipv4 ? ::connect(fd, reinterpret_cast<sockaddr *>(&address6), sizeof address6)
                                           : ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address)) == 0;
    if (!connected)
        return 2;
    if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1)
        return 3;
    if (ending == Ending::CloseAtOnce)
        return ::close(fd) == 0 ? 0 : 4;
    if (ending == Ending::HalfCloseAndHold && ::shutdown(fd, SHUT_WR) != 0)
        return 5;
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
    return 0;
}

bool hasIpv6Loopback()
{
    boost::asio::io_context io;
    ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(ip::tcp::v6(), ec);
    if (!ec)
        probe.bind({ip::address_v6::loopback(), 0}, ec);
    return !ec;
}

TEST(ConnectionOwner, NamesTheAccountOfEachConnectingProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as other accounts";
    // On either loopback: the service's ports listen on both. A dual-stack
    // client's connection to 127.0.0.1 is an IPv4 one, which the kernel
    // names in the IPv4-mapped form of its addresses.
    struct Kind {
        const char *what;
        bool ipv6;
        Client client;
    };
    const Kind kinds[] = {
        {"IPv4 to 127.0.0.1", false, Client::Ipv4},
        {"IPv6 to ::1", true, Client::Ipv6},
        {"dual-stack to ::ffff:127.0.0.1", false, Client::DualStackToIpv4},
    };
    for (const Kind &kind : kinds) {
        const bool ipv6 = kind.ipv6;
        if (kind.client != Client::Ipv4 && !hasIpv6Loopback())
            continue;
        SCOPED_TRACE(kind.what);
        boost::asio::io_context io;
        const ip::address loopback =
            ipv6 ? ip::address(ip::address_v6::loopback()) : ip::address(ip::address_v4::loopback());
        ip::tcp::acceptor listener(io, {loopback, 0});
        const unsigned short port = listener.local_endpoint().port();
        // Root, an account of the system, and a uid no account has.
        for (const uid_t uid : {uid_t(0), uid_t(65534), uid_t(4321)}) {
            SCOPED_TRACE(uid);
            const pid_t child = vrt::test::startAs(
                uid, uid, [port, client = kind.client] { return connectAndHold(port, Ending::Hold, client); });
            ASSERT_GT(child, 0);
            ip::tcp::socket accepted = listener.accept();
            char byte;
            ASSERT_EQ(accepted.receive(boost::asio::buffer(&byte, 1)), 1u);
            std::string error;
            const std::optional<uid_t> owner = utils::connectionOwner(accepted, error);
            ASSERT_TRUE(owner.has_value()) << error;
            EXPECT_EQ(*owner, uid);
            const std::string peer = utils::peerText(accepted);
            EXPECT_EQ(peer.rfind(ipv6 ? "[::1]:" : "127.0.0.1:", 0), 0u) << peer;
            accepted.close();
            EXPECT_EQ(vrt::test::finishAs(child), 0);
        }
    }
}

// A request sent and the connection closed at once: by the time the
// service judges it, the connecting socket is an orphan or waits out its
// time-wait, and the kernel says uid 0 of it. It names nobody; root's is
// not the answer. A side that only ended its sending but still holds the
// socket names its account.
TEST(ConnectionOwner, NobodyForAConnectionItsProcessClosed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another account";
    constexpr uid_t kNobody = 65534;
    boost::asio::io_context io;
    ip::tcp::acceptor listener(io, {ip::address_v4::loopback(), 0});
    const unsigned short port = listener.local_endpoint().port();
    struct Case {
        const char *what;
        Ending ending;
        bool named;
    };
    const Case cases[] = {
        {"ended its sending, still held", Ending::HalfCloseAndHold, true},
        {"closed at once", Ending::CloseAtOnce, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = vrt::test::startAs(kNobody, kNobody, [port, &c] { return connectAndHold(port, c.ending); });
        ASSERT_GT(child, 0);
        ip::tcp::socket accepted = listener.accept();
        // The byte, then the end of the peer's sending: its side is past
        // the request, however it ended it.
        char byte;
        ASSERT_EQ(accepted.receive(boost::asio::buffer(&byte, 1)), 1u);
        boost::system::error_code end;
        EXPECT_EQ(accepted.receive(boost::asio::buffer(&byte, 1), 0, end), 0u);
        EXPECT_EQ(end, boost::asio::error::eof);
        if (!c.named) {
            EXPECT_EQ(vrt::test::finishAs(child), 0);
        }
        std::string error;
        const std::optional<uid_t> owner = utils::connectionOwner(accepted, error);
        if (c.named) {
            ASSERT_TRUE(owner.has_value()) << error;
            EXPECT_EQ(*owner, kNobody);
        } else {
            EXPECT_FALSE(owner.has_value()) << "uid " << *owner;
            EXPECT_NE(error.find("closed"), std::string::npos) << error;
        }
        // Our side closed too, and the peer's process is done with its
        // own: the peer's socket waits out its time-wait and names nobody.
        const ip::tcp::endpoint local = accepted.local_endpoint();
        const ip::tcp::endpoint remote = accepted.remote_endpoint();
        accepted.close();
        if (c.named) {
            EXPECT_EQ(vrt::test::finishAs(child), 0);
        }
        const std::optional<uid_t> late = utils::connectionOwner(local, remote, error);
        EXPECT_FALSE(late.has_value()) << "uid " << *late;
        EXPECT_NE(error.find("closed"), std::string::npos) << error;
    }
}

TEST(ConnectionOwner, NobodyForAMissingOrForeignConnection)
{
    boost::asio::io_context io;
    ip::tcp::acceptor listener(io, {ip::address_v4::loopback(), 0});
    const ip::tcp::endpoint local = listener.local_endpoint();
    struct Case {
        const char *what;
        ip::tcp::endpoint remote;
        std::string error;
    };
    const Case cases[] = {
        // The listener itself matches the port: only the exact connection counts.
        {"no such connection", {ip::address_v4::loopback(), 1}, "sock_diag"},
        {"another family", {ip::address_v6::loopback(), 1}, "two address families"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(utils::connectionOwner(local, c.remote, error).has_value());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(PortHolder, NamesTheAccountWhoseSocketHoldsTheLoopbacksPort)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another account";
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char *what;
        const char *listener; // where another account listens
        bool dual;
        const char *asked;    // the loopback the service could not bind
        bool ipv6;            // the case needs an IPv6 loopback
        bool holds = true;    // whether that listener holds what is asked
    };
    const Case cases[] = {
        {"on 127.0.0.1", "127.0.0.1", false, "127.0.0.1", false},
        {"on 0.0.0.0", "0.0.0.0", false, "127.0.0.1", false},
        {"on ::1", "::1", false, "::1", true},
        {"on [::], IPv6 alone", "::", false, "::1", true},
        {"on [::], both families", "::", true, "127.0.0.1", true},
        {"on ::ffff:127.0.0.1", "::ffff:127.0.0.1", true, "127.0.0.1", true},
        {"on ::ffff:127.0.0.1, asked in that form", "::ffff:127.0.0.1", true, "::ffff:127.0.0.1", true},
        // A [::] that takes IPv6 alone does not stand in the way of
        // 127.0.0.1: another socket there is no holder of it.
        {"on [::], IPv6 alone, asked for 127.0.0.1", "::", false, "127.0.0.1", true, false},
    };
    for (const Case &c : cases) {
        if (c.ipv6 && !hasIpv6Loopback())
            continue;
        SCOPED_TRACE(c.what);
        // A number free on every address: the kernel's pick on the
        // wildcard of IPv6, which takes in IPv4 too.
        unsigned short port = 0;
        {
            boost::asio::io_context io;
            ip::tcp::acceptor pick(io, {hasIpv6Loopback() ? ip::tcp::v6() : ip::tcp::v4(), 0});
            port = pick.local_endpoint().port();
        }
        std::optional<uid_t> holder, listener;
        std::string error, listenerError;
        {
            const vrt::test::OtherAccountListener other(kNobody, kNobody, c.listener, port, c.dual);
            ASSERT_TRUE(other.held());
            holder = utils::portHolder(ip::make_address(c.asked), port, error);
            listener = utils::listenerAt(ip::make_address(c.asked), port, listenerError);
        }
        // The listener that takes the connections is found without a
        // listing, as the listing finds it.
        EXPECT_EQ(listener, holder) << listenerError;
        if (!c.holds) {
            EXPECT_FALSE(holder.has_value()) << "uid " << *holder;
            continue;
        }
        ASSERT_TRUE(holder.has_value()) << error;
        EXPECT_EQ(*holder, kNobody);
        // Once it went, nobody holds the port.
        EXPECT_FALSE(utils::portHolder(ip::make_address(c.asked), port, error).has_value());
        EXPECT_NE(error.find("no socket"), std::string::npos) << error;
    }
}

} // namespace

} // namespace socket_owner_test
