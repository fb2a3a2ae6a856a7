// Profile key files: the profile file signatures, the top-secret key file
// and the 445-byte CSP key container of the maker's older key format; the
// private key opened with its password and re-protected as a PKCS#15 or
// PBKDF2 key container.
#pragma once

#include "crypto/legacy/legacy_v3proto.h"
#include "ras_profile/profile_params.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace v4proto::profile {

#pragma pack(push, 1)
struct pu_key_container {
    uint8_t startBlock[8]; // B0 of the middle-key derivation
    uint8_t key[32];       // the private key, CFB under the middle key
    uint8_t imit[8];       // imitation insert of the plain key
};
static_assert(sizeof(pu_key_container) == 48, "48 bytes");

struct topsecretkey_struct {
    uint8_t header[64];         // left as the caller prepared it
    pu_key_container pu;        // offset 64
    uint8_t unused[64];         // offset 112
    uint8_t passwordTime[8];    // offset 176: FILETIME, little-endian
    uint8_t description[128];   // offset 184
};
static_assert(sizeof(topsecretkey_struct) == 312, "312 bytes");

struct CSPDRV_CONTAINER {
    uint8_t name[128];          // up to 64 UTF-16LE units
    uint8_t unused[261];
    pu_key_container pu;        // offset 389
    uint8_t passwordTime[8];    // offset 437
};
static_assert(sizeof(CSPDRV_CONTAINER) == 445, "445 bytes");
#pragma pack(pop)

// Status codes: 0 success, 1 wrong input, 2 derivation failed, 3 wrong key
// password (or damaged container), 4 random source or new container failed.

V4PROTO_API bool validateMKEncryptConfig(const std::vector<unsigned char> &bytes);
V4PROTO_API bool validatePUConfig(const std::vector<unsigned char> &bytes);
V4PROTO_API bool validateTopSecretKey(const std::vector<unsigned char> &bytes);
V4PROTO_API bool validateTopSecretKeyImpl(const std::vector<unsigned char> &bytes, topsecretkey_struct *out);
V4PROTO_API int decryptPrivateKey(const pu_key_container *pu, const V4SecContainer &password,
                                  V4MaskedSecContainer &key);
V4PROTO_API bool ProduceMiddleKey(uint64_t &block, const V4SecContainer &password, legacyV3proto::KeyP &out);
V4PROTO_API legacyV3proto::KeyP fixed_key();
V4PROTO_API int64_t windowsTickToUnixSeconds(int64_t ticks);
V4PROTO_API int CSPDecryptPrivateKeyImpl(const std::string &content, const V4SecContainer &password,
                                         V4MaskedSecContainer &key, unsigned long &time);
V4PROTO_API int CSPGetPrivateKeyName(const std::string &content, std::wstring &name);
V4PROTO_API int convertTopSecretKeyPkcs15(const std::vector<unsigned char> &bytes, const V4SecContainer &password,
                                          const V4MaskedSecContainer &seed, ProfileAdaptParams<char> &params);
V4PROTO_API int convertTopSecretKeyPBKDF2(const std::vector<unsigned char> &bytes, const V4SecContainer &password,
                                          const V4MaskedSecContainer &seed, ProfileAdaptParams<char> &params);

// What the profile decryption shares with the conversions (internal).
namespace details {
// Installs the caller's 40-byte seed in the connection random source; next
// receives the next seed. False (and nothing installed) for another size.
bool installSeed(const V4MaskedSecContainer &seed, V4MaskedSecContainer &next);
// The FILETIME at p as Unix seconds, never below 0.
unsigned long passwordTime(const uint8_t *p);
} // namespace details

} // namespace v4proto::profile
