// Certificate and CRL times: the broken-down fields as a certificate writes
// them (UTC), counted as signed 64-bit seconds since 1970-01-01 00:00 UTC.
// These dates come from outside, so a field that names no real moment is a
// result (false), never an exception.
#pragma once

#include <cstdint>
#include <ctime>

namespace CryptoGostImpl {

// Seconds since the epoch of the UTC date in t (tm_year + 1900, tm_mon + 1,
// ...); false for a month, day, hour, minute or second out of range or a
// year outside 1400 to 9999.
inline bool utcSeconds(const struct tm &t, int64_t *out)
{
    const int64_t year = int64_t(t.tm_year) + 1900;
    const int month = t.tm_mon + 1;
    if (year < 1400 || year > 9999 || month < 1 || month > 12)
        return false;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays = days[month - 1] + (month == 2 && leap ? 1 : 0);
    if (t.tm_mday < 1 || t.tm_mday > monthDays || t.tm_hour < 0 || t.tm_hour > 23 || t.tm_min < 0 ||
        t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 59)
        return false;
    // Days from the civil date (proleptic Gregorian calendar).
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + t.tm_mday - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t dayCount = era * 146097 + doe - 719468;
    *out = dayCount * 86400 + int64_t(t.tm_hour) * 3600 + int64_t(t.tm_min) * 60 + t.tm_sec;
    return true;
}

// The current time in the same count.
inline int64_t utcNow() { return static_cast<int64_t>(std::time(nullptr)); }

} // namespace CryptoGostImpl
