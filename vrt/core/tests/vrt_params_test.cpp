// The client's parameter record: its defaults, and the configuration's
// values that the reading rules keep out of it.
#include "config/config.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace vrt_params_test {

namespace {

using vrt::test::TempDir;

// The presence of each default matters on its own, because GetParams leaves a field alone when it
// rejects the configured value.
TEST(VrtParams, DefaultsOfANeverFilledRecord)
{
    const VrtParamsStruct p;
    EXPECT_EQ(0u, p.extra);
    // Built from the array's full size, not up to the first NUL, so the comparison covers every
    // byte and also fails if the array is not 128 bytes long.
    EXPECT_EQ(std::string(128, '\0'), std::string(p.serverAddress, sizeof p.serverAddress));
    EXPECT_EQ(0u, p.localAddress);
    EXPECT_EQ(4433, p.serverPort);
    EXPECT_EQ(7500, p.localPort);
    EXPECT_EQ(1450u, p.mtu);
    EXPECT_EQ(0u, p.logTraffic);
    EXPECT_EQ(5u, p.connectTryCount);
    EXPECT_EQ(10u, p.connectTryInterval);
    EXPECT_EQ(1u, p.reconnectOnLoss);
    EXPECT_EQ(0u, p.disconnectOnTimeout);
    EXPECT_EQ(0u, p.disableUnprotected);
    EXPECT_EQ(4u, p.rasVersion);
    EXPECT_EQ("", p.def_account);
    EXPECT_EQ("RUTOKEN", p.key);
    const std::string folders[] = {p.key_dir,      p.user_cert_dir,   p.ca_cert_dir, p.res_cert_dir,
                                   p.tls_ca_cert_dir, p.user_crl_dir, p.crl_dir,     p.as_cert_dir};
    const std::string expected[] = {"/etc/vrt/key",        ".vrt/cert/user", "/etc/vrt/cert/ca",  ".vrt/cert/res",
                                    "/etc/vrt/cert/tlsca", ".vrt/cert/crl",  "/etc/vrt/cert/crl", "/root/.vrt/cert/as"};
    // The arrays are matched by position: a folder added to one needs its default at the same
    // index in the other, and the bound raised.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], folders[i]);
    EXPECT_EQ(10485760u, p.tail_value);
}

TEST(VrtParams, RejectedValuesLeaveTheFields)
{
    TempDir dir;
    std::ofstream(dir.file("defconfig")) << "<CONFIG></CONFIG>";
    std::ofstream(dir.file("cfg")) << "<CONFIG><PARAMETERS><SERVER_PORT>70000</SERVER_PORT>"
                                      "<CONNECT_TRY_COUNT>99</CONNECT_TRY_COUNT><LOG_TRAFFIC>7</LOG_TRAFFIC>"
                                      "<MTU>1300</MTU><KEY>FS</KEY></PARAMETERS></CONFIG>";
    VrtParamsStruct p;
    // The presets differ from the defaults (8443 against 4433, 3 against 5), so a field reset to
    // its default would not pass for one left alone.
    p.serverPort = 8443;
    p.connectTryCount = 3;
    p.logTraffic = 1;
    Config(dir.file("cfg"), dir.file("system-cfg"), dir.file("defconfig")).GetParams(p);
    EXPECT_EQ(8443, p.serverPort);
    EXPECT_EQ(3u, p.connectTryCount);
    // The flag does not keep its preset of 1: with 7 in the file it ends as 0.
    EXPECT_EQ(0u, p.logTraffic);
    // Valid values beside rejected ones still arrive, so a rejection concerns one value and not
    // the whole file.
    EXPECT_EQ(1300u, p.mtu);
    EXPECT_EQ("FS", p.key);
    EXPECT_EQ("/etc/vrt/key", p.key_dir); // no element reaches the folders
    EXPECT_EQ(10485760u, p.tail_value);
}

} // namespace

} // namespace vrt_params_test
