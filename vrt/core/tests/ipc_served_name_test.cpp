// A service's fixed socket name that another account bound first: the
// server waits for it (saying who holds it) rather than ending, sends
// nothing meanwhile, and serves the name once it is free. Each case runs in
// a child with network and mount namespaces of its own (the account files
// overlaid there).
#include "datagram_peer.h"
#include "ipc/served_name.h"
#include "ipc/unix_socket.h"
#include "log/log.h"

#include "log_capture.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ipc_served_name_test {

namespace {

using vrt::ipc::ServedName;

constexpr char kName[] = "/tmp/vrt_test_served.soc";

// The account database and subordinate ids of the child: nobody owns a
// range of ids, as useradd gives every account.
void nameAccounts()
{
    vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                                          "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    vrt::test::overlayFile("/etc/subuid", "nobody:300000:65536\n");
}

// The warnings logged so far that hold `text`.
size_t linesWith(const vrt::test::CaptureTarget &log, const std::string &text)
{
    size_t n = 0;
    for (const auto &record : log.records())
        n += record.text.find(text) != std::string::npos;
    return n;
}

struct Holder {
    const char *name;
    uid_t uid;
    const char *logged; // how the log names the holder
};

void run(const std::function<void()> &body)
{
    ASSERT_EQ(vrt::test::runIsolated({"/tmp"}, body), 0);
}

class ServedNameTaken : public ::testing::TestWithParam<Holder> {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root to bind a name as another account";
    }
};

// Another account's socket on the name at the start: the server waits,
// logs the holder by its uid and account, tells its starter, sends nothing
// (the holder gets nothing of its), and takes the name once it is free.
TEST_P(ServedNameTaken, IsAwaitedAndServedOnceFree)
{
    const Holder c = GetParam();
    run([&] {
        nameAccounts();
        auto log = std::make_shared<vrt::test::CaptureTarget>();
        vrt::log::add_target(log);
        auto squatter = std::make_unique<vrt::test::UserPeer>(c.uid, c.uid, kName);
        squatter->frames(); // the name is bound
        ASSERT_TRUE(squatter->running());

        UnixSocket socket{UnixSocket::Unnamed{}};
        ServedName name(socket, kName);
        EXPECT_FALSE(name.held());
        EXPECT_FALSE(socket.named());
        const std::string holder = std::string("the socket of ") + c.logged;
        EXPECT_EQ(linesWith(*log, std::string("The socket name ") + kName + " is held by " + holder +
                                      ": the service waits for it"),
                  1u);
        const auto awaited = ServedName::awaited();
        ASSERT_EQ(awaited.size(), 1u);
        EXPECT_EQ(awaited[0].path, kName);
        EXPECT_EQ(awaited[0].holder, holder);

        // Nothing leaves the socket without its name.
        Container frame;
        frame.Init(8);
        errno = 0;
        EXPECT_EQ(socket.sendTo(frame, kName), -1);
        EXPECT_EQ(errno, EDESTADDRREQ);
        // Tries while the same socket holds the name log nothing more.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(name.claim());
        EXPECT_EQ(linesWith(*log, "is held"), 1u);
        EXPECT_TRUE(squatter->frames().empty()) << "the holder got a datagram";

        squatter.reset();
        EXPECT_TRUE(name.claim());
        EXPECT_TRUE(name.held());
        EXPECT_TRUE(socket.named());
        EXPECT_TRUE(ServedName::awaited().empty());
        EXPECT_EQ(linesWith(*log, std::string("The socket name ") + kName + " is free again"), 1u);
        // The name is the server's now, with its senders' credentials.
        UnixSocket client("");
        ASSERT_EQ(client.sendTo(frame, kName), 8);
        Container got;
        got.Init(8);
        UnixSocket::Credentials sender;
        EXPECT_EQ(socket.receiveDatagram(got, sender), 8);
        EXPECT_EQ(sender.uid, 0u);
        vrt::log::drop_targets();
    });
}

INSTANTIATE_TEST_SUITE_P(Holders, ServedNameTaken,
                         ::testing::Values(Holder{"AnotherAccount", 65534, "uid 65534 (account nobody)"},
                                           Holder{"ASubordinateIdOfAnAccount", 300005, "uid 300005 (account nobody)"},
                                           Holder{"AnIdOfNoAccount", 4242, "uid 4242 (no account)"}),
                         [](const ::testing::TestParamInfo<Holder> &info) { return std::string(info.param.name); });

class ServedNameCases : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root to bind a name as another account";
    }
};

// A free name is bound at once and awaited by nobody; one that a socket of
// the service's own account holds (another instance of the service) fails
// as it always did: two must not serve one name in turns.
TEST_F(ServedNameCases, AFreeNameAtOnceTheOwnAccountsNeverAwaited)
{
    run([] {
        UnixSocket first{UnixSocket::Unnamed{}};
        ServedName name(first, kName);
        EXPECT_TRUE(name.held());
        EXPECT_TRUE(ServedName::awaited().empty());
        UnixSocket second{UnixSocket::Unnamed{}};
        try {
            ServedName again(second, kName);
            ADD_FAILURE() << "a name of the own account was awaited";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "failed to bind socket to " + std::string(kName));
        }
        EXPECT_TRUE(ServedName::awaited().empty());
        // A named socket is not named again.
        EXPECT_FALSE(first.bindName("/tmp/vrt_test_other.soc"));
    });
}

// The name passes from one account's socket to another's before the
// server's next try: the new holder is logged once (as a line about that
// account), and the name is still awaited.
TEST_F(ServedNameCases, ANewHolderIsLoggedOnce)
{
    run([] {
        nameAccounts();
        auto log = std::make_shared<vrt::test::CaptureTarget>();
        vrt::log::add_target(log);
        auto first = std::make_unique<vrt::test::UserPeer>(65534, 65534, kName);
        first->frames();
        UnixSocket socket{UnixSocket::Unnamed{}};
        ServedName name(socket, kName);
        ASSERT_FALSE(name.held());
        first.reset();
        vrt::test::UserPeer second(4242, 4242, kName);
        second.frames();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(name.claim());
        EXPECT_EQ(linesWith(*log, "is held by the socket of uid 65534"), 1u);
        EXPECT_EQ(linesWith(*log, "is held now by the socket of uid 4242 (no "
                                  "account): the service still waits for it"),
                  1u);
        const auto awaited = ServedName::awaited();
        ASSERT_EQ(awaited.size(), 1u);
        EXPECT_EQ(awaited[0].holder, "the socket of uid 4242 (no account)");
        vrt::log::drop_targets();
    });
}

} // namespace

} // namespace ipc_served_name_test
