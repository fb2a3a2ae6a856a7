// Which accounts have a login session on the machine, of any kind: a
// desktop, a text console, ssh. Where logind runs its records tell (a
// session that is closing counts while processes of it still run);
// elsewhere the live login records of utmp do. A service that keeps
// something for an account (a listening port) keeps it only while the
// account could keep it itself: while it has a session, something of its
// own may run.
#pragma once

#include <paths.h>
#include <sys/types.h>

#include <memory>
#include <set>
#include <string>

class SystemUserInfo;
struct sd_login_monitor;

namespace vrtdaemon {

// Whether logind keeps its records on this machine: booted with systemd and
// its seat records present, as logind's own clients decide.
bool logindRuns();

class LoginSessions {
public:
    // `utmpPath`: the login records read where logind does not run.
    explicit LoginSessions(std::string utmpPath = _PATH_UTMP);
    ~LoginSessions();
    LoginSessions(const LoginSessions &) = delete;
    LoginSessions &operator=(const LoginSessions &) = delete;

    // Looks again, at logind's records or the login records as logind runs
    // now. False when they could not be read: the last look stays.
    bool refresh();
    // The accounts (uids) with a session at the last look.
    const std::set<uid_t> &accounts() const { return withSessions; }
    // A descriptor that becomes readable once logind's sessions changed
    // after the last look; -1 while logind does not run (the login records
    // are looked at again after a pause). Owned by this object.
    int changes() const;

private:
    bool refreshFromLogind();
    bool refreshFromRecords();

    std::string utmp;
    std::unique_ptr<SystemUserInfo> records;
    sd_login_monitor *monitor = nullptr;
    std::set<uid_t> withSessions;
};

} // namespace vrtdaemon
