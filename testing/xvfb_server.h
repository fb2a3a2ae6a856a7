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

} // namespace vrt::test
