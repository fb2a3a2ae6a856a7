/*
 * Checks when an Application runs its main coroutine, what a stop or cancel does to it, and in
 * which order handlers on its strand take turns. Apart from the case for a thread with no handler,
 * a lambda serves as the main coroutine, started by run() on the calling thread or runAsync() on
 * workers. It leaves flags, counters or a list of steps, declared before the Application so that
 * they outlive the coroutine writing them.
 */
#include "Coro/Application.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace application_test {

namespace {

using coro::Application;
using coro::CancelError;
using coro::Coro;

TEST(Application, MainThatNeverSuspendsEndsTheRun)
{
    bool ran = false;
    bool hadContext = false;
    Application app([&] {
        ran = true;
        hadContext = &IoService::current() != nullptr;
        // Called only for its exception: it throws when the thread has no current strand.
        coro::currentStrand();
    });
    EXPECT_FALSE(ran);
    app.run();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(hadContext);
    // The context is current only while run() executes; afterwards the thread has none again.
    EXPECT_THROW(IoService::current(), std::runtime_error);
}

TEST(Application, OutsideAnyHandlerTheThreadLocalsThrow)
{
    try {
        IoService::current();
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "IoService::current() is null");
    }
    try {
        coro::currentStrand();
        FAIL();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Current strand пустой");
    }
}

TEST(Application, StopBeforeRunCancelsAtTheFirstInterruptibleWait)
{
    std::vector<std::string> steps;
    Application app([&] {
        steps.push_back("started");
        try {
            Coro::current()->yield({Coro::ExceptionToken});
            steps.push_back("woken");
        } catch (const CancelError &) {
            steps.push_back("cancelled");
        }
    });
    // No coroutine is waiting yet, so the stop is kept: the main still starts and gets the
    // CancelError at its first yield that accepts exceptions.
    app.stop();
    app.run();
    EXPECT_EQ(steps, (std::vector<std::string>{"started", "cancelled"}));
}

TEST(Application, StopAfterTheMainEndedChangesNothing)
{
    int runs = 0;
    // Declared before it is filled, so that the posted handler can reach the Application by
    // reference.
    std::unique_ptr<Application> app;
    app = std::make_unique<Application>([&] {
        ++runs;
        // Queued behind the main coroutine's end.
        boost::asio::post(coro::currentStrand(), [&] { app->stop(); });
    });
    app->run();
    EXPECT_EQ(runs, 1);
}

TEST(Application, RescheduleLetsQueuedHandlersRunFirst)
{
    std::vector<std::string> steps;
    std::unique_ptr<Coro> other;
    Application app([&] {
        other = std::make_unique<Coro>([&] {
            steps.push_back("other 1");
            coro::reschedule();
            steps.push_back("other 2");
        });
        // Queued first, so it runs once main suspends. The reschedule inside other->start() queues
        // second and main's own third, hence handler, other 2, main 2.
        boost::asio::post(coro::currentStrand(), [&] { steps.push_back("handler"); });
        other->start();
        steps.push_back("main 1");
        coro::reschedule();
        steps.push_back("main 2");
    });
    app.run();
    EXPECT_EQ(steps, (std::vector<std::string>{"other 1", "main 1", "handler", "other 2", "main 2"}));
}

TEST(Application, CancelInterruptsReschedule)
{
    std::vector<std::string> steps;
    Application app([&] {
        Coro::current()->cancel();
        try {
            coro::reschedule();
            steps.push_back("continued");
        } catch (const CancelError &) {
            steps.push_back("cancelled");
        }
        // The first reschedule used up the cancellation by throwing it, so this one returns
        // normally.
        coro::reschedule();
        steps.push_back("rescheduled");
    });
    app.run();
    EXPECT_EQ(steps, (std::vector<std::string>{"cancelled", "rescheduled"}));
}

TEST(Application, WorkerThreadsAreJoinedByTheDestructor)
{
    std::atomic<int> rounds{0};
    {
        Application app([&] {
            for (int i = 0; i < 100; ++i) {
                coro::reschedule();
                ++rounds;
            }
        });
        // No stop is sent: leaving the scope has to wait for all 100 rounds, or the count below
        // would fall short.
        app.runAsync(2);
    }
    EXPECT_EQ(rounds.load(), 100);
}

TEST(Application, DestructorWaitsUntilStopEndsAMainThatWaitsForever)
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> waiting{false};
    {
        Application app([&] {
            // Stands for the pending operation a real wait has: without work
            // the context would end before the stop arrives.
            auto work = boost::asio::make_work_guard(IoService::current());
            try {
                waiting = true;
                Coro::current()->yield({Coro::ExceptionToken});
            } catch (const CancelError &) {
                cancelled = true;
            }
            work.reset();
        });
        app.runAsync(1);
        // The flag is set just before the yield, so the stop finds the main started, either about
        // to suspend or already suspended.
        while (!waiting)
            std::this_thread::yield();
        app.stop();
    }
    EXPECT_TRUE(cancelled);
}

} // namespace

} // namespace application_test
