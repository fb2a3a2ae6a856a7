// The stored entropy seed of root's settings, as the GUI's seed import
// leaves it: the TLS service reads it before it uses a key.
#pragma once

#include "crypto/system_random.h"
#include "settings/entropy_seed_settings.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace vrt::test {

// Writes a stored seed of `length` random bytes for root.
inline void writeSeed(size_t length)
{
    EntropySeedSettings seed("root");
    seed.data.seed.resize(length);
    crypto::systemRandom(reinterpret_cast<unsigned char *>(seed.data.seed.data()), length);
    seed.data.timestamp = 1;
    ASSERT_TRUE(seed.saveConfig());
}

} // namespace vrt::test
