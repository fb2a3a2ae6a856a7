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

#include <optional>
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
    // True while the calling thread acts with another account's ids than
    // the process's own: inside a scope of this class that no OwnRights
    // scope has lifted.
    static bool held();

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

// Whose rights an object that lives longer than one call acts with (a
// user's store takes its account's on every access, the system's stores
// the service's own): the account's ids looked up once.
struct VRTCORE_API AccountRights {
    // The process's own rights.
    AccountRights() = default;
    // The account `uid`'s; uid 0 is the process's own.
    static AccountRights ofUid(uid_t uid);
    // The account named `name`; a name no account has is a refused one.
    // An empty name names no account: the process's own rights (a caller
    // that works for nobody in particular).
    static AccountRights ofName(const std::string &name);

    // False: the process's own rights.
    bool forAccount = false;
    // False for an account the password database does not know.
    bool known = false;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;
};

// The rights an AccountRights names, for a scope of the calling thread:
// UserRights for an account, OwnRights for the process's own. ok() false
// (a root process, and an unknown account or ids the kernel refused) means
// nothing may be touched for that account.
class VRTCORE_API ActingRights {
public:
    explicit ActingRights(const AccountRights &who);
    ActingRights(const ActingRights &) = delete;
    ActingRights &operator=(const ActingRights &) = delete;

    bool ok() const { return ok_; }

private:
    std::optional<UserRights> user_;
    std::optional<OwnRights> own_;
    bool ok_ = false;
};

// Tells, as a warning, why a place that `who`'s request named is not used:
// `error` 0 for rights that could not be taken, EACCES or EPERM for a place
// the kernel does not let the account use, ELOOP for a link where none is
// followed. Nothing for other errors (a missing place is just missing) or
// the process's own rights. The line is about the account's request: a
// service that keeps such lines apart keeps it with the account's records.
VRTCORE_API void warnNotUsed(const std::string &path, const AccountRights &who, int error);

// In a child forked inside a scope: the scope's ids and groups become the
// process's own for good, so that a program it runs next (whose exec would
// give back root's rights) acts as the user too. True when there is nothing
// to take or all was taken; a child given false must not go on.
VRTCORE_API bool keepThreadRightsForGood();

} // namespace vrt
