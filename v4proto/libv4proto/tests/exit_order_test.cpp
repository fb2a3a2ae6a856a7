// Objects that hold OpenSSL references are safe to destroy at process exit,
// in any order of static destruction (exit_order_helper.cpp).
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace exit_order_test {

TEST(ExitOrder, StaticCertificateBundleAndCrlOutliveOpenssl)
{
    const v4test::Pki *p = v4test::pki();
    if (!p)
        GTEST_SKIP() << "openssl without GOST";
    vrt::test::TempDir dir;
    std::string cert = dir.path() + "/user.der", bundle = p->bundleDer;
    std::vector<char> der = v4test::derOf(p->userPem);
    vrt::test::writeFile(cert, vrt::test::Bytes(der.begin(), der.end()));
    // -1: killed by a signal (the crash at exit).
    EXPECT_EQ(vrt::test::runCommand({V4_EXIT_ORDER_HELPER, cert, bundle, p->crlPem}).status, 0);
}

} // namespace exit_order_test
