// Records sent to a service's log server as the programs of other accounts
// send them, from many ids at once as an account with subordinate ids can,
// and what the server keeps beside the service's log: for the tests of the
// log servers' budgets and bounds against the real services.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vrt::test {

// One record as a Daemon target sends it: the priority, then the text and
// the header, each as a length and its bytes.
std::vector<std::string> logRecordDatagrams(int32_t priority, const std::string &text,
                                            const std::string &header = {});

// Sends `count` records of `text` to the log socket `name` from each id of
// `ids` in turn, each id on a thread of its own that alone takes it (the
// process stays root's, so no fork after threads). False when an id could
// not be taken or a datagram not sent.
bool sendLogRecordsAs(const std::vector<uid_t> &ids, const std::string &name, const std::string &text,
                      int count = 1);

// The files kept beside the log at `path` (its older file aside), as
// "suffix (size) ...", and their size together.
std::string keptBeside(const std::string &path);
off_t bytesKeptBeside(const std::string &path);

// The other account of the log servers' tests: nobody, with a range of
// subordinate ids, beside the GUI's user worker (uid 1000) with a range of
// its own. subordinateIds() is the text of /etc/subuid for both.
inline constexpr uid_t kSubordinateOwner = 65534;
inline constexpr uid_t kSubordinateFirst = 300000;
inline constexpr uid_t kGuiAccount = 1000;
std::string subordinateIds();

// A service's log server under a flood of another account's ids: the test
// made the accounts known (subordinateIds in /etc/subuid, nobody and worker
// in the account database) and started the service. `sendGuiRecord` sends
// the GUI user's record of the given text the way that service takes it;
// the other records go to `logSocket`. Checks that more ids of one account
// than any table of ids could hold cost no record of root's or the GUI
// user's and are summed up in the service's log; that many ids' bursts fill
// no more than one account's bound beside `logFile`; and that each
// account's file is readable by that account and root alone.
void floodFromSubordinateIds(const std::string &logFile, const std::string &logSocket,
                             const std::function<void(const std::string &text)> &sendGuiRecord);

} // namespace vrt::test
