// The client's locks: one per user in a place of the user's own, which
// keeps a second client of that user from starting, and "/tmp/vrtg.pid",
// which tells the TLS service that a client runs. The shared folder is
// everyone's: a file there that is not this user's own regular file is
// never taken over nor removed (nor does it keep the client from starting),
// and a second start asks only a client of the same user, running the
// client program, to show its window.
#pragma once

#include <QLockFile>

#include <memory>
#include <string>

namespace vrtg {

inline constexpr char kLockFile[] = "/tmp/vrtg.pid";
// The per-user lock's name in the user's home folder.
inline constexpr char kUserLockName[] = ".vrtg.pid";
// The program whose window a second start brings forward.
inline constexpr char kProgramName[] = "vrtg";

class InstanceLock {
public:
    explicit InstanceLock(const std::string &path = kLockFile);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // True when this process may run: it holds the lock (or the lock could
    // not be tried for a reason other than another holder, or the name holds
    // something not this user's own: another user's file, a link). False
    // when another client of this user holds it; that client was sent
    // SIGUSR2 when it is this user's client program.
    bool acquire();
    bool held() const { return lock && lock->isLocked(); }
    // Unlocks (and so removes) the file when this process holds it.
    void release();

    // Sends SIGUSR2 to `pid` when it runs the client program as this
    // process's user; true when sent.
    static bool askToShow(long long pid);

    // The lock of this process's user: in the user's home folder, else (no
    // account entry, no home) in the user's own runtime folder
    // "/run/user/<uid>", else in the shared folder under the uid.
    static std::string userLockPath();

private:
    std::string path;
    std::unique_ptr<QLockFile> lock;
};

} // namespace vrtg
