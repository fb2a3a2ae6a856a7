// What the GUI engine's tests and the GUI programs' tests share:
// little-endian words for frames, and waiting on the test thread while the
// GUI thread's events keep moving. Header-only, for programs that link
// libvrtgui.
#pragma once

#include "Executor.h"
#include "test_util.h"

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

// An engine whose services are the scripted peers of these names, with
// its files in `dir` and short pauses; no own TLS name, the worker on.
inline Executor::Options scriptedOptions(const std::string &commandPeer, const std::string &configPeer,
                                         const std::string &tlsPeer, const std::string &semaphore,
                                         const vrt::test::TempDir &dir)
{
    Executor::Options o;
    o.engine.commandPeer = commandPeer;
    o.engine.configPeer = configPeer;
    o.engine.semaphore = semaphore;
    o.engine.logPath = dir.file("vrt.log");
    o.engine.configPath = dir.file("cfg.xml");
    o.engine.loadCrypto = false;
    o.tlsPeer = tlsPeer;
    o.tlsOwn = "";
    o.cyclePause = std::chrono::milliseconds(50);
    o.handOverStep = std::chrono::milliseconds(5);
    o.promptPoll = std::chrono::milliseconds(1);
    return o;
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
