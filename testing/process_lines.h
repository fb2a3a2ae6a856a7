// The rest of a line that a background program writes, read once the whole
// line is there.
#pragma once

#include "test_util.h"

#include <chrono>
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

} // namespace vrt::test
