// What the fuzz targets of libv4proto and their seed writer
// (tests/fuzz_seeds.cpp) agree on: the first input byte that picks the
// reader, the passwords the seeds were sealed with, and the key material
// they hold, so that a target can check that whatever opens is what was
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace v4fuzz {

// v4_keys_fuzz
enum KeyInput : uint8_t {
    KeyContainer = 0,   // the factory's bytes: PKCS#15 container or 120-byte record
    UpgradeSource = 1,  // an older PKCS#15 container for pkcs15Container::upgrage
    TopSecretFile = 2,  // top-secret key file
    CspContainer = 3,   // 445-byte CSP key container
    SealedString = 4,   // stringSecureContainer bytes
    SealedSeed = 5,     // seedSecureContainer bytes
    KeyInputCount
};

// v4_profile_fuzz
enum ProfileInput : uint8_t {
    OlderProfile = 0,   // PU signature, password-encrypted JSON
    SealedProfile = 1,  // MK-encrypt signature, sealed JSON
    PlainProfile = 2,   // newer JSON
    Bundle = 3,         // PKCS#7 certificate bundle
    RevocationList = 4, // CRL, DER or PEM
    Certificate = 5,    // X.509 certificate, DER or PEM
    ProfileInputCount
};

constexpr const char *kKeyPassword = "fuzz key password";
constexpr const char *kProfilePassword = "fuzz profile password";
constexpr const char *kSealedText = "fuzz sealed text";
constexpr int64_t kSealedId = 7;
// Every profile the writer makes carries this member, so an opened
// profile can be told to be one of them.
constexpr const char *kProfileMarker = "fuzz-written";

// The private keys (32 or 64 bytes) and seeds (40 bytes) of the seeds.
inline std::vector<uint8_t> knownKey(size_t n)
{
    std::vector<uint8_t> k(n);
    for (size_t i = 0; i < n; ++i)
        k[i] = static_cast<uint8_t>(0x11 + 7 * i);
    return k;
}

inline std::vector<uint8_t> knownSeed()
{
    std::vector<uint8_t> s(40);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<uint8_t>(0xa5 ^ (3 * i));
    return s;
}

} // namespace v4fuzz
