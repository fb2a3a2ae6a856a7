#include "Daemon/LoginSessions.h"

#include "Daemon/system_user_info.h"

#include <pwd.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vrtdaemon {

namespace {

// The states of an account with a session: logind lists an account that
// only lingers (its services run without any session) as "lingering".
bool stateHasSession(const char *state)
{
    return std::strcmp(state, "online") == 0 || std::strcmp(state, "active") == 0 ||
           std::strcmp(state, "closing") == 0;
}

bool uidOf(const std::string &name, uid_t &uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    return true;
}

} // namespace

bool logindRuns()
{
    return sd_booted() > 0 && access("/run/systemd/seats/", F_OK) == 0;
}

LoginSessions::LoginSessions(std::string utmpPath) : utmp(std::move(utmpPath)) {}

LoginSessions::~LoginSessions()
{
    if (monitor)
        sd_login_monitor_unref(monitor);
}

int LoginSessions::changes() const
{
    return monitor ? sd_login_monitor_get_fd(monitor) : -1;
}

bool LoginSessions::refresh()
{
    if (!logindRuns()) {
        if (monitor)
            monitor = sd_login_monitor_unref(monitor);
        return refreshFromRecords();
    }
    // Sessions come and go as files of logind's session folder.
    if (monitor)
        sd_login_monitor_flush(monitor);
    else if (sd_login_monitor_new("session", &monitor) < 0)
        monitor = nullptr;
    return refreshFromLogind();
}

bool LoginSessions::refreshFromLogind()
{
    uid_t *listed = nullptr;
    const int count = sd_get_uids(&listed);
    if (count < 0)
        return false;
    std::set<uid_t> found;
    for (int i = 0; i < count; ++i) {
        char *state = nullptr;
        if (sd_uid_get_state(listed[i], &state) >= 0 && state && stateHasSession(state))
            found.insert(listed[i]);
        std::free(state);
    }
    std::free(listed);
    withSessions = std::move(found);
    return true;
}

bool LoginSessions::refreshFromRecords()
{
    if (!records)
        records = std::make_unique<SystemUserInfo>(utmp);
    else if (!records->RefreshLoggedInUsers())
        return false;
    // The records name an account as the account database does; a name it
    // no longer knows is no account's.
    std::set<uid_t> found;
    for (const std::string &name : records->logged_users) {
        uid_t uid = 0;
        if (uidOf(name, uid))
            found.insert(uid);
    }
    withSessions = std::move(found);
    return true;
}

} // namespace vrtdaemon
