// The VPN service's background tasks: named tasks that recur by the local
// calendar (patterns of minute, hour, month, day, week day, year) or by a
// period, and one-off tasks that must not run twice at the same time. A
// timer thread looks at the clock at most every 30 seconds and queues, once
// for every new calendar minute, each timed task that is due. Each lane of
// tasks has a runner thread that runs its queue one task at a time outside
// every lock: work of one kind (the CRL downloads, which wait on servers)
// never holds up work of another (the integrity check).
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
        // The lane the task runs in; the tasks of one lane run one at a
        // time, in queue order.
        std::string lane;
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

    // Starts the runners, then the timer; once.
    void start();
    // Ends the threads after the actions that run, if any; queued tasks
    // are dropped.
    void stop();
    // True once stop() has begun (and before start()): a long action asks
    // it to end early.
    bool stopping() const { return !running; }

    // Adds a timed task, or replaces the action, periods, patterns and lane
    // of the one of that name (its last run stays), and has the timer look
    // at every task again at once.
    void schedule(const Task &task);
    // Drops the timed task of that name; true when there was one.
    bool remove(const std::string &name);
    // Queues the task in its lane unless one of its name is queued or
    // running in any lane.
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
    // A lane's queue (the front one is the task running or next to run)
    // and its runner.
    struct Lane {
        std::list<Task> queue;
        std::thread runner;
    };

    void timerLoop();
    void runnerLoop(Lane &lane);
    // Under the timer lock.
    void tickLocked(const TimePoint &now);
    // Under the queue lock, while running.
    void startRunner(Lane &lane);

    Options options;
    std::list<Task> tasks;
    TimePoint lastTick;
    std::atomic<bool> running{false};
    mutable std::mutex timerLock;
    std::condition_variable timerWake;
    std::thread timerThread;
    std::mutex queueLock;
    std::condition_variable queueWake;
    // By lane name; a lane is made by the first task queued in it.
    std::map<std::string, Lane> lanes;
};

} // namespace vrtd
