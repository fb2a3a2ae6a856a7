// The query commands that a front end may have the root service run: a
// fixed allow-list of exact command lines, each run as its program with an
// argument list and an empty environment, no shell, with the line filter
// the command line names applied here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace vrtd {

// The result of a line that is not allowed, or whose output gives no value.
inline constexpr int kQueryNoValue = 61;

// Whether `line` is one of the allowed command lines.
bool isAllowedQuery(const std::string &line);

// The number that the output's "name = value" lines give: the values of
// every line, joined, read as a decimal int. 61 for a line that is not
// allowed, a tool that cannot run or outlives `timeout`, no output, or a
// line without "="; a joined value that holds no number or does not fit
// raises the standard conversion's exception ("stoi"). The lines it logs
// are about the account `requester` asked for (see vrt::log::About). A
// `cancel` descriptor that becomes readable ends the tool (see runChild).
int runQuery(const std::string &line, std::chrono::milliseconds timeout,
             std::optional<uid_t> requester = uid_t{0}, int cancel = -1);

// The same over output already read: for the tests and the fuzz target.
int queryValue(const std::string &line, const std::string &output);

} // namespace vrtd
