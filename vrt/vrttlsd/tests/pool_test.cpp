/*
 * Checks the order in which a CoroPool starts its children, waits for them, passes on their
 * failures and cancels them. A pool belongs to the coroutine that creates it, so test bodies run
 * through runMain; the exception is the case that constructs one outside any coroutine. Parent and
 * children append to one log, and the tests compare its order, which shows who ran between two
 * suspensions. A child's reschedule calls give way to the others, so their number decides which
 * child ends first.
 */
#include "Coro/CoroPool.h"
#include "run_main.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pool_test {

namespace {

using coro::CancelError;
using coro::Coro;
using coro::CoroPool;
using testing_coro::runMain;

constexpr std::size_t Ex = Coro::ExceptionToken;

// Waits until something is thrown in; records a cancellation.
void waitForCancel(std::vector<std::string> &log, const std::string &name)
{
    try {
        Coro::current()->yield({Ex});
        // No test expects this entry, so a child that resumes without an exception shows up as a
        // log mismatch.
        log.push_back(name + " woken");
    } catch (const CancelError &) {
        // The CancelError stops here, so the calling child carries on after a cancellation and can
        // return normally. The destructor test depends on this to run more code in a cancelled
        // child.
        log.push_back(name + " cancelled");
    }
}

// Whether a handler queued now has run by the time `wait` returns. The flag
// outlives the call: when `wait` did not suspend, the handler runs later.
template <class F>
bool suspends(F wait)
{
    const auto handlerRan = std::make_shared<bool>(false);
    // post never runs a handler inline, so the flag can be true after `wait` only if `wait` gave
    // up the strand.
    boost::asio::post(coro::currentStrand(), [handlerRan] { *handlerRan = true; });
    wait();
    return *handlerRan;
}

TEST(CoroPool, WaitAllWithoutChildrenReturnsWithoutSuspending)
{
    runMain([] {
        CoroPool pool;
        EXPECT_FALSE(suspends([&] { pool.waitAll(); }));
        // The handler queued above has run by now.
        coro::reschedule();
    });
}

TEST(CoroPool, ChildThatNeverSuspendsEndsInsideExecAndWaitAllStillWaitsForIt)
{
    runMain([] {
        CoroPool pool;
        bool handlerRan = false;
        // Queued before the child starts, hence ahead of whatever the child's end queues.
        boost::asio::post(coro::currentStrand(), [&] { handlerRan = true; });
        bool ran = false;
        Coro *child = pool.exec([&] { ran = true; });
        EXPECT_TRUE(ran);
        // The body has finished, yet the child can still be queried, because the pool has not
        // dealt with its end before the parent suspends.
        EXPECT_TRUE(child->tokens().empty());
        pool.waitAll();
        EXPECT_TRUE(handlerRan);
    });
}

TEST(CoroPool, OneOfTwoFailuresReachesTheParentOnce)
{
    runMain([] {
        std::exception_ptr thrown;
        std::vector<std::string> seen;
        CoroPool pool;
        pool.exec([&] {
            coro::reschedule();
            // Kept outside the child so that the parent can compare exception identity, not just
            // the message.
            thrown = std::make_exception_ptr(std::runtime_error("first"));
            std::rethrow_exception(thrown);
        });
        pool.exec([&] {
            coro::reschedule();
            // The second reschedule makes this child fail after the other one, which fixes whose
            // error is reported.
            coro::reschedule();
            throw std::runtime_error("second");
        });
        // Waits again after a failure until every child has ended.
        for (bool again = true; again;) {
            again = false;
            std::exception_ptr failure;
            try {
                pool.waitAll();
            } catch (const std::exception &e) {
                seen.push_back(e.what());
                failure = std::current_exception();
                again = true;
            }
            if (failure) { // the very object the child threw
                EXPECT_EQ(failure, thrown);
            }
        }
        // The first pass catches "first" and loops; the second waits for the remaining child,
        // whose "second" is not rethrown, and so ends the loop with one entry.
        EXPECT_EQ(seen, std::vector<std::string>{"first"});
    });
}

TEST(CoroPool, FailureLeavesTheOthersRunningUntilTheDestructorCancelsThem)
{
    runMain([] {
        std::vector<std::string> log;
        {
            CoroPool pool;
            pool.exec([&] { waitForCancel(log, "waiter"); });
            pool.exec([&] {
                coro::reschedule();
                throw std::runtime_error("failed");
            });
            try {
                pool.waitAll();
            } catch (const std::runtime_error &e) {
                log.push_back(std::string("parent saw ") + e.what());
            }
            log.push_back("leaving the scope");
        }
        log.push_back("pool destroyed");
        // "waiter cancelled" after "leaving the scope" shows that the failure itself cancelled
        // nobody; its place before "pool destroyed" shows that the destructor waited for the
        // child.
        EXPECT_EQ(log, (std::vector<std::string>{"parent saw failed", "leaving the scope", "waiter cancelled",
                                                 "pool destroyed"}));
    });
}

TEST(CoroPool, CancelledChildReportsNothing)
{
    runMain([] {
        std::vector<std::string> log;
        CoroPool pool;
        // Here the CancelError leaves the child's body uncaught, while the next child catches its
        // own; waitAll must stay silent for both.
        Coro *child = pool.exec([&] { Coro::current()->yield({Ex}); });
        pool.exec([&] { waitForCancel(log, "caught"); });
        child->cancel();
        pool.cancelAll();
        EXPECT_NO_THROW(pool.waitAll());
        EXPECT_EQ(log, std::vector<std::string>{"caught cancelled"});
    });
}

TEST(CoroPool, WaitFirstCancelsTheRest)
{
    runMain([] {
        std::vector<std::string> log;
        CoroPool pool;
        pool.exec([&] { waitForCancel(log, "b"); });
        pool.exec([&] {
            coro::reschedule();
            log.push_back("a returned");
        });
        // Waiters are started on both sides of the returning child, so cancellation has to reach
        // older and younger siblings.
        pool.exec([&] { waitForCancel(log, "c"); });
        pool.waitFirst();
        // Fatal, because log[0] below must exist.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0], "a returned");
        for (std::size_t i = 1; i < log.size(); ++i)
            EXPECT_TRUE(log[i] == "b cancelled" || log[i] == "c cancelled") << log[i];
    });
}

TEST(CoroPool, WaitFirstAfterAChildReturnedCancelsAtOnce)
{
    runMain([] {
        std::vector<std::string> log;
        CoroPool pool;
        pool.exec([&] { log.push_back("a returned"); });
        pool.exec([&] { waitForCancel(log, "b"); });
        // Ends up last in the log only if waitFirst cancels "b" before it first gives up the
        // strand.
        boost::asio::post(coro::currentStrand(), [&] { log.push_back("handler"); });
        pool.waitFirst();
        EXPECT_EQ(log, (std::vector<std::string>{"a returned", "b cancelled", "handler"}));
    });
}

TEST(CoroPool, DestructorCancelsAndWaitsUninterruptibly)
{
    runMain([] {
        std::vector<std::string> log;
        Coro *parent = Coro::current();
        {
            CoroPool pool;
            pool.exec([&] { waitForCancel(log, "a"); });
            pool.exec([&] {
                waitForCancel(log, "b");
                // Lets the parent reach the destructor's wait, then cancels it
                // there.
                coro::reschedule();
                // The parent is inside the pool's destructor here, which must not be interrupted;
                // the cancellation stays pending until the parent's next suspension, the
                // reschedule after "destroyed".
                parent->cancel();
                log.push_back("b ended");
            });
        }
        log.push_back("destroyed");
        try {
            coro::reschedule();
            log.push_back("not cancelled");
        } catch (const CancelError &) {
            log.push_back("parent cancelled");
        }
        // The children are cancelled in an order of their own.
        ASSERT_EQ(log.size(), 5u);
        // Sorts just the two cancellations; the order of the other three entries is part of the
        // check.
        std::sort(log.begin(), log.begin() + 2);
        EXPECT_EQ(log, (std::vector<std::string>{"a cancelled", "b cancelled", "b ended", "destroyed",
                                                 "parent cancelled"}));
    });
}

TEST(CoroPool, ExecAndWaitAllFromAnotherCoroutineThrowAndStartNothing)
{
    runMain([] {
        const std::string text = "Current coroutine is not parent of coroutine pool (coroutine pool can be used "
                                 "only from its parent coroutine)";
        CoroPool pool;
        std::vector<std::string> seen;
        bool started = false;
        pool.exec([&] {
            try {
                // The current coroutine is now the child, not the pool's parent. Both errors are
                // caught inside the child, so the parent's own waitAll returns normally.
                pool.exec([&] { started = true; });
            } catch (const std::runtime_error &e) {
                seen.push_back(e.what());
            }
            try {
                pool.waitAll();
            } catch (const std::runtime_error &e) {
                seen.push_back(e.what());
            }
        });
        pool.waitAll();
        EXPECT_FALSE(started);
        EXPECT_EQ(seen, (std::vector<std::string>{text, text}));
    });
}

TEST(CoroPool, PoolNeedsACoroutine)
{
    // Runs without runMain, so there is no current coroutine to become the parent.
    EXPECT_THROW(CoroPool(), std::logic_error);
}

// The failure wakes the parent inside the end-of-child handler, and the
// parent destroys the pool before that handler is done with it.
TEST(CoroPool, DestroyingThePoolWhileAChildEndsIsSafe)
{
    runMain([] {
        std::vector<std::string> log;
        for (int round = 0; round < 2; ++round) {
            auto pool = std::make_unique<CoroPool>();
            // Throws while exec is still running, but the error surfaces only in waitAll: exec
            // stands outside the try.
            pool->exec([] { throw std::runtime_error("failed"); });
            try {
                pool->waitAll();
            } catch (const std::runtime_error &e) {
                log.push_back(e.what());
            }
            pool.reset();
            log.push_back("destroyed");
        }
        // A later wait is not woken by the old pool's handler.
        CoroPool pool;
        // Suspends twice so that a stray wake-up would let waitAll return before "child ended" is
        // logged.
        pool.exec([&] {
            coro::reschedule();
            coro::reschedule();
            log.push_back("child ended");
        });
        pool.waitAll();
        EXPECT_EQ(log, (std::vector<std::string>{"failed", "destroyed", "failed", "destroyed", "child ended"}));
    });
}

TEST(CoroPool, WaitFirstFreeFunctionRunsInVectorOrder)
{
    runMain([] {
        std::vector<std::string> log;
        coro::waitFirst({
            [&] {
                log.push_back("first started");
                // Giving way here lets the second function start before the first returns.
                coro::reschedule();
                log.push_back("first returned");
            },
            [&] {
                log.push_back("second started");
                waitForCancel(log, "second");
            },
        });
        EXPECT_EQ(log, (std::vector<std::string>{"first started", "second started", "first returned",
                                                 "second cancelled"}));
    });
}

} // namespace

} // namespace pool_test
