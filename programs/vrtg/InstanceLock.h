// The client's locks: one per user in a place of the user's own, which
// keeps a second client of that user from starting, and "/tmp/vrtg.pid",
// which tells the TLS service that a client runs and keeps a client of
// another account from starting beside it. The shared folder is
// everyone's: a file there that is not this user's own regular file is
// never taken over nor removed, and stops a client only when a client of
// the file's owner really runs behind it (the kernel's /proc says so, which
// no other account can write). A second start asks only a client of the
// same user, running the client program, to show its window.
#pragma once

#include <QLockFile>

#include <sys/types.h>

#include <memory>
#include <string>

namespace vrtg {

inline constexpr char kLockFile[] = "/tmp/vrtg.pid";
// The per-user lock's name in the user's runtime folder.
inline constexpr char kUserLockName[] = ".vrtg.pid";
// The per-user lock's name in the user's home folder, which other machines
// may share: this one's host name goes between them.
inline constexpr char kHomeLockPrefix[] = ".vrtg-";
inline constexpr char kHomeLockSuffix[] = ".pid";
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
    // The name held something not this user's own (another account's file,
    // a link): nothing was taken, and nothing there tells of this user's
    // clients.
    bool foreign() const { return foreignFile; }
    // When the name holds another account's lock: the pid of that account's
    // client that holds it and runs, else 0 (a file with no running client
    // of its owner behind it, a pid that a later process took over).
    long long anotherAccountsClient() const;
    // Unlocks (and so removes) the file when this process holds it. A
    // crash that comes first removes the file held (vrt::crash).
    void release();

    // Sends SIGUSR2 to `pid` when it runs the client program as this
    // process's user; true when sent.
    static bool askToShow(long long pid);
    // `pid` runs the client program as `uid`: /proc/<pid> is that user's,
    // not yet ended, and runs the very program file this process runs
    // (when the kernel lets this process see another account's program
    // file: root, or the same user; otherwise by the process's name).
    static bool isClient(long long pid, uid_t uid);
    // Another client of this process's user that started before this one
    // (its pid), or 0. Read from /proc, where no other account can put
    // anything: two clients that start together agree which came first.
    static long long earlierClientOfThisUser();

    // The lock of this process's user on this machine: in the user's own
    // runtime folder "/run/user/<uid>" (this machine's alone, closed to
    // other accounts), else in the user's home folder under this host's
    // name (a home shared with other machines holds one lock for each),
    // else (no account entry, no home) in the shared folder under the uid.
    static std::string userLockPath();
    // This machine's host name as it goes into a file's name: bytes other
    // than letters, digits, '.', '-' and '_' as "%XX"; empty when the
    // kernel gives none.
    static std::string hostNameForFile();

private:
    std::string path;
    std::unique_ptr<QLockFile> lock;
    bool foreignFile = false;
    // The file's slot among those a crash removes; -1 for none.
    int crashSlot = -1;
};

} // namespace vrtg
