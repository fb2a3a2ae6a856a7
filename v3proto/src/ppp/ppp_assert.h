// Contract checks of the PPP layers. A failed check is a programming error of
// the library itself (never something a peer can cause): the line
// "*** Assert in file:line: function: 'condition' failed: " and the message
// go to standard output, then the process stops.
#pragma once

#include <cstdio>
#include <cstdlib>

#define PPP_ASSERT(cond, ...)                                                                          \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            std::printf("*** Assert in %s:%d: %s: '%s' failed: ", __FILE__, __LINE__, __func__, #cond); \
            std::printf(__VA_ARGS__);                                                                  \
            std::printf("\n");                                                                         \
            std::fflush(stdout);                                                                       \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)
