/*
 * Sorts a failed read by its result code into silence, a line from warnNotUsed, or a warning of
 * its own.
 */
#include "utils/bounded_file.h"

#include "log/log.h"
#include "log/server.h"

#include <cerrno>

namespace vrt {

void warnNotRead(const std::string &path, const AccountRights &who, int result, size_t limit)
{
    if (result != bounded::kNotRegular && result != bounded::kTooLarge && result != bounded::kChanged) {
        if (result != 0 && result != ENOENT && result != ENOTDIR)
            warnNotUsed(path, who, result);
        return;
    }
    const std::string why = bounded::refusal(result, limit);
    if (!who.forAccount) {
        vrt::log::warning("\"%s\" is not used: %s") % path % why;
        return;
    }
    // The thread may be acting as the account here; the line is logged with the process's own ids.
    const OwnRights own;
    const vrt::log::About about(who.uid);
    about.warning("\"%s\" is not used for uid %u: %s") % path % who.uid % why;
}

} // namespace vrt
