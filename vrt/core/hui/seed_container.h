// The seed container of a login account: a PKCS#15 key container that holds
// only the newer protocol's 40-byte generator seed, under the built-in
// placeholder key and password of vrtcore_settings.h. The command engine
// writes it when it stores a login account; the VPN service reads the seed
// back at connect and writes a renewed one. Both sides use these functions,
// so a container that one writes the other always opens.
#pragma once

#include "vrtcore_export.h"

#include <crypto/pkey_container.h>

#include <string>
#include <vector>

namespace vrt::seed {

// The 40 bytes of a generator seed.
inline constexpr size_t kSeedLength = 40;

// The container password: the Base64 decoding of the built-in text.
VRTCORE_API V4SecContainer containerPassword();

// A container holding `seed` (exactly kSeedLength bytes), its salt drawn
// from the connection random source seeded with `seed`; empty on failure,
// with an error line that starts with `who`.
VRTCORE_API std::vector<char> makeContainer(const V4SecContainer &seed, const std::string &who);

// The seed of a container that makeContainer wrote: false when the bytes do
// not load, the built-in password does not open them, or the seed is not
// kSeedLength bytes long.
VRTCORE_API bool readSeed(const std::vector<char> &container, V4MaskedSecContainer &seed);

} // namespace vrt::seed
