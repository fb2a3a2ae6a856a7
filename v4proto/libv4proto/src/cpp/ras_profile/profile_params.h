// The result block of profile decryption and key-file conversion.
#pragma once

#include "secstore/mask_scontainer.h"

#include <string>
#include <vector>

namespace v4proto::profile {

// T is unsigned char for older profiles and char for newer ones.
template <typename T>
struct ProfileAdaptParams {
    std::vector<T> keyContainer;     // key container(s) made from the profile's key; appended to
    std::vector<T> userCertificate;  // DER of the user's certificate
    std::vector<T> certificateChain; // DER PKCS#7: the user's chain or the root bundle; appended to
    V4SecContainer nextSeed;         // the 40-byte seed for the next start of the random source
    std::string profileText;         // the decrypted profile JSON
    std::wstring keyName;            // name of the user's key container (variants without key)

    ~ProfileAdaptParams()
    {
        // The seed is overwritten with random bytes, as every secret is.
        if (!nextSeed.bytes.empty())
            crypto::systemRandom(nextSeed.bytes.data(), nextSeed.bytes.size());
    }
};

} // namespace v4proto::profile
