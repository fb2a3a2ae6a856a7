// Helpers of the libv3proto tests: the lines the shared logger received.
#pragma once

#include "log_impl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace v3test {

inline std::mutex &capturedLock()
{
    static std::mutex m;
    return m;
}
inline std::vector<std::string> &capturedLines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void captureSink(const char *line)
{
    std::lock_guard<std::mutex> g(capturedLock());
    capturedLines().push_back(line);
}
inline void clearCaptured()
{
    std::lock_guard<std::mutex> g(capturedLock());
    capturedLines().clear();
}
// Whether a captured line contains the text.
inline bool logged(const std::string &text)
{
    std::lock_guard<std::mutex> g(capturedLock());
    for (const auto &l : capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Assertion lines go to standard output; a death test looks at standard
// error, so its child sends both there.
inline void stdoutToStderr()
{
    std::fflush(stdout);
    dup2(2, 1);
}

} // namespace v3test
