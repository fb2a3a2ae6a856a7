// Plural notices of the "vrt" catalogue, at most 511 characters. A
// translation whose directives do not fit the arguments gives way to the
// English text, so a bad catalogue never breaks a notice.
#pragma once

#include <boost/format.hpp>

#include <libintl.h>

#include <exception>
#include <string>

namespace vrtd {

template <class... Args>
std::string pluralNotice(const char *singular, const char *plural, unsigned long n, const Args &...args)
{
    constexpr size_t kLimit = 511;
    const char *english = n == 1 ? singular : plural;
    std::string out;
    for (const char *text : {static_cast<const char *>(dngettext("vrt", singular, plural, n)), english}) {
        try {
            boost::format f(text);
            (void)(f % ... % args);
            out = f.str();
            break;
        } catch (const std::exception &) {
        }
    }
    if (out.size() > kLimit)
        out.resize(kLimit);
    return out;
}

} // namespace vrtd
