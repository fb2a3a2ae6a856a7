// What the log server makes of a record that another process sent: the
// checks that do not need a socket, so they can be tested and fuzzed alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace vrt::log::detail {

// True when the account `name` has the uid `uid`.
using UserCheck = bool (*)(const std::string &name, uid_t uid);
bool isAccount(const std::string &name, uid_t uid);

// Makes a received text and header fit for the shared log file: one line
// each, bounded, and no record that the reader would attribute to a user
// (a leading "<user>" in the text field) unless its sender is root or that
// user; a forged claim is kept visible behind "(uid N) ". `senderKnown`
// false counts as a sender that is not root. Returns false when the record
// is to be dropped (empty text).
bool assembleRecord(std::string &text, std::string &header, bool senderKnown, uid_t senderUid,
                    UserCheck isUser = isAccount);

} // namespace vrt::log::detail
