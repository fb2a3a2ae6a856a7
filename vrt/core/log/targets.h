// The targets of the core library: the system log, a shared log file and
// the VPN service's log server.
#pragma once

#include "log/log.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class UnixSocket;
struct stat;

namespace vrt::systemlog {
class Sender;
}

namespace vrt::log::targets {

// The VPN service's log server, where every Daemon target sends.
inline constexpr char kDaemonSocket[] = "/tmp/vrtlogm.soc";

// Sends each record to the system log as syslog(3) would ("<priority>",
// the time stamp, the program's name, ": " and the text, one datagram),
// but never waits: a system log that does not read (its queue full, a
// journal on a slow disk, a restart) would else hold every thread that
// logs, and the writer's lock with them. A line the log cannot take now is
// counted, and the count goes to the log, in one line before the next, as
// soon as it takes lines again. The header is not used: the log stamps its
// own.
class VRTCORE_API System final : public Target {
public:
    System();
    ~System();
    System(const System &) = delete;
    System &operator=(const System &) = delete;
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;
    // The lines dropped so far and not yet reported.
    unsigned long dropped() const;

private:
    std::unique_ptr<systemlog::Sender> sender;
};

// Appends each record in one write, under the file's lock when it can be
// had at once (another account that opens the file to read may hold it:
// never waited for), so that several processes and threads append whole
// lines in turn. A file that reached `maxBytes`
// becomes "<path>.1" (the older one goes) and a new one starts. The file
// stays open between records; before each, the path must still name it
// (another process may have rotated, removed or replaced it), or it is
// opened again as the first time. A log server that writes into the file
// keeps each other account's records apart, in a file of its own of at
// most `userMaxBytes` (see userFilePath), and all those files together at
// most `besideMaxBytes`. A file with a `reader` is root's, mode `mode`,
// and readable by that account alone besides root (an access list entry:
// the account must not own it, or it could write into it without a bound).
class VRTCORE_API File final : public Target {
public:
    explicit File(const std::string &path, int mode = 0644, std::optional<uid_t> reader = std::nullopt);
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;

    int mode;
    std::string path;
    size_t maxBytes;
    size_t userMaxBytes;
    size_t besideMaxBytes;
    const std::optional<uid_t> reader;

private:
    // The kept file, locked when its lock could be had (`locked`), and its
    // stat then: false (and nothing kept) when the path no longer names it.
    bool lockKept(struct stat &held, bool &locked);
    // The file at the path opened (and locked) as on the first record, with
    // its mode and reader.
    bool openKept(struct stat &held, bool &locked);
    void closeKept();

    std::mutex mutex;
    int fd = -1;
    // Where and in which process the kept file was opened, and which file
    // it is.
    std::string keptPath;
    unsigned keptIn = 0;
    ino_t keptIno = 0;
    dev_t keptDev = 0;
    // The last try found the lock held elsewhere.
    bool lockElsewhere = false;
};

// The mode of the files a log server keeps for other accounts.
inline constexpr int kKeptFileMode = 0600;

// Where the records of the account `uid` that a log server takes are kept
// beside the log file at `path`: "<path>.uid<uid>" (and, rotated,
// "<path>.uid<uid>.1").
VRTCORE_API std::string userFilePath(const std::string &path, uid_t uid);
// Where the records of ids that belong to no account are kept beside the
// log file at `path`: "<path>.others" (and "<path>.others.1"), root's alone.
VRTCORE_API std::string otherIdsFilePath(const std::string &path);

// What is kept beside the log file at `path` now, as suffixes of its name in
// order: its older file ".1", the files of ids of no account, then each
// account's file and older file. Only regular files count.
VRTCORE_API std::vector<std::string> keptSuffixes(const std::string &path);

// Gives each file kept beside the log file at `path` for other accounts the
// access its File target gives it (root's, readable by the account it
// names alone): files of an older layout were readable by all.
VRTCORE_API void restrictKeptFiles(const std::string &path);

// Sends each record to the log server at the settings' log socket, and only
// while root holds that name (another account that took it while the
// service was down gets nothing: the records count as dropped), never
// waiting: a server that does not read costs a program nothing but the
// records, which are counted and reported in one record when the server
// takes records again.
class VRTCORE_API Daemon final : public Target {
public:
    Daemon();
    std::string id() const override;
    void write(int priority, const std::string &text, const std::string &header) override;
    // The records dropped so far and not yet reported.
    unsigned long dropped() const;

    std::shared_ptr<UnixSocket> socket;

private:
    using Clock = std::chrono::steady_clock;
    // How long a name another account holds is not asked after again.
    static constexpr Clock::duration kRecheckOtherHolder = std::chrono::seconds(1);

    // The socket connected to root's server at the name: false when no
    // socket or another account's holds it.
    bool reachServer();
    // One record's five datagrams: false when the first found no room, or
    // no server of root's took it.
    bool send(int32_t priority, const std::string &text, const std::string &header);

    mutable std::mutex mutex;
    unsigned long droppedRecords = 0;
    bool connected = false;
    Clock::time_point recheckAt{};
};

} // namespace vrt::log::targets
