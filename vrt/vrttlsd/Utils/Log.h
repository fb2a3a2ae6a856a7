// Log records of the TLS service that begin with where they were written
// (file, function, line), as its exception traces do.
#pragma once

#include "log/log.h"
#include "log/server.h"

// `format` must be a string literal; feed its arguments with `%`.
#define VRTTLS_LOG(level, format) \
    vrt::log::level("%s:\t%s:\t%u:\t" format) % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__)

// A record the service writes because of a request of the account `uid`
// (std::optional<uid_t>): kept with that account's records unless it is
// root or the service's own (see vrt::log::About).
#define VRTTLS_LOG_ABOUT(uid, level, format) \
    vrt::log::About(uid).level("%s:\t%s:\t%u:\t" format) % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__)
