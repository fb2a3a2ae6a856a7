// Runs an operation in a child process whose writes are cut short by a
// file-size limit, and tells what the operation raised.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace vrt::test {

// The message of the std::runtime_error that `op` threw with files limited
// to `limit` bytes; "" when it threw nothing, "?" when the child failed.
inline std::string errorUnderWriteLimit(size_t limit, const std::function<void()> &op)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "?";
    const pid_t child = fork();
    if (child < 0)
        return "?";
    if (child == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        std::string message;
        try {
            op();
        } catch (const std::runtime_error &e) {
            message = e.what();
        }
        const bool sent = write(fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    std::string message;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        message.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "?";
    return message;
}

} // namespace vrt::test
