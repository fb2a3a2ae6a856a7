/*
 * Runs a test body through runIsolated with a small /dev of its own and a system-log socket in it,
 * whose datagrams a forked listener appends to a file. The listener and the test share nothing but
 * that file: the log queries parse it afresh on each call, and pausing or resuming the log signals
 * the listener and counts what arrives there. /dev has to be replaced before the socket is bound,
 * and the listener forked before the body runs. When the body ends, normally or by an exception,
 * the listener is killed first and then whatever children are left. The remaining functions read
 * /proc and wait on files and child processes, polling every 20 ms where they wait.
 */
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vrt::test {

namespace {

constexpr const char *kDevices[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom", "/dev/net/tun"};

// A tmpfs over /dev holding only the devices the daemons use. Handles are
// taken before the tmpfs hides the machine's nodes; bind mounts keep their
// own device rights on the nodev tmpfs.
void makeDev()
{
    // A failed open stays in the list as -1, so that handles[i] keeps belonging to kDevices[i].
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
        // A device the machine does not have is left out of the new /dev instead of failing the
        // test.
        if (handles[i] < 0)
            continue;
        // A bind mount needs an existing target, so an empty file is made for the device to cover.
        int node = open(kDevices[i], O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (node >= 0)
            close(node);
        // The old path now leads into the new tmpfs; the descriptor's link under /proc still
        // reaches the machine's node.
        const std::string source = "/proc/self/fd/" + std::to_string(handles[i]);
        if (mount(source.c_str(), kDevices[i], nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error(std::string("sandbox: cannot bind ") + kDevices[i] + ": " + std::strerror(errno));
        close(handles[i]);
    }
}

// What the listener received, one record per datagram: its length (four
// bytes, host order), then its bytes.
constexpr char kSyslogRecords[] = "/run/.sandbox-syslog";
// What pauseSyslog fills the listener's queue with.
constexpr char kSyslogFill[] = "<15>Jan  1 00:00:00 sandbox: the system log does not read";

// The listener's process, forked before the body runs: it calls nothing
// that takes a lock (no allocation), so it may be forked from any process.
[[noreturn]] void drainSyslog(int listener, int records)
{
    // Ends the listener with its parent even where the parent dies without running its
    // destructors.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // With the two descriptors at 3 and 4, one close_range from 5 upwards drops the other
    // inherited ones above them, which would otherwise stay open as long as the listener lives.
    if (dup2(listener, 3) < 0 || dup2(records, 4) < 0)
        _exit(1);
    close_range(5, ~0U, 0);
    // Static, since nothing may be allocated here. The length sits directly before the datagram,
    // so both go out as one block: a datagram of 5 bytes makes a record of 9.
    static char buffer[65536 + sizeof(uint32_t)];
    for (;;) {
        // At most 65536 bytes are taken; a longer datagram is cut there and recorded with the cut
        // length.
        const ssize_t n = recv(3, buffer + sizeof(uint32_t), sizeof buffer - sizeof(uint32_t), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            _exit(1);
        const uint32_t size = static_cast<uint32_t>(n);
        std::memcpy(buffer, &size, sizeof size);
        // A write may take only part of the record; the loop goes on from there, since a gap would
        // shift every later length.
        for (size_t done = 0, total = sizeof size + size; done < total;) {
            const ssize_t w = write(4, buffer + done, total - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                _exit(1);
            done += static_cast<size_t>(w);
        }
    }
}

} // namespace

// Walks the records from the start of the file, so each call returns everything received so far,
// in order of arrival.
std::vector<std::string> Sandbox::syslogLines() const
{
    const std::string records = readText(kSyslogRecords);
    std::vector<std::string> lines;
    for (size_t at = 0; at + sizeof(uint32_t) <= records.size();) {
        uint32_t size = 0;
        std::memcpy(&size, records.data() + at, sizeof size);
        at += sizeof size;
        // The listener may be in the middle of a write. An incomplete last record is left for a
        // later call, when it has all its bytes.
        if (records.size() - at < size)
            break;
        lines.push_back(records.substr(at, size));
        at += size;
    }
    return lines;
}

// Looks at least once, even with zero seconds, and also matches lines that arrived before the
// call.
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

// Stops the listener and fills the socket's queue, so that a blocking sender to /dev/log then
// waits until resumeSyslog.
void Sandbox::pauseSyslog()
{
    int status = 0;
    ASSERT_EQ(kill(reader, SIGSTOP), 0) << std::strerror(errno);
    // kill only sends the signal. Waiting for the stop itself keeps the listener from still taking
    // datagrams while the queue is being filled.
    ASSERT_EQ(waitpid(reader, &status, WUNTRACED), reader) << std::strerror(errno);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Non-blocking, so that the full queue shows as EAGAIN instead of hanging the test.
    const int fill = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fill, 0) << std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    ssize_t sent;
    // The terminating zero is not sent, so the recorded line equals kSyslogFill when resumeSyslog
    // counts it.
    while ((sent = sendto(fill, kSyslogFill, sizeof kSyslogFill - 1, 0, reinterpret_cast<sockaddr *>(&address),
                          sizeof address)) > 0)
        ++filled;
    // Saved first, as close may change errno.
    const int why = errno;
    close(fill);
    EXPECT_TRUE(why == EAGAIN || why == EWOULDBLOCK) << std::strerror(why);
}

// Returns once every filler line counted in `filled` has reached the file, which shows that the
// listener has worked through the queue; it gives up after 60 seconds.
void Sandbox::resumeSyslog()
{
    EXPECT_EQ(kill(reader, SIGCONT), 0) << std::strerror(errno);
    const auto drained = [this] {
        const std::vector<std::string> lines = syslogLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), std::string(kSyslogFill))) >= filled;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!drained() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(drained()) << "the system-log listener did not read again";
}

namespace {

// The processes whose parent is this one, read from /proc.
std::vector<pid_t> ownChildren()
{
    std::vector<pid_t> children;
    const pid_t self = getpid();
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (command) state ppid ...": the command may hold spaces and
        // parentheses, so the fields are read after its last ')'.
        const size_t close = line.rfind(')');
        // The process may have ended since the folder was listed; its line is then empty.
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long parent = 0;
        if (rest >> state >> parent && parent == self)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// Whatever the test left running ends with it: a service that never
// finished its start (so the test never learnt its pid), the programs it
// started. Orphans come to this process, the sandbox's reaper, and go in
// the next round.
void endLeftovers()
{
    // ownChildren also lists children that ended but were not yet waited for, so an empty list
    // means that all are gone and reaped. The limit of 100 rounds, 20 ms apart, keeps a process
    // that cannot be killed from holding the test for ever.
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> left = ownChildren();
        for (pid_t pid : left)
            kill(pid, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (left.empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

int runSandboxed(const std::function<void(Sandbox &)> &body)
{
    return runIsolated({"/tmp", "/run", "/var/log", "/etc/vrt"}, [&body] {
        makeDev();
        // Makes orphaned descendants children of this process, where endLeftovers finds them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Declared before the sandbox and the reaper so that it is destroyed last, after the
        // listener has been reaped; it also runs when a later step throws.
        struct Sweep {
            ~Sweep() { endLeftovers(); }
        } sweep;
        Sandbox sandbox;
        const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("sandbox: cannot listen on /dev/log: ") + std::strerror(errno));
        const int records = open(kSyslogRecords, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (records < 0)
            throw std::runtime_error(std::string("sandbox: cannot keep the system log: ") + std::strerror(errno));
        // /var/run is /run on Debian; a tmpfs over /run covers both. A
        // connection to the machine's system log made before the fork goes.
        closelog();
        std::fflush(nullptr);
        sandbox.reader = fork();
        if (sandbox.reader == 0)
            drainSyslog(listener, records);
        // The listener has its own copies, so the body does not need these.
        close(listener);
        close(records);
        if (sandbox.reader < 0)
            throw std::runtime_error(std::string("sandbox: cannot start the log listener: ") + std::strerror(errno));
        struct Reaper {
            pid_t pid;
            ~Reaper()
            {
                // SIGKILL also ends a stopped process, so a body that paused the log and never
                // resumed it does not block the wait.
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } reaper{sandbox.reader};
        body(sandbox);
    }, 01777, true, true);
}

std::string ownPidNamespace()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/pid", error).string();
}

// Finds only processes that this process's /proc shows. One that ends during the walk gives an
// empty link, which does not match a namespace's id.
std::vector<pid_t> processesInPidNamespace(const std::string &id)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "ns" / "pid", gone).string() == id)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// A file that does not exist yet reads as empty, so the wait may begin before it is created.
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

// Gives the exit code, or 128 plus the signal's number, so a child ended by SIGSEGV (11) gives
// 139. After the time limit the child is killed and reaped and the result is -1. The pid must be a
// child not yet waited for.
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

// tgkill aims the signal at one thread, though its default action ends the whole process. Once
// reaped, `process` becomes -1 so that the caller does not signal or wait for a pid that may be
// reused; when the signal cannot be sent it stays unchanged.
int crashThread(pid_t &process, pid_t thread, int signal)
{
    if (process <= 0 || syscall(SYS_tgkill, process, thread, signal) != 0)
        return -1;
    const int status = childExitStatus(process);
    process = -1;
    return status;
}

namespace {

std::vector<pid_t> threadsTaking(pid_t pid, int signal)
{
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string status = readText((task.path() / "status").string());
        const size_t at = status.find("SigBlk:\t");
        if (at == std::string::npos)
            continue;
        // The mask is 16 hex digits after the 8 characters of the label. Signals count from 1 and
        // bits from 0: SIGTERM (15) is bit 14, or 0x4000, and a clear bit means the thread does
        // not block it.
        const unsigned long long blocked = std::stoull(status.substr(at + 8, 16), nullptr, 16);
        if ((blocked & (1ull << (signal - 1))) == 0)
            threads.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
    }
    // The set_intersection in settledThreadsTaking needs sorted input.
    std::sort(threads.begin(), threads.end());
    return threads;
}

} // namespace

std::vector<int> threadNiceValues(pid_t pid)
{
    std::vector<int> values;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string stat = readText((task.path() / "stat").string());
        // The fields after the command's last ')': the state is the third
        // field of the line, the nice value the nineteenth.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // The first field read here is the third of the line, so 16 fields, 3 to 18, are skipped
        // and the next is the nineteenth.
        for (int i = 3; i < 19 && fields >> field; ++i) {
        }
        int nice = 0;
        if (fields >> nice)
            values.push_back(nice);
    }
    return values;
}

// Keeps the threads that leave the signal unblocked at both looks, 300 ms apart, which drops those
// that ended or blocked it in between, such as a thread still starting up.
std::vector<pid_t> settledThreadsTaking(pid_t pid, int signal)
{
    const std::vector<pid_t> before = threadsTaking(pid, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<pid_t> now = threadsTaking(pid, signal);
    std::vector<pid_t> both;
    std::set_intersection(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(both));
    return both;
}

} // namespace vrt::test
