// An X server of the test's own (Xvfb) for window tests that run inside a
// network namespace of their own (runIsolated, runSandboxed), where the X
// server of an outside xvfb-run cannot be reached: its socket name lives in
// the namespace's abstract socket space. Start it after the mounts are made
// (it writes its socket under /tmp/.X11-unix).
#pragma once

#include "test_util.h"

#include <memory>
#include <string>

namespace vrt::test {

class XvfbServer {
public:
    // Display `number`, one 1280x1024 screen of 24 bits; DISPLAY is set to
    // it for this process and the programs it starts.
    explicit XvfbServer(int number = 7);
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // True once the server takes connections.
    bool ready() const { return ready_; }
    std::string display() const { return ":" + std::to_string(number_); }
    std::string output() const;

private:
    int number_;
    bool ready_ = false;
    std::unique_ptr<BackgroundProcess> server_;
    std::string logFile_;
};

// A program's window on the display (DISPLAY), driven from outside the
// program as the user's X input would: found by its process, clicked at
// a point of its own, typed into, closed as a window manager closes it.
namespace xwindow {

// The visible windows of process `pid` other than `except`, waiting up to
// `seconds` for one; 0 when none shows.
unsigned long findOfProcess(int pid, unsigned long except, int seconds = 60);
// Presses and releases the left button at (x, y) of `window`.
bool click(unsigned long window, int x, int y);
// Gives `window` the keyboard, selects the focused field's text, types
// `text` over it and presses Return.
bool typeAndEnter(unsigned long window, const std::string &text);
// Asks the program to close `window` (WM_DELETE_WINDOW), as the close
// button of a window manager does.
bool close(unsigned long window);

} // namespace xwindow

} // namespace vrt::test
