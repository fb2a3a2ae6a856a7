// The rest of a line that a background program writes, read once the whole
// line is there; the port a server that bound port 0 names on such a line.
#pragma once

#include "test_util.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vrt::test {

// Waits until a whole line (its newline written) of the program's output
// holds `text`, and gives what follows `text` on it; "" when none came
// within `seconds` or the program ended without one. A program may write a
// line in pieces ("port", " ", "41234", "\n"): a number read before its last
// piece came would be cut short.
inline std::string waitForLineAfter(const BackgroundProcess &process, const std::string &text, int seconds = 20)
{
    for (int i = 0; i < seconds * 20; ++i) {
        // Looked at before the output, so that an ended program's last
        // words are read.
        const bool ended = !process.running();
        const std::string out = process.output();
        const size_t at = out.find(text);
        const size_t end = at == std::string::npos ? at : out.find('\n', at + text.size());
        if (end != std::string::npos)
            return out.substr(at + text.size(), end - at - text.size());
        if (ended)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// A server started on port 0 binds a port the system picks and names it in
// its output; a port found free beforehand could be taken by a test running
// beside it before it binds. The number that starts the rest of the line
// after `text` (socat -d -d: "listening on AF=2 127.0.0.1:", python's
// http.server: " port ", openssl s_server: "ACCEPT 127.0.0.1:"); 0 when none
// came within `seconds` or it is no port.
inline int waitForPortAfter(const BackgroundProcess &process, const std::string &text, int seconds = 20)
{
    const int port = std::atoi(waitForLineAfter(process, text, seconds).c_str());
    return port > 0 && port < 65536 ? port : 0;
}

} // namespace vrt::test
