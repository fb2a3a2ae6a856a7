// The stored entropy seed of a user's settings (root's unless told), as the
// GUI's seed import leaves it: the TLS service reads the seed of the GUI's
// user before it uses a key.
#pragma once

#include "crypto/system_random.h"
#include "settings/entropy_seed_settings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ctime>
#include <string>

namespace vrt::test {

// Writes a stored seed of `length` random bytes for `user`, stamped now as
// a seed just made is: an old stamp would have every front end started on
// it ask for a new seed first.
// `bytes` non-empty: those bytes instead, as when two accounts' seed files
// hold the same seed.
inline void writeSeed(size_t length, const std::string &user = "root", const std::string &bytes = {})
{
    EntropySeedSettings seed(user);
    seed.data.seed = bytes;
    if (bytes.empty()) {
        seed.data.seed.resize(length);
        crypto::systemRandom(reinterpret_cast<unsigned char *>(seed.data.seed.data()), length);
    }
    seed.data.timestamp = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(seed.saveConfig());
}

} // namespace vrt::test
