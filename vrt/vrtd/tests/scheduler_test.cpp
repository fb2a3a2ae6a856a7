// The scheduler against a clock of the test's own in a time zone with
// summer time (the rules of central Europe, as a POSIX rule so that no
// zone database is needed): days of calendar patterns, periods, the two
// summer-time days, refusals of a task that runs, and a failing task.
#include "Scheduler.h"

#include "log/log.h"
#include "log/targets.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace scheduler_test {

namespace {

using vrtd::Scheduler;
using vrt::test::waitUntil;

constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The local time of a test clock as "YYYY-MM-DD HH:MM".
std::string localText(std::time_t t)
{
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// A local wall-clock time, read with the zone's own summer-time rule.
std::time_t localTime(int year, int month, int day, int hour, int minute)
{
    std::tm broken{};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_isdst = -1;
    return std::mktime(&broken);
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *zone = std::getenv("TZ");
        savedZone = zone ? zone : "";
        hadZone = zone != nullptr;
        setenv("TZ", kZone, 1);
        tzset();
    }
    void TearDown() override
    {
        scheduler.reset();
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // A scheduler on the test clock whose timer looks every few
    // milliseconds.
    void make()
    {
        Scheduler::Options options;
        options.clock = [this] { return clock.load(); };
        options.timerWait = std::chrono::milliseconds(2);
        scheduler = std::make_unique<Scheduler>(options);
    }

    // A task that writes the test clock's local minute into `runs`.
    Scheduler::Task recorder(const std::string &name)
    {
        Scheduler::Task task;
        task.name = name;
        task.action = [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            runs.push_back(name + " " + localText(clock.load()));
        };
        return task;
    }

    // Waits until every task queued before it has run.
    void drain()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ended = done->get_future();
        Scheduler::Task barrier;
        barrier.name = "barrier";
        barrier.action = [done] { done->set_value(); };
        ASSERT_TRUE(waitUntil([&] { return scheduler->runNow(barrier); }));
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    // Moves the clock from `from` to `to` in steps of 30 seconds, as the
    // timer's longest sleep lets it see the time; each minute is looked at
    // (the timer's own look at the same minute changes nothing) and the
    // tasks it queued have run before the clock moves on.
    void advance(std::time_t from, std::time_t to)
    {
        for (std::time_t t = from; t < to; t += 30) {
            clock = t;
            scheduler->tick(Scheduler::makeTimePoint(t));
            if ((t - from) % 60 == 30 || t + 30 >= to)
                drain();
        }
    }

    std::vector<std::string> takeRuns()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(runs);
    }

    std::atomic<std::time_t> clock{0};
    std::unique_ptr<Scheduler> scheduler;
    std::mutex mutex;
    std::vector<std::string> runs;
    std::string savedZone;
    bool hadZone = false;
};

using P = Scheduler::TimePoint;

TEST_F(SchedulerTest, PatternsMatchTheUnitsTheyHold)
{
    // 2026-04-30 is a Thursday.
    const P april30 = Scheduler::makeTimePoint(localTime(2026, 4, 30, 3, 0));
    ASSERT_EQ(april30, (P{{Scheduler::MINUTE, 0},
                         {Scheduler::HOUR, 3},
                         {Scheduler::MONTH, 4},
                         {Scheduler::DAY, 30},
                         {Scheduler::WEEKDAY, 4},
                         {Scheduler::YEAR, 2026}}));
    struct Case {
        P pattern;
        bool matches;
    } cases[] = {
        {{}, true},
        {{{Scheduler::HOUR, 3}, {Scheduler::MINUTE, 0}}, true},
        {{{Scheduler::HOUR, 3}, {Scheduler::MINUTE, 1}}, false},
        {{{Scheduler::WEEKDAY, 4}, {Scheduler::HOUR, 3}}, true},
        {{{Scheduler::WEEKDAY, 1}, {Scheduler::HOUR, 3}}, false},
        // No 31st in a month of 30 days.
        {{{Scheduler::DAY, 31}}, false},
        {{{Scheduler::DAY, 30}, {Scheduler::MONTH, 4}, {Scheduler::YEAR, 2026}}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Scheduler::matches(c.pattern, april30), c.matches) << ::testing::PrintToString(c.pattern);
    // Units the point lacks are passed over.
    EXPECT_TRUE(Scheduler::matches({{Scheduler::YEAR, 1999}}, {{Scheduler::MINUTE, 0}}));

    EXPECT_EQ(Scheduler::periodSeconds({}), 0);
    EXPECT_EQ(Scheduler::periodSeconds({{Scheduler::MINUTE, 5}, {Scheduler::HOUR, 2}, {Scheduler::DAY, 1},
                                        {Scheduler::WEEKDAY, 3}, {Scheduler::YEAR, 9}}),
              5 * 60 + 2 * 3600 + 86400);
    EXPECT_EQ(Scheduler::toTime({}), 0);
    // Winter: the calendar point and the time agree both ways.
    const std::time_t winter = localTime(2026, 1, 15, 8, 17);
    EXPECT_EQ(Scheduler::toTime(Scheduler::makeTimePoint(winter)), winter);
}

TEST_F(SchedulerTest, TimedTasksRunOnceInEveryMinuteTheyMatch)
{
    make();
    scheduler->start();
    auto daily = recorder("daily");
    daily.times = {{{Scheduler::HOUR, 3}, {Scheduler::MINUTE, 0}}};
    auto monday = recorder("monday");
    monday.times = {{{Scheduler::WEEKDAY, 1}, {Scheduler::HOUR, 3}, {Scheduler::MINUTE, 0}}};
    auto never = recorder("never");
    auto everyMinute = recorder("every");
    everyMinute.times = {{}};
    scheduler->schedule(daily);
    scheduler->schedule(monday);
    scheduler->schedule(never);

    // Sunday 02:58 to Tuesday 03:02 (2026-01-11 is a Sunday).
    advance(localTime(2026, 1, 11, 2, 58), localTime(2026, 1, 13, 3, 2));
    EXPECT_EQ(takeRuns(), (std::vector<std::string>{"daily 2026-01-11 03:00", "daily 2026-01-12 03:00",
                                                    "monday 2026-01-12 03:00", "daily 2026-01-13 03:00"}));

    ASSERT_TRUE(scheduler->remove("daily"));
    EXPECT_FALSE(scheduler->remove("daily"));
    clock = localTime(2026, 1, 19, 2, 59);
    scheduler->schedule(everyMinute);
    advance(localTime(2026, 1, 19, 2, 59), localTime(2026, 1, 19, 3, 2));
    EXPECT_EQ(takeRuns(),
              (std::vector<std::string>{"every 2026-01-19 02:59", "monday 2026-01-19 03:00", "every 2026-01-19 03:00",
                                        "every 2026-01-19 03:01"}));
}

TEST_F(SchedulerTest, PeriodsCountFromTheMinuteOfTheLastQueueing)
{
    make();
    scheduler->start();
    auto twelve = recorder("twelve");
    twelve.periods = {{{Scheduler::HOUR, 12}}};
    clock = localTime(2026, 2, 2, 8, 17);
    scheduler->schedule(twelve);
    advance(localTime(2026, 2, 2, 8, 17), localTime(2026, 2, 3, 8, 30));
    EXPECT_EQ(takeRuns(), (std::vector<std::string>{"twelve 2026-02-02 08:17", "twelve 2026-02-02 20:17",
                                                    "twelve 2026-02-03 08:17"}));

    // A new schedule keeps the last run; in the minute of a matching
    // pattern it queues the task again, since the minute is looked at anew.
    auto replaced = recorder("twelve");
    replaced.periods = {{{Scheduler::HOUR, 12}}};
    replaced.times = {{{Scheduler::HOUR, 8}, {Scheduler::MINUTE, 30}}};
    clock = localTime(2026, 2, 3, 8, 30);
    scheduler->tick(Scheduler::makeTimePoint(clock));
    scheduler->schedule(replaced);
    scheduler->tick(Scheduler::makeTimePoint(clock));
    drain();
    Scheduler::Task stored;
    ASSERT_TRUE(scheduler->findTask("twelve", stored));
    EXPECT_EQ(stored.lastRun, Scheduler::makeTimePoint(clock));
    EXPECT_EQ(takeRuns(), std::vector<std::string>{"twelve 2026-02-03 08:30"});
}

TEST_F(SchedulerTest, ATaskThatStillRunsIsNotQueuedAgain)
{
    make();
    scheduler->start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runCount{0};
    Scheduler::Task slow;
    slow.name = "slow";
    slow.periods = {{{Scheduler::MINUTE, 2}}};
    slow.action = [&, released] {
        if (++runCount == 1)
            released.wait();
    };
    const std::time_t start = localTime(2026, 3, 2, 10, 0);
    clock = start;
    scheduler->schedule(slow);
    scheduler->tick(Scheduler::makeTimePoint(start));
    ASSERT_TRUE(waitUntil([&] { return runCount == 1; }));
    EXPECT_FALSE(scheduler->runNow(slow)) << "refused while it runs";

    // Due at 10:02 while the first run holds: refused, yet counted.
    for (int minute = 1; minute <= 2; ++minute) {
        clock = start + 60 * minute;
        scheduler->tick(Scheduler::makeTimePoint(clock));
    }
    release.set_value();
    drain();
    EXPECT_EQ(runCount, 1);
    clock = start + 180;
    scheduler->tick(Scheduler::makeTimePoint(clock));
    drain();
    EXPECT_EQ(runCount, 1) << "10:03 is one minute after the refused queueing";
    clock = start + 240;
    scheduler->tick(Scheduler::makeTimePoint(clock));
    drain();
    EXPECT_EQ(runCount, 2);

    // After the run has ended, the same name is taken again.
    EXPECT_TRUE(waitUntil([&] { return scheduler->runNow(slow); }));
    EXPECT_TRUE(waitUntil([&] { return runCount == 3; }));
}

// A client told of a task's end may ask for it again at once: the report
// comes after the task has left the queue, and a throwing report is logged
// like a throwing action.
TEST_F(SchedulerTest, ReportComesAfterTheTaskHasLeftTheQueue)
{
    make();
    scheduler->start();
    std::atomic<int> runs{0};
    auto again = std::make_shared<std::promise<bool>>();
    std::future<bool> taken = again->get_future();
    Scheduler::Task task;
    task.name = "a.UpdateCRL";
    task.action = [&] { ++runs; };
    Scheduler::Task copy = task;
    task.report = [&, again, copy] {
        if (runs == 1)
            again->set_value(scheduler->runNow(copy));
    };
    Scheduler::Task throwing;
    throwing.name = "throwing";
    throwing.report = [] { throw std::runtime_error("client gone"); };
    ASSERT_TRUE(scheduler->runNow(throwing));
    ASSERT_TRUE(scheduler->runNow(task));
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(taken.get()) << "the request that the report prompted was refused";
    drain();
    EXPECT_EQ(runs, 2);
}

TEST_F(SchedulerTest, SummerTimeDays)
{
    make();
    scheduler->start();
    auto half = recorder("half");
    half.times = {{{Scheduler::HOUR, 2}, {Scheduler::MINUTE, 30}}};
    auto hourly = recorder("hourly");
    hourly.periods = {{{Scheduler::HOUR, 1}}};

    // 2026-03-29: 02:00 becomes 03:00. The skipped 02:30 never comes; the
    // hourly period, measured in standard time on both sides, falls due at
    // 03:00, fifty real minutes after 01:10.
    clock = localTime(2026, 3, 29, 1, 10);
    scheduler->schedule(half);
    scheduler->schedule(hourly);
    advance(localTime(2026, 3, 29, 1, 10), localTime(2026, 3, 29, 1, 10) + 150 * 60);
    EXPECT_EQ(takeRuns(), (std::vector<std::string>{"hourly 2026-03-29 01:10", "hourly 2026-03-29 03:00",
                                                    "hourly 2026-03-29 04:00"}));

    // 2026-10-25: 03:00 becomes 02:00 again. 02:30 comes twice.
    ASSERT_TRUE(scheduler->remove("hourly"));
    const std::time_t before = localTime(2026, 10, 25, 1, 0);
    advance(before, before + 4 * 3600);
    EXPECT_EQ(takeRuns(), (std::vector<std::string>{"half 2026-10-25 02:30", "half 2026-10-25 02:30"}));
}

TEST_F(SchedulerTest, AFailingTaskIsLoggedAndTheRunnerGoesOn)
{
    vrt::test::TempDir dir;
    const std::string logFile = dir.file("vrt.log");
    vrt::log::add_target(std::make_shared<vrt::log::targets::File>(logFile));
    make();
    scheduler->start();
    Scheduler::Task failing;
    failing.name = "failing";
    failing.action = [] { throw std::runtime_error("no route to the distribution point"); };
    Scheduler::Task odd;
    odd.name = "odd";
    odd.action = [] { throw 42; };
    Scheduler::Task empty;
    empty.name = "empty";
    ASSERT_TRUE(scheduler->runNow(failing));
    ASSERT_TRUE(scheduler->runNow(odd));
    ASSERT_TRUE(scheduler->runNow(empty));
    auto after = recorder("after");
    ASSERT_TRUE(scheduler->runNow(after));
    drain();
    vrt::log::drop_targets();
    EXPECT_EQ(takeRuns().size(), 1u);
    const std::string log = vrt::test::readText(logFile);
    EXPECT_NE(log.find("Scheduled task \"failing\" failed: no route to the distribution point"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Scheduled task \"odd\" failed"), std::string::npos) << log;
}

TEST_F(SchedulerTest, StopWaitsForTheRunningTaskAndDropsTheQueue)
{
    make();
    scheduler->start();
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> second{false};
    Scheduler::Task holding;
    holding.name = "holding";
    holding.action = [&] {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    Scheduler::Task queued;
    queued.name = "queued";
    queued.action = [&] { second = true; };
    ASSERT_TRUE(scheduler->runNow(holding));
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    ASSERT_TRUE(scheduler->runNow(queued));
    scheduler->stop();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(second);
    scheduler->stop();
}

// A task of one lane never waits for another lane's: the integrity check
// runs while a CRL update hangs on a server. Within a lane, one at a time;
// a name is queued once across all lanes.
TEST_F(SchedulerTest, LanesRunApartAndEachRunsOneTaskAtATime)
{
    make();
    scheduler->start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    Scheduler::Task update;
    update.name = "UpdateCRL";
    update.action = [&, released] {
        holding = true;
        released.wait();
    };
    ASSERT_TRUE(scheduler->runNow(update));
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }));

    auto next = recorder("next");
    ASSERT_TRUE(scheduler->runNow(next));
    auto check = recorder("IC");
    check.lane = "integrity";
    check.times = {{}};
    clock = localTime(2026, 3, 2, 17, 0);
    scheduler->schedule(check);
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !runs.empty();
    }));
    EXPECT_EQ(takeRuns(), (std::vector<std::string>{"IC 2026-03-02 17:00"}));
    Scheduler::Task elsewhere = update;
    elsewhere.lane = "integrity";
    EXPECT_FALSE(scheduler->runNow(elsewhere)) << "its name runs in another lane";

    release.set_value();
    drain();
    EXPECT_EQ(takeRuns(), (std::vector<std::string>{"next 2026-03-02 17:00"}));
    EXPECT_TRUE(waitUntil([&] { return scheduler->runNow(elsewhere); }));
}

// An action that would wait long asks the scheduler whether it stops, and
// ends early: the stop does not wait for it.
TEST_F(SchedulerTest, ALongActionSeesTheStop)
{
    make();
    EXPECT_TRUE(scheduler->stopping()) << "not started";
    scheduler->start();
    EXPECT_FALSE(scheduler->stopping());
    std::atomic<bool> entered{false};
    std::atomic<bool> ended{false};
    Scheduler::Task download;
    download.name = "UpdateCRL";
    download.action = [&] {
        entered = true;
        while (!scheduler->stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ended = true;
    };
    ASSERT_TRUE(scheduler->runNow(download));
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    scheduler->stop();
    EXPECT_TRUE(ended);
}

} // namespace

} // namespace scheduler_test
