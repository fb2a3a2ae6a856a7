// Root acting for a user reads, writes, makes and removes that user's files
// with that user's rights: inside a UserFiles scope the calling thread takes
// the account's file-system ids and groups (vrt::UserRights), so the kernel
// judges every access as it would judge the user's own, wherever the path
// leads (a link in the user's folders, a key base the user's files name).
// Root's file capabilities are dropped meanwhile: nothing made there can be
// given to anyone else.
//
// The ids are the thread's, and the service runs coroutines on its threads:
// a scope covers synchronous file work only. While one is held the
// coroutine runtime refuses to switch (coro::NoSwitch), so the user's
// rights never pass to another coroutine; questions to the GUI, timer waits
// and network waits come before or after a scope, never inside one.
#pragma once

#include "Coro/Coro.h"
#include "utils/user_rights.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace utils {

class UserFiles {
public:
    // The rights of the account `uid`.
    explicit UserFiles(uid_t uid);
    // The rights of the account named `user`; ok() is false for an empty
    // name or one no account has.
    explicit UserFiles(const std::string &user);
    UserFiles(const UserFiles &) = delete;
    UserFiles &operator=(const UserFiles &) = delete;

    // False when the thread could not take the account's rights: the
    // caller touches nothing of the user's then.
    bool ok() const { return rights_ && rights_->ok(); }

private:
    coro::NoSwitch noSwitch_;
    std::optional<vrt::UserRights> rights_;
};

} // namespace utils
