#include "sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vrt::test {

namespace {

constexpr const char *kDevices[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom", "/dev/net/tun"};

// A tmpfs over /dev holding only the devices the daemons use. Handles are
// taken before the tmpfs hides the machine's nodes; bind mounts keep their
// own device rights on the nodev tmpfs.
void makeDev()
{
    std::vector<int> handles;
    for (const char *d : kDevices)
        handles.push_back(open(d, O_PATH | O_CLOEXEC));
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        throw std::runtime_error(std::string("sandbox: cannot mount /dev: ") + std::strerror(errno));
    mkdir("/dev/net", 0755);
    mkdir("/dev/shm", 01777);
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        throw std::runtime_error(std::string("sandbox: cannot mount /dev/shm: ") + std::strerror(errno));
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] < 0)
            continue;
        int node = open(kDevices[i], O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (node >= 0)
            close(node);
        const std::string source = "/proc/self/fd/" + std::to_string(handles[i]);
        if (mount(source.c_str(), kDevices[i], nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error(std::string("sandbox: cannot bind ") + kDevices[i] + ": " + std::strerror(errno));
        close(handles[i]);
    }
}

} // namespace

std::vector<std::string> Sandbox::syslogLines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

void Sandbox::drain()
{
    char buffer[8192];
    for (;;) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR)
            return;
        auto working = quiet.work();
        const ssize_t n = recv(listener, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(buffer, static_cast<size_t>(n));
    }
}

bool Sandbox::waitForSyslog(const std::string &text, int seconds) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        for (const std::string &line : syslogLines())
            if (line.find(text) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int runSandboxed(const std::function<void(Sandbox &)> &body)
{
    return runIsolated({"/tmp", "/run", "/var/log", "/etc/vrt"}, [&body] {
        makeDev();
        Sandbox sandbox;
        sandbox.listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (bind(sandbox.listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("sandbox: cannot listen on /dev/log: ") + std::strerror(errno));
        // /var/run is /run on Debian; a tmpfs over /run covers both. A
        // connection to the machine's system log made before the fork goes.
        closelog();
        sandbox.reader = std::thread([&sandbox] {
            sandbox.quiet.started();
            sandbox.drain();
        });
        sandbox.quiet.waitStarted();
        body(sandbox);
        // A zero-length datagram ends the reader.
        int self = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sendto(self, "", 0, 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
        close(self);
        sandbox.reader.join();
        close(sandbox.listener);
    });
}

bool waitForFileText(const std::string &path, const std::string &text, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        if (readText(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string readText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

int childExitStatus(pid_t pid, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) <= 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace vrt::test
