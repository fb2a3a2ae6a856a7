#include "LocalSeat.h"

#include "Daemon/LoginSessions.h"
#include "Daemon/system_user_info.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vrtd {

namespace {

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// A list that sd-login hands over: its strings and the list itself are the
// caller's to free.
class TextList {
public:
    TextList() = default;
    ~TextList()
    {
        if (!items)
            return;
        for (char **item = items; *item; ++item)
            std::free(*item);
        std::free(items);
    }
    TextList(const TextList &) = delete;
    TextList &operator=(const TextList &) = delete;

    char ***out() { return &items; }
    char **begin() const { return items; }

private:
    char **items = nullptr;
};

// One of the account's sessions is the one its seat shows now. logind
// lists an ssh session among the active ones: it has no seat (or is marked
// remote), and so never counts.
bool activeOnASeat(uid_t uid)
{
    TextList sessions;
    if (sd_uid_get_sessions(uid, 1, sessions.out()) <= 0 || !sessions.begin())
        return false;
    for (char **session = sessions.begin(); *session; ++session) {
        char *seatName = nullptr;
        if (sd_session_get_seat(*session, &seatName) < 0)
            continue;
        const Text seat(seatName);
        // Unknown counts as remote.
        if (sd_session_is_remote(*session) != 0)
            continue;
        char *activeName = nullptr;
        uid_t activeUid = 0;
        if (sd_seat_get_active(seat.get(), &activeName, &activeUid) < 0)
            continue;
        const Text active(activeName);
        if (activeUid == uid && active && std::strcmp(active.get(), *session) == 0)
            return true;
    }
    return false;
}

} // namespace

bool isLocalActiveUser(uid_t uid, const std::string &account, const std::string &utmpPath)
{
    if (vrtdaemon::logindRuns())
        return activeOnASeat(uid);
    const SystemUserInfo users(utmpPath);
    return users.logged_users.size() == 1 && users.logged_users.count(account) == 1;
}

} // namespace vrtd
