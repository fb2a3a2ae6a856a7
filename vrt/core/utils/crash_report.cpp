#include "utils/crash_report.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace vrt::crash {

namespace {

// The program's own path: the loader names the program "".
char crashProgram[PATH_MAX];

constexpr int kMaxFrames = 64;

// The files a crash removes. `fd` is published last (and withdrawn first),
// with the builtins rather than std::atomic: the crash path must call no
// function of the sanitizers' instrumentation.
struct NotedFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    char path[PATH_MAX] = {};
};
NotedFile notedFiles[4];
// Between the noting and the forgetting only: the crash path takes no lock.
std::mutex notingLock;

VRT_CRASH_PATH size_t textLength(const char *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// One line of a report, built on the stack and written at once, so that
// the lines of other threads' records do not cut into it.
struct Line {
    char text[640];
    size_t size = 0;

    VRT_CRASH_PATH void add(const char *part, size_t most = sizeof text)
    {
        for (size_t i = 0; part[i] && i < most && size < sizeof text - 1; ++i)
            text[size++] = part[i];
    }
    VRT_CRASH_PATH void addHex(uintptr_t value)
    {
        char digits[2 * sizeof value];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % 16];
            value /= 16;
        } while (value != 0);
        add("0x");
        while (n > 0 && size < sizeof text - 1)
            text[size++] = digits[--n];
    }
};

struct Walk {
    int fd;
    int skip;
    int frames;
};

// "<file>(+0x<offset>) [0x<address>]", as glibc's backtrace_symbols_fd
// writes a frame it has no exported name for; "[0x<address>]" outside any
// loaded file. _dl_find_object is the loader's lock-free look-up, made for
// unwinders.
VRT_CRASH_PATH void writeFrame(int fd, uintptr_t address)
{
    Line line;
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void *>(address), &found) == 0 && found.dlfo_link_map) {
        const char *name = found.dlfo_link_map->l_name;
        line.add(name && name[0] ? name : crashProgram, 500);
        line.add("(+");
        line.addHex(address - found.dlfo_link_map->l_addr);
        line.add(") ");
    }
    line.add("[");
    line.addHex(address);
    line.add("]\n");
    writeBytes(fd, line.text, line.size);
}

VRT_CRASH_PATH _Unwind_Reason_Code onFrame(_Unwind_Context *context, void *data)
{
    Walk *walk = static_cast<Walk *>(data);
    const uintptr_t address = _Unwind_GetIP(context);
    if (address == 0)
        return _URC_END_OF_STACK;
    if (walk->skip > 0) {
        --walk->skip;
        return _URC_NO_REASON;
    }
    if (walk->fd >= 0)
        writeFrame(walk->fd, address);
    return ++walk->frames < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

} // namespace

void prepare()
{
    const ssize_t n = readlink("/proc/self/exe", crashProgram, sizeof crashProgram - 1);
    crashProgram[n > 0 ? n : 0] = '\0';
    // A walk that writes nothing binds the unwinder and the loader's
    // look-up now.
    Walk walk{-1, 0, 0};
    _Unwind_Backtrace(onFrame, &walk);
    dl_find_object found;
    _dl_find_object(reinterpret_cast<void *>(&prepare), &found);
}

VRT_CRASH_PATH void writeBacktrace(int fd)
{
    // This function's own frame is no part of the report.
    Walk walk{fd, 1, 0};
    _Unwind_Backtrace(onFrame, &walk);
}

VRT_CRASH_PATH void writeBytes(int fd, const char *bytes, size_t size)
{
    while (size > 0) {
        const long n = syscall(SYS_write, fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

VRT_CRASH_PATH void writeText(int fd, const char *text)
{
    writeBytes(fd, text, textLength(text));
}

VRT_CRASH_PATH void writeNumber(int fd, long value)
{
    char digits[24];
    int n = sizeof digits;
    const bool negative = value < 0;
    unsigned long rest = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[--n] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && n > 1);
    if (negative)
        digits[--n] = '-';
    writeBytes(fd, digits + n, sizeof digits - static_cast<size_t>(n));
}

VRT_CRASH_PATH int openToAppend(const char *path)
{
    long fd;
    do
        fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

VRT_CRASH_PATH void closeFile(int fd)
{
    if (fd >= 0)
        syscall(SYS_close, fd);
}

VRT_CRASH_PATH void removeFile(const char *path)
{
    syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

int removeOnCrash(const char *path)
{
    if (!path || std::strlen(path) >= PATH_MAX)
        return -1;
    std::lock_guard<std::mutex> lock(notingLock);
    for (int slot = 0; slot < static_cast<int>(sizeof notedFiles / sizeof notedFiles[0]); ++slot) {
        NotedFile &noted = notedFiles[slot];
        if (__atomic_load_n(&noted.fd, __ATOMIC_ACQUIRE) >= 0)
            continue;
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            ::close(fd);
            return -1;
        }
        noted.device = st.st_dev;
        noted.inode = st.st_ino;
        std::strcpy(noted.path, path);
        __atomic_store_n(&noted.fd, fd, __ATOMIC_RELEASE);
        return slot;
    }
    return -1;
}

void forgetOnCrash(int slot)
{
    if (slot < 0 || slot >= static_cast<int>(sizeof notedFiles / sizeof notedFiles[0]))
        return;
    std::lock_guard<std::mutex> lock(notingLock);
    const int fd = __atomic_exchange_n(&notedFiles[slot].fd, -1, __ATOMIC_ACQ_REL);
    if (fd >= 0)
        ::close(fd);
}

// The kept descriptor proves the file still exists and keeps its inode
// number from passing to another file; the name must still lead to that
// inode, looked at without following a link.
VRT_CRASH_PATH void removeNotedFiles()
{
    for (NotedFile &noted : notedFiles) {
        const int fd = __atomic_load_n(&noted.fd, __ATOMIC_ACQUIRE);
        if (fd < 0)
            continue;
        struct stat held, named;
        if (syscall(SYS_fstat, fd, &held) != 0 || held.st_nlink == 0 || held.st_dev != noted.device ||
            held.st_ino != noted.inode)
            continue;
        if (syscall(SYS_newfstatat, AT_FDCWD, noted.path, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != noted.device || named.st_ino != noted.inode)
            continue;
        syscall(SYS_unlinkat, AT_FDCWD, noted.path, 0);
    }
}

VRT_CRASH_PATH void endProcess(int status)
{
    for (;;)
        syscall(SYS_exit_group, status);
}

} // namespace vrt::crash
