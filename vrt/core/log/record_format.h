// How a record becomes one line: shared by the writer, which makes records,
// and the log server, which takes them from other processes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace vrt::log::detail {

// Every "\n" becomes "; ", then every "\r" goes: a record is one line.
void normaliseText(std::string &text);

// The fixed-column header: date and time, microseconds, process id and
// priority name, separated by "| " at columns 27, 36 and 48 unless a field
// pushes them right.
std::string makeHeader(const timespec &now, long pid, int priority);

} // namespace vrt::log::detail
