// What the log server makes of a record that another process sent: the
// checks that do not need a socket, so they can be tested and fuzzed alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace vrt::log::detail {

// True when the account `name` has the uid `uid`.
using UserCheck = bool (*)(const std::string &name, uid_t uid);
bool isAccount(const std::string &name, uid_t uid);

// Makes a received text and header fit for a log file: one line each,
// bounded, and marked with its sender unless that is root. A record from
// any other sender carries "(uid N) " ("(uid unknown) " when `senderKnown`
// is false) where the reader's text field begins; only behind a claim of
// the sender's own account ("<name> " there, which the reader takes for the
// record's user) does the mark follow the claim, so no record is attributed
// to a user other than its sender, nor passes for root's. Returns false
// when the record is to be dropped (empty text).
bool assembleRecord(std::string &text, std::string &header, bool senderKnown, uid_t senderUid,
                    UserCheck isUser = isAccount);

} // namespace vrt::log::detail
