// One connection of the older protocol's client over the real libquillan,
// as root in network and mount namespaces of the test's own: the tun device
// comes up with the scripted server's address and routes, and goes away
// when the connection ends.
#include "v3_fixture.h"

#include "messages/catalogue.h"
#include "messages/formatted.h"
#include "tun_net.h"

#include <quillan.h>

#include <unistd.h>

namespace v3_tunnel_itest {

namespace {

const char *kResolverDir = "/run/vrt-v3-tunnel-test";

void connectOverTheRealDevice()
{
    ASSERT_EQ(vrt::test::setUpTunnelTestNetwork(), "");
    ASSERT_EQ(quillan_set_resolver_file((std::string(kResolverDir) + "/resolv.conf").c_str()), 0);
    v3fx::trustChain(true);
    v3fx::Server server("tcp");
    ASSERT_GT(server.port(), 0);
    vpnfx::Notices notices;
    auto cl = v3fx::client(v3fx::entry(server.port()));
    ASSERT_EQ(0, cl->connect());
    ASSERT_TRUE(v3fx::waitText(notices, REPLY_CONNECTION_INFO_TYPE, vrt::messages::connected("127.0.0.1")));
    const std::string name = cl->tunnel().getName();
    ASSERT_FALSE(name.empty());
    const auto address = vrt::test::runCommand({"ip", "-4", "addr", "show", "dev", name});
    EXPECT_NE(std::string::npos, address.output.find("inet 10.1.2.3")) << address.output;
    const auto routes = vrt::test::runCommand({"ip", "-4", "route", "show", "dev", name});
    EXPECT_NE(std::string::npos, routes.output.find("10.0.0.0/8")) << routes.output;

    EXPECT_EQ(0, cl->stop("root"));
    ASSERT_TRUE(vrt::test::waitUntil([&] { return !cl->isActive(); }));
    EXPECT_FALSE(cl->tunnel().isUp());
    const auto after = vrt::test::runCommand({"ip", "-4", "route", "show"});
    EXPECT_EQ(std::string::npos, after.output.find("10.0.0.0/8")) << after.output;
}

TEST(V3ConnectionNetns, RealTunnelCarriesTheServersAddressAndRoutes)
{
    if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root, /dev/net/tun and namespaces";
    V3FX_NEED_PKI();
    vpnfx::isolated(connectOverTheRealDevice, true, {kResolverDir});
}

} // namespace

} // namespace v3_tunnel_itest
