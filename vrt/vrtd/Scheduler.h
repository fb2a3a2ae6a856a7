// The VPN service's background tasks: named tasks that recur by the local
// calendar (patterns of minute, hour, month, day, week day, year) or by a
// period, and one-off tasks that must not run twice at the same time. A
// timer thread looks at the clock at most every 30 seconds and queues, once
// for every new calendar minute, each timed task that is due; a runner
// thread runs the queue one task at a time outside every lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vrtd {

class Scheduler {
public:
    enum TimeUnit : uint8_t { MINUTE = 0, HOUR = 1, MONTH = 2, DAY = 3, WEEKDAY = 4, YEAR = 5 };

    // A calendar point (all six units, one local minute), a calendar
    // pattern (any subset) or a period (MINUTE, HOUR and DAY, added up).
    using TimePoint = std::map<TimeUnit, uint16_t>;

    struct Task {
        std::string name;
        std::function<void()> action;
        // Runs after the action, once the task has left the queue: a
        // request that its report prompts is then queued, not refused.
        std::function<void()> report;
        std::list<TimePoint> periods;
        std::list<TimePoint> times;
        // The calendar point of the minute the timer last queued the task.
        TimePoint lastRun;
    };

    struct Options {
        // The current time: the system clock. The scheduler's own tests
        // give a clock of theirs.
        std::function<std::time_t()> clock = [] { return std::time(nullptr); };
        // The longest sleep of the timer between two looks at the clock,
        // measured on the steady clock: a change of the system clock counts
        // at the next look.
        std::chrono::milliseconds timerWait = std::chrono::seconds(30);
    };

    Scheduler() : Scheduler(Options{}) {}
    explicit Scheduler(Options options);
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Starts the runner, then the timer; once.
    void start();
    // Ends both threads after the action that runs, if any; queued tasks
    // are dropped.
    void stop();

    // Adds a timed task, or replaces the action, periods and patterns of
    // the one of that name (its last run stays), and has the timer look at
    // every task again at once.
    void schedule(const Task &task);
    // Drops the timed task of that name; true when there was one.
    bool remove(const std::string &name);
    // Queues the task unless one of its name is queued or running.
    bool runNow(const Task &task);

    // One look of the timer at the calendar point `now`: queues each due
    // timed task, unless this minute was looked at already.
    void tick(const TimePoint &now);

    // The names of the timed tasks, in the order of adding.
    std::list<std::string> taskNames() const;
    // A copy of the timed task of that name; false when there is none.
    bool findTask(const std::string &name, Task &task) const;

    // The local calendar point of `time`; empty when it cannot be converted.
    static TimePoint makeTimePoint(std::time_t time);
    // The point read as standard (not summer) local time; 0 for an empty one.
    static std::time_t toTime(const TimePoint &point);
    static long periodSeconds(const TimePoint &period);
    // Every unit that both hold has the same value.
    static bool matches(const TimePoint &pattern, const TimePoint &point);
    static bool isDue(const Task &task, const TimePoint &now);

private:
    void timerLoop();
    void runnerLoop();
    // Under the timer lock.
    void tickLocked(const TimePoint &now);

    Options options;
    std::list<Task> tasks;
    std::list<Task> queue;
    TimePoint lastTick;
    std::atomic<bool> running{false};
    mutable std::mutex timerLock;
    std::condition_variable timerWake;
    std::thread timerThread;
    std::mutex queueLock;
    std::condition_variable queueWake;
    std::thread runnerThread;
};

} // namespace vrtd
