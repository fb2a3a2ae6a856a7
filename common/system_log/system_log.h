// The system log without waiting on its reader. syslog(3) sends with a
// blocking send: while the log does not read (its queue full, a journal on
// a slow disk, a restart) every thread that logs waits, and every lock it
// holds with it. A sender here sends each line without waiting, counts the
// lines the log could not take (or that found no log at all), and tells the
// count in one line before the next line it takes. /dev/log is a datagram
// socket on most systems and a stream one under some syslog daemons'
// settings; on a stream each line ends with a zero byte, as syslog(3) ends
// it, and a line the stream takes only in part is finished before any other
// goes, so the log never reads a line cut short or two run together.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace vrt::systemlog {

// The system log's socket, where syslog(3) writes too.
inline constexpr char kSocket[] = "/dev/log";

inline constexpr int kPriorityMask = LOG_PRIMASK;
inline constexpr int kFacilityMask = LOG_FACMASK;

// "<priority>Mmm dd hh:mm:ss ident[pid]: text", as syslog(3) sends it: the
// month in English whatever the locale, the day padded with a space. A
// priority without a facility is the user's. The process id is left out
// unless asked for (the log has the sender's from the kernel).
inline std::string line(int priority, const std::string &ident, bool withPid, const std::string &text)
{
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if ((priority & kFacilityMask) == 0)
        priority |= LOG_USER;
    const int code = priority & (kFacilityMask | kPriorityMask);
    const time_t now = time(nullptr);
    struct tm local {};
    char head[64];
    if (localtime_r(&now, &local))
        std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", code, kMonths[local.tm_mon % 12],
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    else
        std::snprintf(head, sizeof head, "<%d>", code);
    std::string out = head;
    out += ident.empty() ? std::string(program_invocation_short_name) : ident;
    if (withPid)
        out += "[" + std::to_string(getpid()) + "]";
    out += ": ";
    out += text;
    return out;
}

class Sender {
public:
    // `ident` empty: the program's name.
    explicit Sender(std::string ident = {}, bool withPid = false) : ident(std::move(ident)), withPid(withPid) {}
    ~Sender() { closeSocket(); }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void write(int priority, const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (droppedLines) {
            const std::string note =
                std::to_string(droppedLines) + " log lines were dropped while the system log did not read";
            if (!send(LOG_WARNING | (priority & kFacilityMask), note)) {
                ++droppedLines;
                return;
            }
            droppedLines = 0;
        }
        if (!send(priority, text))
            ++droppedLines;
    }

    // The lines dropped so far and not yet reported.
    unsigned long dropped() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return droppedLines;
    }

private:
    // Connects to the log as the type it was last seen to be (a datagram
    // socket first), then as the other: the kernel refuses a socket of the
    // wrong type with EPROTOTYPE.
    bool reconnect()
    {
        closeSocket();
        for (int tried = 0; tried < 2; ++tried, stream = !stream) {
            fd = socket(AF_UNIX, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return false;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            static_assert(sizeof kSocket <= sizeof address.sun_path);
            std::memcpy(address.sun_path, kSocket, sizeof kSocket);
            if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
                return true;
            const int error = errno;
            closeSocket();
            if (error != EPROTOTYPE)
                return false;
        }
        return false;
    }

    void closeSocket()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        // The part of a line a stream did not take is lost with it: the log
        // sees that connection end, and the next starts at a line's head.
        unsent.clear();
    }

    // Sends what it can of `bytes` at once: the count sent, or -1 with errno.
    ssize_t sendNow(const char *bytes, size_t size)
    {
        ssize_t sent;
        do
            sent = ::send(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }

    static bool logWentAway(int error)
    {
        return error == ECONNREFUSED || error == ENOTCONN || error == ECONNRESET || error == EPIPE;
    }

    // One line as one datagram, or as one zero-ended record of a stream:
    // false when the log did not take it.
    bool send(int priority, const std::string &text)
    {
        std::string out = line(priority, ident, withPid, text);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // No socket yet, or the log was restarted (its socket made
            // anew): connected again once per line.
            if ((fd < 0 || attempt > 0) && !reconnect())
                return false;
            if (stream) {
                // The rest of a line taken in part goes first.
                if (!unsent.empty()) {
                    const ssize_t sent = sendNow(unsent.data(), unsent.size());
                    if (sent < 0 && logWentAway(errno))
                        continue;
                    if (sent > 0)
                        unsent.erase(0, static_cast<size_t>(sent));
                    if (!unsent.empty())
                        return false;
                }
                const std::string record = out + '\0';
                const ssize_t sent = sendNow(record.data(), record.size());
                if (sent < 0 && logWentAway(errno))
                    continue;
                if (sent <= 0)
                    return false;
                unsent.assign(record, static_cast<size_t>(sent), std::string::npos);
                return true;
            }
            const ssize_t sent = sendNow(out.data(), out.size());
            if (sent == static_cast<ssize_t>(out.size()))
                return true;
            if (sent >= 0 || !logWentAway(errno))
                return false;
        }
        return false;
    }

    const std::string ident;
    const bool withPid;
    mutable std::mutex mutex;
    int fd = -1;
    // Whether the log's socket is a stream, as last seen.
    bool stream = false;
    // The end of a line a stream took only in part (at most one line).
    std::string unsent;
    unsigned long droppedLines = 0;
};

// The process's sender under the program's name, for a library's own lines.
inline Sender &shared()
{
    static Sender *sender = new Sender(); // never destroyed: lines may come from exit handlers
    return *sender;
}

} // namespace vrt::systemlog
