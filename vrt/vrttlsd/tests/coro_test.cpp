/*
 * Checks how a coroutine suspends, wakes, is cancelled and fails, and how its small stack behaves.
 * A body suspends by yielding a set of tokens and goes on when it is resumed with one of them.
 * Starting, resuming or throwing into a coroutine runs its body up to the next suspension or its
 * end before the call returns, so the tests read the recorded steps right afterwards. Exceptions,
 * cancels included, wait in a queue until a wait that lists the exception token takes the oldest.
 * The closing tests cover stretches that must not switch, a stack overflow, and log writing on a
 * coroutine's stack.
 */
#include "Coro/Coro.h"
#include "log/server.h"
#include "log/targets.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace coro_test {

namespace {

using coro::CancelError;
using coro::Coro;

// Listing this token in a yield makes the wait interruptible; without it a cancel or exception
// stays queued.
constexpr std::size_t Ex = Coro::ExceptionToken;
// The tests rely on these two values differing from each other and from the start and exception
// tokens.
constexpr std::size_t TokenA = 0x1000;
constexpr std::size_t TokenB = 0x2000;

// Fiber support is set up before each test body and taken down after it, when the coroutines local
// to that body are already destroyed.
class CoroTest : public ::testing::Test {
protected:
    void SetUp() override { coro::Fiber::initialize(); }
    void TearDown() override { coro::Fiber::deinitialize(); }
};

std::exception_ptr error(const std::string &text)
{
    return std::make_exception_ptr(std::runtime_error(text));
}

// An exception pointer can be read only by rethrowing it. The pointer must not be null, and a type
// other than these two would escape to the caller.
std::string textOf(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &x) {
        return x.what();
    } catch (const CancelError &) {
        return "cancel";
    }
}

TEST_F(CoroTest, ResumeWithForeignTokenChangesNothing)
{
    std::vector<std::string> steps;
    Coro c([&] {
        steps.push_back("started");
        Coro::current()->resume(TokenA); // itself, while running: no effect
        Coro::current()->yield({TokenA});
        steps.push_back("woken");
    });
    c.resume(TokenA); // not started: only the start token counts
    EXPECT_TRUE(steps.empty());
    c.start();
    EXPECT_EQ(steps, std::vector<std::string>{"started"});
    // The start token no longer counts once the body runs, and the exception token is foreign
    // because this wait does not list it.
    for (std::size_t foreign : {TokenB, Coro::StartToken, Ex}) {
        c.resume(foreign);
        EXPECT_EQ(steps.size(), 1u) << foreign;
        EXPECT_EQ(c.tokens(), std::vector<std::size_t>{TokenA});
    }
    c.resume(TokenA);
    EXPECT_EQ(steps, (std::vector<std::string>{"started", "woken"}));
    EXPECT_TRUE(c.tokens().empty());
    c.resume(TokenA); // finished
    EXPECT_EQ(steps.size(), 2u);
}

TEST_F(CoroTest, CurrentOutsideAnyCoroutineThrows)
{
    try {
        Coro::current();
        FAIL();
    } catch (const std::logic_error &e) {
        // The message is part of the check, which is why the throw is caught by hand and not with
        // EXPECT_THROW.
        EXPECT_STREQ(e.what(), "Coro::current() is null");
    }
}

TEST_F(CoroTest, NestedStartReturnsToStarter)
{
    std::vector<std::string> steps;
    // Owned outside the outer body, so the test can still resume the inner coroutine after the
    // outer one has suspended.
    std::unique_ptr<Coro> inner;
    Coro outer([&] {
        Coro *self = Coro::current();
        inner = std::make_unique<Coro>([&] {
            steps.push_back("inner runs");
            Coro::current()->yield({TokenB});
            steps.push_back("inner woken");
        });
        // The inner body runs until its yield, then control comes back here and not to the test
        // body, and the current coroutine is the outer one again.
        inner->start();
        steps.push_back("outer again");
        EXPECT_EQ(Coro::current(), self);
        self->yield({TokenA});
        steps.push_back("outer woken");
    });
    outer.start();
    EXPECT_EQ(steps, (std::vector<std::string>{"inner runs", "outer again"}));
    EXPECT_THROW(Coro::current(), std::logic_error);
    // Once suspended, the two are independent: the test body can wake the inner one directly,
    // without going through the coroutine that started it.
    inner->resume(TokenB);
    outer.resume(TokenA);
    EXPECT_EQ(steps, (std::vector<std::string>{"inner runs", "outer again", "inner woken", "outer woken"}));
}

// The five states a cancel may meet.
TEST_F(CoroTest, CancelSuspendedInInterruptibleWaitEndsQuietly)
{
    bool after = false;
    Coro c([&] {
        Coro::current()->yield({Ex, TokenA});
        after = true;
    });
    c.start();
    // The cancel wakes the wait at once. CancelError comes out of the yield and leaves the body,
    // which ends the coroutine without storing an error.
    c.cancel();
    EXPECT_FALSE(after);
    EXPECT_TRUE(c.tokens().empty());
    EXPECT_TRUE(c.exceptions().empty());
}

TEST_F(CoroTest, CancelSuspendedInInterruptibleWaitCanBeCaught)
{
    std::string seen;
    Coro c([&] {
        try {
            Coro::current()->yield({Ex, TokenA});
        } catch (const CancelError &) {
            seen = "cancel";
        }
    });
    c.start();
    // A body that catches the cancel simply runs on; here it reaches its end, so no tokens remain.
    c.cancel();
    EXPECT_EQ(seen, "cancel");
    EXPECT_TRUE(c.tokens().empty());
}

TEST_F(CoroTest, CancelInUninterruptibleWaitWaitsForTheNextInterruptibleOne)
{
    std::vector<std::string> steps;
    Coro c([&] {
        // This wait does not list the exception token, so the cancel is queued and the tokens stay
        // as they were.
        Coro::current()->yield({TokenA});
        steps.push_back("woken");
        try {
            Coro::current()->yield({Ex, TokenB});
            steps.push_back("suspended");
        } catch (const CancelError &) {
            steps.push_back("cancelled");
        }
    });
    c.start();
    c.cancel();
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(c.tokens(), std::vector<std::size_t>{TokenA});
    EXPECT_EQ(c.exceptions().size(), 1u);
    c.resume(TokenA);
    // TokenA ends the first wait normally. The second finds the queued cancel and throws instead
    // of suspending, so TokenB is not needed and "suspended" is not recorded.
    EXPECT_EQ(steps, (std::vector<std::string>{"woken", "cancelled"}));
    EXPECT_TRUE(c.tokens().empty());
}

TEST_F(CoroTest, CancelOfRunningCoroutineIsThrownAtItsNextInterruptibleWait)
{
    std::vector<std::string> steps;
    Coro c([&] {
        // Cancelling the running coroutine merely queues the error, so the next line still
        // executes.
        Coro::current()->cancel();
        steps.push_back("still running");
        Coro::current()->yield({Ex, TokenA});
        steps.push_back("unreachable");
    });
    c.start();
    EXPECT_EQ(steps, std::vector<std::string>{"still running"});
    EXPECT_TRUE(c.tokens().empty());
    EXPECT_TRUE(c.exceptions().empty());
}

TEST_F(CoroTest, CancelBeforeStartIsThrownAtTheFirstInterruptibleWait)
{
    std::vector<std::string> steps;
    Coro c([&] {
        steps.push_back("body runs");
        // No ordinary token could end this wait; the cancel queued before the start does, without
        // a suspension.
        Coro::current()->yield({Ex});
        steps.push_back("unreachable");
    });
    c.cancel();
    EXPECT_TRUE(steps.empty());
    c.start();
    EXPECT_EQ(steps, std::vector<std::string>{"body runs"});
    EXPECT_TRUE(c.tokens().empty());
}

TEST_F(CoroTest, CancelOfFinishedCoroutineIsQueuedAndNeverThrown)
{
    Coro c([] {});
    c.start();
    c.cancel();
    EXPECT_TRUE(c.tokens().empty());
    // Fatal on purpose: reading the front of an empty queue below would be undefined.
    ASSERT_EQ(c.exceptions().size(), 1u);
    EXPECT_EQ(textOf(c.exceptions().front()), "cancel");
}

TEST_F(CoroTest, ThrownExceptionsArriveOldestFirstOnePerWait)
{
    std::vector<std::string> seen;
    Coro c([&] {
        // An uninterruptible wait holds the body back while both errors are queued, so their order
        // can be seen afterwards.
        Coro::current()->yield({TokenA});
        for (int i = 0; i < 2; ++i) {
            try {
                // Each pass takes one error from the queue, so two passes empty it without a
                // suspension.
                Coro::current()->yield({Ex, TokenB});
                seen.push_back("suspended");
            } catch (const std::runtime_error &e) {
                seen.push_back(e.what());
            }
        }
    });
    c.start();
    c.throwException(error("first"));
    c.throwException(error("second"));
    EXPECT_TRUE(seen.empty());
    c.resume(TokenA);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST_F(CoroTest, ExceptionIntoInterruptibleWaitWakesIt)
{
    std::string seen;
    Coro c([&] {
        try {
            Coro::current()->yield({Ex, TokenA});
        } catch (const std::runtime_error &e) {
            seen = e.what();
        }
    });
    c.start();
    c.throwException(error("wake"));
    EXPECT_EQ(seen, "wake");
    EXPECT_TRUE(c.exceptions().empty());
}

TEST_F(CoroTest, BodyFailureStandsAheadOfQueuedExceptions)
{
    Coro c([&] {
        Coro::current()->yield({TokenA});
        throw std::runtime_error("body failed");
    });
    c.start();
    c.throwException(error("queued"));
    c.resume(TokenA);
    EXPECT_TRUE(c.tokens().empty());
    // The body's own error is put in front of the one that was still waiting. The queued one was
    // not thrown, since the body ended before any interruptible wait.
    ASSERT_EQ(c.exceptions().size(), 2u);
    EXPECT_EQ(textOf(c.exceptions().front()), "body failed");
    EXPECT_EQ(textOf(c.exceptions().back()), "queued");
}

TEST_F(CoroTest, EscapingCancelLeavesNothingAndCapturesAreReleased)
{
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    Coro c([held] { throw CancelError(); });
    // From here the copy captured by the body is the last owner, so the weak pointer tells when
    // the body is released.
    held.reset();
    EXPECT_FALSE(watch.expired());
    c.start();
    // The captures go when the body finishes, while the coroutine object itself still exists.
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(c.exceptions().empty());
    EXPECT_TRUE(c.tokens().empty());
}

// A stretch of a thread that must not switch (a user's file rights are
// held): a suspension or a resumption tried in it stops the process before
// anything switched; outside it both work as ever.
TEST_F(CoroTest, NoSwitchStopsTheProcessAtASuspensionOrResumption)
{
    // The threadsafe style runs the test binary anew for the child process instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Coro c([] {
                coro::NoSwitch held;
                Coro::current()->yield({TokenA});
            });
            c.start();
        },
        testing::KilledBySignal(SIGABRT), "");
    // The coroutine is started before the switch ban begins, so it is the resumption from outside
    // that ends this child.
    EXPECT_EXIT(
        {
            Coro c([] { Coro::current()->yield({TokenA}); });
            c.start();
            coro::NoSwitch held;
            c.resume(TokenA);
        },
        testing::KilledBySignal(SIGABRT), "");
    std::vector<std::string> steps;
    Coro c([&] {
        {
            coro::NoSwitch held;
            EXPECT_TRUE(coro::NoSwitch::active());
            steps.push_back("held");
        }
        // The ban ends with the block above, so the yield that follows is allowed.
        EXPECT_FALSE(coro::NoSwitch::active());
        Coro::current()->yield({TokenA});
        steps.push_back("woken");
    });
    c.start();
    c.resume(TokenA);
    EXPECT_EQ(steps, (std::vector<std::string>{"held", "woken"}));
}

// The fault of a stack overflow, reported by address before the process
// ends, shows where it stopped.
std::uintptr_t stackTop = 0;

// Runs as a signal handler on a broken stack, so it keeps to write and _exit, which are permitted
// there.
void onOverflow(int, siginfo_t *info, void *)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // The first comparison keeps the unsigned subtraction from wrapping. The limit is the stack
    // plus one page of 4096 bytes: for a 32 KiB stack, faults up to 36864 bytes below the top
    // count as the guard page.
    const bool atGuard = address < stackTop && stackTop - address <= coro::Fiber::StackSize + 4096;
    const char *text = atGuard ? "overflow stopped at the guard page\n" : "fault elsewhere\n";
    ssize_t ignored = write(STDERR_FILENO, text, std::char_traits<char>::length(text));
    (void)ignored;
    // Returning would repeat the faulting instruction. Both outcomes exit with 3, so the printed
    // text is what tells them apart.
    _exit(3);
}

// Far deeper than any 32 KiB stack; volatile so the compiler sees no bound.
volatile int depthLimit = 1 << 30;

__attribute__((noinline)) int recurse(int depth)
{
    // Being volatile, the array takes at least 128 bytes in every call, so 256 calls are enough to
    // use up 32 KiB, far short of the depth limit.
    volatile char frame[128];
    frame[0] = static_cast<char>(depth);
    if (depth >= depthLimit)
        return frame[0];
    // The addition after the call keeps it from being a tail call, which could be turned into a
    // loop that needs no stack.
    return recurse(depth + 1) + frame[0];
}

TEST_F(CoroTest, UnboundedRecursionDiesAtTheGuardPage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler needs a stack of its own, since the overflowing one has no room left for it;
    // without SA_ONSTACK the message would not be written.
    EXPECT_DEATH(
        {
            static char altStack[65536];
            stack_t alt{};
            alt.ss_sp = altStack;
            alt.ss_size = sizeof altStack;
            sigaltstack(&alt, nullptr);
            struct sigaction action{};
            action.sa_sigaction = &onOverflow;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigaction(SIGSEGV, &action, nullptr);
            Coro c([] {
                // A local of the body's first frame lies near the top of the stack and serves as
                // the reference for the fault address.
                volatile char here = 0;
                stackTop = reinterpret_cast<std::uintptr_t>(&here);
                recurse(0);
            });
            c.start();
        },
        "overflow stopped at the guard page");
}

// The service refuses another account's connection on the accepting
// coroutine and writes that line there: the first such line reads which
// ids belong to which account, all on the coroutine's stack.
TEST_F(CoroTest, ALineAboutAnotherAccountIsWrittenOnACoroutinesStack)
{
    vrt::test::TempDir dir;
    const std::string path = dir.file("service.log");
    auto intake = std::make_shared<vrt::log::Intake>(std::make_shared<vrt::log::targets::File>(path));
    // An account, and an id of none, which every source of accounts is
    // asked about.
    constexpr uid_t kNobody = 65534, kNoAccount = 3999999;
    // Both lines are written inside the body, so a lookup that needed more stack than a coroutine
    // has would end the process here.
    Coro c([&] {
        vrt::log::About(kNobody, intake).warning("refused %d") % 1;
        vrt::log::About(kNoAccount, intake).warning("refused %d") % 2;
    });
    c.start();
    // An id with an account gets a file of its own, one without goes to the file for other ids.
    // Both are read straight after the start, so the lines must be on disk by then.
    EXPECT_NE(vrt::test::readText(vrt::log::targets::userFilePath(path, kNobody)).find("(uid 65534) refused 1"),
              std::string::npos);
    EXPECT_NE(vrt::test::readText(vrt::log::targets::otherIdsFilePath(path)).find("(uid 3999999) refused 2"),
              std::string::npos);
}

} // namespace

} // namespace coro_test
