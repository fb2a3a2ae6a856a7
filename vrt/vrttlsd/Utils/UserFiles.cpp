/*
 * Takes an account's rights by uid or by name.
 */
#include "Utils/UserFiles.h"

#include "Utils/UserAccount.h"

namespace utils {

UserFiles::UserFiles(uid_t uid)
{
    rights_.emplace(uid);
}

UserFiles::UserFiles(const std::string &user)
{
    // Without a uid `rights_` stays empty, which makes ok() false.
    if (const std::optional<uid_t> uid = uidOfUser(user))
        rights_.emplace(*uid);
}

} // namespace utils
