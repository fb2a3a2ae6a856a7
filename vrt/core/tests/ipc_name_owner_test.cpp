// Who holds a socket name, from the kernel's socket table: the check that a
// secret waits for before it goes to a service's name, and the service's
// look at whether its client is still there.
#include "datagram_peer.h"
#include "ipc/name_owner.h"
#include "ipc/unix_socket.h"
#include "name_churn.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ipc_name_owner_test {

namespace {

using vrt::ipc::Holding;
using vrt::ipc::NameHolder;

std::optional<uid_t> ownerOf(const std::string &name)
{
    const auto holder = vrt::ipc::findNameHolder(name);
    return holder ? std::optional<uid_t>(holder->uid) : std::nullopt;
}

// The same from the kernel's look-up of the name itself.
std::optional<uid_t> askedOwnerOf(const std::string &name)
{
    const auto holder = vrt::ipc::askNameHolder(name);
    return holder ? std::optional<uid_t>(holder->uid) : std::nullopt;
}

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
    for (const auto &c : cases) {
        EXPECT_EQ(ownerOf(c.name), c.owner) << c.name;
        EXPECT_EQ(askedOwnerOf(c.name), c.owner) << c.name;
    }
    // Both name the same socket.
    const auto listed = vrt::ipc::findNameHolder(base + "_mine");
    const auto asked = vrt::ipc::askNameHolder(base + "_mine");
    ASSERT_TRUE(listed && asked);
    EXPECT_EQ(asked->inode, listed->inode);
    EXPECT_EQ(asked->cookie[0], listed->cookie[0]);
    EXPECT_EQ(asked->cookie[1], listed->cookie[1]);
    EXPECT_EQ(asked->type, SOCK_DGRAM);
    // A name let go is held by nobody.
    mine.shutdown();
    EXPECT_EQ(ownerOf(base + "_mine"), std::nullopt);
    EXPECT_EQ(askedOwnerOf(base + "_mine"), std::nullopt);
}

// Another user's stream and seqpacket sockets on the name of root's datagram
// socket (the kernel keeps names apart by type): the name is still root's,
// since only the datagram socket gets what is sent to it. A name that no
// datagram socket holds is nobody's, and root's socket gone is gone though
// the other sockets keep the name.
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
    const auto holder = vrt::ipc::findNameHolder(base + "_service");
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->uid, 0u);
    EXPECT_EQ(holder->type, SOCK_DGRAM);
    EXPECT_EQ(ownerOf(base + "_free"), std::nullopt);
    EXPECT_EQ(askedOwnerOf(base + "_free"), std::nullopt);
    EXPECT_EQ(askedOwnerOf(base + "_service"), 0u);
    EXPECT_EQ(vrt::ipc::stillHeld(*holder, base + "_service"), Holding::held);
    service.shutdown();
    EXPECT_EQ(vrt::ipc::stillHeld(*holder, base + "_service"), Holding::gone);
    EXPECT_EQ(ownerOf(base + "_service"), std::nullopt);
}

// The socket found is asked for by itself: held while it lives, gone once
// closed, and never another socket that binds the name later (another
// account's included) or one that only shares its inode number.
TEST(SocketNameOwner, TheSocketFoundIsAskedForByItself)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to bind a name as another user";
    const std::string base = "/tmp/vrt_test_held_" + std::to_string(getpid());
    vrt::test::UserPeer other(65534, 65534, base + "_other");
    ASSERT_TRUE(other.running());
    EXPECT_TRUE(other.frames().empty());

    auto mine = std::make_unique<UnixSocket>(base + "_mine");
    const auto found = vrt::ipc::findNameHolder(base + "_mine");
    ASSERT_TRUE(found);
    EXPECT_NE(found->inode, 0u);
    EXPECT_EQ(found->uid, 0u);
    EXPECT_EQ(vrt::ipc::stillHeld(*found, base + "_mine"), Holding::held);
    // Asked for under another name, or with another socket's cookie.
    EXPECT_EQ(vrt::ipc::stillHeld(*found, base + "_min"), Holding::gone);
    EXPECT_EQ(vrt::ipc::stillHeld(*found, ""), Holding::gone);
    NameHolder forged = *found;
    forged.cookie[0] ^= 1;
    EXPECT_EQ(vrt::ipc::stillHeld(forged, base + "_mine"), Holding::gone);

    const auto others = vrt::ipc::findNameHolder(base + "_other");
    ASSERT_TRUE(others);
    EXPECT_EQ(others->uid, 65534u);
    EXPECT_EQ(vrt::ipc::stillHeld(*others, base + "_other"), Holding::held);

    // The watch keeps the one found while it lives.
    vrt::ipc::NameWatch watch(base + "_mine");
    auto watched = watch.holder();
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->inode, found->inode);

    // Closed: gone. Another socket on the name later is another holder,
    // and the watch finds it.
    mine.reset();
    EXPECT_EQ(vrt::ipc::stillHeld(*found, base + "_mine"), Holding::gone);
    EXPECT_FALSE(watch.holder());
    vrt::test::UserPeer taker(65534, 65534, base + "_mine");
    ASSERT_TRUE(taker.running());
    EXPECT_TRUE(taker.frames().empty());
    EXPECT_EQ(vrt::ipc::stillHeld(*found, base + "_mine"), Holding::gone);
    watched = watch.holder();
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->uid, 65534u);
    EXPECT_NE(watched->inode, found->inode);
}

// The look-up by inode also answers "gone" when another socket has taken
// the holder's inode number (the kernel's counter wraps after hours of one
// account's socket churn), though the holder lives: such an answer counts
// only once the kernel confirms it. A holder the table shows stays (the
// session on it is kept); one that closed leaves its name free, or to
// another socket, and is gone (the session ends).
TEST(SocketNameOwner, AGoneAnswerCountsOnlyOnceTheKernelConfirmsIt)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to bind a name as another user";
    const std::string name = "/tmp/vrt_test_confirm_" + std::to_string(getpid());
    vrt::test::UserPeer other(65534, 65534);
    ASSERT_TRUE(other.running());
    auto mine = std::make_unique<UnixSocket>(name);
    const auto found = vrt::ipc::findNameHolder(name);
    ASSERT_TRUE(found);
    // Another account's stream socket on the same name changes nothing.
    ASSERT_TRUE(other.holdName(SOCK_STREAM, name));
    EXPECT_EQ(vrt::ipc::confirmGone(*found, name), Holding::held);
    // A holder that only shares the live socket's inode is not that socket.
    NameHolder forged = *found;
    forged.cookie[1] ^= 1;
    EXPECT_EQ(vrt::ipc::confirmGone(forged, name), Holding::gone);
    EXPECT_EQ(vrt::ipc::stillHeld(forged, name), Holding::gone);

    mine.reset();
    EXPECT_EQ(vrt::ipc::confirmGone(*found, name), Holding::gone);
    vrt::test::UserPeer taker(65534, 65534, name);
    ASSERT_TRUE(taker.running());
    EXPECT_TRUE(taker.frames().empty());
    EXPECT_EQ(vrt::ipc::confirmGone(*found, name), Holding::gone);
    EXPECT_EQ(vrt::ipc::stillHeld(*found, name), Holding::gone);
}

// Another account closes and binds names in the chain of this name all the
// while: the socket found is never reported gone, however the listings of
// the table fare.
TEST(SocketNameOwner, ChurnBesideTheNameNeverHidesItsKnownHolder)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to churn names as another user";
    const std::string name = "/tmp/vrt_test_churn_" + std::to_string(getpid());
    // In a process of its own: the churning processes, forked from this
    // one, keep no copy of it.
    auto held = std::make_unique<vrt::test::UserPeer>(0, 0, name);
    held->frames(); // the name is bound
    const auto found = vrt::ipc::findNameHolder(name);
    ASSERT_TRUE(found);
    const auto names = vrt::test::namesInChainOf(name, 1024, "/tmp/vrt_test_churn_other_");
    vrt::test::NameChurn churn(65534, 65534, names, 4);
    ASSERT_TRUE(churn.running());
    int missedListings = 0, looks = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         std::chrono::steady_clock::now() < end; ++looks) {
        ASSERT_EQ(vrt::ipc::stillHeld(*found, name), Holding::held) << "after " << looks << " looks";
        missedListings += !vrt::ipc::findNameHolder(name, 1);
        // The look-up of the name itself never leaves it out.
        const auto asked = vrt::ipc::askNameHolder(name);
        ASSERT_TRUE(asked) << "after " << looks << " looks";
        ASSERT_EQ(asked->inode, found->inode);
        // Nor does the confirmation of a "gone" take it for gone.
        ASSERT_NE(vrt::ipc::confirmGone(*found, name, 1), Holding::gone) << "after " << looks << " looks";
    }
    EXPECT_TRUE(churn.running());
    RecordProperty("looks", looks);
    RecordProperty("listings_that_missed_the_name", missedListings);
    // Closed, its name another account's: never confirmed held.
    held.reset();
    vrt::test::UserPeer taker(65534, 65534, name);
    ASSERT_TRUE(taker.running());
    EXPECT_TRUE(taker.frames().empty());
    for (int look = 0; look < 200; ++look)
        ASSERT_NE(vrt::ipc::confirmGone(*found, name, 1), Holding::held) << "after " << look << " looks";
}

} // namespace

} // namespace ipc_name_owner_test
