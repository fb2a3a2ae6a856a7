// The slice timer: runs while its observer says so, ends for good when the
// observer returns false, and stops promptly from outside.
#include "ppp/timer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ppp_timer_test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto slice = std::chrono::milliseconds(1);

// Returns true until the given number of calls is reached: with 3, the first two calls keep the
// timer going and the third ends it. With 1, every call ends it.
class Counter : public TimerObserver<int> {
public:
    explicit Counter(int keepFor) : m_keepFor(keepFor) {}
    bool onTimer(int id) override
    {
        // The timer calls from its own thread while the test may be asking for the count.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ids.push_back(id);
        m_times.push_back(Clock::now());
        return static_cast<int>(m_ids.size()) < m_keepFor;
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids.size();
    }
    std::vector<int> m_ids;
    std::vector<Clock::time_point> m_times;

private:
    int m_keepFor;
    std::mutex m_mutex;
};

// Tests the condition before the clock, so one that already holds succeeds without sleeping.
// Returns false on timeout.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(PppTimer, RunsWhileTheObserverSaysSoAndNeverAfterFalse)
{
    Counter counter(3);
    Timer<int> timer(&counter, 7, slice);
    const auto started = Clock::now();
    timer.start(3); // 30 slices per period
    ASSERT_TRUE(waitFor([&] { return !timer.isActive(); }));
    ASSERT_EQ(counter.calls(), 3u);
    EXPECT_EQ(counter.m_ids, (std::vector<int>{7, 7, 7}));
    // Each call waited at least a full period after the one before.
    auto previous = started;
    for (auto t : counter.m_times) {
        // Only a lower bound is checked, since a busy machine may wake the timer late.
        EXPECT_GE(t - previous, 30 * slice);
        previous = t;
    }
    // 200 ms is more than six periods of 30 ms, so a timer that was still running would have
    // called again.
    std::this_thread::sleep_for(200 * slice);
    EXPECT_EQ(counter.calls(), 3u);
    timer.stop();
}

TEST(PppTimer, StopsFromOutsideWithinASlice)
{
    // The high limit keeps the observer from ending the timer, so only stop() can.
    Counter counter(1000);
    Timer<int> timer(&counter, 1, std::chrono::milliseconds(5));
    timer.start(1000); // 5000 s if it slept the whole period
    const auto before = Clock::now();
    timer.stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(counter.calls(), 0u);
}

TEST(PppTimer, RestartBeginsANewPeriodWithoutCallingTheObserver)
{
    Counter counter(1);
    Timer<int> timer(&counter, 0, std::chrono::milliseconds(2));
    timer.start(50); // 1 s
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        timer.restart();
    }
    // Restarted every 10 ms of a 1 s period: the observer has not been called yet.
    EXPECT_EQ(counter.calls(), 0u);
    // With no more restarts, one period runs to its end and gives the single call.
    ASSERT_TRUE(waitFor([&] { return counter.calls() == 1; }));
    timer.stop();
}

TEST(PppTimer, CanStartAgainAfterEndingItself)
{
    Counter counter(1);
    Timer<int> timer(&counter, 0, slice);
    timer.start(1);
    ASSERT_TRUE(waitFor([&] { return !timer.isActive(); }));
    // No stop() is needed after the observer has ended the timer. The count carries on from the
    // first run, hence 2.
    timer.start(1);
    ASSERT_TRUE(waitFor([&] { return counter.calls() == 2; }));
}

TEST(PppTimer, StartingARunningTimerIsAProgrammingError)
{
    Counter counter(1000);
    Timer<int> timer(&counter, 0, slice);
    timer.start(100);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Only the child process dies. The timer in this process keeps running and is stopped below.
    EXPECT_DEATH((dup2(2, 1), timer.start(1)), "starting when already active");
    timer.stop();
}

} // namespace

} // namespace ppp_timer_test
