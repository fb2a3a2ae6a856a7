// The thread-based periodic timer of the PPP layers and the client engine.
// Each started timer runs a thread of its own that sleeps in short slices, so
// that stopping it never waits longer than one slice; the observer's onTimer
// runs on that thread with the timer's mutex held and decides whether the
// timer keeps running.
#pragma once

#include "v3_assert.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

template <typename Type>
class TimerObserver {
public:
    // true: keep running; false: the timer ends.
    virtual bool onTimer(Type id) = 0;

protected:
    ~TimerObserver() = default;
};

template <typename Type>
class Timer {
public:
    using Slice = std::chrono::steady_clock::duration;

    // A period of n counts n * 10 slices; the slice is 100 ms in the product
    // and shorter in tests.
    static constexpr Slice defaultSlice = std::chrono::milliseconds(100);
    static constexpr int slicesPerPeriodUnit = 10;

    Timer(TimerObserver<Type> *observer, Type id, Slice slice = defaultSlice)
        : m_observer(observer), m_id(id), m_slice(slice)
    {
    }
    ~Timer() { stop(); }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // The owner starts and stops a timer from one place at a time; start
    // takes no lock, so that it may run while the owner holds locks that its
    // own onTimer takes.
    void start(int seconds)
    {
        V3_ASSERT_MSG(!m_active, "starting when already active");
        if (m_thread.joinable())
            m_thread.join(); // ended itself after onTimer returned false
        m_period = seconds;
        m_restart = false;
        m_active = true;
        try {
            m_thread = std::thread(&Timer::timerThread, this);
        } catch (const std::system_error &) {
            m_active = false;
            V3_ASSERT_MSG(false, "could not start timer thread");
        }
    }

    // Waits for a running onTimer and for the thread to end. Never call it
    // from the timer's own onTimer.
    void stop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_active = false;
        if (m_thread.joinable()) {
            lock.unlock();
            m_thread.join();
            lock.lock();
        }
    }

    // The running period begins anew without calling the observer.
    void restart() { m_restart = true; }

    bool isActive() const { return m_active; }
    Type id() const { return m_id; }

private:
    void timerThread()
    {
        for (;;) {
            const long slices = static_cast<long>(m_period) * slicesPerPeriodUnit;
            for (long i = 0; i < slices && m_active && !m_restart; ++i)
                std::this_thread::sleep_for(m_slice);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_active)
                return;
            if (m_restart) {
                m_restart = false;
                continue;
            }
            if (!m_observer->onTimer(m_id)) {
                m_active = false;
                return;
            }
        }
    }

    TimerObserver<Type> *m_observer;
    int m_period = 0;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_restart{false};
    std::thread m_thread;
    std::mutex m_mutex;
    Type m_id;
    Slice m_slice;
};
