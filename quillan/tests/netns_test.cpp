// The real tun driver, rtnetlink, nftables and resolver file, as root in a
// network namespace of the test's own (lo up, a veth pair standing in for
// the machine's network) with a tmpfs folder holding the resolver file.
#include "quillan_internal.h"
#include "test_util.h"
#include "tun_net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace netns_test {

namespace {

using vrt::test::runCommand;

const char *kResolverDir = "/run/quillan-test";
const std::string kResolverFile = std::string(kResolverDir) + "/resolv.conf";

// Filled by recordError whenever the library reports a failure. Tests clear it before the step
// they judge and print its last entry when a call fails.
std::vector<std::string> g_errors;
void recordError(const char *what, const char *text) { g_errors.push_back(std::string(what) + ": " + text); }

bool canRun()
{
    // Creating the interface takes root and the tun device, and runIsolated takes namespaces. When
    // one is lacking the tests are skipped instead of failing.
    return geteuid() == 0 && access("/dev/net/tun", R_OK | W_OK) == 0 && vrt::test::canIsolate();
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The test network, the resolver file pointed into the tmpfs folder.
void prepareNamespace()
{
    // An empty string means the network stands, otherwise it is the reason. A failed ASSERT leaves
    // only this function, so isolated() looks for failures itself before it runs a body.
    const std::string failed = vrt::test::setUpTunnelTestNetwork();
    ASSERT_EQ(failed, "");
    // Later checks compare the restored file with exactly this line, so a change here has to be
    // repeated in them.
    std::ofstream(kResolverFile) << "nameserver 192.0.2.53\n";
    ASSERT_EQ(quillan_set_resolver_file(kResolverFile.c_str()), 0);
    g_errors.clear();
    quillan_register_error_clbk(recordError);
}

// inet_addr already gives network byte order. Text it cannot parse becomes INADDR_NONE, which the
// bad-configuration cases use on purpose.
quillan_net net(const char *address, int prefix)
{
    return quillan_net{inet_addr(address), prefix};
}

// A UDP datagram to `address`: 0, or the errno of the send.
int sendTo(const char *address)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Nobody has to listen on the port: only the local send counts. A packet dropped by the output
    // chain makes sendto fail with EPERM, which tells blocking apart from a missing route.
    to.sin_port = htons(9);
    inet_pton(AF_INET, address, &to.sin_addr);
    // errno is taken before close, which could overwrite it.
    const int r = sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0 ? errno : 0;
    close(s);
    return r;
}

class QuillanNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!canRun())
            GTEST_SKIP() << "needs root, /dev/net/tun and namespaces";
    }
    // Runs a test body in a fresh, prepared network through runIsolated, and fails the test unless
    // that returns 0. Inside a body an ASSERT returns from the lambda only.
    void isolated(const std::function<void()> &body)
    {
        EXPECT_EQ(vrt::test::runIsolated({kResolverDir}, [&] {
            prepareNamespace();
            // Without this check a body would run on a half-prepared network and report misleading
            // failures.
            if (!::testing::Test::HasFailure())
                body();
        }),
                  0);
    }
};

TEST_F(QuillanNetns, UpConfiguresTheInterfaceAndDownRestoresTheResolverFile)
{
    isolated([] {
        struct stat before;
        // The inode is remembered so that the end of the test can tell the original file from a
        // new one with the same content.
        ASSERT_EQ(stat(kResolverFile.c_str(), &before), 0);
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        ASSERT_GE(fd, 0) << strerror(errno);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(std::string(name).rfind("vrt", 0), 0u);
        // A program started later must not inherit the descriptor, because an open copy would keep
        // the interface alive after vpn_deinit.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        const int index = vpn_get_tun_index(name);
        ASSERT_GT(index, 0);

        const quillan_net routes[] = {net("10.20.0.0", 16), net("0.0.0.0", 0), net("10.20.1.1", 16)};
        const char *dns[] = {"10.20.0.53", "10.20.0.54"};
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), routes, 3, dns, 2, ""), 0)
            << (g_errors.empty() ? "" : g_errors.back());

        const std::string addr = runCommand({"ip", "-j", "addr", "show", "dev", name}).output;
        // On a point-to-point interface ip prints the own address as "local" and the peer as
        // "address", so these two checks would catch swapped arguments.
        EXPECT_NE(addr.find("\"local\":\"10.8.0.2\""), std::string::npos) << addr;
        EXPECT_NE(addr.find("\"address\":\"10.8.0.1\""), std::string::npos) << addr;
        EXPECT_NE(addr.find("\"UP\""), std::string::npos) << addr;
        const std::string routeText = runCommand({"ip", "-j", "route"}).output;
        // The pattern wants "dev" directly after "dst", so a route that goes through a gateway
        // would not match.
        for (const char *dst : {"10.20.0.0/16", "0.0.0.0/1", "128.0.0.0/1"})
            EXPECT_NE(routeText.find(std::string("{\"dst\":\"") + dst + "\",\"dev\":\"" + name), std::string::npos)
                << dst << " in " << routeText;
        // The machine's default route stays for the exempted server.
        EXPECT_NE(routeText.find("{\"dst\":\"default\",\"gateway\":\"192.0.2.254\""), std::string::npos);
        // Both lines are searched as one text, which also fixes the order of the servers.
        EXPECT_NE(readAll(kResolverFile).find("nameserver 10.20.0.53\nnameserver 10.20.0.54\n"), std::string::npos);

        vpn_down(index);
        // Checked while the descriptor is still open. After vpn_deinit the routes would vanish
        // with the interface and prove nothing about vpn_down.
        EXPECT_EQ(runCommand({"ip", "-j", "route", "show", "dev", name}).output.find("10.20.0.0"),
                  std::string::npos);
        EXPECT_EQ(readAll(kResolverFile), "nameserver 192.0.2.53\n");
        struct stat after;
        ASSERT_EQ(stat(kResolverFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino); // the very file, not a copy
        EXPECT_EQ(vpn_deinit(fd), 0);
        EXPECT_EQ(vpn_get_tun_index(name), -1); // the interface went with its descriptor
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    });
}

TEST_F(QuillanNetns, BadConfigurationsChangeNothing)
{
    isolated([] {
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        ASSERT_GE(fd, 0);
        const int index = vpn_get_tun_index(name);
        const char *dns[] = {"10.20.0.53"};
        // The line break would start a second line in the resolver file if the text were copied
        // there unchecked.
        const char *injected[] = {"10.20.0.53\nsearch attacker.example"};
        const quillan_net good = net("10.20.0.0", 16);
        // Each case spoils one value and keeps the others good, so a refusal can be traced to that
        // value. They share one interface, so something left behind by one case shows in the
        // checks of the next.
        struct Case {
            const char *what;
            int32_t index;
            uint32_t client;
            quillan_net route;
            const char *const *dns;
        } cases[] = {
            {"prefix above 32", index, inet_addr("10.8.0.2"), net("10.20.0.0", 33), dns},
            {"negative prefix", index, inet_addr("10.8.0.2"), net("10.20.0.0", -3), dns},
            {"unparsed route", index, inet_addr("10.8.0.2"), net("not-an-address", 16), dns},
            {"unparsed client", index, INADDR_NONE, good, dns},
            {"no such interface", 9999, inet_addr("10.8.0.2"), good, dns},
            {"injected resolver line", index, inet_addr("10.8.0.2"), good, injected},
        };
        for (const Case &c : cases) {
            // Cleared for each case, so that the count below belongs to this call alone.
            g_errors.clear();
            EXPECT_NE(vpn_up(c.index, c.client, inet_addr("10.8.0.1"), &c.route, 1, c.dns, 1, ""), 0) << c.what;
            // A refused call has to report its reason exactly once, neither silently failing nor
            // reporting again from an inner step.
            EXPECT_EQ(g_errors.size(), 1u) << c.what;
            EXPECT_EQ(readAll(kResolverFile), "nameserver 192.0.2.53\n") << c.what;
            // Looks at the real interface even when the case names index 9999. The client address
            // must not be there after a refusal.
            EXPECT_EQ(runCommand({"ip", "-j", "addr", "show", "dev", name}).output.find("10.8.0.2"),
                      std::string::npos)
                << c.what;
        }
        vpn_deinit(fd);
    });
}

TEST_F(QuillanNetns, BlockingDropsEverythingOutsideTheTunnelAndItsExceptions)
{
    isolated([] {
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        ASSERT_GE(fd, 0);
        const int index = vpn_get_tun_index(name);
        const quillan_net routes[] = {net("10.20.0.0", 16)};
        // Without DNS servers the array may be null, and here the last argument is null as well
        // instead of an empty string.
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), routes, 1, nullptr, 0, nullptr), 0);
        // The server's connection, exempted before the blocking as the
        // clients do it: a host route copied from the default route.
        ASSERT_EQ(vpn_protect_by_ip(-1, "198.51.100.7"), 1);
        EXPECT_NE(runCommand({"ip", "-j", "route", "show", "198.51.100.7/32"}).output.find("192.0.2.254"),
                  std::string::npos);
        // A local address needs no route.
        EXPECT_EQ(vpn_protect_by_ip(-1, "192.0.2.1"), 1);
        // An empty JSON list is what ip prints when no route matches.
        EXPECT_EQ(runCommand({"ip", "-j", "route", "show", "192.0.2.1/32"}).output, "[]\n");

        // This network is in the second array, so it is let through by its address and not by the
        // tunnel interface.
        const quillan_net outside[] = {net("203.0.113.0", 24)};
        ASSERT_EQ(vpn_block_networks(routes, 1, outside, 1), 0) << (g_errors.empty() ? "" : g_errors.back());
        const std::string table = runCommand({"nft", "list", "table", "inet", "quillan"}).output;
        EXPECT_NE(table.find("policy drop"), std::string::npos) << table;
        EXPECT_NE(table.find(std::string("oifname \"") + name + "\" accept"), std::string::npos) << table;
        // The address lies on the machine's directly attached network, so a route exists and only
        // the ruleset can refuse the datagram.
        EXPECT_EQ(sendTo("192.0.2.77"), EPERM);        // the machine's network: blocked
        // Routed into the tunnel interface, where the oifname rule accepts it. Nothing has to read
        // the descriptor for the send to succeed.
        EXPECT_EQ(sendTo("10.20.3.4"), 0);             // a tunnel network
        EXPECT_EQ(sendTo("203.0.113.9"), 0);           // an outside network
        // The address is in neither array. It passes because vpn_protect_by_ip was called before
        // the table was built, so the library has to carry earlier exemptions into a new table.
        EXPECT_EQ(sendTo("198.51.100.7"), 0);          // the protected server
        EXPECT_EQ(sendTo("127.0.0.1"), 0);             // loopback
        // An address protected while blocked joins the set at once.
        EXPECT_EQ(sendTo("198.51.100.8"), EPERM);
        ASSERT_EQ(vpn_protect_by_ip(-1, "198.51.100.8"), 1);
        EXPECT_EQ(sendTo("198.51.100.8"), 0);
        // Blocking again replaces the table rather than failing on it.
        EXPECT_EQ(vpn_block_networks(routes, 1, nullptr, 0), 0);
        // This address passed under the previous table. With the outside array now empty it is
        // refused, which shows that the old set was replaced and not merged.
        EXPECT_EQ(sendTo("203.0.113.9"), EPERM);

        vpn_unblock_networks();
        // nft ends with a non-zero status when the table it should list does not exist.
        EXPECT_NE(runCommand({"nft", "list", "table", "inet", "quillan"}).status, 0);
        // The same destination that was refused with EPERM above.
        EXPECT_EQ(sendTo("192.0.2.77"), 0);
        EXPECT_EQ(vpn_unblock_networks(), 0); // twice is harmless
        // The exemption routes have to outlive vpn_unblock_networks and go here, as the check
        // after this call expects.
        vpn_down(index);
        // The exemption routes go with the tunnel.
        EXPECT_EQ(runCommand({"ip", "-j", "route", "show", "198.51.100.7/32"}).output, "[]\n");
        vpn_deinit(fd);
    });
}

TEST_F(QuillanNetns, AResolverFileLeftByAnEndedProcessIsTheOriginal)
{
    isolated([] {
        // A process that ended while up left its file and the saved original.
        std::ofstream(kResolverFile + ".vpn-saved") << "nameserver 192.0.2.53\n";
        std::ofstream(kResolverFile) << "nameserver 10.99.0.53\n";
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        const int index = vpn_get_tun_index(name);
        const char *dns[] = {"10.20.0.53"};
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), nullptr, 0, dns, 1, ""), 0);
        vpn_down(index);
        EXPECT_EQ(readAll(kResolverFile), "nameserver 192.0.2.53\n");
        // The saved copy must be gone after a restore, or the next start would take it for the
        // leftover of an ended process.
        EXPECT_NE(access((kResolverFile + ".vpn-saved").c_str(), F_OK), 0);
        vpn_deinit(fd);
    });
}

TEST_F(QuillanNetns, AResolverFileThatIsALinkComesBackAsTheLink)
{
    isolated([] {
        // systemd-resolved's shape: the file is a link to its stub file.
        const std::string stub = std::string(kResolverDir) + "/stub-resolv.conf";
        std::ofstream(stub) << "nameserver 127.0.0.53\n";
        ASSERT_EQ(unlink(kResolverFile.c_str()), 0);
        // The target is relative, so the link has to come back in the same folder with the same
        // text.
        ASSERT_EQ(symlink("stub-resolv.conf", kResolverFile.c_str()), 0);
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        const int index = vpn_get_tun_index(name);
        const char *dns[] = {"10.20.0.53"};
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), nullptr, 0, dns, 1, ""), 0);
        struct stat st;
        // lstat looks at the entry itself. stat would follow a link and report a regular file in
        // either case.
        ASSERT_EQ(lstat(kResolverFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readAll(stub), "nameserver 127.0.0.53\n"); // written over, never through
        vpn_down(index);
        char target[64] = {};
        // readlink returns the length without a closing NUL, and "stub-resolv.conf" has 16
        // characters. The zeroed buffer and the byte held back keep the text terminated for the
        // comparison below.
        EXPECT_EQ(readlink(kResolverFile.c_str(), target, sizeof target - 1), 16);
        EXPECT_STREQ(target, "stub-resolv.conf");
        EXPECT_EQ(readAll(stub), "nameserver 127.0.0.53\n");
        vpn_deinit(fd);
    });
}

TEST_F(QuillanNetns, AResolverFileMountedOverIsWrittenInPlaceAndRestored)
{
    isolated([] {
        // A container's shape: a file bind-mounted over the resolver file,
        // which can be neither linked under another name nor renamed over.
        const std::string source = std::string(kResolverDir) + "/host-resolv.conf";
        std::ofstream(source) << "nameserver 192.0.2.53\n";
        // From here both paths name one file, so whatever is written through the resolver path can
        // be read from the source.
        ASSERT_EQ(mount(source.c_str(), kResolverFile.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        ASSERT_GE(fd, 0);
        const int index = vpn_get_tun_index(name);
        const char *dns[] = {"10.20.0.53"};
        g_errors.clear();
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), nullptr, 0, dns, 1, ""), 0)
            << (g_errors.empty() ? "" : g_errors.back());
        EXPECT_NE(readAll(kResolverFile).find("nameserver 10.20.0.53\n"), std::string::npos);
        EXPECT_EQ(readAll(source), readAll(kResolverFile)); // the very file, in place
        // A mounted file cannot be moved aside, so the original has to be kept as a copy of its
        // content.
        EXPECT_EQ(readAll(kResolverFile + ".vpn-saved"), "nameserver 192.0.2.53\n");
        // No half-finished new file may stay in the folder when replacing by rename is impossible.
        EXPECT_NE(access((kResolverFile + ".vpn-new").c_str(), F_OK), 0);
        vpn_down(index);
        EXPECT_EQ(readAll(kResolverFile), "nameserver 192.0.2.53\n");
        // Read through the source path too, since a restore that only changed the folder entry
        // would leave the mounted file with the tunnel's servers.
        EXPECT_EQ(readAll(source), "nameserver 192.0.2.53\n");
        EXPECT_NE(access((kResolverFile + ".vpn-saved").c_str(), F_OK), 0);
        vpn_deinit(fd);
        // Ends the bind mount, which otherwise keeps covering the plain resolver file in the
        // folder.
        umount(kResolverFile.c_str());
    });
}

} // namespace

namespace {

// Whether the blocking table exists in this namespace.
bool blockingTable()
{
    // The line break in the pattern ends the name, so a table called "quillan2" would not count.
    return runCommand({"nft", "list", "tables"}).output.find("table inet quillan\n") != std::string::npos;
}

} // namespace

TEST_F(QuillanNetns, RecoverUndoesWhatAKilledProcessLeft)
{
    isolated([] {
        const std::string original = readAll(kResolverFile);
        // A process killed while its blocking tunnel was up: no vpn_down,
        // no vpn_unblock_networks. Its interface goes with it.
        int ready[2];
        // The child reports through this pipe once its tunnel is up and blocking, so the parent
        // never kills it halfway through the setup.
        ASSERT_EQ(pipe(ready), 0);
        // The child shares the namespace, so its table, routes and files stay visible here. What
        // the library remembers in the child's memory is lost with it, and vpn_recover has to work
        // from the system's state alone.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char name[128];
            const int fd = vpn_init(name, sizeof name);
            const int index = vpn_get_tun_index(name);
            const quillan_net routes[] = {net("10.20.0.0", 16)};
            const char *dns[] = {"10.20.0.53"};
            // The chain stops at the first failed call and still sends 'f', so the parent gets an
            // answer either way.
            const bool up = fd >= 0 &&
                            vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), routes, 1, dns, 1, "") == 0 &&
                            vpn_protect_by_ip(-1, "198.51.100.7") == 1 && vpn_block_networks(routes, 1, nullptr, 0) == 0;
            (void)!write(ready[1], up ? "u" : "f", 1);
            // Waits for SIGKILL, which runs no exit handlers or destructors that could clean up.
            pause();
            _exit(0);
        }
        // With the parent's writing end closed, a child that dies early makes read return 0
        // instead of blocking forever.
        close(ready[1]);
        char word = 0;
        ASSERT_EQ(read(ready[0], &word, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        // The child's descriptors are closed once it has been reaped, so its interface is gone.
        // The answer is checked only afterwards, so that a failed setup leaves no child behind.
        waitpid(child, nullptr, 0);
        ASSERT_EQ(word, 'u');
        ASSERT_TRUE(blockingTable());
        ASSERT_NE(readAll(kResolverFile), original);
        // The table outlives its process, so the machine stays cut off from its own network until
        // something removes it.
        EXPECT_EQ(sendTo("192.0.2.77"), EPERM);
        // The server's exemption stays too, through a gateway that a later
        // network may not have.
        EXPECT_NE(runCommand({"ip", "-j", "route", "show", "198.51.100.7/32"}).output, "[]\n");

        g_errors.clear();
        // The result is a set of bits, one for each kind of leftover found, and here all three are
        // expected together.
        EXPECT_EQ(vpn_recover(0), QUILLAN_FOUND_BLOCKING | QUILLAN_FOUND_RESOLVER | QUILLAN_FOUND_ROUTES)
            << (g_errors.empty() ? "" : g_errors.back());
        EXPECT_EQ(runCommand({"ip", "-j", "route", "show", "198.51.100.7/32"}).output, "[]\n");
        // The machine's own routes stay.
        EXPECT_NE(runCommand({"ip", "-j", "route"}).output.find("\"gateway\":\"192.0.2.254\""), std::string::npos);
        EXPECT_FALSE(blockingTable());
        EXPECT_EQ(readAll(kResolverFile), original);
        EXPECT_NE(access((kResolverFile + ".vpn-saved").c_str(), F_OK), 0);
        EXPECT_EQ(sendTo("192.0.2.77"), 0);
        // Nothing left: a second run finds nothing and changes nothing.
        EXPECT_EQ(vpn_recover(0), 0);
        EXPECT_EQ(readAll(kResolverFile), original);
    });
}

TEST_F(QuillanNetns, RecoverRemovesAResolverFileWhereTheMachineHadNone)
{
    isolated([] {
        ASSERT_EQ(unlink(kResolverFile.c_str()), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char name[128];
            const int fd = vpn_init(name, sizeof name);
            const char *dns[] = {"10.20.0.53"};
            // _exit skips exit handlers and static destructors, so the library gets no chance to
            // restore anything.
            _exit(fd >= 0 && vpn_up(vpn_get_tun_index(name), inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), nullptr, 0,
                                    dns, 1, "") == 0
                      ? 0
                      : 1); // ends as a killed process would: nothing undone
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);
        // Makes sure the child really left a file, since its absence after recovery would
        // otherwise prove nothing.
        ASSERT_EQ(access(kResolverFile.c_str(), F_OK), 0);
        // The child neither blocked networks nor protected an address, so only the resolver bit is
        // set.
        EXPECT_EQ(vpn_recover(0), QUILLAN_FOUND_RESOLVER);
        // With no file before the tunnel, recovery has to delete the written one and not leave an
        // empty file in its place.
        EXPECT_NE(access(kResolverFile.c_str(), F_OK), 0);
        EXPECT_EQ(vpn_recover(0), 0);

        // A tunnel of this process goes down as it came: no file again.
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        const int index = vpn_get_tun_index(name);
        const char *dns[] = {"10.20.0.53"};
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), nullptr, 0, dns, 1, ""), 0);
        vpn_down(index);
        EXPECT_NE(access(kResolverFile.c_str(), F_OK), 0);
        // Finding nothing here shows that vpn_down also removed whatever note it kept about the
        // missing file.
        EXPECT_EQ(vpn_recover(0), 0);
        vpn_deinit(fd);
    });
}

TEST_F(QuillanNetns, RecoverTakesBackATunnelOfThisProcess)
{
    isolated([] {
        const std::string original = readAll(kResolverFile);
        char name[128];
        const int fd = vpn_init(name, sizeof name);
        ASSERT_GE(fd, 0);
        const int index = vpn_get_tun_index(name);
        const quillan_net routes[] = {net("10.20.0.0", 16)};
        const char *dns[] = {"10.20.0.53"};
        ASSERT_EQ(vpn_up(index, inet_addr("10.8.0.2"), inet_addr("10.8.0.1"), routes, 1, dns, 1, ""), 0);
        ASSERT_EQ(vpn_protect_by_ip(-1, "198.51.100.7"), 1);
        ASSERT_EQ(vpn_block_networks(routes, 1, nullptr, 0), 0);
        // Here the process still holds its tunnel, so the library's own memory and the system's
        // state must both be brought back to the start.
        EXPECT_EQ(vpn_recover(1000), QUILLAN_FOUND_BLOCKING | QUILLAN_FOUND_RESOLVER | QUILLAN_FOUND_ROUTES);
        EXPECT_FALSE(blockingTable());
        EXPECT_EQ(readAll(kResolverFile), original);
        EXPECT_EQ(runCommand({"ip", "-j", "route", "show", "198.51.100.7/32"}).output, "[]\n");
        // The tunnel's own down afterwards finds nothing to restore.
        g_errors.clear();
        // A client may still run its normal shutdown after a recovery. Both calls must then leave
        // the restored file alone and report no errors.
        vpn_unblock_networks();
        vpn_down(index);
        EXPECT_EQ(readAll(kResolverFile), original);
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
        vpn_deinit(fd);
    });
}

} // namespace netns_test
