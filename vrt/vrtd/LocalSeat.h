// Who, beside root, may change what every user of the workstation relies on
// (root CAs, CRLs, distribution points, proxy, general, integrity and TLS
// settings): the account that sits in front of the machine, as the
// desktop's policy agents judge "local and active".
//
// Where logind runs, that is an account one of whose sessions is the active
// one on a seat. A remote session (ssh) has no seat and never counts,
// although logind calls it active; nor does a session on a seat that
// another account's session has taken over (user switching). logind's word
// alone decides then: an account it cannot place is refused.
//
// Without logind (a machine booted without systemd), the session records
// say only who is logged in: the account may when it is the one account
// logged in.
#pragma once

#include <paths.h>
#include <sys/types.h>

#include <string>

namespace vrtd {

// Whether `uid` (named `account` in the account database) sits at the
// machine. `utmpPath`: the session records read where logind does not run.
bool isLocalActiveUser(uid_t uid, const std::string &account, const std::string &utmpPath = _PATH_UTMP);

} // namespace vrtd
