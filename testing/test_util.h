// Test helpers: hex, vector files, temporary files and the reference openssl.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string &hex);  // spaces and colons are ignored
std::string toHex(const uint8_t *data, size_t len);
inline std::string toHex(const Bytes &b) { return toHex(b.data(), b.size()); }

Bytes randomBytes(size_t n, uint64_t seed);

// A vector file holds blocks of "Name = value" lines separated by blank
// lines; "#" starts a comment. Each block becomes one map.
using VectorBlock = std::map<std::string, std::string>;
std::vector<VectorBlock> readVectorFile(const std::string &path);

// A folder under /tmp removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string &path, const Bytes &data);
Bytes readFile(const std::string &path);

struct CommandResult {
    int status = -1;      // exit status, or -1 when it did not run
    std::string output;   // standard output
    std::string errors;   // standard error, when captured
};
// Runs argv without a shell, standard input from inputFile when given.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &inputFile = {});
// As runCommand, with standard error captured apart into `errors`.
CommandResult runCommandCapturingErrors(const std::vector<std::string> &argv, const std::string &inputFile = {});
// Runs the openssl command with the GOST engine and provider loaded. Its
// standard error is kept in `errors`, and passed on to the caller's standard
// error only when the command fails.
CommandResult runOpenssl(const std::vector<std::string> &args, const std::string &inputFile = {});
// A program started without a shell and left running: its standard input is
// a pipe held open while the object lives (openssl s_server stops at the end
// of its input), standard output and error go to outputFile. The destructor
// kills and reaps it.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string> &argv, const std::string &outputFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;
    bool started() const { return pid_ > 0; }
    // False once the program has ended (it is reaped then).
    bool running() const;
    // Waits until the output holds `text` (true) or the program has ended or
    // `seconds` have passed (false).
    bool waitForOutput(const std::string &text, int seconds = 20) const;
    std::string output() const;

private:
    mutable int pid_ = -1; // -1 once reaped
    int stdinFd_ = -1;
    std::string outputFile_;
};
// Starts `program` in a child, through fork and exec, with `argv` (its
// first word included), the caller's environment with `environment`
// ("NAME=value" each) added or put in place of the caller's variable of the
// same name, and standard output appended to `outputFile`;
// standard error stays the caller's. Between fork and exec the child calls
// only what a signal handler may: the caller may have threads, and a lock
// that one of them held at the fork (AddressSanitizer's allocator has no
// fork handler) would stay taken in the child for ever. The child's pid, -1
// when none started; the caller reaps it (childExitStatus).
pid_t spawnProgram(const std::string &program, const std::vector<std::string> &argv,
                   const std::vector<std::string> &environment, const std::string &outputFile);
// Starts this test program again, running the current test alone
// (--gtest_filter) with `environment` added (NAME=value): a process that
// begins with no threads, for the part of a test that must not be forked
// from a process with threads (its peers' threads, the fixture's). The test
// tells the two apart by a marker in that environment. Output goes to
// `outputFile`; the child's pid, -1 when none started; the caller reaps it.
pid_t spawnThisTest(const std::vector<std::string> &environment, const std::string &outputFile);
// openssl with the GOST engine and provider, as runOpenssl, left running.
std::unique_ptr<BackgroundProcess> startOpenssl(const std::vector<std::string> &args, const std::string &outputFile);
// The port of an `openssl s_server -accept 127.0.0.1:0` once it listens; 0
// when it ended or did not say within the wait.
unsigned short opensslAcceptPort(const BackgroundProcess &server);

// A TCP port on 127.0.0.1 that refuses every connect for the holder's
// lifetime: it stays bound (without SO_REUSEADDR) and never listens, so no
// other test's server can take it meanwhile, as it could a port that was
// only free at the time of a look.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    // 0 when no port could be bound.
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Servers bind ports the system picks. One that can bind port 0 and name
// its port does so (waitForPortAfter in process_lines.h, a socket's
// getsockname). One that must be told its port (squid and tinyproxy, which
// take no port 0; the engine under test, whose settings name its port)
// gets a ReservedPort: a TCP port of 127.0.0.1 that the kernel picked,
// whose socket stays bound with SO_REUSEADDR and never listens while the
// holder lives (and its twin on ::1 alike, where the machine has one).
// Meanwhile the kernel gives that port to no bind to port 0, no outgoing
// connection and no bind without SO_REUSEADDR, while the
// server, which binds with SO_REUSEADDR, may still bind it and listen. A
// port only found free would be open to all of them between the look and
// the server's bind.
class ReservedPort {
public:
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;
    // 0 when no port could be bound.
    int port() const { return port_; }

private:
    int fd_ = -1;
    // The same number on ::1, held the same way where the machine has it.
    int twin_ = -1;
    int port_ = 0;
};

// True when openssl knows the GOST algorithms here; tests skip otherwise.
bool opensslHasGost();

// A fixture folder shared by every test process of one build of one test
// program: ctest runs each test in a process of its own, and certificate
// fixtures cost seconds to make. The first process to arrive runs `make`
// into the folder under a lock; the others wait and reuse it. A folder made
// by an older build of the program, or more than a day ago (the fixture
// certificates expire), is made again. Returns the folder, or "" when `make`
// returned false.
std::string sharedFixtureDir(const std::string &name, const std::function<bool(const std::string &dir)> &make);

// Code that uses fixed system paths (/tmp names, /dev/log, /opt) runs in a
// forked child inside new mount and network namespaces, with a fresh tmpfs
// (of `tmpfsMode`) over each folder of `tmpfsDirs`, made first where missing:
// the real folders and the machine's abstract socket names stay untouched.
// Needs root. The child runs `body` and nothing else, then exits 0 unless an
// expectation failed or it threw; the result is that exit status (-1 when
// the namespaces could not be made). With `newNetwork` false the child keeps
// the machine's network (code that needs a configured address, such as the
// system resolver) and only the mounts are its own. The child ends with the
// test's process, even one killed (a time-out of CTest or `timeout`). With
// `ownPids` the body runs as the first process of a PID namespace of its
// own, with /proc showing that namespace: whatever it started (a daemon
// that left its starter, a service's children) ends with it, however it
// ends.
bool canIsolate();
int runIsolated(const std::vector<std::string> &tmpfsDirs, const std::function<void()> &body,
                mode_t tmpfsMode = 01777, bool newNetwork = true, bool ownPids = false);
// As runIsolated for the mounts alone, without a fork: `body` runs on a
// thread of its own that has a mount namespace of its own; the process's
// other threads and every other process keep the machine's folders, and
// the threads and processes that `body` starts share the thread's. For a
// test whose process already has threads (scripted peers): a child forked
// from it could inherit their locks, and may not start threads of its own
// under ThreadSanitizer. /proc/self names the process's first thread,
// which stays outside. Needs root.
int runWithPrivateMounts(const std::vector<std::string> &tmpfsDirs, const std::function<void()> &body,
                         mode_t tmpfsMode = 01777);

// Polls `done` every few milliseconds until it holds (true) or `seconds`
// have passed (false).
bool waitUntil(const std::function<bool()> &done, int seconds = 20);

// How many times `needle` stands in `text` (a log's lines of one kind).
std::size_t occurrences(const std::string &text, const std::string &needle);

// The line after `header` in the output of `openssl x509 -text` (a
// field's value there, such as a key identifier), without its indentation;
// empty when the header is not there.
std::string opensslTextField(const std::string &text, const std::string &header);

// Inside a mount namespace of the test's own (runIsolated): mounts a file
// holding `content` (mode 0644) over the file `target`, seen only there; a
// second call for the same target covers the first. Nothing is left in
// /tmp, and nothing another account put there is written. An expectation
// fails when it cannot.
void overlayFile(const std::string &target, const std::string &content);

// Whether the program runs under ThreadSanitizer.
constexpr bool underThreadSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The bytes the program's allocations hold now: what the heap has handed
// out and not taken back, whatever the allocator keeps for itself. Unlike
// the resident set, it does not grow with AddressSanitizer's quarantine of
// freed blocks or ThreadSanitizer's shadow memory, so a bound on what code
// keeps holds in every build.
std::size_t heapInUseBytes();

// Leaves the process without a free descriptor until release() or the end
// of the scope: the limit is lowered a little above the descriptors in use
// and the rest filled with copies of `anyOpen`. ok() says whether the
// process really ran out. In an AddressSanitizer build the sanitizer's
// runtime still gets the pipe its dynamic type check probes memory through
// (test_util.cpp): it alone is let above the limit, for that one call.
class DescriptorsExhausted {
public:
    explicit DescriptorsExhausted(int anyOpen);
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;

    bool ok() const { return _ok; }
    void release();

private:
    std::vector<int> _filler;
    std::uint64_t _savedLimit = 0;
    bool _lowered = false;
    bool _ok = false;
};

// Every entry below `root`, itself included (links are not followed), as
// its path relative to `root` ("." for itself) and "<type> <uid>:<gid>
// <mode> <size> <content digest or link target>": the state of
// another account's or root's files before and after a step that must
// leave them as they were, ownership and mode included.
std::map<std::string, std::string> treeState(const std::string &root);

// The opens of files in the folders of the trees `roots` while the object
// lives, as the kernel tells of them (inotify, whoever opens them): what
// reads another account's or root's files shows up here, what the kernel
// refused does not. Folders themselves (a listing, a walk) are not told,
// nor files in folders made after the start.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string> &roots);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    bool ok() const { return fd_ >= 0; }
    // The paths opened since the start or the last call, as they stand now.
    std::vector<std::string> opened();

private:
    int fd_ = -1;
    std::map<int, std::string> folders_;
};

// The text of what `f` throws, or "no exception".
std::string errorOf(const std::function<void()> &f);

// How far the resident memory of the process `pid` rose above its level
// before `call` while it ran, in KiB: the kernel's peak (VmHWM), reset first
// (root, or the process's owner); 0 when it did not rise. -1 where the
// kernel keeps no such peak.
long peakGrowthKb(pid_t pid, const std::function<void()> &call);

// A file put aside for a scope: renamed to "<path>.kept", and a sparse file
// of `size` bytes (no disk) owned by `uid` made in its place, as a user
// could make one. The file comes back when the scope ends. ok() false (and
// the test's failure said) when either step failed.
class SparseInPlace {
public:
    SparseInPlace(const std::string &path, off_t size, uid_t uid);
    ~SparseInPlace();
    SparseInPlace(const SparseInPlace &) = delete;
    SparseInPlace &operator=(const SparseInPlace &) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool kept_ = false;
    bool ok_ = false;
};

// One thread of another process held still while its other threads run on
// (seized and interrupted through ptrace), until release() or the end of
// the scope: a service's loop kept waiting, as a loaded machine can keep it,
// while the test acts on the service's other threads. held() is false when
// the thread could not be stopped. Needs root (or the process's owner); the
// scope's thread alone may release it.
class ThreadHold {
public:
    explicit ThreadHold(pid_t thread);
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;
    bool held() const { return held_; }
    void release();

private:
    pid_t thread_;
    bool seized_ = false;
    bool held_ = false;
};

// What a program that draws with OpenGL on a test's X server gets in its
// environment besides its display. In an AddressSanitizer build, the
// dynamic thread-local blocks that glibc's loader allocates for Mesa's
// driver are left at exit (glibc's bug 12650): LeakSanitizer drops them by
// their __tls_get_addr frame, which only its slow unwinder finds (the
// loader and Mesa keep no frame pointers). That unwinder deadlocks in
// libgcc when llvmpipe registers its JIT code's frames, so Mesa's other
// software renderer, softpipe, draws instead.
inline std::vector<std::string> windowGlEnvironment()
{
#if defined(__SANITIZE_ADDRESS__)
    const char *options = std::getenv("ASAN_OPTIONS");
    return {"GALLIUM_DRIVER=softpipe",
            std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                "fast_unwind_on_malloc=0"};
#else
    return {};
#endif
}

} // namespace vrt::test
