#include "test_util.h"
#include "process_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <cerrno>
#include <fstream>
#include <ftw.h>
#include <malloc.h>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <signal.h>
#include <chrono>
#include <thread>
#include <ctime>
#include <unistd.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define VRT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VRT_TEST_ASAN 1
#endif
#endif

// Present only when a sanitizer's allocator is linked.
extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();

namespace vrt::test {

Bytes fromHex(const std::string &hex)
{
    Bytes out;
    int hi = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':')
            continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else throw std::invalid_argument("bad hex digit in: " + hex);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd number of hex digits in: " + hex);
    return out;
}

std::string toHex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

Bytes randomBytes(size_t n, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(gen());
    return b;
}

static std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<VectorBlock> readVectorFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open vector file " + path);
    std::vector<VectorBlock> blocks;
    VectorBlock cur;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (!t.empty() && t[0] == '#')
            continue;
        if (t.empty()) {
            if (!cur.empty())
                blocks.push_back(std::move(cur));
            cur.clear();
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("line without '=' in " + path + ": " + t);
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // A repeated key continues the value (long hex strings over several lines).
        cur[key] += value;
    }
    if (!cur.empty())
        blocks.push_back(std::move(cur));
    return blocks;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/vrt-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

static int removeEntry(const char *p, const struct stat *, int, struct FTW *)
{
    return ::remove(p);
}

TempDir::~TempDir()
{
    nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void writeFile(const std::string &path, const Bytes &data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t heapInUseBytes()
{
    // A sanitizer's allocator replaces glibc's and counts for itself.
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

namespace {

// The soft limit a DescriptorsExhausted holds the process to, 0 while none
// does; changed, and the limit set, under the lock.
std::mutex exhaustedLock;
rlim_t exhaustedLimit = 0;

#ifdef VRT_TEST_ASAN
// A pipe made while the limit is raised by its two descriptors.
int pipeAboveExhaustedLimit(int fds[2])
{
    std::lock_guard<std::mutex> lock(exhaustedLock);
    if (exhaustedLimit == 0)
        return ::pipe2(fds, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = exhaustedLimit + 2;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const int made = ::pipe2(fds, 0);
    const int error = errno;
    // The pipe's descriptors stay valid above the limit until the caller
    // closes them; their places are out of reach afterwards.
    limit.rlim_cur = exhaustedLimit;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    errno = error;
    return made;
}
#endif

} // namespace

DescriptorsExhausted::DescriptorsExhausted(int anyOpen)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return;
    _savedLimit = saved.rlim_cur;
    int highest = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
    {
        std::lock_guard<std::mutex> lock(exhaustedLock);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        exhaustedLimit = lowered.rlim_cur;
    }
    _lowered = true;
    for (int fd; (fd = ::fcntl(anyOpen, F_DUPFD_CLOEXEC, 0)) >= 0;)
        _filler.push_back(fd);
    _ok = errno == EMFILE;
}

DescriptorsExhausted::~DescriptorsExhausted()
{
    release();
}

void DescriptorsExhausted::release()
{
    for (int fd : _filler)
        ::close(fd);
    _filler.clear();
    if (_lowered) {
        std::lock_guard<std::mutex> lock(exhaustedLock);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(_savedLimit);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        exhaustedLimit = 0;
        _lowered = false;
    }
}

namespace {

long residentKb(pid_t pid, bool peak)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string name = peak ? "VmHWM:" : "VmRSS:";
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size(), name) == 0)
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
    return -1;
}

} // namespace

long peakGrowthKb(pid_t pid, const std::function<void()> &call)
{
    {
        std::ofstream reset("/proc/" + std::to_string(pid) + "/clear_refs");
        reset << "5";
        if (!reset.flush())
            return -1;
    }
    const long before = residentKb(pid, false);
    call();
    const long peak = residentKb(pid, true);
    // The level read just after the reset may lie a few pages above the
    // peak the kernel starts from: no rise is 0.
    return before < 0 || peak < 0 ? -1 : std::max(0L, peak - before);
}

SparseInPlace::SparseInPlace(const std::string &path, off_t size, uid_t uid) : path_(path)
{
    kept_ = ::rename(path.c_str(), (path + ".kept").c_str()) == 0;
    const int fd = kept_ ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    ok_ = fd >= 0 && ::ftruncate(fd, size) == 0 && ::fchown(fd, uid, uid) == 0;
    if (fd >= 0)
        ::close(fd);
    EXPECT_TRUE(ok_) << path << ": " << std::strerror(errno);
}

SparseInPlace::~SparseInPlace()
{
    if (kept_) {
        EXPECT_EQ(::rename((path_ + ".kept").c_str(), path_.c_str()), 0) << path_;
    }
}

ThreadHold::ThreadHold(pid_t thread) : thread_(thread)
{
    if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0)
        return;
    seized_ = true;
    if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0)
        return;
    int status = 0;
    pid_t stopped;
    do
        stopped = waitpid(thread, &status, __WALL);
    while (stopped < 0 && errno == EINTR);
    held_ = stopped == thread && WIFSTOPPED(status);
}

ThreadHold::~ThreadHold() { release(); }

void ThreadHold::release()
{
    if (seized_)
        ptrace(PTRACE_DETACH, thread_, nullptr, nullptr);
    seized_ = false;
    held_ = false;
}

std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no exception";
}

namespace {

// In a forked child before exec. A test that mounted over the folder it runs
// in (a private /tmp over a build tree under /tmp) leaves the working
// directory's path naming nothing; tools that go back to it by path (script
// shims) then refuse to start. Such a child starts in "/".
void startInReachableFolder()
{
    char cwd[4096];
    struct stat byPath {}, actual {};
    if (!getcwd(cwd, sizeof cwd) || stat(cwd, &byPath) != 0 || stat(".", &actual) != 0 ||
        byPath.st_dev != actual.st_dev || byPath.st_ino != actual.st_ino) {
        if (chdir("/") != 0)
            _exit(126);
    }
}

// The argument vector execvp takes, pointing into `argv`.
std::vector<char *> argvOf(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

} // namespace

namespace {

CommandResult runWithPipes(const std::vector<std::string> &argv, const std::string &inputFile, bool captureErrors)
{
    CommandResult r;
    // Built before the fork: the child of a threaded test may not allocate,
    // since another thread may hold the allocator's lock at the fork
    // (AddressSanitizer's allocator has no fork handler and the child hangs).
    const std::vector<char *> args = argvOf(argv);
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return r;
    int errfd[2] = {-1, -1};
    if (captureErrors && pipe(errfd) != 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        if (captureErrors) {
            close(errfd[0]);
            close(errfd[1]);
        }
        return r;
    }
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        if (captureErrors) {
            dup2(errfd[1], STDERR_FILENO);
            close(errfd[0]);
            close(errfd[1]);
        }
        int in = open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
        if (in >= 0) {
            dup2(in, STDIN_FILENO);
            close(in);
        }
        startInReachableFolder();
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    if (captureErrors)
        close(errfd[1]);
    // Both pipes read as they fill: a child that writes much to one while
    // the other is unread must not stall.
    pollfd ends[2] = {{pipefd[0], POLLIN, 0}, {captureErrors ? errfd[0] : -1, POLLIN, 0}};
    std::string *into[2] = {&r.output, &r.errors};
    int live = captureErrors ? 2 : 1;
    char buf[4096];
    while (live > 0) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || !(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(ends[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(ends[i].fd);
                ends[i].fd = -1;
                --live;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

CommandResult runCommand(const std::vector<std::string> &argv, const std::string &inputFile)
{
    return runWithPipes(argv, inputFile, false);
}

CommandResult runCommandCapturingErrors(const std::vector<std::string> &argv, const std::string &inputFile)
{
    return runWithPipes(argv, inputFile, true);
}

CommandResult runOpenssl(const std::vector<std::string> &args, const std::string &inputFile)
{
    setenv("OPENSSL_CONF", VRT_TEST_OPENSSL_CONF, 1);
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The tool's notes of a success ("Using configuration from ...",
    // "Signature ok", a key generation's dots) are no reader's business;
    // its diagnosis of a failure is, and goes on to the caller's standard
    // error beside the test's own failure.
    CommandResult r = runCommandCapturingErrors(argv, inputFile);
    if (r.status != 0 && !r.errors.empty())
        std::fwrite(r.errors.data(), 1, r.errors.size(), stderr);
    return r;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::string &outputFile)
    : outputFile_(outputFile)
{
    int in[2];
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0)
        return;
    const std::vector<char *> args = argvOf(argv);
    pid_t pid = fork();
    if (pid < 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(out);
        }
        startInReachableFolder();
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    stdinFd_ = in[1];
    pid_ = pid;
}

BackgroundProcess::~BackgroundProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (stdinFd_ >= 0)
        close(stdinFd_);
}

// The process's environment, with the variables of `environment` in place
// of any of the same name.
static std::vector<std::string> environmentWith(const std::vector<std::string> &environment)
{
    auto nameOf = [](const std::string &variable) { return variable.substr(0, variable.find('=')); };
    std::vector<std::string> variables;
    for (char **v = environ; *v; ++v) {
        const std::string name = nameOf(*v);
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string &e) { return nameOf(e) == name; }))
            variables.emplace_back(*v);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    return variables;
}

// An exec-style array over `words`, ended by a null pointer.
static std::vector<char *> pointersTo(std::vector<std::string> &words)
{
    std::vector<char *> pointers;
    for (std::string &w : words)
        pointers.push_back(w.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawnProgram(const std::string &program, const std::vector<std::string> &argv,
                   const std::vector<std::string> &environment, const std::string &outputFile)
{
    std::vector<std::string> words = argv;
    const std::vector<char *> args = pointersTo(words);
    std::vector<std::string> variables = environmentWith(environment);
    const std::vector<char *> envp = pointersTo(variables);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        startInReachableFolder();
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    close(out);
    return pid;
}

pid_t spawnThisTest(const std::vector<std::string> &environment, const std::string &outputFile)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[4096];
    const ssize_t n = test ? readlink("/proc/self/exe", self, sizeof self - 1) : -1;
    if (n <= 0)
        return -1;
    self[n] = '\0';
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<std::string> words = {self, filter};
    const std::vector<char *> args = pointersTo(words);
    std::vector<std::string> variables = environmentWith(environment);
    const std::vector<char *> envp = pointersTo(variables);
    // Its sanitizer reports too: the test may read them from the file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string BackgroundProcess::output() const
{
    std::ifstream in(outputFile_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool BackgroundProcess::running() const
{
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ > 0;
}

bool BackgroundProcess::waitForOutput(const std::string &text, int seconds) const
{
    if (pid_ <= 0)
        return false;
    for (int i = 0; i < seconds * 20; ++i) {
        if (output().find(text) != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::unique_ptr<BackgroundProcess> startOpenssl(const std::vector<std::string> &args, const std::string &outputFile)
{
    setenv("OPENSSL_CONF", VRT_TEST_OPENSSL_CONF, 1);
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<BackgroundProcess>(argv, outputFile);
}

unsigned short opensslAcceptPort(const BackgroundProcess &server)
{
    return static_cast<unsigned short>(waitForPortAfter(server, "ACCEPT 127.0.0.1:"));
}

// A TCP socket bound to a port of 127.0.0.1 that the kernel chose, with
// SO_REUSEADDR when `shared`; its port, or 0.
static int boundLoopbackSocket(int &port, bool shared)
{
    port = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    if (shared)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    return fd;
}

// In the body: the members' own initialisers (port_'s 0) run before it,
// after any in the initialiser list.
RefusingPort::RefusingPort() { fd_ = boundLoopbackSocket(port_, false); }

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0)
        close(fd_);
}

// The IPv6 twin of a reserved port, as the server binds it: on ::1, with
// SO_REUSEADDR and IPV6_V6ONLY. -1 with errno when it cannot be had.
static int boundIpv6Twin(int port)
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

ReservedPort::ReservedPort()
{
    // A number whose [::1] twin is free too, where the machine has ::1: a
    // server of the port binds both.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fd_ = boundLoopbackSocket(port_, true);
        if (port_ == 0)
            return;
        twin_ = boundIpv6Twin(port_);
        if (twin_ >= 0 || errno != EADDRINUSE)
            return;
        close(fd_);
        fd_ = -1;
        port_ = 0;
    }
}

ReservedPort::~ReservedPort()
{
    if (fd_ >= 0)
        close(fd_);
    if (twin_ >= 0)
        close(twin_);
}

bool opensslHasGost()
{
    static int known = -1;
    if (known < 0) {
        auto r = runOpenssl({"list", "-digest-algorithms"});
        known = (r.status == 0 && r.output.find("gost") != std::string::npos) ? 1 : 0;
    }
    return known == 1;
}

static void removeTree(const std::string &path)
{
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string sharedFixtureDir(const std::string &name, const std::function<bool(const std::string &dir)> &make)
{
    const std::string root = VRT_TEST_FIXTURE_ROOT;
    mkdir(root.c_str(), 0700);

    // The program's own modification time names the build whose fixtures
    // these are. Each build of each program gets a folder of its own: several
    // test programs share one fixture name, and rebuilding a folder that
    // another program's tests are still reading would pull it from under them.
    struct stat self {};
    stat("/proc/self/exe", &self);
    const std::string build = std::to_string(static_cast<long long>(self.st_mtime));
    const std::string dir = root + "/" + name + "-" + build;
    const std::string stamp = dir + "/.complete";

    int lock = open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock fixture folder " + dir);
    struct stat st {};
    const bool fresh = stat(stamp.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 24 * 3600;
    bool ok = true;
    if (!fresh) {
        removeTree(dir);
        mkdir(dir.c_str(), 0700);
        ok = make(dir);
        if (ok)
            std::ofstream(stamp) << build << "\n";
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ok ? dir : std::string();
}

bool canIsolate()
{
    return geteuid() == 0;
}

// The first folders below `dir` that hold the test's working directory or
// the project's sources: what a tmpfs over `dir` must not hide.
std::vector<std::string> treesToKeep(const std::string &dir)
{
    std::vector<std::string> paths;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        paths.emplace_back(cwd);
#ifdef VRT_TEST_OPENSSL_CONF
    paths.emplace_back(VRT_TEST_OPENSSL_CONF);
#endif
#ifdef VRT_TEST_FIXTURE_ROOT
    paths.emplace_back(VRT_TEST_FIXTURE_ROOT);
#endif
    std::vector<std::string> kept;
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (const std::string &p : paths) {
        if (p.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t end = p.find('/', prefix.size());
        std::string top = p.substr(0, end);
        if (top.size() > prefix.size() && std::find(kept.begin(), kept.end(), top) == kept.end())
            kept.push_back(top);
    }
    return kept;
}

namespace {

// A fresh tmpfs over each of `tmpfsDirs`, in a mount namespace the caller
// has just made its own. 0, or the code of the step that failed.
int mountFreshFolders(const std::vector<std::string> &tmpfsDirs, mode_t tmpfsMode)
{
    char options[32];
    std::snprintf(options, sizeof options, "mode=%o", static_cast<unsigned>(tmpfsMode));
    for (const std::string &d : tmpfsDirs) {
        for (size_t i = 1; i < d.size(); ++i)
            if (d[i] == '/')
                mkdir(d.substr(0, i).c_str(), 0755);
        mkdir(d.c_str(), 0755);
        // A checkout under the folder (a clone in /tmp) stays reachable:
        // the tests read their fixtures and tools' settings from it.
        std::vector<std::string> kept = treesToKeep(d);
        std::vector<int> handles;
        for (const std::string &k : kept)
            handles.push_back(open(k.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (mount("tmpfs", d.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
            return 101;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (handles[i] < 0)
                continue;
            mkdir(kept[i].c_str(), 0755);
            const std::string source = "/proc/self/fd/" + std::to_string(handles[i]);
            if (mount(source.c_str(), kept[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return 102;
            close(handles[i]);
        }
    }
    return 0;
}

// `body`'s outcome: 0 when no expectation of the test failed, 2 when it threw.
int runBody(const std::function<void()> &body)
{
    try {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "isolated test threw: %s\n", e.what());
    } catch (...) {
    }
    return 2;
}

} // namespace

namespace {

// The body as the first process of a fresh PID namespace, forked from this
// process (which unshared it): this process's exit status is the body's.
// The first process ends with this one, and when it ends the kernel ends
// every process of its namespace.
[[noreturn]] void runAsFirstProcess(const std::function<void()> &body)
{
    // Its read end sees the end of the file once this process is gone.
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0)
        _exit(100);
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first < 0)
        _exit(100);
    if (first == 0) {
        close(alive[1]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its parent stands outside the namespace (getppid() is 0): whether
        // it died before the line above is told by the pipe.
        pollfd gone{alive[0], POLLIN, 0};
        if (poll(&gone, 1, 0) != 0)
            _exit(100);
        close(alive[0]);
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            _exit(100);
        const int status = runBody(body);
        std::fflush(nullptr);
        _exit(status);
    }
    close(alive[0]);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
}

} // namespace

int runIsolated(const std::vector<std::string> &tmpfsDirs, const std::function<void()> &body, mode_t tmpfsMode,
                bool newNetwork, bool ownPids)
{
    std::fflush(nullptr);
    const pid_t test = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Ends with the test, however the test ends. This thread forked it
        // and waits for it, so the signal comes when the process goes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test)
            _exit(100);
        if (unshare(CLONE_NEWNS | (newNetwork ? CLONE_NEWNET : 0) | (ownPids ? CLONE_NEWPID : 0)) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(100);
        if (const int failed = mountFreshFolders(tmpfsDirs, tmpfsMode))
            _exit(failed);
        if (ownPids)
            runAsFirstProcess(body);
        const int status = runBody(body);
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (!WIFEXITED(status))
        return -1;
    int code = WEXITSTATUS(status);
    return code >= 100 ? -1 : code;
}

int runWithPrivateMounts(const std::vector<std::string> &tmpfsDirs, const std::function<void()> &body,
                         mode_t tmpfsMode)
{
    int status = -1;
    std::thread own([&] {
        // The mount namespace (and the working folder and root that go
        // with it) of this thread alone; the threads it starts share them.
        if (unshare(CLONE_FS | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mountFreshFolders(tmpfsDirs, tmpfsMode) != 0)
            return;
        status = runBody(body);
    });
    own.join();
    return status;
}

bool waitUntil(const std::function<bool()> &done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t occurrences(const std::string &text, const std::string &needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::string opensslTextField(const std::string &text, const std::string &header)
{
    const std::size_t at = text.find(header);
    const std::size_t end = at == std::string::npos ? std::string::npos : text.find('\n', at);
    const std::size_t from = end == std::string::npos ? std::string::npos : text.find_first_not_of(' ', end + 1);
    if (from == std::string::npos)
        return {};
    return text.substr(from, text.find('\n', from) - from);
}

void overlayFile(const std::string &target, const std::string &content)
{
    // The file lives on a tmpfs of its own, mounted on a fresh folder of a
    // name nobody can foresee or take first (a fixed name in a /tmp shared
    // with the machine would be any account's to plant a link at). Once the
    // file is mounted over the target, the tmpfs is detached and its folder
    // removed: the mount keeps the file, still linked there, so that a
    // later call can cover it, and nothing is left in /tmp.
    char folder[] = "/tmp/overlay-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder)) << target << ": " << std::strerror(errno);
    if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
        ADD_FAILURE() << target << ": " << std::strerror(errno);
        rmdir(folder);
        return;
    }
    const std::string scratch = std::string(folder) + "/file";
    const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool written = fd >= 0 && fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<size_t>(n);
    }
    if (fd >= 0)
        close(fd);
    EXPECT_TRUE(written) << target;
    if (written) {
        EXPECT_EQ(0, mount(scratch.c_str(), target.c_str(), nullptr, MS_BIND, nullptr))
            << target << ": " << std::strerror(errno);
    }
    EXPECT_EQ(0, umount2(folder, MNT_DETACH)) << folder << ": " << std::strerror(errno);
    EXPECT_EQ(0, rmdir(folder)) << folder << ": " << std::strerror(errno);
}

namespace {

std::map<std::string, std::string> *g_treeState = nullptr;
std::string g_treeRoot;

int recordEntry(const char *path, const struct stat *st, int, struct FTW *)
{
    std::string relative = path;
    relative = relative.size() > g_treeRoot.size() ? relative.substr(g_treeRoot.size() + 1) : ".";
    char kind = S_ISDIR(st->st_mode) ? 'd' : S_ISREG(st->st_mode) ? 'f' : S_ISLNK(st->st_mode) ? 'l' : 'o';
    std::ostringstream text;
    text << kind << ' ' << st->st_uid << ':' << st->st_gid << ' ' << std::oct << (st->st_mode & 07777) << std::dec
         << ' ' << st->st_size;
    if (S_ISREG(st->st_mode)) {
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        std::string content;
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<size_t>(n));
        if (fd >= 0)
            ::close(fd);
        text << ' ' << std::hash<std::string>()(content);
    } else if (S_ISLNK(st->st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path, target, sizeof target);
        text << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    (*g_treeState)[relative] = text.str();
    return 0;
}

} // namespace

std::map<std::string, std::string> treeState(const std::string &root)
{
    static std::mutex walking;
    std::lock_guard<std::mutex> lock(walking);
    std::map<std::string, std::string> state;
    g_treeState = &state;
    g_treeRoot = root;
    nftw(root.c_str(), recordEntry, 16, FTW_PHYS);
    g_treeState = nullptr;
    return state;
}

OpenWatch::OpenWatch(const std::vector<std::string> &roots) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_ < 0)
        return;
    for (const std::string &root : roots) {
        std::error_code error;
        std::vector<std::string> folders{root};
        for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error))
            if (!it->is_symlink(error) && it->is_directory(error))
                folders.push_back(it->path().string());
        for (const std::string &folder : folders) {
            const int wd = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_DONT_FOLLOW | IN_ONLYDIR);
            if (wd >= 0)
                folders_[wd] = folder;
        }
    }
}

OpenWatch::~OpenWatch()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::vector<std::string> OpenWatch::opened()
{
    std::vector<std::string> paths;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            const auto folder = folders_.find(event->wd);
            if (folder != folders_.end() && (event->mask & IN_OPEN) && !(event->mask & IN_ISDIR))
                paths.push_back(event->len ? folder->second + "/" + event->name : folder->second);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return paths;
}

} // namespace vrt::test

#ifdef VRT_TEST_ASAN
// The undefined-behaviour sanitizer (built together with AddressSanitizer
// here) checks the dynamic type of each object it has not met before by
// writing the object's type data into a pipe, which proves the memory
// readable. With the process out of descriptors that pipe cannot be made,
// and the check reports a valid object as having an invalid vptr. This
// definition stands in for the C library's pipe() in the test programs:
// when the process is out of descriptors only because a DescriptorsExhausted
// holds it there, a call from the sanitizer's runtime (and no other) is
// given its pipe above the limit; every other call is the C library's.
extern "C" __attribute__((visibility("default"))) int pipe(int fds[2]) noexcept
{
    if (::pipe2(fds, 0) == 0)
        return 0;
    if (errno != EMFILE)
        return -1;
    Dl_info caller{};
    if (::dladdr(__builtin_return_address(0), &caller) == 0 || !caller.dli_fname ||
        (!std::strstr(caller.dli_fname, "/libubsan.so") && !std::strstr(caller.dli_fname, "/libasan.so"))) {
        errno = EMFILE;
        return -1;
    }
    return vrt::test::pipeAboveExhaustedLimit(fds);
}
#endif
