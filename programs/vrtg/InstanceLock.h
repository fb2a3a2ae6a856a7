// The one-client-per-machine lock "/tmp/vrtg.pid" (the TLS service watches
// the path to learn whether a client runs). The folder is everyone's: a
// file that is not this user's own regular file is never taken over nor
// removed, and a second start asks only a client of the same user, running
// the client program, to show its window.
#pragma once

#include <QLockFile>

#include <memory>
#include <string>

namespace vrtg {

inline constexpr char kLockFile[] = "/tmp/vrtg.pid";
// The program whose window a second start brings forward.
inline constexpr char kProgramName[] = "vrtg";

class InstanceLock {
public:
    explicit InstanceLock(const std::string &path = kLockFile);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process may run: it holds the lock (or the lock could
    // not be tried for a reason other than another holder). False when
    // another client holds it; that client was sent SIGUSR2 when it is this
    // user's client program.
    bool acquire();
    bool held() const { return lock && lock->isLocked(); }
    // Unlocks (and so removes) the file when this process holds it.
    void release();

    // Sends SIGUSR2 to `pid` when it runs the client program as this
    // process's user; true when sent.
    static bool askToShow(long long pid);

private:
    std::string path;
    std::unique_ptr<QLockFile> lock;
};

} // namespace vrtg
