#include "settings/personals.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

bool lookupUid(uid_t uid, passwd &entry, std::vector<char> &buf)
{
    buf.assign(16384, 0);
    passwd *found = nullptr;
    return getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found;
}

bool accountExists(const char *name)
{
    std::vector<char> buf(16384);
    passwd entry{};
    passwd *found = nullptr;
    return getpwnam_r(name, &entry, buf.data(), buf.size(), &found) == 0 && found;
}

// The login name of the user id in a variable holding a plain decimal number;
// "" when it is malformed or names no account.
std::string loginOfUidVariable(const char *value)
{
    if (!value || *value < '0' || *value > '9')
        return {};
    char *end = nullptr;
    errno = 0;
    const unsigned long number = strtoul(value, &end, 10);
    if (errno || *end || number > static_cast<uid_t>(-1) - 1UL)
        return {};
    passwd entry{};
    std::vector<char> buf;
    if (!lookupUid(static_cast<uid_t>(number), entry, buf))
        return {};
    return entry.pw_name;
}

} // namespace

Personals::Personals()
{
    uid = getuid();
    passwd entry{};
    std::vector<char> buf;
    if (lookupUid(uid, entry, buf)) {
        login = entry.pw_name;
        home = entry.pw_dir ? entry.pw_dir : "";
    } else {
        login = std::to_string(uid);
    }
}

std::string Personals::getGUIUsername()
{
    const std::string own = Personals().login;
    if (geteuid() != 0)
        return own;
    for (const char *variable : {"USERHELPER_UID", "PKEXEC_UID"}) {
        if (const char *value = getenv(variable)) {
            const std::string name = loginOfUidVariable(value);
            if (!name.empty())
                return name;
        }
    }
    const char *user = getenv("USER");
    if (user && *user && own != user && accountExists(user))
        return user;
    const char *sudoUser = getenv("SUDO_USER");
    if (sudoUser && *sudoUser && accountExists(sudoUser))
        return sudoUser;
    return own;
}
