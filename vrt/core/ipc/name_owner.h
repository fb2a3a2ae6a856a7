// Who holds a local socket name, from the kernel's own table of sockets.
// The names are abstract: any local process may bind one first, so a
// client that is about to hand a service a secret asks the kernel whose
// socket answers to the service's name, and a service asks whether its
// client is still there.
//
// The kernel lists its whole table in chunks and resumes each chunk at a
// place counted in its hash chain: a socket that goes ahead of that place
// moves the rest back, and one of them is never listed. A name missing from
// one listing is therefore no proof that nobody holds it. Once its holder
// is known, that one socket is asked for by its inode and cookie, which is
// exact.
#pragma once

#include "vrtcore_export.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vrt::ipc {

// One socket as the kernel knows it. The inode and the cookie tell it from
// every socket made later, whatever name that one binds.
struct NameHolder {
    std::uint32_t inode = 0;
    std::uint32_t cookie[2] = {0, 0};
    // The account that made the socket.
    uid_t uid = 0;
    int type = SOCK_DGRAM;
};

// Listings read before a name counts as held by nobody.
inline constexpr int kNameLooks = 3;

// The datagram socket bound to `path` (named as UnixSocket names it,
// "/tmp/..." for the abstract name) in this network namespace: the one that
// receives what is sent to the name, whatever sockets of other types hold
// it too. The table is listed up to `looks` times while the name is not in
// it. nullopt when no listing showed it, or the table cannot be read: either
// way the name may still be held.
VRTCORE_API std::optional<NameHolder> findNameHolder(const std::string &path, int looks = kNameLooks);

// The same from the kernel's look-up of the name itself, with no listing: a
// probe connects to the name (nothing is sent) and the kernel names its
// peer. nullopt when nobody holds the name, or the kernel did not say
// (the holder closed meanwhile, or another socket took its inode number).
VRTCORE_API std::optional<NameHolder> askNameHolder(const std::string &path);

// Who holds `path` now: the kernel's look-up of the name itself
// (askNameHolder), and where that does not say, listings of the table
// (findNameHolder).
VRTCORE_API std::optional<NameHolder> lookUpNameHolder(const std::string &path);

// What this process's last send to a service's name met, where the client
// checks the holder first: another account's socket on the name (the
// send refused), or not (nullopt: the send went, or nobody was there).
// The user's text for a service that is not available names that holder.
struct RefusedName {
    std::string path;
    NameHolder holder;
};
VRTCORE_API void noteCheckedSend(const std::string &path, const std::optional<NameHolder> &otherAccount);
VRTCORE_API std::optional<RefusedName> lastRefusedName();

enum class Holding {
    held,    // the socket lives and still holds the name
    gone,    // the kernel no longer knows that socket
    unknown, // the kernel could not be asked
};

// The kernel asked about that one socket: whether it still lives, bound to
// `path` with its type and account. The look-up by inode takes the first
// socket of that inode number, and once the kernel's counter has wrapped
// (hours of one account's socket churn) that may be another socket than
// `holder`, which still lives: the cookie check then fails as if `holder`
// were gone. Such an answer is confirmed (confirmGone) before it counts:
// gone is said only when the kernel shows it.
VRTCORE_API Holding stillHeld(const NameHolder &holder, const std::string &path);

// What the kernel says of `holder` on `path` when a look-up by its inode
// found another socket: held when a listing of the table shows that very
// socket on the name; gone when nobody holds the name now, or a listing
// shows another socket on it; unknown when none of `looks` listings shows
// either (a listing may leave out any one socket), or the kernel cannot be
// asked.
VRTCORE_API Holding confirmGone(const NameHolder &holder, const std::string &path, int looks = kNameLooks);

// The holder of one name, kept between looks: the socket found once is
// asked for by itself, and the table is listed only when it went (or was
// never found). Safe to share between threads.
class VRTCORE_API NameWatch {
public:
    explicit NameWatch(std::string path);

    // The datagram socket on the name now; nullopt when none was found.
    std::optional<NameHolder> holder();
    const std::string &path() const { return name; }

private:
    const std::string name;
    std::mutex mutex;
    std::optional<NameHolder> known;
};

} // namespace vrt::ipc
