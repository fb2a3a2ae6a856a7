// Built-in keys and fixed choices of libcipherkit, kept in one place so that
// they can become settings without touching the algorithms. Stored files and
// peers depend on these values: never change them.
#pragma once

#include <cstdint>

namespace CipherkitSettings {

// The fixed GOST 28147-89 key of the derived-key functions; the legacy frame
// cipher uses the same key for its counter.
inline constexpr uint8_t derivedKeyFixedKey[32] = {
    0xba, 0x82, 0x69, 0x47, 0xc4, 0xf2, 0xd8, 0x53, 0xb5, 0x68, 0x30, 0xf7, 0x96, 0xec, 0x80, 0x15,
    0xaf, 0x37, 0xbf, 0xef, 0x52, 0x4b, 0xf5, 0x0f, 0xe7, 0x45, 0x66, 0xe0, 0x6c, 0x92, 0x2e, 0x29};

// The S-box (a Crypto::StandartSbox value) under which the derived-key
// functions encrypt their number with the fixed key.
inline constexpr int derivedKeyNumberSbox = 0;

// The GOST 28147-89 key of the legacy 96-byte stored-key record's password
// derivation.
inline constexpr uint8_t legacyRecordDerivationKey[32] = {
    0x92, 0x28, 0x00, 0x85, 0x5e, 0x67, 0xe0, 0xc0, 0xb1, 0x97, 0xe1, 0x4c, 0x8c, 0x7b, 0x57, 0x09,
    0x6c, 0x9e, 0x3d, 0xfb, 0x9d, 0xd7, 0xee, 0xb4, 0xfd, 0x30, 0xe3, 0x64, 0x69, 0xd0, 0xdb, 0xa7};

// The S-box (a Crypto::StandartSbox value) of the step keys of the
// compatibility GOST R 34.11-94 hash: the CryptoPro hash parameters, so that
// it agrees with GOST R 34.11-94 as RFC 4357 defines it.
inline constexpr int compatHashSbox = 0;

} // namespace CipherkitSettings
