/*
 * Wraps Linux socket, random and time facilities and Boost's text conversions in small functions
 * that keep no state between calls. Socket calls and the packet check report failure through their
 * return value, whereas systemRandom ends the process, so its callers have no error to handle. The
 * UTF-8 helpers count code points by skipping continuation bytes and do not check that the text is
 * well formed.
 */
#include "platform/linux/platform.h"

#include "logger.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/locale/encoding_utf.hpp>

namespace platform {

int getByteSndSockQ(int fd)
{
    int queued = 0;
    int rc = ioctl(fd, TIOCOUTQ, &queued);
    return rc < 0 ? rc : queued;
}

int setSockTimeout(int sock, int ms)
{
    struct timeval tv;
    // 1500 ms becomes 1 s and 500000 us; the remainder is split off because tv_usec must stay
    // below one million. A value of 0 means no time-out, so calls may block indefinitely.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool setupKeepAlive(int sock)
{
    // The first probe goes out after 2 idle seconds, and 2 unanswered probes 5 seconds apart end
    // the connection: a dead peer is noticed after about 2 + 2 * 5 = 12 seconds.
    int on = 1, idle = 2, interval = 5, count = 2;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        return false;
    if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0)
        return false;
    if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
        return false;
    if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0)
        return false;
    return true;
}

void systemRandom(uint8_t *p, size_t n)
{
    // The kernel's generator without a descriptor to open and close per
    // call. A read may return fewer bytes than asked: keep reading until all
    // are there, so that no caller ever sees a partly filled buffer.
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            v4proto::logger()->error("hlcryptRandom::generate can't read /dev/urandom");
            std::abort();
        }
        got += static_cast<size_t>(r);
    }
}

std::wstring toWideCharPlatform(const char *s)
{
    if (!s)
        return {};
    return boost::locale::conv::utf_to_utf<wchar_t>(s);
}

std::wstring toWideStringPlatform(const std::string &s)
{
    // Converts the full length of s, embedded NULs included, while the pointer version stops at
    // the first NUL.
    return boost::locale::conv::utf_to_utf<wchar_t>(s);
}

std::string fromWideCharPlatform(const wchar_t *s)
{
    if (!s)
        return {};
    return boost::locale::conv::utf_to_utf<char>(s);
}

std::string fromWideStringPlatform(const std::wstring &s)
{
    return boost::locale::conv::utf_to_utf<char>(s);
}

boost::posix_time::ptime time()
{
    return boost::posix_time::second_clock::local_time();
}

} // namespace platform

bool isIpPacketValidPlatform(const char *p, size_t n, uint32_t *dst)
{
    // 20 bytes is the shortest IPv4 header; it also covers the destination address read below from
    // bytes 16 to 19.
    if (!p || n < 20) {
        v4proto::logger()->error("isIpPacketValid,  wrong header size");
        return false;
    }
    // The high half of the first byte is the version: 0x45 gives 4. The cast keeps a byte of 0x80
    // or more from being shifted as a negative number.
    unsigned version = static_cast<unsigned char>(p[0]) >> 4;
    if (version != 4) {
        v4proto::logger()->error("isIpPacketValid,  wrong ip version: {}", version);
        return false;
    }
    if (dst) {
        uint32_t be;
        // Copied rather than read through a cast pointer, since p + 16 need not be aligned for a
        // uint32_t.
        std::memcpy(&be, p + 16, sizeof be);
        *dst = ntohl(be);
    }
    return true;
}

static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t utf8_strlen(const char *s)
{
    if (!s)
        return 0;
    size_t count = 0;
    for (; *s; ++s)
        if (!isContinuation(static_cast<unsigned char>(*s)))
            ++count;
    return count;
}

size_t utf8_string_offset(const std::string &s, int n)
{
    if (n <= 0)
        return 0;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0)
            return i;
        if (isContinuation(c))
            continue;
        if (++count == n) {
            // Steps over the rest of the nth code point so that a cut here never splits it. For
            // the bytes 61 C3 A9 62 and n = 2, the count reaches 2 at index 1 and the result is 3.
            size_t j = i + 1;
            while (j < s.size() && isContinuation(static_cast<unsigned char>(s[j])))
                ++j;
            return j;
        }
    }
    return s.size();
}

std::wstring toWideChar(const char *s) { return platform::toWideCharPlatform(s); }
std::string fromWideChar(const wchar_t *s) { return platform::fromWideCharPlatform(s); }
