// Start-up shared by the libcipherkit fuzz targets: libhlcrypt started, the
// shared Log attached with its lines dropped, the GOST generator seeded.
#pragma once

#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <cstdio>
#include <cstdlib>

namespace ckfuzz {

inline void quietSink(const char *) {}

inline void start()
{
    hlcInit();
    attachLog("", [](Log &l) { l.m_sink = quietSink; });
    random_seed_t seed, next;
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0x3c ^ (i * 5));
    random_set_custom_seed(nullptr, &seed, &next);
}

// A damaged input opened to something that was never written.
[[noreturn]] inline void opened(const char *what)
{
    std::fprintf(stderr, "fuzz: %s opened to bytes that were never written\n", what);
    std::abort();
}

} // namespace ckfuzz
