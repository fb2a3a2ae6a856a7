/*
 * Checks how a coroutine waits for a Boost.Asio operation through AsioTask: the task's callback is
 * handed to the operation, doWait suspends until the handler has run, and analyzeAndGetResult
 * returns the value or throws the error. The cases cover plain results, operations cancelled from
 * outside, and exceptions injected into a waiting coroutine, which come out of the wait only after
 * the operation's handler. Most of the bodies run inside runMain, which supplies the context,
 * strand and coroutine they need. CoroPool::exec runs a child at once up to its first suspension,
 * and several cases rely on that order.
 */
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "run_main.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace asio_task_test {

namespace {

using boost::asio::local::stream_protocol;
using coro::AsioTask;
using coro::AsioTask1;
using coro::AsioTask2;
using coro::CancelError;
using coro::Coro;
using coro::CoroPool;
using coro::Timer;
using testing_coro::runMain;
using SystemError = utils::LogException<std::system_error>;

// Long enough that a wait with this expiry ends here only by being interrupted.
constexpr auto Forever = std::chrono::hours(1);

// A connected pair of local stream sockets on the running context.
struct SocketPair {
    // IoService::current() throws when no context is running, so a pair can be made only inside a
    // running coroutine or handler.
    stream_protocol::socket a{IoService::current()};
    stream_protocol::socket b{IoService::current()};
    SocketPair() { boost::asio::local::connect_pair(a, b); }
};

// Reads at most 64 bytes. The buffer is on the coroutine's stack, so the frame has to stay until
// the read's handler has run. doWait gets the socket so that an interrupted wait can cancel the
// pending read. An error, end of file included, is thrown before data is touched.
std::size_t readSome(stream_protocol::socket &socket, std::string &data)
{
    char buffer[64];
    AsioTask2<std::size_t> task;
    socket.async_read_some(boost::asio::buffer(buffer), task.callback());
    task.doWait(socket);
    const std::size_t n = task.analyzeAndGetResult();
    data.assign(buffer, n);
    return n;
}

// The buffer only refers to data, which must stay unchanged until the handler has run. One call
// may write less than the whole string, so the caller has to look at the returned count.
std::size_t writeSome(stream_protocol::socket &socket, const std::string &data)
{
    AsioTask2<std::size_t> task;
    socket.async_write_some(boost::asio::buffer(data), task.callback());
    task.doWait(socket);
    return task.analyzeAndGetResult();
}

// The one test whose timing is the behaviour.
TEST(AsioTask, TimerWaitReturnsAfterItsExpiry)
{
    runMain([] {
        Timer timer;
        timer.expires_after(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        AsioTask::wait(timer);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    });
}

TEST(AsioTask, CompletionRunsOnTheStrandOfTheWait)
{
    runMain([] {
        // The address is kept, not just the fact that a strand exists: after the wait the
        // coroutine must be on the very same strand object. Even an expiry of 0 ms completes
        // through a queued handler, so the coroutine does suspend.
        boost::asio::io_context::strand *before = &coro::currentStrand();
        Timer timer;
        timer.expires_after(std::chrono::milliseconds(0));
        AsioTask::wait(timer);
        EXPECT_EQ(&coro::currentStrand(), before);
    });
}

TEST(AsioTask, TimerCancelledByAnotherCoroutineThrowsAborted)
{
    runMain([] {
        Timer timer;
        timer.expires_after(Forever);
        std::error_code code;
        CoroPool pool;
        pool.exec([&] {
            try {
                AsioTask::wait(timer);
                ADD_FAILURE() << "the wait returned";
            } catch (const SystemError &e) {
                code = e.code();
            }
        });
        // The first child is already suspended in its wait, so the cancel finds a pending
        // operation. Only the timer is cancelled, not the coroutine, so the child sees the
        // operation's error and no CancelError.
        pool.exec([&] { timer.cancel(); });
        pool.waitAll();
        EXPECT_EQ(code, std::errc::operation_canceled) << code.message();
    });
}

TEST(AsioTask, ReadAndWriteReturnTheirCounts)
{
    runMain([] {
        SocketPair pair;
        EXPECT_EQ(writeSome(pair.a, "hello"), 5u);
        std::string data;
        EXPECT_EQ(readSome(pair.b, data), 5u);
        EXPECT_EQ(data, "hello");
    });
}

TEST(AsioTask, ReadAfterThePeerClosedThrowsEndOfFile)
{
    runMain([] {
        SocketPair pair;
        pair.b.close();
        std::string data;
        try {
            readSome(pair.a, data);
            ADD_FAILURE() << "a 0-byte read returned";
        } catch (const SystemError &e) {
            // Asio reports a stream read of 0 bytes as its own eof error. It is converted to
            // std::error_code to match the type the exception carries.
            EXPECT_EQ(e.code(), std::error_code(make_error_code(boost::asio::error::eof))) << e.code().message();
        }
    });
}

// However the read is interrupted, the coroutine stays in it until the
// read's own handler has run, and only then does the cancellation come out.
TEST(AsioTask, CancelledReadUnwindsOnlyAfterItsHandlerRan)
{
    for (bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "socket closed by another coroutine first" : "socket open");
        runMain([closedFirst] {
            SocketPair pair;
            std::vector<std::string> log;
            CoroPool pool;
            Coro *reader = pool.exec([&] {
                char buffer[16];
                AsioTask2<std::size_t> task;
                auto callback = task.callback();
                // The task's callback is wrapped so that the log shows when the handler runs
                // relative to the coroutine's unwinding. The read uses the buffer on this
                // coroutine's stack, which is why unwinding any earlier would be wrong.
                pair.a.async_read_some(boost::asio::buffer(buffer),
                                       [&log, callback](const boost::system::error_code &ec, std::size_t n) {
                                           log.push_back(ec == boost::asio::error::operation_aborted
                                                             ? "handler: aborted"
                                                             : "handler: " + ec.message());
                                           callback(ec, n);
                                       });
                try {
                    task.doWait(pair.a);
                    log.push_back("returned");
                } catch (const CancelError &) {
                    log.push_back("cancelled");
                }
            });
            if (closedFirst)
                pair.a.close();
            // With the socket closed first, the aborted handler is already on its way and cancel
            // has nothing left to interrupt, yet the coroutine must still wait for that handler.
            reader->cancel();
            EXPECT_TRUE(log.empty());
            // Remaining tokens mean the reader is still suspended: cancel has neither resumed it
            // nor run the handler inline.
            EXPECT_FALSE(reader->tokens().empty());
            pool.waitAll();
            // The log is the same in both rounds: CancelError comes out instead of the read's own
            // aborted error.
            EXPECT_EQ(log, (std::vector<std::string>{"handler: aborted", "cancelled"}));
        });
    }
}

TEST(AsioTask, ExceptionDuringTheUninterruptiblePartStaysQueued)
{
    runMain([] {
        Timer timer;
        timer.expires_after(Forever);
        std::vector<std::string> seen;
        CoroPool pool;
        Coro *child = pool.exec([&] {
            try {
                AsioTask::wait(timer);
                seen.push_back("expired");
            } catch (const std::exception &e) {
                seen.push_back(e.what());
            }
            try {
                coro::reschedule();
                seen.push_back("rescheduled");
            } catch (const std::exception &e) {
                seen.push_back(e.what());
            }
        });
        child->throwException(std::make_exception_ptr(std::runtime_error("first")));
        // The first exception has already interrupted the timer wait, and the child now stays
        // there until the timer's handler runs. The second can't come out of that wait, so it is
        // kept and thrown by the next interruptible one, the reschedule.
        child->throwException(std::make_exception_ptr(std::runtime_error("second")));
        EXPECT_TRUE(seen.empty());
        pool.waitAll();
        EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    });
}

TEST(AsioTask, TimeoutErrorComesOutOfThePendingWait)
{
    runMain([] {
        Timer timer;
        timer.expires_after(Forever);
        // Only the address matters: it tells which timeout an error belongs to, so the value is
        // never read.
        const int guard = 0;
        std::string text;
        const void *seenGuard = nullptr;
        CoroPool pool;
        Coro *child = pool.exec([&] {
            try {
                AsioTask::wait(timer);
            } catch (const std::exception &e) {
                text = e.what();
                if (auto *timeout = dynamic_cast<const coro::TimeoutError *>(&e))
                    seenGuard = timeout->guard();
            }
        });
        child->throwException(std::make_exception_ptr(coro::TimeoutError(&guard)));
        pool.waitAll();
        EXPECT_EQ(text, "Timeout expired");
        EXPECT_EQ(seenGuard, &guard);
    });
}

TEST(AsioTask, TaskNeedsACoroutineAndCallbackAStrand)
{
    try {
        AsioTask1 task;
        FAIL();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "Coro::current() is null");
    }
    // Lets a Coro be started by hand, without an Application. Its body then has a current
    // coroutine but no current strand, so the task can be built and only callback() throws. The
    // body never suspends, so it has ended before deinitialize.
    coro::Fiber::initialize();
    std::string text;
    Coro c([&] {
        AsioTask1 task;
        try {
            task.callback();
        } catch (const std::logic_error &e) {
            text = e.what();
        }
    });
    c.start();
    coro::Fiber::deinitialize();
    EXPECT_EQ(text, "Current strand пустой");
}

TEST(AsioTask, WaitFirstCancelsTheSocketWaitWhenTheTimerEnds)
{
    runMain([] {
        SocketPair pair;
        std::vector<std::string> log;
        // Nothing is written to pair.b and it stays open, so the read can't end by itself. The
        // timer ends first, the read is cancelled, and waitFirst returns only after that branch
        // has unwound, since both entries are in the log by then.
        coro::waitFirst({
            [&] {
                Timer timer;
                timer.expires_after(std::chrono::milliseconds(1));
                AsioTask::wait(timer);
                log.push_back("timer");
            },
            [&] {
                std::string data;
                try {
                    readSome(pair.a, data);
                    log.push_back("read");
                } catch (const CancelError &) {
                    log.push_back("read cancelled");
                }
            },
        });
        EXPECT_EQ(log, (std::vector<std::string>{"timer", "read cancelled"}));
    });
}

// Coroutines suspend on one worker and resume on another; the strand keeps
// their handlers apart.
TEST(AsioTask, TimerWaitsOfManyChildrenOnFourThreads)
{
    constexpr int Children = 32;
    constexpr int Rounds = 8;
    // A plain int is enough: the strand runs one child at a time, and the value is read only after
    // the Application's destructor has joined the workers.
    int done = 0;
    bool finished = false;
    {
        coro::Application app([&] {
            CoroPool pool;
            for (int i = 0; i < Children; ++i) {
                pool.exec([&done, i] {
                    Timer timer;
                    for (int r = 0; r < Rounds; ++r) {
                        // Spreads the expiries from 0 to 400 microseconds so that the children
                        // wake in mixed order: child 3 in round 4 gets 7 % 5 * 100 = 200.
                        timer.expires_after(std::chrono::microseconds((i + r) % 5 * 100));
                        AsioTask::wait(timer);
                        ++done;
                    }
                });
            }
            pool.waitAll();
            finished = true;
        });
        app.runAsync(4);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(done, Children * Rounds);
}

} // namespace

} // namespace asio_task_test
