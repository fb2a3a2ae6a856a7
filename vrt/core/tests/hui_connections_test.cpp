// The connections of a profile and the allowed access servers, written by
// the command engine into the XML configuration.
#include "cert_fixtures.h"
#include "config/config.h"
#include "hui/hui.h"
#include "scripted_front_end.h"
#include "hui_home.h"
#include "test_util.h"

#include <auth/pkiprops.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace hui_connections_test {

using namespace UserInterface;
using vrt::test::bagOf;
using vrt::test::ScriptedFrontEnd;
using vrt::test::TempDir;
using huihome::kEmptyConfig;
using huihome::readText;

namespace {

// Builds the options and, as a side effect, writes the template into `folder`. The caller must
// therefore still have the right to write there when calling it.
HUI::Options optionsFor(const std::string &folder, const std::string &cfg)
{
    static int counter = 0;
    HUI::Options o;
    // The process id and the counter give every engine a semaphore name of its own, so that tests
    // running side by side do not block one another.
    o.semaphore = "/vrt_sem_conn_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // One attempt with a pause of a millisecond lets a test fail quickly when the semaphore is
    // taken, instead of waiting.
    o.semaphoreAttempts = 1;
    o.semaphorePause = std::chrono::milliseconds(1);
    o.configPath = cfg;
    o.systemConfigPath = folder + "/syscfg";
    o.configTemplatePath = folder + "/systemplate";
    o.loadCrypto = false;
    certfx::writeText(o.configTemplatePath, kEmptyConfig);
    return o;
}

// Gives each test an engine on a fresh configuration that holds the profile "work". Commands go
// through the engine, while results are read back from the file by a separate Config, so the tests
// see what was really written and not what the engine remembers.
class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        certfx::writeText(cfg(), kEmptyConfig);
        engine = std::make_unique<ScriptedFrontEnd>(optionsFor(dir.path(), cfg()));
        auto bag = bagOf({{PT_OWNER_ACCOUNT, "work"}, {PT_CERT_INDEX, "0000"}});
        // Connections belong to a profile, so it has to exist first. A fatal failure here keeps
        // googletest from running the test body.
        ASSERT_EQ(engine->SendCommand(6, bag), 0);
    }
    void TearDown() override
    {
        // The name is fetched while the engine still exists. A named semaphore outlives its
        // process, so it has to be unlinked by hand once the engine is gone.
        const std::string sem = engine->semaphoreName();
        engine.reset();
        sem_unlink(sem.c_str());
    }
    std::string cfg() const { return dir.file("cfg"); }
    int run(int command, std::initializer_list<std::pair<int, std::string>> texts,
            std::initializer_list<std::pair<int, int>> numbers = {})
    {
        auto bag = bagOf(texts, numbers);
        return engine->SendCommand(command, bag);
    }
    std::vector<ConnectionConfigStruct> connections()
    {
        _Account a("work");
        EXPECT_EQ(Config(cfg(), dir.file("syscfg"), dir.file("systemplate")).GetAccount(a), 0);
        return a.connections;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const auto &c : connections())
            out.push_back(c.name);
        return out;
    }

    TempDir dir;
    std::unique_ptr<ScriptedFrontEnd> engine;
};

} // namespace

TEST_F(Connections, AddTakesDefaultsAndRefusesCollisions)
{
    // Without a name the connection is named like its address.
    ASSERT_EQ(run(18, {{PT_OWNER_ACCOUNT, "work"}, {PT_SERVER_ADDRESS, "10.0.0.1"}}), 0);
    // The list comes from the file and shows the defaults: TCP, port 443, and 4433 for UDP.
    auto list = connections();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "10.0.0.1");
    EXPECT_EQ(list[0].tcpPort, 443);
    EXPECT_EQ(list[0].udpPort, 4433);
    EXPECT_TRUE(list[0].tcp);

    // A collision is the same name, or the same address with the same port, where the port
    // compared is the one for the connection's own type. The first connection is TCP on 443, so
    // UDP on 443 is refused with -17, while UDP on 4433 is accepted although the first has 4433 as
    // its unused UDP port. A TCP port given alone sets both ports, and a UDP port after it changes
    // just that one.
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::string>> texts;
        std::vector<std::pair<int, int>> numbers;
        int expected;
    } cases[] = {
        {"same name", {{PT_ACCOUNT_NAME, "10.0.0.1"}, {PT_SERVER_ADDRESS, "10.0.0.2"}}, {}, -17},
        {"same address, TCP 443", {{PT_ACCOUNT_NAME, "b"}, {PT_SERVER_ADDRESS, "10.0.0.1"}}, {}, -17},
        {"same address, UDP 443", {{PT_ACCOUNT_NAME, "c"}, {PT_SERVER_ADDRESS, "10.0.0.1"}},
         {{PT_UDP_PORT, 443}, {PT_CONNECTION_TYPE, 0}}, -17},
        {"no address", {{PT_ACCOUNT_NAME, "d"}}, {}, -22},
        {"unknown profile", {{PT_ACCOUNT_NAME, "e"}, {PT_SERVER_ADDRESS, "10.0.0.3"}}, {}, -1006},
        {"same address, UDP 4433", {{PT_ACCOUNT_NAME, "udp"}, {PT_SERVER_ADDRESS, "10.0.0.1"}},
         {{PT_CONNECTION_TYPE, 0x100}}, 0},
        {"both ports", {{PT_ACCOUNT_NAME, "alt"}, {PT_SERVER_ADDRESS, "10.0.0.5"}}, {{PT_TCP_PORT, 8443}}, 0},
        {"UDP after both", {{PT_ACCOUNT_NAME, "alt2"}, {PT_SERVER_ADDRESS, "10.0.0.6"}},
         {{PT_TCP_PORT, 8443}, {PT_UDP_PORT, 5000}}, 0},
    };
    for (const auto &c : cases) {
        HUI::ParameterBag bag;
        // The profile's name is derived from the expected code: the row that expects -1006 is the
        // one sent to a profile that does not exist.
        bag.strings.emplace_back(PT_OWNER_ACCOUNT, std::string(c.expected == -1006 ? "nobody" : "work"));
        for (const auto &[id, value] : c.texts)
            bag.strings.emplace_back(static_cast<ParameterType>(id), value);
        for (const auto &[id, value] : c.numbers)
            bag.numbers.push_back({id, value});
        // Read anew for each row, because accepted rows change the file. A refused command must
        // leave it the same byte for byte.
        const std::string before = readText(cfg());
        EXPECT_EQ(engine->SendCommand(18, bag), c.expected) << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(readText(cfg()), before) << c.what;
        }
    }
    list = connections();
    // The first connection plus the three accepted rows, in the order of the table: "udp", "alt",
    // "alt2".
    ASSERT_EQ(list.size(), 4u);
    EXPECT_FALSE(list[1].tcp); // the low byte of 0x100 is 0: UDP
    EXPECT_EQ(list[2].tcpPort, 8443);
    EXPECT_EQ(list[2].udpPort, 8443);
    EXPECT_EQ(list[3].tcpPort, 8443);
    EXPECT_EQ(list[3].udpPort, 5000);
    const std::string xml = readText(cfg());
    EXPECT_NE(xml.find("<NAME>udp</NAME>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<CONNECTION_TYPE>UDP</CONNECTION_TYPE>"), std::string::npos) << xml;
}

// Works on one list throughout, so the later checks depend on the order left by the earlier ones.
TEST_F(Connections, PositionsMovesAndDeletes)
{
    for (const char *n : {"a", "b", "c"})
        ASSERT_EQ(
            run(18, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, n}, {PT_SERVER_ADDRESS, std::string("h") + n}}), 0);
    // Inserted before the first; a position one past the end appends, one
    // further appends as well.
    ASSERT_EQ(run(18, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "first"}, {PT_SERVER_ADDRESS, "h1"}},
                  {{PT_POSITION, 1}}),
              0);
    ASSERT_EQ(run(18, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "far"}, {PT_SERVER_ADDRESS, "h9"}},
                  {{PT_POSITION, 40}}),
              0);
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "a", "b", "c", "far"}));

    // Position 99 moves to the last place.
    ASSERT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "a"}}, {{PT_POSITION, 99}}), 0);
    // The others close up when "a" leaves the second place, so "b" is now at index 1, where the
    // change further down looks for it.
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "b", "c", "far", "a"}));

    const std::string before = readText(cfg());
    // A change that changes nothing gives -1500. That holds for a command without new values and
    // also for position 5, because "a" is already the last of five.
    EXPECT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "a"}}), -1500);
    EXPECT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "a"}}, {{PT_POSITION, 5}}), -1500);
    EXPECT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "zz"}}, {{PT_MTU, 1}}), -1400);
    EXPECT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}}), -22);
    EXPECT_EQ(run(19, {{PT_OWNER_ACCOUNT, "nobody"}, {PT_ACCOUNT_NAME, "a"}}), -1006);
    // Onto another connection's address and port.
    EXPECT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "a"}, {PT_SERVER_ADDRESS, "hb"}}), -17);
    // One comparison covers all six refusals above, since none of them may touch the file.
    EXPECT_EQ(readText(cfg()), before);

    // A change by name keeps the connection's place, so the result is read at index 1.
    ASSERT_EQ(run(19, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "b"}, {PT_NOTE, "backup"}},
                  {{PT_TCP_PORT, 8080}}),
              0);
    auto list = connections();
    EXPECT_EQ(list[1].note, "backup");
    EXPECT_EQ(list[1].tcpPort, 8080);

    EXPECT_EQ(run(20, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, "zz"}}), -1400);
    EXPECT_EQ(run(20, {{PT_OWNER_ACCOUNT, "work"}}), -22);
    for (const char *n : {"first", "b", "c", "far", "a"})
        ASSERT_EQ(run(20, {{PT_OWNER_ACCOUNT, "work"}, {PT_ACCOUNT_NAME, n}}), 0) << n;
    EXPECT_TRUE(connections().empty());
    // The list's element stays in the XML even when the last connection is gone.
    EXPECT_NE(readText(cfg()).find("<CONNECTIONS"), std::string::npos);
}

namespace {

// The ids must match those given to makeUserConfig and chown below, as the engine's work for each
// user is checked by file ownership and by name.
constexpr char kPasswd[] = "root:x:0:0:root:/root:/bin/bash\n"
                           "alice:x:1001:1001::/home/alice:/bin/sh\n"
                           "bob:x:1002:1002::/home/bob:/bin/sh\n";

// Root creates the files and then hands them over. The uid serves as the group id too, which
// matches the table of users above.
void makeUserConfig(const std::string &home, uid_t uid)
{
    mkdir(home.c_str(), 0755);
    mkdir((home + "/.vrt").c_str(), 0755);
    certfx::writeText(home + "/.vrt/cfg", kEmptyConfig);
    EXPECT_EQ(chown(home.c_str(), uid, uid), 0);
    EXPECT_EQ(chown((home + "/.vrt").c_str(), uid, uid), 0);
    EXPECT_EQ(chown((home + "/.vrt/cfg").c_str(), uid, uid), 0);
}

// Runs `body` as root over separate /root, /home and /etc/vrt folders with the three users set up.
// Each call builds them anew, so entries made in one call are not seen in the next. The skip
// returns from this function only, and the calling test goes on after it.
void withUsers(const std::function<void()> &body)
{
    if (getuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/root", "/home", "/etc/vrt"},
                                     [&] {
                                         vrt::test::overlayFile("/etc/passwd", kPasswd);
                                         certfx::writeText("/etc/vrt/defconfig", kEmptyConfig);
                                         makeUserConfig("/root", 0);
                                         makeUserConfig("/home/alice", 1001);
                                                                          // bob has a home but no configuration.
                                         mkdir("/home/bob", 0755);
                                         EXPECT_EQ(chown("/home/bob", 1002, 1002), 0);
                                         body();
                                     }),
              0);
}

std::vector<DistinguishedName> serversOf(const std::string &cfg)
{
    std::vector<DistinguishedName> list;
    Config(cfg, "/root/syscfg", "/root/systemplate").ListServers(list);
    return list;
}

} // namespace

// Command 15 adds an allowed server and command 16 deletes one. Run by root, the first reaches the
// configurations of all three users, while the second changes root's own list.
TEST(HuiServers, RootAddsForEveryUserAndAUserOnlyForHimself)
{
    const std::string fixtures = certfx::dir();
    if (fixtures.empty())
        GTEST_SKIP() << "no certificate fixtures";
    withUsers([&] {
        ScriptedFrontEnd engine(optionsFor("/root", ""));
        auto bag = bagOf({{PT_ACCOUNT_NAME, "gate"}, {PT_SERVER_CN, "gate.example"}, {PT_SERVER_C, "RU"}});
        ASSERT_EQ(engine.SendCommand(15, bag), 0);
        for (const char *cfg : {"/root/.vrt/cfg", "/home/alice/.vrt/cfg"}) {
            const auto list = serversOf(cfg);
            ASSERT_EQ(list.size(), 1u) << cfg;
            EXPECT_EQ(list[0].name, "gate");
            EXPECT_EQ(list[0].commonName, "gate.example");
            EXPECT_EQ(list[0].country, "RU");
        }
        // A user without a configuration gets one of his own from the
        // template, with the entry.
        struct stat st {};
        // bob's file did not exist before the command. It was created by root's engine but must
        // belong to bob, or he could not change it himself.
        ASSERT_EQ(lstat("/home/bob/.vrt/cfg", &st), 0);
        EXPECT_EQ(st.st_uid, 1002u);
        EXPECT_EQ(serversOf("/home/bob/.vrt/cfg").size(), 1u);
        // The same entry again is refused with -17.
        EXPECT_EQ(engine.SendCommand(15, bag), -17);

        // From a certificate: its subject replaces what the bag says.
        auto fromCert = bagOf({{PT_ACCOUNT_NAME, "ignored"},
                               {PT_SERVER_O, "Given Org"},
                               {PT_CERT_PATH, fixtures + "/server.pem"}});
        ASSERT_EQ(engine.SendCommand(15, fromCert), 0);
        auto list = serversOf("/root/.vrt/cfg");
        ASSERT_EQ(list.size(), 2u);
        // The name from the bag is dropped as well: the entry is called after the certificate's
        // common name.
        EXPECT_EQ(list[1].name, list[1].commonName);
        EXPECT_FALSE(list[1].commonName.empty());
        EXPECT_NE(list[1].organization, "Given Org");

        // A name alone is not enough, and neither is a subject without a name: both give -22. A
        // path that yields no certificate gives -1098, be it another kind of file, a missing one
        // or a folder.
        struct Case {
            const char *what;
            std::vector<std::pair<int, std::string>> texts;
            int expected;
        } cases[] = {
            {"name only", {{PT_ACCOUNT_NAME, "bare"}}, -22},
            {"no name", {{PT_SERVER_CN, "x"}}, -22},
            {"not a certificate", {{PT_CERT_PATH, "/root/.vrt/cfg"}}, -1098},
            {"missing file", {{PT_CERT_PATH, "/root/none.pem"}}, -1098},
            {"a folder", {{PT_CERT_PATH, "/root"}}, -1098},
        };
        for (const auto &c : cases) {
            HUI::ParameterBag b;
            for (const auto &[id, value] : c.texts)
                b.strings.emplace_back(static_cast<ParameterType>(id), value);
            EXPECT_EQ(engine.SendCommand(15, b), c.expected) << c.what;
        }

        // Deleting touches only the engine user's list.
        auto del = bagOf({{PT_ACCOUNT_NAME, "gate"}});
        EXPECT_EQ(engine.SendCommand(16, del), 0);
        // The second attempt finds nothing under that name, which shows that the first removed the
        // entry.
        EXPECT_EQ(engine.SendCommand(16, del), -1039);
        auto none = bagOf({});
        EXPECT_EQ(engine.SendCommand(16, none), -22);
        // "gate" and the entry from the certificate are both still there for alice.
        EXPECT_EQ(serversOf("/home/alice/.vrt/cfg").size(), 2u);
        // The engine is still alive here. Unlinking removes just the name, and a semaphore already
        // open stays usable until it is closed.
        sem_unlink(engine.semaphoreName().c_str());
    });

    // A user's engine writes his own list only.
    withUsers([] {
        // Made while still root, because optionsFor writes the template into /root.
        const HUI::Options o = optionsFor("/root", "");
        // The group must change first: after setuid the process no longer has the right to change
        // it.
        ASSERT_EQ(setgid(1001), 0);
        ASSERT_EQ(setuid(1001), 0);
        {
            ScriptedFrontEnd engine(o);
            ASSERT_EQ(engine.username, "alice");
            // A single subject field beside the name is enough for an entry.
            auto bag = bagOf({{PT_ACCOUNT_NAME, "own"}, {PT_SERVER_O, "Org"}});
            EXPECT_EQ(engine.SendCommand(15, bag), 0);
        }
        sem_unlink(o.semaphore.c_str());
        EXPECT_EQ(serversOf("/home/alice/.vrt/cfg").size(), 1u);
        // Compared as text, so any write to root's configuration would show, not just an added
        // server.
        EXPECT_EQ(readText("/root/.vrt/cfg"), kEmptyConfig);
    });
}

} // namespace hui_connections_test
