/*
 * Looks up account names with the reentrant getpwnam_r, so concurrent callers share no static
 * record.
 */
#include "Utils/UserAccount.h"

#include <pwd.h>

#include <vector>

namespace utils {

std::optional<uid_t> uidOfUser(const std::string &name)
{
    if (name.empty())
        return std::nullopt;
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown name can return 0 too, with `found` null.
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

} // namespace utils
