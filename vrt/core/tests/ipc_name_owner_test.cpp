// Who holds a socket name, from the kernel's socket table: the check that a
// secret waits for before it goes to a service's name.
#include "datagram_peer.h"
#include "ipc/name_owner.h"
#include "ipc/unix_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace ipc_name_owner_test {

namespace {

TEST(SocketNameOwner, TheUidThatBoundTheNameExactly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to bind a name as another user";
    const std::string base = "/tmp/vrt_test_owner_" + std::to_string(getpid());
    // Forked before this test starts threads of its own.
    vrt::test::UserPeer other(65534, 65534, base + "_other");
    ASSERT_TRUE(other.running());
    // A call answered: the child has bound its name.
    EXPECT_TRUE(other.frames().empty());
    UnixSocket mine(base + "_mine");
    struct Case {
        std::string name;
        std::optional<uid_t> owner;
    } cases[] = {
        {base + "_mine", 0u},
        {base + "_other", 65534u},
        // Names are compared whole: no prefix, no longer name, no other.
        {base + "_mi", std::nullopt},
        {base + "_mine_", std::nullopt},
        {base + "_nobody", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vrt::ipc::socketNameOwner(c.name), c.owner) << c.name;
    // A name let go is held by nobody.
    mine.shutdown();
    EXPECT_EQ(vrt::ipc::socketNameOwner(base + "_mine"), std::nullopt);
}

// Another user's stream and seqpacket sockets on the name of root's datagram
// socket (the kernel keeps names apart by type): the name is still root's,
// since only the datagram socket gets what is sent to it. A name that no
// datagram socket holds is nobody's.
TEST(SocketNameOwner, OnlyTheDatagramSocketOfTheNameCounts)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to bind a name as another user";
    const std::string base = "/tmp/vrt_test_types_" + std::to_string(getpid());
    vrt::test::UserPeer other(65534, 65534);
    ASSERT_TRUE(other.running());
    UnixSocket service(base + "_service");
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        ASSERT_TRUE(other.holdName(type, base + "_service")) << type;
        ASSERT_TRUE(other.holdName(type, base + "_free")) << type;
    }
    EXPECT_EQ(vrt::ipc::socketNameOwner(base + "_service"), std::optional<uid_t>(0));
    EXPECT_EQ(vrt::ipc::socketNameOwner(base + "_free"), std::nullopt);
}

} // namespace

} // namespace ipc_name_owner_test
