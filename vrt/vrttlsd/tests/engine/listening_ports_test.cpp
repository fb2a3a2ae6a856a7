// The held ports' record of a port the service cannot have: the holder it
// names is the one there now, asked of the kernel at every try, so a holder
// that gives way to another account's listener on the same loopback is told
// as the new holder; once the port is free it is held and its failure gone.
#include "Engine/ListeningPorts.h"

#include "datagram_peer.h"
#include "run_main.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>

namespace listening_ports_test {

namespace {

namespace ip = boost::asio::ip;

// A number free on every address: the kernel's pick on a wildcard.
std::uint16_t freePort()
{
    boost::asio::io_context io;
    boost::system::error_code ec;
    ip::tcp::acceptor pick(io);
    pick.open(ip::tcp::v6(), ec);
    if (!ec)
        pick.bind({ip::address_v6::any(), 0}, ec);
    if (ec) {
        pick = ip::tcp::acceptor(io);
        pick.open(ip::tcp::v4());
        pick.bind({ip::address_v4::any(), 0});
    }
    return pick.local_endpoint().port();
}

TEST(ListeningPorts, TheHolderToldIsTheListenerThereNow)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as other accounts";
    const std::uint16_t port = freePort();
    engine::ListeningPorts ports;
    testing_coro::runMain([&] {
        // Two accounts in turn on 127.0.0.1 of the port, each asked about
        // twice: the second try names the holder there then, not the first.
        for (const uid_t holder : {65534u, 65533u, 65533u}) {
            SCOPED_TRACE(holder);
            const vrt::test::OtherAccountListener other(holder, holder, "127.0.0.1", port);
            ASSERT_TRUE(other.held());
            const auto failed = ports.bind({port});
            ASSERT_EQ(failed.count(port), 1u);
            EXPECT_TRUE(failed.at(port).heldElsewhere) << failed.at(port).reason;
            EXPECT_EQ(failed.at(port).address, "127.0.0.1");
            EXPECT_EQ(failed.at(port).holder, std::optional<uid_t>(holder));
            ASSERT_TRUE(ports.failure(port).has_value());
            EXPECT_EQ(ports.failure(port)->holder, std::optional<uid_t>(holder));
        }
        EXPECT_TRUE(ports.bind({port}).empty());
        EXPECT_EQ(ports.held(), (std::set<std::uint16_t>{port}));
        EXPECT_FALSE(ports.failure(port).has_value());
    });
}

} // namespace

} // namespace listening_ports_test
