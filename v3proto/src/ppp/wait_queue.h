// The work queue of a PPP layer's queue thread: actions that must not run
// inside the automaton (they would fire events on it again, or stop a timer
// from the timer's own thread) are posted here and run one at a time, in the
// order posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

template <typename T>
class WaitQueue {
public:
    void post(T item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(item);
        }
        m_cond.notify_one();
    }

    // Waits for the next item; false once stop() was called (items still
    // queued are dropped).
    bool take(T *item)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_stop || !m_items.empty(); });
        if (m_stop)
            return false;
        *item = m_items.front();
        m_items.pop_front();
        return true;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_all();
    }

private:
    std::deque<T> m_items;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_stop = false;
};
