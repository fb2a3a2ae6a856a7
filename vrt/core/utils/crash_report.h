// What a crash handler may call. A crash can stop a thread anywhere: inside
// the allocator, under the dynamic loader's or a sanitizer's lock, halfway
// through a stdio buffer. These functions use only system calls made
// directly (never a libc wrapper that a sanitizer intercepts) and an
// unwinder that was bound at start, so they neither allocate nor take a
// lock nor enter a sanitizer's runtime.
#pragma once

#include "vrtcore_export.h"

#include <cstddef>

// Marks a crash handler and what it calls in the program: left out of the
// sanitizers' instrumentation, since under ThreadSanitizer each function
// entry and memory access calls into its runtime, whose state the crashed
// thread may have been changing.
#define VRT_CRASH_PATH __attribute__((no_sanitize("address", "thread"), noinline))

namespace vrt::crash {

// Once, before a handler that uses what follows is installed: the
// unwinder's first use binds it, and the program's own path is read for the
// frames of the program itself. Both would allocate in a handler.
VRTCORE_API void prepare();

// The calling thread's stack into `fd`, one line a frame, each in one
// write: "<file>(+0x<offset in the file's mapping>) [0x<address>]".
VRTCORE_API void writeBacktrace(int fd);

VRTCORE_API void writeBytes(int fd, const char *bytes, size_t size);
VRTCORE_API void writeText(int fd, const char *text);
VRTCORE_API void writeNumber(int fd, long value);

// `path` opened to append (never through a link, close-on-exec), or -1.
VRTCORE_API int openToAppend(const char *path);
VRTCORE_API void closeFile(int fd);
VRTCORE_API void removeFile(const char *path);

// Files a crash removes: a lock or marker this process made at `path`,
// noted once it holds it. The file is kept open from here on, so that its
// inode cannot pass to another file while noted; a crash removes the name
// only while it still names that very file, never a file another process
// put there since. A slot (forgetOnCrash's argument), or -1 when the file is
// not a regular file of this process's user or no slot is free.
VRTCORE_API int removeOnCrash(const char *path);
// Before the process removes or gives up the file itself.
VRTCORE_API void forgetOnCrash(int slot);
// In a crash path: removes each noted file that is still the one noted.
VRTCORE_API void removeNotedFiles();

// The kernel's exit of the whole process: no exit handlers, and no
// wrapper's own work on the way out (a sanitizer's leak check stops every
// thread and allocates, and could wait for a lock the crashed thread holds).
[[noreturn]] VRTCORE_API void endProcess(int status);

} // namespace vrt::crash
