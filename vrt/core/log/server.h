// The log server a service daemon hosts on its log socket: it takes the
// records that other processes' Daemon targets send and writes them to the
// daemon's own target. Any local user can send to its name, so a record is
// built only from datagrams of one sender, and what becomes of it is the
// Intake's: the records of other accounts than the service's are marked
// with the sender's uid as the kernel reports it and kept apart, and each
// account has a budget of records and bytes a second; what goes over it is
// dropped and counted in one line.
#pragma once

#include "ipc/sender_table.h"
#include "log/accounts.h"
#include "log/log.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class UnixSocket;

namespace vrt::ipc {
class ServedName;
}

namespace vrt::log {

namespace targets {
class File;
}

// Where a service writes the records that other processes hand it (its log
// server's, and those a command carries), by the kernel's word on the
// sender. The service's own account (root, or the account the service runs
// as) writes to `target` as it sends. Any other sender's record carries
// "(uid N) " at the start of its text (after the sender's own "<name> ",
// which it may claim) and counts with its account: an account is its uid
// with all its subordinate ids (Accounts); ids of no account count
// together as "other ids". When `target` is a File, each account's records
// go to a file of that account's own beside it (targets::userFilePath, at
// most the File's `userMaxBytes`, readable by that account and root), the
// other ids' to one file of root's (targets::otherIdsFilePath), and all
// those files together stay within the File's `besideMaxBytes`: over it,
// the writing account's own older file goes first, then the files of the
// account that holds most. No rate of one account's records pushes the
// service's out of the kept files, or fills the disk, and an account that
// holds no more than the others loses none of its records for another's. Each account
// has a budget; the budget table holds accounts only, so no record is
// refused for want of room in it. What a budget drops is counted and
// summed up in one line in the service's own log, at most once a minute.
// Safe between threads.
class VRTCORE_API Intake {
public:
    using Clock = std::chrono::steady_clock;

    explicit Intake(std::shared_ptr<Target> target);
    // Sums up the drops not yet summed up.
    ~Intake();
    Intake(const Intake &) = delete;
    Intake &operator=(const Intake &) = delete;

    // One record of the process `pid` (0: a sender whose process the
    // kernel did not name, which counts with the other ids). The service's
    // own account's records keep the header they came with; any other's
    // gets one made now, with the kernel's pid, so none passes for a
    // record of another process or another time.
    void deliver(int32_t priority, std::string text, std::string header, pid_t pid, uid_t uid);
    // A record whose text a command of the process `pid` carries: its
    // header is made now, with that process's id.
    void deliverText(int32_t priority, std::string text, pid_t pid, uid_t uid);
    // A line the service writes itself because of a request of `uid`'s (a
    // refusal, a malformed command): with the service's pid, where that
    // account's records go, marked and budgeted as they are (`known`
    // false: a sender the kernel did not name).
    void deliverAbout(int32_t priority, std::string text, bool known, uid_t uid);
    // The summary line of the drops so far: once none came for a second,
    // or a minute after the first, and never sooner than a minute after
    // the last summary; with `all` now.
    void summarise(Clock::time_point now, bool all);

private:
    // Whose budget and file a record counts with: the service's, one
    // account's (its uid), or the ids of no account.
    using Key = int64_t;
    static constexpr Key kService = -1;
    static constexpr Key kOtherIds = -2;

    // One account's budget (tokens refill with time) and what it dropped
    // since the last summary.
    struct Budget {
        double records = 0;
        double bytes = 0;
        Clock::time_point refilled;
        uint64_t droppedRecords = 0;
        uint64_t droppedBytes = 0;
    };

    bool isService(bool known, uid_t uid) const;
    Key keyOf(bool known, uid_t uid);
    void write(int32_t priority, std::string &text, std::string &header, bool known, uid_t uid);
    // Where the records of `key` go (null: nowhere), and whether that is a
    // file kept beside the service's.
    std::shared_ptr<Target> targetOf(Key key, bool &beside);
    // Makes room for `bytes` more of `writer`'s in the files beside the
    // service's log while they would hold more than their bound: the
    // writer's own older file goes first, then the files of the account
    // that holds most, its older one first.
    void makeRoom(const targets::File &file, Key writer, size_t bytes);
    // Whether `key` may write `bytes` more now; counts the drop otherwise.
    bool spend(Key key, size_t bytes, Clock::time_point now);
    std::string nameOf(Key key);

    std::mutex mutex;
    std::shared_ptr<Target> target;
    uid_t serviceUid;
    std::mutex accountsMutex;
    Accounts accounts;
    // The open files of the accounts that wrote last.
    std::map<Key, std::shared_ptr<Target>> userTargets;
    std::map<Key, Budget> budgets;
    Clock::time_point pruned{};
    // What the files beside the service's log hold, as last counted and
    // written since (false: not counted yet).
    bool besideCounted = false;
    size_t besideBytes = 0;
    // Drops since the last summary: the first and the last, and when that
    // summary was written.
    std::optional<Clock::time_point> firstDrop, lastDrop, lastSummary;
};

class VRTCORE_API Server {
public:
    using Clock = std::chrono::steady_clock;

    // Binds `path` and starts the receiving thread, which waits for the
    // name while another account's socket holds it (vrt::ipc::ServedName:
    // the UnixSocket exception when it cannot be had otherwise).
    // `waitSeconds` is how long each wait for data lasts.
    // Records go to an Intake of `target`, or to the one given, which the
    // service may share with its other takers of records.
    Server(const std::string &path, std::shared_ptr<Target> target, unsigned waitSeconds = 5);
    Server(const std::string &path, std::shared_ptr<Intake> intake, unsigned waitSeconds = 5);
    // Stops the thread at its wait without waiting for the wait to end.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void run();
    // Takes the datagrams queued now, without waiting, and writes every
    // record they complete.
    void receive();

private:
    // A record on its way: a 4-byte priority datagram, then the text and
    // the header, each a 4-byte length datagram and a datagram of that
    // length.
    struct Partial {
        enum Stage { TextLength, Text, HeaderLength, Header } stage = TextLength;
        int32_t priority = 0;
        uint32_t length = 0;
        std::string text;
    };
    // One datagram of `sender`: the next part of its record, or the start
    // of a new one.
    void take(const std::string &bytes, const vrt::ipc::SenderKey &sender);

    std::shared_ptr<UnixSocket> socket;
    std::unique_ptr<vrt::ipc::ServedName> name;
    std::shared_ptr<Intake> intake;
    std::thread thread;
    std::atomic<bool> running{false};
    unsigned waitSeconds;
    vrt::ipc::SenderTable<Partial> partial;
};

// The lines a service writes itself because of a request of another
// account (a refusal, a malformed command, a dropped frame): with an
// Intake set, such a line about any account other than root and the
// service's own goes there (see Intake::deliverAbout), so no rate of one
// account's requests pushes the service's records out of its log. A line
// about root, the service's account, or with no Intake set is written as
// any other (`vrt::log::error` and so on). `uid` empty: a sender the
// kernel did not name.
class VRTCORE_API About {
public:
    // To `intake`, or to the one set for the process when it is null.
    explicit About(std::optional<uid_t> uid, std::shared_ptr<Intake> intake = nullptr);

    Message error(const char *format) const { return make(3, format); }
    Message warning(const char *format) const { return make(4, format); }
    Message notice(const char *format) const { return make(5, format); }
    Message info(const char *format) const { return make(6, format); }
    Message debug(const char *format) const { return make(7, format); }
    Message make(int priority, const char *format) const;

    // Where the process's lines about other accounts go (null: nowhere
    // apart).
    static void setIntake(std::shared_ptr<Intake> intake);
    // Lets go of `intake` if it is the one set.
    static void dropIntake(const Intake *intake);

private:
    std::optional<uid_t> uid;
    std::shared_ptr<Intake> intake;
};

} // namespace vrt::log
