// The owner of a loopback connection as the kernel names it: each local
// account's own process connects, and the accepting side learns that
// account; a connection that is no longer there, that its process closed
// (the kernel then names uid 0 for it), or is not IPv4, names nobody.
#include "Utils/SocketOwner.h"

#include "datagram_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace socket_owner_test {

namespace {

namespace ip = boost::asio::ip;

// In the child: connects to 127.0.0.1:`port`, sends one byte and waits
// until the test closes its side.
// How the connecting process ends its side once its byte is sent.
enum class Ending { Hold, HalfCloseAndHold, CloseAtOnce };

int connectAndHold(unsigned short port, Ending ending = Ending::Hold)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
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

TEST(ConnectionOwner, NamesTheAccountOfEachConnectingProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as other accounts";
    boost::asio::io_context io;
    ip::tcp::acceptor listener(io, {ip::address_v4::loopback(), 0});
    const unsigned short port = listener.local_endpoint().port();
    // Root, an account of the system, and a uid no account has.
    for (const uid_t uid : {uid_t(0), uid_t(65534), uid_t(4321)}) {
        SCOPED_TRACE(uid);
        const pid_t child = vrt::test::startAs(uid, uid, [port] { return connectAndHold(port); });
        ASSERT_GT(child, 0);
        ip::tcp::socket accepted = listener.accept();
        char byte;
        ASSERT_EQ(accepted.receive(boost::asio::buffer(&byte, 1)), 1u);
        std::string error;
        const std::optional<uid_t> owner = utils::connectionOwner(accepted, error);
        ASSERT_TRUE(owner.has_value()) << error;
        EXPECT_EQ(*owner, uid);
        EXPECT_EQ(utils::peerText(accepted).rfind("127.0.0.1:", 0), 0u) << utils::peerText(accepted);
        accepted.close();
        EXPECT_EQ(vrt::test::finishAs(child), 0);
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
        {"IPv6", {ip::address_v6::loopback(), 1}, "not an IPv4 connection"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(utils::connectionOwner(local, c.remote, error).has_value());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace

} // namespace socket_owner_test
