// Whole-file reads of files a user made or named, bounded by the file's
// kind (see bounded_read.h), and the line that tells why one was refused.
#pragma once

#include "utils/user_rights.h"
#include "vrtcore_export.h"

#include <bounded_read.h>

#include <string>

namespace vrt {

// Tells, as a warning, why the file at `path` was not read for `who`:
// `result` is what a vrt::bounded read gave (`limit` its bound). A missing
// file is just missing; a refusal of the kernel or a link is said as
// warnNotUsed says it. A file that is no regular file, is over its bound or
// changed while read is said for every caller: with the account's records
// for an account, as the service's own line otherwise.
VRTCORE_API void warnNotRead(const std::string &path, const AccountRights &who, int result, size_t limit);

} // namespace vrt
