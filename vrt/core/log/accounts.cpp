#include "log/accounts.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>

namespace vrt::log {

namespace {

// The range file is root's configuration of a few lines an account; more
// than this is not read.
constexpr size_t kMaxSubordinateFile = 4 * 1024 * 1024;
// How often the files are looked at again, and how long an id's account
// is remembered at most (the account database may not be a file).
constexpr auto kRecheck = std::chrono::seconds(1);
constexpr auto kForget = std::chrono::seconds(60);
// Ids remembered; beyond it, all are forgotten.
constexpr size_t kKnownIds = 8192;
constexpr char kAccountDatabase[] = "/etc/passwd";

bool decimal(std::string_view text, uint64_t &value)
{
    if (text.empty() || text.size() > 10)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<char> passwdBuffer()
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

std::optional<uid_t> accountNamed(const std::string &name)
{
    std::vector<char> buf = passwdBuffer();
    passwd pw;
    passwd *found = nullptr;
    uint64_t number;
    int rc;
    // Shadow's tools take a line's owner by name or by uid.
    if (decimal(name, number) && number < std::numeric_limits<uid_t>::max())
        rc = getpwuid_r(static_cast<uid_t>(number), &pw, buf.data(), buf.size(), &found);
    else
        rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

bool isAccount(uid_t uid)
{
    std::vector<char> buf = passwdBuffer();
    passwd pw;
    passwd *found = nullptr;
    return getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found;
}

// The text of a root-owned file no other account can write; empty when it
// is missing, another's, or not a regular file.
std::string readRootConfig(const char *path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH))) {
        // Read into the heap: lines about other accounts are written from
        // the TLS service's coroutines, whose stacks are 32 KiB.
        std::vector<char> chunk(16384);
        ssize_t got;
        while (text.size() < kMaxSubordinateFile &&
               ((got = read(fd, chunk.data(), chunk.size())) > 0 || (got < 0 && errno == EINTR)))
            if (got > 0)
                text.append(chunk.data(), static_cast<size_t>(got));
        // A line cut by the bound is not taken.
        if (text.size() >= kMaxSubordinateFile)
            text.resize(text.rfind('\n', kMaxSubordinateFile - 1) + 1);
    }
    close(fd);
    return text;
}

} // namespace

std::vector<SubordinateRange> parseSubordinateIds(std::string_view text, const OwnerLookup &ownerOf,
                                                  size_t maxRanges)
{
    std::vector<SubordinateRange> found;
    std::map<std::string, std::optional<uid_t>> owners;
    size_t at = 0;
    while (at < text.size() && found.size() < maxRanges) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos || first == 0)
            continue;
        uint64_t start, count;
        if (!decimal(line.substr(first + 1, second - first - 1), start) || !decimal(line.substr(second + 1), count) ||
            count == 0 || start + count - 1 >= std::numeric_limits<uid_t>::max())
            continue;
        const std::string name(line.substr(0, first));
        auto owner = owners.find(name);
        if (owner == owners.end())
            owner = owners.emplace(name, ownerOf(name)).first;
        if (!owner->second)
            continue;
        found.push_back({static_cast<uid_t>(start), static_cast<uint32_t>(count), *owner->second});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const SubordinateRange &a, const SubordinateRange &b) { return a.first < b.first; });
    return found;
}

bool Accounts::Seen::operator==(const Seen &o) const
{
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

namespace {

template <typename Seen> Seen look(const char *path)
{
    Seen seen;
    struct stat st;
    if (stat(path, &st) == 0) {
        seen.present = true;
        seen.dev = st.st_dev;
        seen.ino = st.st_ino;
        seen.size = st.st_size;
        seen.mtime = st.st_mtim;
        seen.ctime = st.st_ctim;
    }
    return seen;
}

} // namespace

void Accounts::refresh(Clock::time_point now)
{
    if (loaded && now - checked < kRecheck)
        return;
    checked = now;
    const Seen ranged = look<Seen>(kSubordinateIds);
    const Seen accounts = look<Seen>(kAccountDatabase);
    const bool changed = !loaded || !(ranged == subordinate) || !(accounts == database);
    if (changed || now - cleared >= kForget || known.size() >= kKnownIds) {
        known.clear();
        cleared = now;
    }
    if (changed) {
        ranges = parseSubordinateIds(readRootConfig(kSubordinateIds), accountNamed);
        reach.clear();
        uint64_t furthest = 0;
        for (const SubordinateRange &r : ranges)
            reach.push_back(furthest = std::max<uint64_t>(furthest, uint64_t{r.first} + r.count));
        subordinate = ranged;
        database = accounts;
        loaded = true;
    }
}

std::optional<uid_t> Accounts::accountOf(uid_t uid)
{
    refresh(Clock::now());
    if (auto it = known.find(uid); it != known.end())
        return it->second;
    std::optional<uid_t> account;
    // From the last range that begins at or below `uid` back, while one of
    // them can still reach it (ranges may overlap: a configuration error).
    auto it = std::upper_bound(ranges.begin(), ranges.end(), uid,
                               [](uid_t id, const SubordinateRange &r) { return id < r.first; });
    for (size_t i = static_cast<size_t>(it - ranges.begin()); i > 0 && reach[i - 1] > uid && !account; --i)
        if (uid - ranges[i - 1].first < ranges[i - 1].count)
            account = ranges[i - 1].owner;
    if (!account && isAccount(uid))
        account = uid;
    known.emplace(uid, account);
    return account;
}

std::string Accounts::nameOf(uid_t account)
{
    std::vector<char> buf = passwdBuffer();
    passwd pw;
    passwd *found = nullptr;
    if (getpwuid_r(account, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(account);
}

} // namespace vrt::log
