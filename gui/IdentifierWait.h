// The wait for the user to attach an iButton identifier while the window
// keeps running: the storages and request models and the controller share
// it, each with its own request text and pauses.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace vrtgui {

inline constexpr int kIdentifierPolls = 10000;
inline constexpr std::chrono::microseconds kIdentifierPause{100};

// True when `present`. Attached at the first look, nothing is shown;
// otherwise `show` asks the user and the identifier is looked at up to
// `polls` more times, `pause` apart, the window's events running before
// each look; `closed(found)` follows the last look, and once found the
// window gets one more turn to take its request down.
inline bool waitForIdentifier(const std::function<bool()> &present, const std::function<void()> &show,
                              const std::function<void(bool)> &closed, int polls = kIdentifierPolls,
                              std::chrono::microseconds pause = kIdentifierPause)
{
    if (present())
        return true;
    show();
    for (int i = 0; i < polls; ++i) {
        QCoreApplication::processEvents();
        if (present()) {
            closed(true);
            QCoreApplication::processEvents();
            return true;
        }
        std::this_thread::sleep_for(pause);
    }
    closed(false);
    return false;
}

} // namespace vrtgui
