// The end-to-end sandbox of the service daemons and the GUI: runIsolated
// with its own mount, network and PID namespaces (the body is the first
// process of its PID namespace: whatever it started ends with it, even when
// the test is killed), a fresh tmpfs over /tmp, /run,
// /var/log, /etc/vrt and /dev/shm, and a nodev tmpfs over /dev that holds
// only null, zero, random, urandom and net/tun (bind-mounted from the
// machine) and a system-log listener on /dev/log. Needs root.
//
// The sandbox's process starts no thread of its own: the body may fork its
// users' processes, and a child forked from a process with threads inherits
// their locks as they were and may not start threads of its own under
// ThreadSanitizer.
#pragma once

#include "test_util.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vrt::test {

class Sandbox {
public:
    // The lines that reached /dev/log so far ("<priority>... text").
    std::vector<std::string> syslogLines() const;
    // Waits until a line holds `text` (true) or `seconds` have passed.
    bool waitForSyslog(const std::string &text, int seconds = 20) const;
    // A system log that does not read: the listener stops and its queue is
    // filled, so that no line sent to /dev/log finds room until
    // resumeSyslog. Fails the test when it cannot.
    void pauseSyslog();
    // The listener reads again; returns once it took the lines that filled
    // its queue, so that the next line finds room.
    void resumeSyslog();

    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

private:
    friend int runSandboxed(const std::function<void(Sandbox &)> &body);
    Sandbox() = default;

    // The listener's process: it drains /dev/log all the time (a full queue
    // would block every process that writes to the system log) into a
    // record file of the sandbox's own.
    pid_t reader = -1;
    // The lines pauseSyslog sent so far.
    size_t filled = 0;
};

// Runs `body` in the sandbox, as runIsolated runs its body: the exit status
// of the child, 0 when no expectation failed.
int runSandboxed(const std::function<void(Sandbox &)> &body);

// The PID namespace of this process as the kernel names it
// ("pid:[<inode>]"); inside the sandbox, the sandbox's.
std::string ownPidNamespace();
// The processes of the machine, as this process sees them, that run in the
// PID namespace `id` (as ownPidNamespace gives it): from outside a sandbox,
// what still runs of it.
std::vector<pid_t> processesInPidNamespace(const std::string &id);

// Waits until `path` holds `text` (true) or `seconds` have passed.
bool waitForFileText(const std::string &path, const std::string &text, int seconds = 20);
// The whole text of `path`, empty when it cannot be read.
std::string readText(const std::string &path);
// The exit status of the child `pid` (of any child for -1), 128 + the
// signal that ended it; a child still running after `seconds` is killed and
// gives -1.
int childExitStatus(pid_t pid, int seconds = 60);

// The threads of process `pid` that take `signal` (a sanitizer's own thread
// blocks every signal) now and took it a moment before, by id: where a
// crash test sends a fault. A thread still being made is no place for one:
// ThreadSanitizer, which takes such a signal for a fault of the thread it
// reaches, dies in its own bookkeeping there before any handler runs.
std::vector<pid_t> settledThreadsTaking(pid_t pid, int signal);

// The nice value of each thread of process `pid` (the priority is each
// thread's own on Linux).
std::vector<int> threadNiceValues(pid_t pid);

// `signal` to the thread `thread` of the child `process` alone, as a fault
// of that thread raises it, and the child reaped: its exit status as
// childExitStatus gives it, or -1 when the signal could not be sent.
// `process` is -1 after (the child is gone or was never there).
int crashThread(pid_t &process, pid_t thread, int signal);

} // namespace vrt::test
