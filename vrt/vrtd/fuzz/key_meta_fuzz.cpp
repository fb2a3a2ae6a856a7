// KEY_META texts of a login account (a configuration file a user can edit)
// through the Base64 decoding, the record split and the location rules.
// The profile has no user, so a rewritten location is never written back.
#include "ProfileData.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vrt::ProfileData profile;
    profile.account.authType = 1;
    profile.account.keyMeta.assign(reinterpret_cast<const char *>(data), size);
    if (profile.loadEncodedMeta() == 0)
        profile.parseMeta();
    return 0;
}
