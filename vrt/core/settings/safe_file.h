// Replacing a file whole: the new text goes to a fresh file in the same
// folder, is flushed to disk and only then renamed over the old one, so a
// reader or a crash sees the old content or the new one, never a mix.
#pragma once

#include "vrtcore_export.h"

#include <sys/types.h>

#include <string>

namespace vrt::settings {

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

struct ReplaceFileResult {
    enum Stage { done, open, write } stage = done;
    int error = 0;             // errno of the failed step
    bool ownerChanged = false; // false when an owner was asked and refused
};

// The uid and group of the account `name`; false when no account has it.
VRTCORE_API bool ownerOf(const std::string &name, FileOwner &owner);

// Writes `text` to `path` with `mode`, given to `owner` when one is given.
// A root process writing a file for another user opens the folder without
// following a link and only when it belongs to root or that user: a link
// planted in a user's folder cannot redirect the write. A link at `path`
// itself is replaced, never followed. stage `open`: no new file could be
// made in the folder; `write`: writing, flushing or renaming failed (the
// old file is untouched in both cases).
VRTCORE_API ReplaceFileResult replaceFile(const std::string &path, const std::string &text, int mode,
                                          const FileOwner *owner);

// Removes the name `path` (a link there is removed, never followed; a
// folder is not removed): 0, or an errno. For `owner`, the folder is opened
// as replaceFile opens it, so a link planted in a user's folder cannot send
// the removal elsewhere.
VRTCORE_API int removeFile(const std::string &path, const FileOwner *owner);

// The folder of `path` opened for reading (close-on-exec) and the name in
// it in `base`, or -1 with errno set. For `owner`, a root process opens it
// as replaceFile does: never through a link, and only when root or that
// user owns it (EPERM otherwise).
VRTCORE_API int openFolder(const std::string &path, const FileOwner *owner, std::string &base);

// Opens `path` with `flags` (and `mode` when it makes the file), never
// through a link at the path, close-on-exec and non-blocking: -1 with errno
// set. For `owner`, a root process opens the folder as replaceFile does and
// takes a regular file only when root or that user owns it and it has one
// link (EPERM); a refusal is logged with its reason.
VRTCORE_API int openUserFile(const std::string &path, int flags, int mode, const FileOwner *owner);

// Reads a whole regular file of at most `limit` bytes; false for anything
// else (missing, unreadable, a link, a device, a fifo, too large), with errno
// telling which. For `owner`, it is opened as openUserFile opens it: a
// refusal reads as a missing file.
VRTCORE_API bool readRegularFile(const std::string &path, std::string &text, size_t limit, const FileOwner *owner);

} // namespace vrt::settings
