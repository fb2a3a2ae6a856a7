// Which users are logged in to the workstation, named as the account
// database names them. Session records give a domain user as "user@dom";
// the database (getpwent, which may include directory accounts) as
// "DOM\user", with the domain in the case its own names use.
#pragma once

#include <paths.h>

#include <set>
#include <string>

class SystemUserInfo {
public:
    // Reads the session records of `utmpPath`; runs one refresh, whose
    // outcome is not looked at.
    explicit SystemUserInfo(std::string utmpPath = _PATH_UTMP);

    // Re-reads the account database and the session records. False when the
    // refresh was abandoned: logged_users keeps its previous content then.
    // The walks hold the process's lock of the system library's cursors
    // (Personals::databaseCursors); the object itself has no lock: its owner
    // runs every refresh and every copy of logged_users under one mutex.
    bool RefreshLoggedInUsers();

    // "user@dom" as the database names it: "DOM\user" (the domain in the
    // case the database's domain names use); a name without a domain part
    // unchanged. Pieces after the second '@' are dropped.
    std::string slashedDomainName(const std::string &atDomainName) const;

    std::set<std::string> logged_users;
    std::set<std::string> passwd_db_users;

    bool domainUpper() const { return domain_upper; }
    bool domainLower() const { return domain_lower; }

private:
    void judgeDomainCase();

    std::string utmp_path;
    bool domain_upper = false;
    bool domain_lower = false;
};

// Whether the process `pid` lives: only ESRCH from the signal-0 probe says
// it does not (EPERM names a live process of another user).
bool is_process_alive(int pid);
