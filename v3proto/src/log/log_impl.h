// The line logger of the older-protocol code: one process-wide instance that
// formats printf-style lines ("%5d %s %c %s": pid, time stamp, kind mark,
// message) and hands them to an installed sink or to fallback targets.
//
// libcipherkit defines the static members, so every deliverable that loads
// it shares one instance. The fallback targets of a line without a sink are
// chosen by the deliverable that compiles this header, through
// LOG_IMPL_TARGETS (a sum of Log::Target values; none by default).
#pragma once

#include "mutex.h"
#include "system_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef LOG_IMPL_TARGETS
#define LOG_IMPL_TARGETS 0
#endif

#define LOG_IMPL_EXPORT __attribute__((visibility("default")))

class LOG_IMPL_EXPORT Log {
public:
    enum LogKind : int32_t { Info = 0, Debug = 1, Error = 2 };
    enum Target : int { TargetFile = 1, TargetStderr = 2, TargetSyslog = 4 };

    struct Params {
        bool time;
        bool pid;
    };

    static constexpr size_t pathSize = 4096;
    static constexpr size_t lineSize = 1024;

    char *m_path;                    // pathSize bytes
    void (*m_sink)(const char *line); // null: no sink
    Params m_sinkParams;             // sink and file lines
    Params m_stderrParams;
    Params m_syslogParams;

    static Log *m_instance;
    static Mutex m_lock;
    static int32_t m_count;

    // A new instance: all flags set, no sink, the given path (cut to 4095).
    explicit Log(const char *path) : m_path(new char[pathSize]), m_sink(nullptr)
    {
        m_sinkParams = m_stderrParams = m_syslogParams = Params{true, true};
        std::snprintf(m_path, pathSize, "%s", path ? path : "");
    }
    ~Log() { delete[] m_path; }
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    static void inf(const char *fmt, ...) __attribute__((format(printf, 1, 2)))
    {
        checkInstance("static void Log::inf(const char*, ...)", __LINE__);
        va_list args;
        va_start(args, fmt);
        m_instance->toLogImpl(Info, fmt, args);
        va_end(args);
    }

    static void err(const char *fmt, ...) __attribute__((format(printf, 1, 2)))
    {
        checkInstance("static void Log::err(const char*, ...)", __LINE__);
        va_list args;
        va_start(args, fmt);
        m_instance->toLogImpl(Error, fmt, args);
        va_end(args);
    }

    // An error line with the system's text for the current error number.
    static void perr(const char *message)
    {
        int e = errno;
        char buf[256];
        err("%s: %s (%d)", message, errorText(e, buf, sizeof buf), e);
    }

    // Debug lines are not emitted; the call only insists on an instance.
    static void dbg(const char *, ...) { checkInstance("static void Log::dbg(const char*, ...)", __LINE__); }
    static void ERR(const char *, ...) { checkInstance("static void Log::ERR(const char*, ...)", __LINE__); }

    void toLogImpl(LogKind kind, const char *fmt, va_list args) const
    {
        toLogTargets(kind, fmt, args, LOG_IMPL_TARGETS);
    }

    // Delivers one line: to the sink when there is one, else to the given
    // fallback targets, each formatted afresh with its own flags.
    void toLogTargets(LogKind kind, const char *fmt, va_list args, int targets) const
    {
        char line[lineSize];
        if (m_sink) {
            va_list a;
            va_copy(a, args);
            formMessage(line, kind, m_sinkParams, fmt, a);
            va_end(a);
            m_sink(line);
            return;
        }
        if (targets & TargetFile) {
            va_list a;
            va_copy(a, args);
            int n = formMessage(line, kind, m_sinkParams, fmt, a);
            va_end(a);
            writeFile(line, n);
        }
        if (targets & TargetStderr) {
            va_list a;
            va_copy(a, args);
            formMessage(line, kind, m_stderrParams, fmt, a);
            va_end(a);
            std::fprintf(stderr, "%s\n", line);
        }
        if (targets & TargetSyslog) {
            va_list a;
            va_copy(a, args);
            formMessage(line, kind, m_syslogParams, fmt, a);
            va_end(a);
            int prio = kind == Error ? (LOG_USER | LOG_ERR) : kind == Debug ? (LOG_USER | LOG_DEBUG)
                                                                           : (LOG_USER | LOG_NOTICE);
            vrt::systemlog::shared().write(prio, line);
        }
    }

    // One line into `line` (lineSize bytes); the formatted length, at most
    // lineSize - 1.
    int formMessage(char *line, LogKind kind, const Params &params, const char *fmt, va_list args) const
    {
        char stamp[32] = "";
        if (params.time) {
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            struct tm tmv;
            localtime_r(&tv.tv_sec, &tmv);
            std::snprintf(stamp, sizeof stamp, "[ %02d:%02d:%02d.%06d ]", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                          static_cast<int>(tv.tv_usec));
        }
        char message[lineSize];
        std::vsnprintf(message, sizeof message, fmt, args);
        char mark = kind == Debug ? 'D' : kind == Error ? '!' : ' ';
        int n;
        if (params.time && params.pid)
            n = std::snprintf(line, lineSize, "%5d %s %c %s", static_cast<int>(getpid()), stamp, mark, message);
        else if (params.time)
            n = std::snprintf(line, lineSize, "%s %c %s", stamp, mark, message);
        else if (params.pid)
            n = std::snprintf(line, lineSize, "%5d %c %s", static_cast<int>(getpid()), mark, message);
        else
            n = std::snprintf(line, lineSize, "%c %s", mark, message);
        if (n < 0)
            n = 0;
        return n < static_cast<int>(lineSize) ? n : static_cast<int>(lineSize) - 1;
    }

private:
    // strerror_r has a GNU and an XSI form; either fills or returns the text.
    static const char *errorText(int e, char *buf, size_t size)
    {
        return pickErrorText(strerror_r(e, buf, size), buf);
    }
    static const char *pickErrorText(const char *gnu, const char *) { return gnu; }
    static const char *pickErrorText(int xsi, const char *buf) { return xsi == 0 ? buf : "Unknown error"; }

    [[noreturn]] static void instanceMissing(const char *function, int line)
    {
        std::printf("*** Assert in %s:%d: %s: '%s' failed: ", __FILE__, line, function, "m_instance");
        std::printf("instance not created\n");
        std::fflush(stdout);
        std::abort();
    }
    static void checkInstance(const char *function, int line)
    {
        if (!m_instance)
            instanceMissing(function, line);
    }

    // Appends the line to the log file. The file may live in a folder anyone
    // can write (/tmp): a planted link, FIFO or device, a foreign file or a
    // hard link to another file is refused rather than written through or
    // waited on, and said once to the system log.
    void writeFile(const char *line, int n) const
    {
        int fd = open(m_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            // A link, or a FIFO nobody reads; a missing folder is no attack.
            if (errno == ELOOP || errno == ENXIO)
                refuseFile();
            return;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
            close(fd);
            refuseFile();
            return;
        }
        // The file is readable by all, so any account may open it and hold
        // its lock: a lock still held after a few short tries is not waited
        // for. The line and its end go in one append, whole either way.
        bool locked = false;
        for (int attempt = 0; attempt < kLockTries && !(locked = flock(fd, LOCK_EX | LOCK_NB) == 0); ++attempt)
            usleep(kLockPauseUs);
        iovec parts[2] = {{const_cast<char *>(line), static_cast<size_t>(n)}, {const_cast<char *>("\n"), 1}};
        (void)!writev(fd, parts, 2);
        if (locked)
            flock(fd, LOCK_UN);
        close(fd);
    }

    static constexpr int kLockTries = 20;
    static constexpr useconds_t kLockPauseUs = 1000;

    void refuseFile() const
    {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            vrt::systemlog::shared().write(LOG_USER | LOG_ERR, std::string("log file ") + m_path +
                                                                   " refused: not a regular file of this user with one link");
    }
};

// Attaching to the shared instance: creates it on first use with the path
// "/tmp/" + fileName; `adjust` applies the user's flag changes to a new one.
inline void attachLog(const char *fileName, void (*adjust)(Log &) = nullptr)
{
    Log::m_lock.lock();
    if (!Log::m_instance) {
        char path[Log::pathSize];
        std::snprintf(path, sizeof path, "/tmp/%s", fileName ? fileName : "");
        Log *log = new Log(path);
        if (adjust)
            adjust(*log);
        Log::m_instance = log;
    }
    ++Log::m_count;
    Log::m_lock.unlock();
}

// Detaching: the last user deletes the instance.
inline void detachLog()
{
    Log::m_lock.lock();
    int32_t before = Log::m_count--;
    if (before <= 1 && Log::m_instance) {
        delete Log::m_instance;
        Log::m_instance = nullptr;
        Log::m_count = 0;
    }
    Log::m_lock.unlock();
}
