// Built-in keys and fixed choices of libcipherkit, kept in one place so that
// they can become settings without touching the algorithms. Stored files and
// peers depend on these values: never change them.
#pragma once

#include <old_container/old_container_keys.h>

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

// The old-format key container's signature and built-in keys, shared with
// libv4proto, which reads the same files.
inline constexpr const uint8_t (&oldContainerKeyMasked)[32] = OldContainerKeys::keyMasked;
inline constexpr const uint8_t (&oldContainerKeyMask)[32] = OldContainerKeys::keyMask;
inline constexpr const uint8_t (&oldContainerDerivationKeyMasked)[32] = OldContainerKeys::derivationKeyMasked;
inline constexpr const uint8_t (&oldContainerDerivationKeyMask)[32] = OldContainerKeys::derivationKeyMask;
inline constexpr const uint8_t (&oldContainerMagic)[64] = OldContainerKeys::magic;

// The GOST R 34.10-2001 public key (CryptoPro-A curve, 64 bytes as the
// signature context takes it) against which the maker's signed data is
// checked.
inline constexpr uint8_t signedDataPublicKey[64] = {
    0xb7, 0xbf, 0x53, 0x7a, 0x91, 0x88, 0x16, 0x51, 0xa3, 0xe3, 0x04, 0xd0, 0x64, 0xd8, 0x4a, 0x4b,
    0xcd, 0x2f, 0x26, 0xf6, 0x1b, 0x5c, 0x38, 0xbc, 0x7e, 0xe3, 0x04, 0x00, 0xf0, 0x28, 0x01, 0x78,
    0xb8, 0x4d, 0x76, 0x9a, 0xb5, 0x9f, 0x71, 0xad, 0xe3, 0x91, 0x1b, 0x15, 0xcb, 0x74, 0x0c, 0xc1,
    0x82, 0x48, 0xd7, 0x50, 0xe1, 0x44, 0x44, 0x12, 0x57, 0x23, 0x2f, 0xd1, 0x5a, 0xb6, 0xc8, 0xc9};

} // namespace CipherkitSettings
