// Log records of the TLS service that begin with where they were written
// (file, function, line), as its exception traces do.
#pragma once

#include "log/log.h"

// `format` must be a string literal; feed its arguments with `%`.
#define VRTTLS_LOG(level, format) \
    vrt::log::level("%s:\t%s:\t%u:\t" format) % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__)
