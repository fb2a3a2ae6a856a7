#include "Scheduler.h"

#include "log/log.h"

#include <exception>
#include <utility>
#include <vector>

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
    {
        std::lock_guard<std::mutex> lock(queueLock);
        if (running.exchange(true))
            return;
        lanes[""];
        for (auto &entry : lanes)
            startRunner(entry.second);
    }
    timerThread = std::thread([this] { timerLoop(); });
}

void Scheduler::startRunner(Lane &lane)
{
    if (!lane.runner.joinable())
        lane.runner = std::thread([this, &lane] { runnerLoop(lane); });
}

void Scheduler::stop()
{
    // Each notice under its thread's lock: a thread about to wait has
    // either seen the flag or is already waiting. No runner starts once
    // the flag is down.
    std::vector<std::thread> runners;
    {
        std::lock_guard<std::mutex> lock(queueLock);
        running = false;
        queueWake.notify_all();
        for (auto &entry : lanes)
            if (entry.second.runner.joinable())
                runners.push_back(std::move(entry.second.runner));
    }
    {
        std::lock_guard<std::mutex> lock(timerLock);
        timerWake.notify_all();
    }
    if (timerThread.joinable())
        timerThread.join();
    for (std::thread &runner : runners)
        runner.join();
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
        existing.lane = task.lane;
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
    for (const auto &entry : lanes)
        for (const Task &queued : entry.second.queue)
            if (queued.name == task.name)
                return false;
    Lane &lane = lanes[task.lane];
    lane.queue.push_back(task);
    if (running)
        startRunner(lane);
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

void Scheduler::runnerLoop(Lane &lane)
{
    std::list<Task> &queue = lane.queue;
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
