#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vrtd {

namespace {

void closeQuietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

[[noreturn]] void childMain(int out, pid_t parent, unsigned seconds, const std::function<int()> &body)
{
    // The child never outlives the service: it goes with the thread that
    // made it (and so with the process), even when the service was killed
    // before this line ran.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(126);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
    // Its own bound as well: the parent that would kill it may be gone. An
    // exec keeps the alarm.
    alarm(seconds);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
        _exit(126);
    // Nothing of the service stays open in the child (its sockets, the
    // pipe's reading end, the pid file): close-on-exec does not help a
    // child that does not exec.
    if (close_range(STDERR_FILENO + 1, ~0u, 0) != 0)
        _exit(126);
    _exit(body() & 0xff);
}

} // namespace

ChildResult runChild(const std::function<int()> &body, size_t limit, std::chrono::milliseconds timeout, int cancel)
{
    ChildResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    const pid_t parent = getpid();
    const auto wholeSeconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    const unsigned seconds = static_cast<unsigned>(std::max<long long>(1, wholeSeconds + 1));
    const pid_t pid = fork();
    if (pid < 0) {
        closeQuietly(pipeFds[0]);
        closeQuietly(pipeFds[1]);
        return result;
    }
    if (pid == 0)
        childMain(pipeFds[1], parent, seconds, body);
    close(pipeFds[1]);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool complete = false;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p[2] = {{pipeFds[0], POLLIN, 0}, {cancel, POLLIN, 0}};
        int ready = poll(p, cancel >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (cancel >= 0 && (p[1].revents & POLLIN)))
            break;
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        if (result.output.size() + static_cast<size_t>(n) > limit)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    // A child that outlived its time or its size, or whose output broke
    // off, is ended; one that closed its output is waited for.
    int status = 0;
    bool reaped = false;
    while (complete && !reaped) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) {
            reaped = got == pid;
            complete = reaped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            complete = false;
            break;
        }
        poll(nullptr, 0, 5);
    }
    if (!reaped) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (complete && WIFEXITED(status)) {
        result.finished = true;
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

} // namespace vrtd
