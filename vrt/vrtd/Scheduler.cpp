#include "Scheduler.h"

#include "log/log.h"

#include <exception>

namespace vrtd {

namespace {

uint16_t valueOf(const Scheduler::TimePoint &point, Scheduler::TimeUnit unit)
{
    auto it = point.find(unit);
    return it == point.end() ? 0 : it->second;
}

void runStep(const Scheduler::Task &task, const std::function<void()> &step)
{
    if (!step)
        return;
    // A failing task must not end the runner: the tasks after it still run.
    try {
        step();
    } catch (const std::exception &e) {
        vrt::log::error("Scheduled task \"%s\" failed: %s") % task.name % e.what();
    } catch (...) {
        vrt::log::error("Scheduled task \"%s\" failed") % task.name;
    }
}

} // namespace

Scheduler::Scheduler(Options opts) : options(std::move(opts)) {}

Scheduler::~Scheduler()
{
    stop();
}

void Scheduler::start()
{
    if (running.exchange(true))
        return;
    runnerThread = std::thread([this] { runnerLoop(); });
    timerThread = std::thread([this] { timerLoop(); });
}

void Scheduler::stop()
{
    running = false;
    // Each notice under its thread's lock: a thread about to wait has
    // either seen the flag or is already waiting.
    {
        std::lock_guard<std::mutex> lock(queueLock);
        queueWake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(timerLock);
        timerWake.notify_all();
    }
    if (timerThread.joinable())
        timerThread.join();
    if (runnerThread.joinable())
        runnerThread.join();
}

void Scheduler::schedule(const Task &task)
{
    std::lock_guard<std::mutex> lock(timerLock);
    bool replaced = false;
    for (Task &existing : tasks) {
        if (existing.name != task.name)
            continue;
        existing.action = task.action;
        existing.report = task.report;
        existing.periods = task.periods;
        existing.times = task.times;
        replaced = true;
        break;
    }
    if (!replaced)
        tasks.push_back(task);
    lastTick.clear();
    timerWake.notify_all();
}

bool Scheduler::remove(const std::string &name)
{
    std::lock_guard<std::mutex> lock(timerLock);
    for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        if (it->name == name) {
            tasks.erase(it);
            return true;
        }
    }
    return false;
}

bool Scheduler::runNow(const Task &task)
{
    std::lock_guard<std::mutex> lock(queueLock);
    for (const Task &queued : queue)
        if (queued.name == task.name)
            return false;
    queue.push_back(task);
    queueWake.notify_all();
    return true;
}

void Scheduler::tick(const TimePoint &now)
{
    std::lock_guard<std::mutex> lock(timerLock);
    tickLocked(now);
}

void Scheduler::tickLocked(const TimePoint &now)
{
    if (now == lastTick)
        return;
    for (Task &task : tasks) {
        if (!isDue(task, now))
            continue;
        task.lastRun = now;
        // A task whose last run is still queued or running is not queued
        // again; its next period counts from this minute all the same.
        runNow(task);
    }
    lastTick = now;
}

std::list<std::string> Scheduler::taskNames() const
{
    std::lock_guard<std::mutex> lock(timerLock);
    std::list<std::string> names;
    for (const Task &task : tasks)
        names.push_back(task.name);
    return names;
}

bool Scheduler::findTask(const std::string &name, Task &task) const
{
    std::lock_guard<std::mutex> lock(timerLock);
    for (const Task &t : tasks) {
        if (t.name == name) {
            task = t;
            return true;
        }
    }
    return false;
}

void Scheduler::timerLoop()
{
    std::unique_lock<std::mutex> lock(timerLock);
    while (running) {
        tickLocked(makeTimePoint(options.clock()));
        if (!running)
            break;
        // A sleep measured on the steady clock, not a deadline on the system
        // clock: a clock set back (by hand, by time synchronisation) would
        // hold such a deadline off by as much, and every task with it. Each
        // look reads the system clock afresh, so a clock set either way
        // counts at the next look, within one sleep.
        timerWake.wait_for(lock, options.timerWait);
    }
}

void Scheduler::runnerLoop()
{
    std::unique_lock<std::mutex> lock(queueLock);
    while (running) {
        if (queue.empty()) {
            queueWake.wait(lock);
            continue;
        }
        // The task keeps its place at the front while it runs, so that
        // runNow refuses its name until it has ended; it leaves before it
        // reports, so that a request the report prompts is taken.
        Task front = queue.front();
        lock.unlock();
        runStep(front, front.action);
        lock.lock();
        queue.pop_front();
        if (front.report) {
            lock.unlock();
            runStep(front, front.report);
            lock.lock();
        }
    }
}

Scheduler::TimePoint Scheduler::makeTimePoint(std::time_t time)
{
    std::tm local{};
    if (!localtime_r(&time, &local))
        return {};
    return {{MINUTE, static_cast<uint16_t>(local.tm_min)},
            {HOUR, static_cast<uint16_t>(local.tm_hour)},
            {MONTH, static_cast<uint16_t>(local.tm_mon + 1)},
            {DAY, static_cast<uint16_t>(local.tm_mday)},
            {WEEKDAY, static_cast<uint16_t>(local.tm_wday)},
            {YEAR, static_cast<uint16_t>(local.tm_year + 1900)}};
}

std::time_t Scheduler::toTime(const TimePoint &point)
{
    if (point.empty())
        return 0;
    std::tm broken{};
    broken.tm_min = valueOf(point, MINUTE);
    broken.tm_hour = valueOf(point, HOUR);
    broken.tm_mday = valueOf(point, DAY);
    broken.tm_mon = valueOf(point, MONTH) - 1;
    broken.tm_year = valueOf(point, YEAR) - 1900;
    // Standard time on both sides of every comparison of periods.
    broken.tm_isdst = 0;
    return std::mktime(&broken);
}

long Scheduler::periodSeconds(const TimePoint &period)
{
    long seconds = 0;
    for (const auto &[unit, value] : period) {
        if (unit == MINUTE)
            seconds += 60L * value;
        else if (unit == HOUR)
            seconds += 3600L * value;
        else if (unit == DAY)
            seconds += 86400L * value;
    }
    return seconds;
}

bool Scheduler::matches(const TimePoint &pattern, const TimePoint &point)
{
    for (const auto &[unit, value] : pattern) {
        auto it = point.find(unit);
        if (it != point.end() && it->second != value)
            return false;
    }
    return true;
}

bool Scheduler::isDue(const Task &task, const TimePoint &now)
{
    for (const TimePoint &pattern : task.times)
        if (matches(pattern, now))
            return true;
    if (task.periods.empty())
        return false;
    const std::time_t last = toTime(task.lastRun);
    const std::time_t current = toTime(now);
    for (const TimePoint &period : task.periods)
        if (current >= last + periodSeconds(period))
            return true;
    return false;
}

} // namespace vrtd
