// Password-based sealing of profile data with a short integrity tag: the
// ciphertext (as long as the plaintext) followed by a 4-byte tag of the
// plaintext.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <hlcrypt/hlc_binstr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace v4proto::profile::hlcrypt {

class V4PROTO_API HLCryptFacade {
public:
    // What copies of a facade share: the request descriptors and the password.
    struct details {
        binstr_t password{};  // points into `secret`
        binstr_t salt{};      // points at the built-in salt
        V4SecContainer secret;
    };

    explicit HLCryptFacade(const V4SecContainer &password);

    // Nonzero when data cannot be split into a data part and an n-byte tag.
    int checkDataPart(const std::vector<uint8_t> &data, size_t n) const;
    std::vector<uint8_t> getDataPart(const std::vector<uint8_t> &data, size_t n) const;
    std::vector<uint8_t> getMacPart(const std::vector<uint8_t> &data, size_t n) const;
    // The 4-byte tag of data; empty on a library failure. n is not used.
    std::vector<uint8_t> getMac(const std::vector<uint8_t> &data, size_t n = 4) const;
    // 0 and out = ciphertext and tag; 4 on failure.
    int getEncryption(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out);
    // 0 and out = plaintext; 1 for a blob of 4 bytes or less; 5 when
    // decryption fails or the tag differs (out then holds the wrong bytes).
    int getDecryption(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out);

private:
    std::shared_ptr<details> d_;
};

} // namespace v4proto::profile::hlcrypt
