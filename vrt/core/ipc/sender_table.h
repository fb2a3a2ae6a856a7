// Messages of several datagrams that local senders have begun and not yet
// finished, one per sender. A server's name takes datagrams from every
// local process, interleaved as they come: a message is built only from
// datagrams of the sender that began it, so another process can neither
// complete someone else's message nor hold the server waiting for a part
// that never comes. The table is bounded per user and in all, and a begun
// message lives only a short time.
#pragma once

#include "ipc/unix_socket.h"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <tuple>

namespace vrt::ipc {

// A sender as the kernel reported it: the name it sends from and its
// process's credentials.
struct SenderKey {
    std::string path;
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);

    SenderKey() = default;
    SenderKey(std::string name, const UnixSocket::Credentials &who)
        : path(std::move(name)), pid(who.pid), uid(who.uid), gid(who.gid)
    {
    }
    // The first key of `uid` in the order below.
    static SenderKey lowest(uid_t uid)
    {
        SenderKey key;
        key.pid = std::numeric_limits<pid_t>::min();
        key.uid = uid;
        key.gid = 0;
        return key;
    }
    // Ordered by uid first, so that one user's entries are neighbours.
    bool operator<(const SenderKey &other) const
    {
        return std::tie(uid, pid, gid, path) < std::tie(other.uid, other.pid, other.gid, other.path);
    }
};

template <class State>
class SenderTable {
public:
    using Clock = std::chrono::steady_clock;

    // At most `perUser` begun messages of one uid and `total` in all (the
    // oldest goes to make room); each lives `life` at most.
    SenderTable(std::size_t perUser, std::size_t total, Clock::duration life)
        : perUser(perUser ? perUser : 1), total(total ? total : 1), life(life)
    {
    }

    // The begun message of `key`, or null (an expired one is dropped).
    State *find(const SenderKey &key, Clock::time_point now = Clock::now())
    {
        auto it = entries.find(key);
        if (it == entries.end())
            return nullptr;
        if (now - it->second.started > life) {
            entries.erase(it);
            return nullptr;
        }
        return &it->second.state;
    }

    // Begins (or begins again) the message of `key`.
    State &begin(const SenderKey &key, State state, Clock::time_point now = Clock::now())
    {
        entries.erase(key);
        auto first = entries.lower_bound(SenderKey::lowest(key.uid));
        std::size_t mine = 0;
        auto oldestMine = entries.end();
        for (auto it = first; it != entries.end() && it->first.uid == key.uid; ++it, ++mine)
            if (oldestMine == entries.end() || it->second.started < oldestMine->second.started)
                oldestMine = it;
        if (mine >= perUser)
            entries.erase(oldestMine);
        if (entries.size() >= total) {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->second.started < oldest->second.started)
                    oldest = it;
            entries.erase(oldest);
        }
        return entries.emplace(key, Entry{std::move(state), now}).first->second.state;
    }

    void erase(const SenderKey &key) { entries.erase(key); }

    // Drops every message begun more than `life` ago.
    void expire(Clock::time_point now = Clock::now())
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = now - it->second.started > life ? entries.erase(it) : std::next(it);
    }

    std::size_t size() const { return entries.size(); }

private:
    struct Entry {
        State state;
        Clock::time_point started;
    };

    std::size_t perUser;
    std::size_t total;
    Clock::duration life;
    std::map<SenderKey, Entry> entries;
};

} // namespace vrt::ipc
