// Which account a kernel uid belongs to, for the log servers' budgets and
// files. Every account that useradd makes owns a range of subordinate ids
// ("/etc/subuid") that it can run processes under (newuidmap): those ids
// are that account, whatever their number, so that one account counts once
// however many of its ids send.
#pragma once

#include "vrtcore_export.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vrt::log {

// One line of "/etc/subuid": `count` ids from `first` belong to `owner`.
struct SubordinateRange {
    uid_t first = 0;
    uint32_t count = 0;
    uid_t owner = 0;
};

// The uid of the account a subordinate-id line names (a name, or a uid as
// decimal text): empty when there is no such account.
using OwnerLookup = std::function<std::optional<uid_t>(const std::string &name)>;

// The ranges of "name:first:count" lines, sorted by their first id. A line
// that is malformed, names no account, holds no id or runs past the last
// uid is skipped; at most `maxRanges` are taken.
VRTCORE_API std::vector<SubordinateRange> parseSubordinateIds(std::string_view text, const OwnerLookup &ownerOf,
                                                              size_t maxRanges = 65536);

// The account of an id: an id in a subordinate range is its owner's; any
// other id that the account database knows is an account of its own; the
// rest belong to no account ("other ids"). The account database and the
// range file are read again when they change. Not safe between threads.
class VRTCORE_API Accounts {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr char kSubordinateIds[] = "/etc/subuid";

    std::optional<uid_t> accountOf(uid_t uid);
    // The account's name, or the uid as text.
    static std::string nameOf(uid_t account);

private:
    void refresh(Clock::time_point now);

    std::vector<SubordinateRange> ranges;
    // For each range, the end of the furthest reaching one up to it.
    std::vector<uint64_t> reach;
    std::unordered_map<uid_t, std::optional<uid_t>> known;
    bool loaded = false;
    Clock::time_point checked{};
    Clock::time_point cleared{};
    struct Seen {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        timespec ctime{};
        bool operator==(const Seen &o) const;
    };
    Seen subordinate, database;
};

} // namespace vrt::log
