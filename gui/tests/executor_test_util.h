// What the GUI engine's tests share: little-endian words for frames, and
// waiting on the test thread while the GUI thread's events keep moving.
#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace executor_test {

inline std::string le32(int32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

// Runs `body` on the test thread while the GUI thread keeps its events
// moving, as the window would.
template <typename Done> inline bool spinUntil(Done done, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Asks on a thread of its own; the GUI thread answers through `answer`.
template <typename Ask> inline auto askFromThread(Ask ask)
{
    using Result = decltype(ask());
    Result result{};
    std::atomic<bool> done{false};
    std::thread asker([&] {
        result = ask();
        done = true;
    });
    const bool finished = spinUntil([&] { return done.load(); });
    asker.join();
    EXPECT_TRUE(finished);
    return result;
}

} // namespace executor_test
