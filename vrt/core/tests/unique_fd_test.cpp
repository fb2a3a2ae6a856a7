// The descriptor guard: what it closes, when, and what it hands on. Each case
// guards the write end of a pipe and reads the read end: end of file there
// shows the guard closed its descriptor, whatever number the system reuses.
#include "utils/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace unique_fd_test {

namespace {

struct Pipe {
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd.reset(fds[0]);
            writeEnd = fds[1];
        }
    }
    // The write end is closed everywhere: the reader sees end of file
    // rather than nothing to read yet.
    bool writerClosed() const
    {
        char c;
        return ::read(readEnd.get(), &c, 1) == 0;
    }
    vrt::UniqueFd readEnd;
    int writeEnd = -1;
};

TEST(UniqueFd, EmptyGuardHoldsNothing)
{
    vrt::UniqueFd none;
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.get(), -1);
    EXPECT_EQ(none.release(), -1);
    errno = 0;
    EXPECT_EQ(none.close(), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(vrt::UniqueFd(-1).ok());
}

TEST(UniqueFd, ClosesWhenItGoes)
{
    Pipe p;
    ASSERT_TRUE(p.readEnd.ok());
    {
        vrt::UniqueFd guard(p.writeEnd);
        EXPECT_TRUE(guard.ok());
        EXPECT_EQ(guard.get(), p.writeEnd);
        EXPECT_FALSE(p.writerClosed());
    }
    EXPECT_TRUE(p.writerClosed());
}

TEST(UniqueFd, ReleaseHandsOnWithoutClosing)
{
    Pipe p;
    ASSERT_TRUE(p.readEnd.ok());
    int handed = -1;
    {
        vrt::UniqueFd guard(p.writeEnd);
        handed = guard.release();
        EXPECT_FALSE(guard.ok());
        EXPECT_EQ(guard.get(), -1);
    }
    EXPECT_EQ(handed, p.writeEnd);
    EXPECT_FALSE(p.writerClosed());
    ::close(handed);
    EXPECT_TRUE(p.writerClosed());
}

TEST(UniqueFd, MovesKeepOneOwner)
{
    Pipe first;
    Pipe second;
    ASSERT_TRUE(first.readEnd.ok());
    ASSERT_TRUE(second.readEnd.ok());

    vrt::UniqueFd a(first.writeEnd);
    vrt::UniqueFd b(std::move(a));
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(b.get(), first.writeEnd);
    a.reset();
    EXPECT_FALSE(first.writerClosed());

    // Move assignment closes what the target held, and only that.
    vrt::UniqueFd c(second.writeEnd);
    c = std::move(b);
    EXPECT_TRUE(second.writerClosed());
    EXPECT_FALSE(first.writerClosed());
    EXPECT_EQ(b.get(), -1);
    EXPECT_EQ(c.get(), first.writeEnd);

    // Assigned to itself (through a reference, as generic code does), the
    // guard keeps its descriptor open.
    vrt::UniqueFd &same = c;
    c = std::move(same);
    EXPECT_EQ(c.get(), first.writeEnd);
    EXPECT_FALSE(first.writerClosed());

    c.reset();
    EXPECT_TRUE(first.writerClosed());
}

// A close that fails must not overwrite the reason of the failure its
// caller is about to report.
TEST(UniqueFd, ResetAndDestructionKeepTheCallersErrno)
{
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_LT(files.rlim_cur, static_cast<rlim_t>(INT_MAX));
    // Past the limit: no descriptor of that number can be open, so closing
    // it fails with EBADF.
    const int neverOpen = static_cast<int>(files.rlim_cur);
    Pipe p;
    ASSERT_TRUE(p.readEnd.ok());

    vrt::UniqueFd guard(neverOpen);
    errno = ENOSPC;
    guard.reset(p.writeEnd);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(guard.get(), p.writeEnd);
    EXPECT_FALSE(p.writerClosed());

    guard.reset();
    EXPECT_TRUE(p.writerClosed());
    {
        vrt::UniqueFd going(neverOpen);
        errno = EACCES;
    }
    EXPECT_EQ(errno, EACCES);
}

TEST(UniqueFd, CloseReportsOnceThenEbadf)
{
    Pipe p;
    ASSERT_TRUE(p.readEnd.ok());
    vrt::UniqueFd guard(p.writeEnd);
    EXPECT_EQ(guard.close(), 0);
    EXPECT_FALSE(guard.ok());
    EXPECT_TRUE(p.writerClosed());
    errno = 0;
    EXPECT_EQ(guard.close(), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace

} // namespace unique_fd_test
