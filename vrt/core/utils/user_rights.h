// Root acting for a user touches that user's files with that user's rights:
// the calling thread takes the user's file-system ids and groups for a scope,
// so the kernel judges each open, make, rename and removal there as it would
// judge the user's own. Other threads keep root's rights meanwhile.
//
// While the file-system uid is not 0 the kernel also drops root's file
// capabilities (overriding modes and owners, chown) from the thread; they
// come back when the scope ends.
//
// A scope belongs to one thread and must end on it: never across a coroutine
// switch, and a thread started inside one inherits the user's ids.
#pragma once

#include "vrtcore_export.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace vrt {

class VRTCORE_API UserRights {
public:
    // The rights of the account `uid` (its primary group and the groups of
    // its account). Nothing changes in a process that is not root, or for
    // uid 0: such a process already acts with the rights it has.
    explicit UserRights(uid_t uid);
    // The same with the account's ids given; `groups` is the whole list.
    UserRights(uid_t uid, gid_t gid, const std::vector<gid_t> &groups);
    ~UserRights();
    UserRights(const UserRights &) = delete;
    UserRights &operator=(const UserRights &) = delete;

    // False when the thread could not take the user's ids (no such
    // account, or the kernel refused): the caller must not go on as root
    // and reads such a place as one the user may not use.
    bool ok() const { return ok_; }
    // True while the thread holds another account's ids.
    bool switched() const { return switched_; }

    // The file-system user id the calling thread acts with now.
    static uid_t current();

private:
    void take(uid_t uid, gid_t gid, const std::vector<gid_t> &groups);

    bool ok_ = false;
    bool switched_ = false;
    uid_t savedUid_ = 0;
    gid_t savedGid_ = 0;
    std::vector<gid_t> savedGroups_;
};

// Back to the process's own rights for a scope inside a UserRights one, for
// what stays the service's (its stores under /etc/vrt, its logs); a no-op
// where the thread already acts as itself.
class VRTCORE_API OwnRights {
public:
    OwnRights();
    ~OwnRights();
    OwnRights(const OwnRights &) = delete;
    OwnRights &operator=(const OwnRights &) = delete;

private:
    bool switched_ = false;
    uid_t savedUid_ = 0;
    gid_t savedGid_ = 0;
    std::vector<gid_t> savedGroups_;
};

// The primary group and the group list of the account `uid`; false for a
// uid no account has.
VRTCORE_API bool accountGroups(uid_t uid, gid_t &gid, std::vector<gid_t> &groups);

} // namespace vrt
