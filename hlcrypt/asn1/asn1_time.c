/* UTCTime and GeneralizedTime values to calendar fields. */
#include "asn1_internal.h"

#include <string.h>

/* Days since 1970-01-01 of a proleptic Gregorian date (month 1-12). */
static int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    /* Years are counted from March, so January and February belong to the year before and a leap
       day falls at the very end. */
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    /* Days since 1 March: March gives 0 for its first day, and January, as month 10 of the shifted
       year, gives (153 * 10 + 2) / 5 = 306. */
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    /* 400 years hold 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01, so that
       1970-01-01 yields 0. */
    return era * 146097 + doe - 719468;
}

/* Inverse of days_from_civil, built on the same March-based 400-year eras. */
static void civil_from_days(int64_t z, int64_t *y, int64_t *m, int64_t *d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

/* Moves the calendar fields by a number of seconds, carrying into every field. */
static void shift_time(struct tm *t, int64_t seconds)
{
    /* The parser does not range-check the month, so a tm_mon of 12 carries into January of the
       next year here. */
    int64_t year = (int64_t)t->tm_year + 1900 + t->tm_mon / 12;
    int64_t mon = t->tm_mon % 12;
    int64_t s = (days_from_civil(year, mon + 1, 1) + t->tm_mday - 1) * 86400 + (int64_t)t->tm_hour * 3600 +
                (int64_t)t->tm_min * 60 + t->tm_sec + seconds;
    /* Rounds towards minus infinity to keep rem within 0..86399 before 1970: s = -1 gives day -1
       and rem 86399, which is 23:59:59. */
    int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    int64_t rem = s - days * 86400;
    int64_t y, m, d;
    civil_from_days(days, &y, &m, &d);
    t->tm_year = (int)(y - 1900);
    t->tm_mon = (int)(m - 1);
    t->tm_mday = (int)d;
    t->tm_hour = (int)(rem / 3600);
    t->tm_min = (int)(rem % 3600 / 60);
    t->tm_sec = (int)(rem % 60);
}

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* Reads k digits at s[*p]; text that ends early or holds a non-digit is malformed. */
static hlcStatus_t digits(const char *s, uint64_t n, uint64_t *p, unsigned k, int *out)
{
    /* *p never passes n, so the subtraction cannot wrap. */
    if (n - *p < k)
        return HLC_STATUS_BAD_FORMAT;
    int v = 0;
    for (unsigned i = 0; i < k; i++) {
        char c = s[*p + i];
        if (!is_digit(c))
            return HLC_STATUS_BAD_FORMAT;
        v = v * 10 + (c - '0');
    }
    *p += k;
    *out = v;
    return HLC_STATUS_OK;
}

/* These characters may follow the hour or the minute directly; the fields left out then stay zero. */
static int ends_fields(char c) { return c == 'Z' || c == '+' || c == '-' || c == '.'; }

hlcStatus_t __asnp_time2tm(struct tm *out, const char *s, uint64_t n, int tag_number)
{
    if (!out)
        return HLC_STATUS_BAD_ARGUMENT;
    /* Clearing first supplies the zeros for omitted minutes and seconds. A later failure leaves
       the fields read so far in place. */
    memset(out, 0, sizeof *out);
    if (!s && n)
        return HLC_STATUS_BAD_ARGUMENT;
    uint64_t p = 0;
    int v = 0;
    hlcStatus_t st;
    if (tag_number == 23) {
        /* The shortest form is YYMMDDhhmmZ with 11 characters, the longest YYMMDDhhmmss+hhmm with
           17. */
        if (n < 11 || n > 17)
            return HLC_STATUS_BAD_FORMAT;
        if ((st = digits(s, n, &p, 2, &v)) != HLC_STATUS_OK)
            return st;
        /* Two-digit years cover 1950 to 2049: 49 becomes 149 (2049) and 50 stays 50 (1950). */
        out->tm_year = v < 50 ? v + 100 : v;
    } else if (tag_number == 24) {
        if (n < 13)
            return HLC_STATUS_BAD_FORMAT;
        if ((st = digits(s, n, &p, 4, &v)) != HLC_STATUS_OK)
            return st;
        out->tm_year = v - 1900;
    } else {
        return HLC_STATUS_BAD_ARGUMENT;
    }
    if ((st = digits(s, n, &p, 2, &v)) != HLC_STATUS_OK)
        return st;
    out->tm_mon = v - 1;
    if ((st = digits(s, n, &p, 2, &out->tm_mday)) != HLC_STATUS_OK)
        return st;
    if ((st = digits(s, n, &p, 2, &out->tm_hour)) != HLC_STATUS_OK)
        return st;
    if (p < n && !ends_fields(s[p])) {
        if ((st = digits(s, n, &p, 2, &out->tm_min)) != HLC_STATUS_OK)
            return st;
        if (p < n && !ends_fields(s[p]) && (st = digits(s, n, &p, 2, &out->tm_sec)) != HLC_STATUS_OK)
            return st;
    }
    /* Text without a zone suffix is accepted and its fields are returned as written. */
    if (p >= n)
        return HLC_STATUS_OK;
    char c = s[p++];
    if (c == '+' || c == '-') {
        int hh, mm;
        if ((st = digits(s, n, &p, 2, &hh)) != HLC_STATUS_OK || (st = digits(s, n, &p, 2, &mm)) != HLC_STATUS_OK)
            return st;
        /* Local time minus its offset is UTC; fields carry (23:30-0100 is the next day). */
        int64_t off = (int64_t)hh * 3600 + (int64_t)mm * 60;
        shift_time(out, c == '+' ? -off : off);
    } else if (c == '.') {
        /* Fraction digits are skipped, since struct tm has no place for them, but a Z must follow. */
        while (p < n && is_digit(s[p]))
            p++;
        if (p >= n || s[p] != 'Z')
            return HLC_STATUS_BAD_FORMAT;
    }
    return HLC_STATUS_OK;
}

hlcStatus_t asnp_time2tm(struct tm *out, const hlcASNValue_t *v)
{
    if (!out || !v || !v->type)
        return HLC_STATUS_BAD_ARGUMENT;
    const hlcASNType_t *base = hlcpASNTypeBase(v->type);
    if (base != &hlcASNTypeUTCTime && base != &hlcASNTypeGeneralizedTime)
        return HLC_STATUS_BAD_ARGUMENT;
    /* The tag comes from the primitive, not from v->type, because an implicit tag further up the
       chain would hide the 23 or 24 that selects the format. */
    return __asnp_time2tm(out, (const char *)v->content.data, v->content.len,
                          hlcpASNTypeTag(base)->tag_number);
}
