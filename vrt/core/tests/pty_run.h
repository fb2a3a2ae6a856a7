// Runs a console dialogue on a real terminal: the body runs in a child
// process whose standard streams are the slave side of a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vrt::test {

struct PtyRun {
    std::string output;
    int code = -1;
};

// Runs `body` as the terminal's program; `feed` types into the terminal.
// The output is everything the program (and the terminal's echo) showed.
inline PtyRun runInPty(const std::function<int()> &body, const std::function<void(int)> &feed)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return {};
    if (pid == 0) {
        const int rc = body();
        std::cout.flush();
        fflush(stdout);
        _exit(rc);
    }
    feed(master);
    PtyRun run;
    char buf[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            run.output.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline void type(int master, const std::string &text)
{
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(master, text.data(), text.size()));
}

// Waits until the program has switched the terminal's echo off.
inline void waitEchoOff(int master)
{
    for (int i = 0; i < 5000; ++i) {
        termios t{};
        if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "echo never went off";
}

} // namespace vrt::test
