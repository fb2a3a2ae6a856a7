/*
 * Turns the shared list of texts into one small lookup function per row and builds the joined
 * texts on top of them. A lookup runs on each call, so a text follows the locale in force at that
 * moment, and gettext gives back the English id when it has no translation. The version numbers
 * and the contact lines come from the product constants and are not translated.
 */
#include "messages/catalogue.h"

#include "messages/product.h"
#include "messages/text_format.h"
#include "log/log.h"

#include <libintl.h>

#include <cstdio>

namespace vrt::messages {

namespace detail {

const char *tr(const char *msgid) { return dgettext(kTextDomain, msgid); }

const char *trn(const char *singular, const char *plural, unsigned long n)
{
    return dngettext(kTextDomain, singular, plural, n);
}

void report_unfit(const char *english, const char *text, const std::exception &e) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process; one thrown while
    // the record is built or written is dropped and only that record is lost.
    try {
        // The texts go in as arguments: a stray percent sign in a broken
        // translation must not break the record as well.
        log::warning("Translation \"%1%\" of \"%2%\" does not fit its arguments (%3%); the English text is shown")
            % text % english % e.what();
    } catch (...) {
    }
}

} // namespace detail

// The header expands the same list to declarations, so one new row there gives both.
#define VRT_MESSAGE(name, text)                                                                                    \
    const char *name() { return detail::tr(text); }
#include "messages/catalogue_list.h"
#undef VRT_MESSAGE

namespace {

std::string joined(const char *first, const char *second) { return std::string(first) + ". " + second; }

} // namespace

std::string multi_login_disconnect() { return joined(multi_login(), shall_disconnect()); }
std::string multi_login_cannot_connect() { return joined(multi_login(), cannot_connect()); }
std::string user_changed_disconnect() { return joined(user_changed(), shall_disconnect()); }
std::string user_changed_cannot_connect() { return joined(user_changed(), cannot_connect()); }

const char *product_name() { return detail::tr("Varmonde VQR Client"); }

std::string version()
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d (%s)", product::kVersion[0], product::kVersion[1],
                  product::kVersion[2], product::kVersion[3], product::kProtectionClass);
    return buffer;
}

std::string titled_version() { return detail::format("Version: %s", version()); }

const char *copyrights() { return detail::tr("Copyright (c) Varmonde. All rights reserved."); }
const char *website() { return product::kWebsite; }
const char *support_email() { return product::kSupportEmail; }

std::string about()
{
    std::string text = detail::tr("Control program for the Varmonde VQR Client.");
    // The list is made of std::string so that its elements share one type; each line adds its
    // newline in front, so the text ends without one.
    for (const std::string &line : {titled_version(), std::string(copyrights()), std::string(website()),
                                    std::string(support_email())})
        text += "\n" + line;
    return text;
}

} // namespace vrt::messages
