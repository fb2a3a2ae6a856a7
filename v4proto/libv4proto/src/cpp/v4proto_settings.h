// Built-in constants of libv4proto, kept in one place so that they can become
// settings without touching the algorithms. Sealed profiles and stored key
// containers depend on these values: never change them.
#pragma once

#include <old_container/old_container_keys.h>

#include <cstddef>
#include <cstdint>

namespace v4proto::settings {

// PBKDF2 salt of the password-sealed profile blobs (23 lower-case letters).
inline constexpr char profileSealSalt[] = "vrqzdqwdvmjnnupbexymiom";
static_assert(sizeof(profileSealSalt) == 24, "23 letters");

// Magma key of the 4-byte tag of a sealed profile blob.
inline constexpr uint8_t profileSealTagKey[32] = {
    0x0b, 0x30, 0x13, 0x87, 0x46, 0xa6, 0xfb, 0xfc, 0x17, 0xdf, 0xd7, 0xe9, 0x0b, 0x5e, 0x77, 0x6e,
    0x6b, 0x53, 0xc7, 0x9b, 0xb7, 0x96, 0xee, 0x36, 0xd4, 0x00, 0x6c, 0x52, 0x52, 0xdc, 0xad, 0xc7};

} // namespace v4proto::settings

namespace v4proto::settings {

// Kind tags of the password-sealed containers, mixed into their salt: a
// container sealed as one kind never opens as the other.
inline constexpr uint8_t sealedStringTag[4] = {'S', 'T', 'R', '1'};
inline constexpr uint8_t sealedSeedTag[4] = {'S', 'E', 'D', '1'};
// Labels of the two keys the sealed containers derive from the password key.
inline constexpr uint8_t sealedMacLabel[4] = {'M', 'A', 'C', 'K'};
inline constexpr uint8_t sealedEncLabel[4] = {'E', 'N', 'C', 'K'};

// Mixing text of the sensitive-content masking: appended to the caller's key
// text before hashing; its first 8 bytes are the CFB initialisation vector.
inline constexpr char maskingMixText[] = "q7XkR2mV9pLw4TzB8nYc3HdF6sJg1aUe";
static_assert(sizeof(maskingMixText) == 33, "32 letters and digits");

} // namespace v4proto::settings

// The old-format key container's signature and built-in keys are those of
// libcipherkit's converter, the same files being read by both libraries: one
// definition, shared by both.
namespace v4proto::settings {
inline constexpr const uint8_t (&topSecretMagic)[64] = OldContainerKeys::magic;
inline constexpr const uint8_t (&topSecretContainerKeyMasked)[32] = OldContainerKeys::keyMasked;
inline constexpr const uint8_t (&topSecretContainerKeyMask)[32] = OldContainerKeys::keyMask;
inline constexpr const uint8_t (&fixedDerivationKeyMasked)[32] = OldContainerKeys::derivationKeyMasked;
inline constexpr const uint8_t (&fixedDerivationKeyMask)[32] = OldContainerKeys::derivationKeyMask;
} // namespace v4proto::settings
