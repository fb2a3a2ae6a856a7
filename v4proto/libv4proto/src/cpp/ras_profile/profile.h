// Connection profiles: the older format (PU signature, password-encrypted
// JSON with an "auth" object) and the newer JSON format, plain or sealed
// behind the MK-encrypt signature. Each function decrypts and checks a
// profile and takes its credentials out into a ProfileAdaptParams block,
// re-protecting the private key as a PKCS#15 key container.
#pragma once

#include "ras_profile/profile_keys.h"
#include "ras_profile/profile_params.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <vector>

namespace v4proto::profile {

// Status: those of the key files (0 to 4) and 5, a wrong profile password
// or a damaged profile.
V4PROTO_API int decryptRasProfileV3(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                                    const V4SecContainer &keyPassword, const V4SecContainer &newKeyPassword,
                                    const V4MaskedSecContainer &seed, ProfileAdaptParams<unsigned char> &params);
V4PROTO_API int decryptRasProfileV3NoKey(const std::vector<unsigned char> &file,
                                         const V4SecContainer &profilePassword,
                                         ProfileAdaptParams<unsigned char> &params);
V4PROTO_API int decryptRasProfileV4(const std::vector<unsigned char> &json, const V4SecContainer &keyPassword,
                                    const V4SecContainer &newKeyPassword, ProfileAdaptParams<char> &params);
V4PROTO_API int decryptRasProfileV4(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                                    const V4SecContainer &keyPassword, const V4SecContainer &newKeyPassword,
                                    ProfileAdaptParams<char> &params);
V4PROTO_API int decryptRasProfileV4NoKey(const std::vector<unsigned char> &json, ProfileAdaptParams<char> &params);
V4PROTO_API int decryptRasProfileV4NoKey(const std::vector<unsigned char> &file,
                                         const V4SecContainer &profilePassword, ProfileAdaptParams<char> &params);
V4PROTO_API bool validateMKConfig(const std::vector<unsigned char> &bytes);
V4PROTO_API int profileContainsUserKey(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                                       bool &containsKey);

} // namespace v4proto::profile
