#include "utils/user_rights.h"

#include "log/log.h"
#include "log/server.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vrt {

namespace {

// setfsuid answers with the previous id whatever happens; an invalid id
// changes nothing, so it reads the present one.
uid_t fsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t fsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

// The C library's setgroups changes every thread of the process; the system
// call itself changes the calling one only.
bool threadSetGroups(const std::vector<gid_t> &groups)
{
    return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

std::vector<gid_t> threadGroups()
{
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return {};
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return groups;
}

// Whether this thread was seen acting with the process's own ids, with no
// UserRights scope of its own taken since. A thread's file-system ids change
// only through those scopes (the C library's id calls set them back to the
// effective ones), so OwnRights, taken for every log line, then needs no
// system call. A thread started inside a scope inherits the user's ids but
// not this mark: it is looked at once, and is not marked while it acts as
// the user.
thread_local bool t_ownSeen = false;
thread_local int t_userScopes = 0;

// Back to `uid`, `gid` and `groups`. A file-system uid other than 0 takes
// only root's file capabilities from the thread; the capabilities to set ids
// and groups stay, so any order works.
void restore(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    setfsuid(uid);
    setfsgid(gid);
    threadSetGroups(groups);
}

} // namespace

bool accountGroups(uid_t uid, gid_t &gid, std::vector<gid_t> &groups)
{
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    gid = found->pw_gid;
    int count = 64;
    groups.assign(static_cast<size_t>(count), 0);
    while (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > 65536)
            return false;
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return true;
}

UserRights::UserRights(uid_t uid)
{
    if (geteuid() != 0 || uid == 0) {
        ok_ = true;
        return;
    }
    gid_t gid = 0;
    std::vector<gid_t> groups;
    if (!accountGroups(uid, gid, groups))
        return;
    take(uid, gid, groups);
}

UserRights::UserRights(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    if (geteuid() != 0 || uid == 0) {
        ok_ = true;
        return;
    }
    take(uid, gid, groups);
}

void UserRights::take(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    t_ownSeen = false;
    savedUid_ = fsUid();
    savedGid_ = fsGid();
    savedGroups_ = threadGroups();
    const bool groupsSet = threadSetGroups(groups);
    setfsgid(gid);
    setfsuid(uid);
    switched_ = true;
    ok_ = groupsSet && fsGid() == gid && fsUid() == uid;
    if (!ok_) {
        restore(savedUid_, savedGid_, savedGroups_);
        switched_ = false;
        return;
    }
    ++t_userScopes;
}

UserRights::~UserRights()
{
    if (switched_) {
        restore(savedUid_, savedGid_, savedGroups_);
        --t_userScopes;
    }
}

uid_t UserRights::current() { return fsUid(); }

bool UserRights::held() { return fsUid() != geteuid() || fsGid() != getegid(); }

OwnRights::OwnRights()
{
    if (t_ownSeen)
        return;
    const uid_t own = geteuid();
    if (fsUid() == own) {
        t_ownSeen = t_userScopes == 0 && fsGid() == getegid();
        return;
    }
    savedUid_ = fsUid();
    savedGid_ = fsGid();
    savedGroups_ = threadGroups();
    setfsuid(own);
    setfsgid(getegid());
    // The thread's list now is the user's: root's own rights need none.
    threadSetGroups({});
    switched_ = true;
}

OwnRights::~OwnRights()
{
    if (switched_) {
        threadSetGroups(savedGroups_);
        setfsgid(savedGid_);
        setfsuid(savedUid_);
    }
}

AccountRights AccountRights::ofUid(uid_t uid)
{
    AccountRights rights;
    if (uid == 0)
        return rights;
    rights.forAccount = true;
    rights.uid = uid;
    // A process that is not root acts as itself whoever it works for: no
    // account need be looked up.
    if (geteuid() != 0) {
        rights.known = true;
        return rights;
    }
    rights.known = accountGroups(uid, rights.gid, rights.groups);
    return rights;
}

AccountRights AccountRights::ofName(const std::string &name)
{
    AccountRights rights;
    if (name.empty())
        return rights;
    rights.forAccount = true;
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return rights;
    return ofUid(found->pw_uid);
}

ActingRights::ActingRights(const AccountRights &who)
{
    if (!who.forAccount) {
        own_.emplace();
        ok_ = true;
        return;
    }
    // A process that is not root acts with the rights it has whoever it
    // works for; the kernel judges it as itself.
    if (geteuid() != 0) {
        ok_ = true;
        return;
    }
    if (!who.known)
        return;
    user_.emplace(who.uid, who.gid, who.groups);
    ok_ = user_->ok();
}

void warnNotUsed(const std::string &path, const AccountRights &who, int error)
{
    if (!who.forAccount)
        return;
    // A line about the account's request: kept with its records where the
    // service keeps them apart, so no rate of its requests pushes out the
    // service's own lines.
    const OwnRights own;
    const vrt::log::About about(who.uid);
    if (error == 0)
        about.warning("\"%s\" is not used for uid %u: the account's rights could not be taken") % path % who.uid;
    else if (error == EACCES || error == EPERM)
        about.warning("\"%s\" is not used for uid %u: the account may not use it (%s)") % path % who.uid %
            std::strerror(error);
    else if (error == ELOOP)
        about.warning("\"%s\" is not used for uid %u: it is a link") % path % who.uid;
}

bool keepThreadRightsForGood()
{
    const uid_t uid = fsUid();
    const gid_t gid = fsGid();
    if (uid == geteuid() && gid == getegid())
        return true;
    // The groups are the thread's already; the group before the user, while
    // the capability to change it is still there.
    return setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0 && geteuid() == uid;
}

} // namespace vrt
