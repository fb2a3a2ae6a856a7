/*
 * Builds the set of logged-in users by walking the account database and then the session records.
 * The database walk comes first because it supplies both the known names and the letter case of
 * their domains, which the second walk needs to rewrite a record's name. Both results are gathered
 * in local sets and moved into the members only after their walk is complete, so an exception
 * leaves no half-filled set behind.
 */
#include "Daemon/system_user_info.h"

#include "settings/personals.h"

#include <pwd.h>
#include <signal.h>
#include <utmp.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Pieces between separators: two adjacent ones give an empty piece, one at
// the end gives none.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == separator) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

std::string upper(std::string text)
{
    // The cast matters: toupper is undefined for a negative char other than EOF, which a byte
    // above 127 can be.
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

bool is_process_alive(int pid)
{
    // errno is read only when kill has failed, so a value left by an earlier call cannot mislead.
    return kill(pid, 0) == 0 || errno != ESRCH;
}

SystemUserInfo::SystemUserInfo(std::string utmpPath) : utmp_path(std::move(utmpPath))
{
    RefreshLoggedInUsers();
}

void SystemUserInfo::judgeDomainCase()
{
    domain_upper = false;
    domain_lower = false;
    for (const std::string &name : passwd_db_users) {
        try {
            std::vector<std::string> pieces = split(name, '\\');
            if (pieces.size() < 2)
                continue;
            const std::string &domain = pieces.front();
            // A domain without letters equals both forms: it counts as upper.
            if (domain == upper(domain))
                domain_upper = true;
            else if (domain == lower(domain))
                domain_lower = true;
        } catch (...) {
            // Only this name is skipped.
        }
    }
}

std::string SystemUserInfo::slashedDomainName(const std::string &atDomainName) const
{
    if (atDomainName.find('@') == std::string::npos)
        return atDomainName;
    std::vector<std::string> pieces = split(atDomainName, '@');
    if (pieces.size() < 2)
        return atDomainName;
    std::string domain = pieces[1];
    // Upper case wins when the database shows both. With an entry DOM\ann in the database, bob@dom
    // splits into bob and dom and becomes DOM\bob.
    if (domain_upper)
        domain = upper(domain);
    else if (domain_lower)
        domain = lower(domain);
    return domain + "\\" + pieces[0];
}

bool SystemUserInfo::RefreshLoggedInUsers()
{
    const std::lock_guard<std::mutex> walk(Personals::databaseCursors());
    try {
        std::set<std::string> accounts;
        setpwent();
        try {
            while (passwd *entry = getpwent())
                accounts.insert(entry->pw_name);
        } catch (...) {
            endpwent();
            throw;
        }
        endpwent();
        // From here on a false return leaves the new account names and domain case beside the old
        // logged_users.
        passwd_db_users = std::move(accounts);
        judgeDomainCase();

        std::set<std::string> logged;
        // A missing or unreadable file reads as no records.
        if (utmpname(utmp_path.c_str()) != 0)
            return false;
        setutent();
        try {
            while (utmp *record = getutent()) {
                if (record->ut_type != USER_PROCESS || !is_process_alive(record->ut_pid))
                    continue;
                // ut_user is a fixed array with no terminating zero when the name fills it, so the
                // length is bounded by its size.
                std::string atName(record->ut_user, strnlen(record->ut_user, sizeof record->ut_user));
                std::string slashedName = slashedDomainName(atName);
                if (passwd_db_users.count(slashedName) || passwd_db_users.count(atName))
                    logged.insert(slashedName);
            }
        } catch (...) {
            endutent();
            throw;
        }
        endutent();
        logged_users = std::move(logged);
        return true;
    } catch (...) {
        return false;
    }
}
