// The service's record of the ports it holds for accounts across a restart:
// what it writes reads back the same, a record that is damaged, hostile or
// not a regular file gives only what is sound in it (never a port below
// 1024, never more than one account's share) and hangs nothing, and a
// record that cannot be written leaves the old one. At the start the
// service binds the proxy port of the system's settings and the recorded
// ports of the accounts that have a login session, and tells which port
// another program holds.
#include "Engine/EngineBackend.h"
#include "Engine/ListeningPorts.h"
#include "Engine/PortsRecord.h"
#include "log_capture.h"
#include "login_records.h"
#include "private_network.h"
#include "run_main.h"
#include "test_util.h"

#include "settings/global_settings.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ports_record_test {

namespace {

using Claims = engine::ListeningPorts::Claims;
using testing_coro::runMain;

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

std::set<std::uint16_t> range(unsigned first, unsigned count)
{
    std::set<std::uint16_t> ports;
    for (unsigned port = first; port < first + count; ++port)
        ports.insert(static_cast<std::uint16_t>(port));
    return ports;
}

std::string manyPorts(unsigned first, unsigned count)
{
    std::string list;
    for (unsigned port = first; port < first + count; ++port)
        list += (list.empty() ? "" : ",") + std::to_string(port);
    return list;
}

TEST(PortsRecord, WhatIsWrittenReadsBack)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("ports.json");
    const Claims claims = {{"alice", {2000, 15300}}, {"root", {15301}}};
    ASSERT_TRUE(engine::writePortsRecord(path, claims));
    EXPECT_EQ(engine::readPortsRecord(path), claims);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An account whose settings no longer name a port leaves the record.
    ASSERT_TRUE(engine::writePortsRecord(path, {{"root", {15301}}}));
    EXPECT_EQ(engine::readPortsRecord(path), (Claims{{"root", {15301}}}));
    ASSERT_TRUE(engine::writePortsRecord(path, {}));
    EXPECT_EQ(engine::readPortsRecord(path), Claims{});
}

TEST(PortsRecord, OnlyWhatIsSoundIsRead)
{
    struct Case {
        const char *name;
        std::string text;
        Claims expected;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"no record", "", {}, false},
        {"cut short", R"({"accounts": {"alice": [2000)", {}, true},
        {"not an object", R"([2000])", {}, true},
        {"no accounts", R"({"ports": [2000]})", {}, true},
        {"hostile entries",
         R"({"accounts": {"alice": [22, 80, 2000, 70000, -1, 3.5, "4000", null], "": [3000], "bob": "2000",
             "carol": {"port": 2000}, "dave": [1023, 1024]}})",
         {{"alice", {2000}}, {"dave", {1024}}},
         true},
        {"one account's share at most",
         R"({"accounts": {"alice": [)" + manyPorts(2000, 300) + "]}}",
         {{"alice", range(2000, engine::kPortsKeptPerAccount)}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vrt::test::TempDir dir;
        const std::string path = dir.file("ports.json");
        if (!c.text.empty())
            writeText(path, c.text);
        testing_log::CaptureScope log;
        EXPECT_EQ(engine::readPortsRecord(path), c.expected);
        EXPECT_EQ(log.has(4, "ports.json"), c.warned);
    }
}

TEST(PortsRecord, ALinkOrAFifoIsNoRecord)
{
    vrt::test::TempDir dir;
    const std::string elsewhere = dir.file("elsewhere.json");
    ASSERT_TRUE(engine::writePortsRecord(elsewhere, {{"alice", {2000}}}));
    const std::string link = dir.file("link.json");
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    EXPECT_EQ(engine::readPortsRecord(link), Claims{});
    // Nothing writes into a fifo: the read does not wait for a writer.
    const std::string fifo = dir.file("fifo.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(engine::readPortsRecord(fifo), Claims{});

    // A write replaces the link with a record; the file it named stays.
    ASSERT_TRUE(engine::writePortsRecord(link, {{"bob", {3000}}}));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(engine::readPortsRecord(elsewhere), (Claims{{"alice", {2000}}}));
}

TEST(PortsRecord, AFailedWriteLeavesTheOldRecord)
{
    vrt::test::TempDir dir;
    testing_log::CaptureScope log;
    EXPECT_FALSE(engine::writePortsRecord(dir.file("no folder/ports.json"), {{"alice", {2000}}}));
    EXPECT_TRUE(log.has(3, "Cannot write"));

    // A folder where the record should be: the rename fails, the temporary
    // file goes, and what was there stays.
    const std::string path = dir.file("ports.json");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(engine::writePortsRecord(path, {{"alice", {2000}}}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ports.json"});
}

// A listener of another program on `port` of 127.0.0.1.
struct OtherListener {
    explicit OtherListener(std::uint16_t port)
        : acceptor(io, {boost::asio::ip::address_v4::loopback(), port}, /*reuse_address=*/false)
    {
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
};

// At the start, as root in namespaces of the test's own: the system's
// settings name the proxy port, the record ports of root's (who has a
// session), one of them held by another program now, one of an account
// without a session, and one of an account that is gone. Only root's are
// bound.
TEST(PortsRecord, TheStartBindsTheProxyPortAndThePortsOfAccountsWithASession)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    EXPECT_EQ(vrt::test::runIsolated({"/etc/vrt", "/run"},
                                     [] {
                                         // The loopback interface up.
                                         ASSERT_TRUE(vrt::test::privateHosts({}, "/etc/vrt"));
                                         vrt::test::writeSessions({"root"});
                                         GlobalSettings global;
                                         global.data.port = 15197;
                                         global.data.use_nontransparent_proxy = true;
                                         ASSERT_TRUE(global.saveConfig());
                                         ASSERT_TRUE(engine::writePortsRecord(
                                             engine::kPortsRecordFile,
                                             {{"root", {15300, 15302}},
                                              {"daemon", {15303}},
                                              {"no-such-account", {15301}}}));
                                         OtherListener other(15302);
                                         testing_log::CaptureScope log;
                                         engine::ListeningPorts ports;
                                         engine::EngineServices services;
                                         runMain([&] { services.holdPortsAtStart(ports); });
                                         EXPECT_EQ(ports.held(), (std::set<std::uint16_t>{15197, 15300}));
                                         EXPECT_TRUE(log.has(3, "Cannot open local port 15302"));
                                         EXPECT_TRUE(log.contains("\"no-such-account\""));
                                         // Still root's: bound once the other program lets go.
                                         EXPECT_EQ(ports.claims().at("root"),
                                                   (std::set<std::uint16_t>{15300, 15302}));
                                         EXPECT_EQ(ports.claims().count("daemon"), 0u);
                                         EXPECT_EQ(ports.claims().count("no-such-account"), 0u);
                                         // The record is the passes' to rewrite.
                                         EXPECT_EQ(engine::readPortsRecord(engine::kPortsRecordFile).size(), 3u);
                                     }),
              0);
}

} // namespace

} // namespace ports_record_test
