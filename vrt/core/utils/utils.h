// Small text, address, time and directory helpers shared by the console
// tools, the command engine, the key stores, the settings and the GUI.
#pragma once

#include "vrtcore_export.h"

#include <ctime>
#include <locale>
#include <string>
#include <vector>

namespace vrt {

// A dotted IPv4 address with an optional ":port" (only read when `port` is
// given). Blanks are skipped; missing octets count as 0. On success 0, with
// `address` in host order, first octet most significant; on error -1 and
// neither output is touched.
VRTCORE_API int string2ipaddr(const char *text, unsigned *address, unsigned short *port);

// "%04x" of the index ("000a" for 10), "" for a negative one: the key stores
// name their slot folders this way.
VRTCORE_API std::string indexToString(int index);

VRTCORE_API std::string trim(const std::string &text, const std::string &chars);
// The text between the first `first` and the next `last` after it; with
// `inclusive` both markers are kept. "" when either is missing.
VRTCORE_API std::string substr_between(std::string &text, const std::string &first, const std::string &last,
                                       bool inclusive);
VRTCORE_API bool isInPemFormat(const std::vector<char> &data);
// Each byte widened on its own, without multi-byte decoding.
VRTCORE_API std::wstring widestring(const std::string &text, std::locale locale);

// Local time through strftime; "" when the local time cannot be had.
VRTCORE_API std::string getCurTimeStr(const std::string &format);
// "%F_%T.<microseconds without leading zeros>" in local time.
VRTCORE_API std::string getHiResTimeStr();
// select() with no descriptors: 0, or -1 when a signal cut it short.
VRTCORE_API int portableUSleep(long seconds, long microseconds);
VRTCORE_API long Time();
VRTCORE_API long TimeDiff(long &since);

// Seconds since the epoch of `t` read as UTC; out-of-range months move whole
// years, other fields simply add up.
VRTCORE_API long utc_time_to_seconds(const tm *t);
VRTCORE_API int is_leap_year(int year);
// Days before 1 January of `year` from year 1 of the proleptic Gregorian calendar.
VRTCORE_API int days_from_0(int year);
VRTCORE_API int days_from_1970(int year);
// Day of the year from 0; `month` 1 to 12.
VRTCORE_API int days_from_1jan(int year, int month, int day);

// Creates `path` and every missing parent with `mode`: 0 on success or when
// it is already a directory, -1 on failure (parents made so far stay).
VRTCORE_API int mkdir_p(const std::string &path, unsigned mode);

} // namespace vrt
