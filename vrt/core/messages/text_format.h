// Internal to the messages module: catalogue lookups and Boost.Format texts
// that never throw. A translation whose directives do not fit the arguments
// is logged and the English text is used instead, so a bad catalogue can
// spoil a translation but never a caller.
#pragma once

#include <boost/format.hpp>

#include <exception>
#include <string>

// Marks an English text for the message extractor (xgettext -kN_) where the
// lookup happens later.
#define N_(text) text

namespace vrt::messages::detail {

const char *tr(const char *msgid);
const char *trn(const char *singular, const char *plural, unsigned long n);

// Logs that `text` (the translation of `english`) did not fit its arguments.
void report_unfit(const char *english, const char *text, const std::exception &e) noexcept;

template <class... Args>
std::string fill(const char *text, const Args &...args)
{
    boost::format f(text);
    (void)(f % ... % args);
    return f.str();
}

// `text` fed with the arguments; on failure `english` fed with them, and as
// a last resort `english` itself.
template <class... Args>
std::string format_or_english(const char *english, const char *text, const Args &...args) noexcept
{
    try {
        return detail::fill(text, args...);
    } catch (const std::exception &e) {
        report_unfit(english, text, e);
    }
    try {
        if (text != english)
            return detail::fill(english, args...);
    } catch (const std::exception &) {
    }
    try {
        return english;
    } catch (...) {
        return {};
    }
}

// The translation of `msgid` fed with the arguments.
template <class... Args>
std::string format(const char *msgid, const Args &...args) noexcept
{
    return detail::format_or_english(msgid, tr(msgid), args...);
}

// The plural form for `n` fed with the arguments.
template <class... Args>
std::string format_plural(const char *singular, const char *plural, unsigned long n, const Args &...args) noexcept
{
    return detail::format_or_english(n == 1 ? singular : plural, trn(singular, plural, n), args...);
}

} // namespace vrt::messages::detail
