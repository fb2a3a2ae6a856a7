// Password-sealed containers: a piece of data sealed under a password into
// self-contained bytes (seed, Magma CBC ciphertext, Magma MAC) that can be
// stored anywhere and later checked and opened with the same password.
#pragma once

#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <hlcrypt/hlc_genkey.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto {

// PBKDF2 with HMAC GOST R 34.11-2012-512 into the holder's allocated length;
// throws on failure.
V4PROTO_API void pbkdf2(const std::string &password, const std::vector<unsigned char> &salt, uint64_t iterations,
                        genkey_t &out);
// GOST R 34.11-2012-256 digest; throws on failure.
V4PROTO_API std::vector<unsigned char> hash2012(const std::vector<unsigned char> &data);
// 8-byte Magma MAC (GOST R 34.13-2015) of data (a multiple of 8 bytes, not
// empty) under a 32-byte key; throws on failure.
V4PROTO_API std::vector<unsigned char> omac(const V4SecContainer &key, const std::vector<unsigned char> &data);
// Magma CBC with an 8-byte IV over whole blocks; empty on failure.
V4PROTO_API std::vector<unsigned char> cbc(const V4SecContainer &key, const std::vector<unsigned char> &iv,
                                           const std::vector<unsigned char> &data);
V4PROTO_API std::vector<unsigned char> uncbc(const V4SecContainer &key, const std::vector<unsigned char> &iv,
                                             const std::vector<unsigned char> &data);

class V4PROTO_API secureContainer {
public:
    static constexpr size_t seedLength = 40;
    static constexpr size_t macLength = 8;
    static constexpr uint64_t iterations = 2000;

    secureContainer(int64_t id, std::vector<unsigned char> kindTag, std::vector<unsigned char> sealed);
    secureContainer(int64_t id, std::vector<unsigned char> kindTag);
    virtual ~secureContainer();

    // Seals the data (zero-padded to whole 8-byte blocks); throws
    // std::exception when it cannot, and then keeps the old sealed bytes.
    std::vector<unsigned char> load(const std::string &password, const std::vector<unsigned char> &data);
    bool validatePassword(const std::string &password) const;
    // The padded data, or empty when the password does not open it.
    std::vector<unsigned char> extractData(const std::string &password) const;
    std::vector<unsigned char> calcSalt(const std::string &password) const;

    std::vector<unsigned char> getBinary() const;
    std::vector<unsigned char> getSeed() const;
    std::vector<unsigned char> getCekEnc() const;
    std::vector<unsigned char> getCekMac() const;

protected:
    std::vector<unsigned char> sealedData;
    int64_t id;
    std::vector<unsigned char> kindTag;

private:
    // Whether the sealed bytes have the shape seed, whole blocks, MAC.
    bool wellFormed() const;
    // Opens the sealed bytes; true with the plaintext when the MAC matches.
    bool open(const std::string &password, std::vector<unsigned char> &plain) const;
};

class V4PROTO_API stringSecureContainer : public secureContainer {
public:
    explicit stringSecureContainer(int64_t id);
    stringSecureContainer(int64_t id, std::vector<unsigned char> sealed);
    ~stringSecureContainer() override;

    static std::shared_ptr<stringSecureContainer> createContainer(const std::string &password, int64_t id,
                                                                  const std::string &data);
    static std::shared_ptr<stringSecureContainer> loadContainer(int64_t id, const std::vector<unsigned char> &sealed);
    // The text up to its first zero byte; empty on a wrong password.
    std::string extractString(const std::string &password) const;
};

class V4PROTO_API seedSecureContainer : public secureContainer {
public:
    explicit seedSecureContainer(int64_t id);
    seedSecureContainer(int64_t id, std::vector<unsigned char> sealed);
    ~seedSecureContainer() override;

    static std::shared_ptr<seedSecureContainer> createContainer(const std::string &password, int64_t id,
                                                                const std::vector<unsigned char> &seed);
    static std::shared_ptr<seedSecureContainer> loadContainer(int64_t id, const std::vector<unsigned char> &sealed);
    // The first 40 bytes of the opened data; empty when it does not open or
    // holds fewer than 40 bytes.
    std::vector<unsigned char> extractSeed(const std::string &password) const;
};

} // namespace crypto
