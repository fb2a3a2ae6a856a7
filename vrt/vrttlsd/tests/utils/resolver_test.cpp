#include "Utils/Resolver.h"

#include "Coro/CoroPool.h"
#include "record_log.h"
#include "run_main.h"
#include "test_util.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace resolver_test {

namespace {

using testing_coro::runMain;
using Addresses = std::vector<std::string>;

TEST(AddressKindTest, Table)
{
    struct Case {
        const char *text;
        bool ipv4;
        bool ipv6;
    };
    const Case cases[] = {
        {"192.168.1.1", true, false},
        {"0.0.0.0", true, false},
        {"255.255.255.255", true, false},
        {"010.1.1.1", true, false}, // leading zeros are read as decimal
        {"256.1.1.1", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.", false, false},
        {"1.2.3.4.5", false, false},
        {".1.2.3.4", false, false},
        {"1..2.3", false, false},
        {"1.2.3.4 ", false, false},
        {"", false, false},
        {"::1", false, true},
        {"::", false, true},
        {"::ffff:10.0.0.1", false, true},
        {"::ffff:256.0.0.1", false, false},
        {"1:2:3:4:5:6:7:8", false, true},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"1:2:3:4:5:6:1.2.3.4", false, true},
        {"1:2:3:4:5:6:7:1.2.3.4", false, false},
        {"1:2:3:4:5:6:7::", false, true},
        {"1:2:3:4:5:6:7:8::", false, false},
        {"FE80::aB:c", false, true},
        {"1::2::3", false, false},
        {":1", false, false},
        {"1:", false, false},
        {"1:2:3:4:5:6:7", false, false},
        {"12345::", false, false},
        {"::g", false, false},
        {"fe80::1%eth0", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ipv4_address(c.text), c.ipv4);
        EXPECT_EQ(is_ipv6_address(c.text), c.ipv6);
        EXPECT_EQ(is_ip_address(c.text), c.ipv4 || c.ipv6);
    }
    // The IPv6 test stops at the first NUL.
    EXPECT_TRUE(is_ipv6_address(std::string("::1\0zz", 6)));
}

TEST(ResolverTest, LocalhostAndLiterals)
{
    clear_resolve_cache();
    runMain([] {
        const Addresses localhost = resolve_hostname("localhost");
        ASSERT_FALSE(localhost.empty());
        EXPECT_EQ(localhost.front(), "127.0.0.1");
        EXPECT_EQ(resolve_hostname("10.1.2.3"), Addresses{"10.1.2.3"});
        // IPv4 only.
        vrt::test::RecordLog log;
        EXPECT_EQ(resolve_hostname("::1"), Addresses());
        EXPECT_TRUE(log.contains("Cannot resolve hostname \"::1\""));
    });
    clear_resolve_cache();
}

TEST(ResolverTest, CancellationPassesAndNothingIsCached)
{
    clear_resolve_cache();
    runMain([] {
        bool cancelled = false;
        bool returned = false;
        {
            coro::CoroPool pool;
            coro::Coro *child = pool.exec([&] {
                try {
                    resolve_hostname("localhost");
                    returned = true;
                } catch (const coro::CancelError &) {
                    cancelled = true;
                }
            });
            child->cancel();
            pool.waitAll();
        }
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(returned);
        // Still resolvable afterwards, now from a real query.
        EXPECT_FALSE(resolve_hostname("localhost").empty());
    });
    clear_resolve_cache();
}

// A machine whose only IPv4 address is the loopback one (a fresh network
// namespace): the system resolver's "configured families only" refuses even
// 127.0.0.1 there, yet address texts still stand for themselves. Text that
// is no address in strict dotted form still goes to the resolver.
TEST(ResolverTest, AddressesResolveOnALoopbackOnlyMachine)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a network namespace";
    const int status = vrt::test::runIsolated({}, [] {
        clear_resolve_cache();
        runMain([] {
            EXPECT_EQ(resolve_hostname("127.0.0.1"), Addresses{"127.0.0.1"});
            EXPECT_EQ(resolve_hostname_uncached("127.0.0.1"), Addresses{"127.0.0.1"});
            EXPECT_EQ(resolve_hostname("10.1.2.3"), Addresses{"10.1.2.3"});
            vrt::test::RecordLog log;
            EXPECT_EQ(resolve_hostname("::1"), Addresses());
            EXPECT_EQ(resolve_hostname("127.0.0.1 "), Addresses());
        });
    });
    EXPECT_EQ(status, 0);
}

// A hosts file of the test's own over /etc/hosts, and a name server on
// 127.0.0.1 where none listens, so that no query leaves the machine.
TEST(ResolverTest, HostsFileNamesAreCachedUntilCleared)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a mount namespace";
    vrt::test::TempDir dir;
    const std::string hosts = dir.file("hosts");
    const std::string resolvConf = dir.file("resolv.conf");
    const auto setHosts = [&hosts](const std::string &lines) {
        const std::string text = "127.0.0.1 localhost\n" + lines;
        vrt::test::writeFile(hosts, vrt::test::Bytes(text.begin(), text.end()));
    };
    setHosts("10.20.30.40 vrt-test-host\n10.20.30.41 vrt-test-host\n");
    const std::string resolver = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    vrt::test::writeFile(resolvConf, vrt::test::Bytes(resolver.begin(), resolver.end()));

    const int status = vrt::test::runIsolated(
        {},
        [&] {
            ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
            clear_resolve_cache();
            runMain([&] {
                EXPECT_EQ(resolve_hostname("vrt-test-host"), (Addresses{"10.20.30.40", "10.20.30.41"}));

                // Written in place, so the bind mount shows the new text.
                setHosts("10.20.30.50 vrt-test-host\n10.20.30.60 vrt-late-host\n");
                EXPECT_EQ(resolve_hostname("vrt-test-host"), (Addresses{"10.20.30.40", "10.20.30.41"}));
                // Letter case makes another entry, queried anew.
                EXPECT_EQ(resolve_hostname("VRT-TEST-HOST"), Addresses{"10.20.30.50"});

                clear_resolve_cache();
                EXPECT_EQ(resolve_hostname("vrt-test-host"), Addresses{"10.20.30.50"});

                vrt::test::RecordLog log;
                EXPECT_EQ(resolve_hostname("vrt-unknown-host"), Addresses());
                EXPECT_TRUE(log.contains("Cannot resolve hostname \"vrt-unknown-host\""));
                // A failure is not cached: the next call asks again.
                setHosts("10.20.30.70 vrt-unknown-host\n");
                EXPECT_EQ(resolve_hostname("vrt-unknown-host"), Addresses{"10.20.30.70"});
            });
        },
        01777, false);
    EXPECT_EQ(status, 0);
}

} // namespace

} // namespace resolver_test
