// Attaches the shared line logger for a test and keeps every line it gets,
// so that a test can check what was logged.
#pragma once

#include "log_impl.h"

#include <mutex>
#include <string>
#include <vector>

// Redirects the attached logger's output into a list in memory that tests can search. The
// constructor attaches the log and installs a static sink function; from then on each line passed
// to the sink is appended under a mutex. The list and mutex are static, so instances share them
// and should not overlap in time.
class LogCapture {
public:
    LogCapture()
    {
        attachLog("v3proto_test.txt");
        Log::m_lock.lock();
        Log::m_instance->m_sink = &LogCapture::sink;
        Log::m_lock.unlock();
        // Drops lines left by an earlier capture, since the static list outlives each instance.
        clear();
    }
    ~LogCapture()
    {
        Log::m_lock.lock();
        // Taken out before detachLog, so that m_instance is used only while the log is attached.
        Log::m_instance->m_sink = nullptr;
        Log::m_lock.unlock();
        detachLog();
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }
    bool contains(const std::string &part) const
    {
        std::lock_guard<std::mutex> lock(mutex());
        for (const std::string &l : lines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        std::string all;
        for (const std::string &l : lines())
            all += l + "\n";
        return all;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(const char *line)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(line);
    }
};
