// A process that loads libv4proto draws every random byte of OpenSSL from
// the library's GOST connection random source, which gives nothing until a
// seed is installed: OpenSSL then cannot even make a TLS context ("malloc
// failure"). The TLS service installs its stored seed before it opens any
// connection; test and benchmark programs that use OpenSSL in such a process
// install a fresh one with this.
#pragma once

#include <cstdint>
#include <vector>

namespace vrt::test {

// Installs 40 bytes of the system's random device as the seed of the
// connection random source; false when the source refuses them.
bool seedConnectionRandom();
// Installs `seed` (40 bytes) instead: the same seed twice replays the
// source's output, as a user's seed file does at each GUI turn.
bool seedConnectionRandom(const std::vector<uint8_t> &seed);

} // namespace vrt::test
