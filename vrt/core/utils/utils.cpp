/*
 * Parses and formats small values, does calendar arithmetic and creates directory trees, mostly as
 * independent functions that share no changeable variables of their own. Two chains exist: the UTC
 * conversion adds a day-of-year figure to a count of days since 1970, and directory creation walks
 * a path from the top, checking each level before making it. Parsing, clock and directory failures
 * come back as -1 and text failures as an empty string, so callers must test the result.
 */
#include "utils/utils.h"

#include "log/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

namespace vrt {

int string2ipaddr(const char *text, unsigned *address, unsigned short *port)
{
    if (!text || !address)
        return -1;
    unsigned octets[4] = {0, 0, 0, 0};
    unsigned index = 0;
    const size_t length = strlen(text);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ')
            continue;
        if (c >= '0' && c <= '9') {
            octets[index] = octets[index] * 10 + unsigned(c - '0');
            // Checking after every digit keeps the accumulator at 2559 or less, so a long run of
            // digits cannot overflow it.
            if (octets[index] > 255)
                return -1;
        } else if (c == '.') {
            if (++index > 3)
                return -1;
        } else if (index < 3) {
            return -1;
        } else if (port && c == ':') {
            const char *start = text + i + 1;
            char *end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an older error
            // would otherwise reject a good port.
            errno = 0;
            const long value = strtol(start, &end, 10);
            if (errno || end == start || value < 0 || value > 65535)
                return -1;
            *port = static_cast<unsigned short>(value);
            break;
        }
        // Anything else after the third dot is ignored.
    }
    *address = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
    return 0;
}

std::string indexToString(int index)
{
    if (index < 0)
        return {};
    // Four digits is a minimum width: 65536 gives "10000". An int needs at most eight hex digits,
    // so the buffer suffices.
    char buf[16];
    snprintf(buf, sizeof buf, "%04x", index);
    return buf;
}

std::string trim(const std::string &text, const std::string &chars)
{
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

std::string substr_between(std::string &text, const std::string &first, const std::string &last, bool inclusive)
{
    const size_t start = text.find(first);
    if (start == std::string::npos)
        return {};
    const size_t inner = start + first.size();
    // Searching from behind the first marker lets both markers be the same text, such as a pair of
    // quotes.
    const size_t stop = text.find(last, inner);
    if (stop == std::string::npos)
        return {};
    if (inclusive)
        return text.substr(start, stop + last.size() - start);
    return text.substr(inner, stop - inner);
}

bool isInPemFormat(const std::vector<char> &data)
{
    static const std::string marker = "-----BEGIN CERTIFICATE-----";
    return std::search(data.begin(), data.end(), marker.begin(), marker.end()) != data.end();
}

std::wstring widestring(const std::string &text, std::locale locale)
{
    const auto &ctype = std::use_facet<std::ctype<wchar_t>>(locale);
    std::wstring out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(ctype.widen(c));
    return out;
}

std::string getCurTimeStr(const std::string &format)
{
    const time_t now = time(nullptr);
    const tm *local = localtime(&now);
    if (!local)
        return {};
    char buf[64];
    // strftime returns 0 when the result and its terminator exceed the buffer, so a format that
    // expands too far yields an empty string.
    const size_t n = strftime(buf, sizeof buf, format.c_str(), local);
    return std::string(buf, n);
}

std::string getHiResTimeStr()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    const tm *local = localtime(&seconds);
    if (!local)
        return {};
    char buf[64];
    const size_t n = strftime(buf, sizeof buf, "%F_%T", local);
    char micro[32];
    snprintf(micro, sizeof micro, ".%lld", static_cast<long long>(tv.tv_usec));
    return std::string(buf, n) + micro;
}

int portableUSleep(long seconds, long microseconds)
{
    timeval tv{};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return select(0, nullptr, nullptr, nullptr, &tv);
}

long Time()
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return -1;
    return static_cast<long>(tv.tv_sec);
}

long TimeDiff(long &since)
{
    const long now = Time();
    return now == -1 ? -1 : now - since;
}

int is_leap_year(int year)
{
    return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0;
}

int days_from_0(int year)
{
    // Counts the leap days of completed years: for 1970, y is 1969 and the sum is 718685 + 492 -
    // 19 + 4 = 719162.
    const int y = year - 1;
    return 365 * y + y / 4 - y / 100 + y / 400;
}

int days_from_1970(int year)
{
    static const int days1970 = days_from_0(1970);
    return days_from_0(year) - days1970;
}

int days_from_1jan(int year, int month, int day)
{
    static const int days[2][12] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
    };
    // The month is not range-checked, so callers must normalise it first. 1 March 2024 gives 60 +
    // 1 - 1 = 60.
    return days[is_leap_year(year)][month - 1] + day - 1;
}

long utc_time_to_seconds(const tm *t)
{
    int month = t->tm_mon;
    int year = t->tm_year + 1900;
    if (month > 11) {
        year += month / 12;
        month %= 12;
    } else if (month < 0) {
        // Division truncates toward zero, so the negative month is turned into a positive distance
        // first: -1 becomes December one year back, -13 December two years back.
        const int years = (11 - month) / 12;
        year -= years;
        month = 11 - (11 - month) % 12;
    }
    const long days = days_from_1jan(year, month + 1, t->tm_mday) + days_from_1970(year);
    return days * 86400 + t->tm_hour * 3600L + t->tm_min * 60L + t->tm_sec;
}

namespace {

// 1: a directory, 0: missing, -1: something else stands there.
int pathKind(const std::string &path)
{
    struct stat st{};
    // stat follows links, so a link to a directory counts as one. Any stat failure reads as
    // missing, leaving mkdir to report the real obstacle.
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? 1 : -1;
}

int makeOne(const std::string &path, unsigned mode)
{
    const int kind = pathKind(path);
    if (kind == 1)
        return 0;
    if (kind == -1) {
        log::debug("%s is not a directory") % path;
        return -1;
    }
    const int rc = mkdir(path.c_str(), mode);
    if (rc != 0) {
        log::debug("mkdir %s error %d") % path % rc;
        return -1;
    }
    return 0;
}

} // namespace

int mkdir_p(const std::string &path, unsigned mode)
{
    if (path.empty() || path.size() > 255) {
        log::debug("dir_path.length() %lu") % path.size();
        return -1;
    }
    std::string dir = path;
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (pathKind(dir) == 1) {
        log::debug("dir_path %s is yet available") % dir;
        return 0;
    }
    // Starting at 1 skips the root slash, which would give an empty prefix. "/a/b/c" makes "/a"
    // and "/a/b" here, and the final call makes the whole path.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        if (makeOne(dir.substr(0, slash), mode) != 0)
            return -1;
    }
    return makeOne(dir, mode);
}

} // namespace vrt
