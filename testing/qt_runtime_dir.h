// Qt keeps its runtime files in the user's runtime folder, and warns on
// every start where the environment names none (a test run by hand or by
// the set-up, as root from a console) or names one that is not the user's
// alone. The test programs that make a Qt application use the build's own
// folder then, as CTest gives some of them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vrt::test {

// True when `folder` is a folder of the effective user's alone (mode 0700),
// as Qt wants its runtime folder.
inline bool isOwnRuntimeFolder(const std::string &folder)
{
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// XDG_RUNTIME_DIR set to `folder` when the environment names none and the
// folder is this user's alone; the programs this one starts inherit it.
inline void useQtRuntimeFolderWhereNoneIsSet(const std::string &folder)
{
    const char *set = std::getenv("XDG_RUNTIME_DIR");
    if ((!set || !*set) && isOwnRuntimeFolder(folder))
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

} // namespace vrt::test
