// Start-up shared by the libv3proto fuzz targets: libhlcrypt started and the
// shared Log attached with its lines dropped.
#pragma once

#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdio>
#include <cstdlib>

namespace v3fuzz {

inline void quietSink(const char *) {}

inline bool start()
{
    hlcInit();
    attachLog("", [](Log &l) { l.m_sink = quietSink; });
    return true;
}

[[noreturn]] inline void broken(const char *what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace v3fuzz
