// Files that a user names to the root service are read with that user's
// rights, so that a request can never make the service read for the user
// what the user could not read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace vrtd {

// The regular file at `path`, of at most `limit` bytes, read by a child
// with the user id `uid`, the group id `gid` and the groups of uid's
// account. False for a file that user may not read, anything that is not a
// regular file, a larger file, a read that outlives `timeout`, and one
// that `cancel` (see runChild) ends.
bool readFileAs(uid_t uid, gid_t gid, const std::string &path, size_t limit, std::chrono::milliseconds timeout,
                std::string &content, int cancel = -1);

} // namespace vrtd
