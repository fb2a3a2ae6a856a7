// Conversion of the maker's old-format key containers into the 120-byte
// StoredPrivateKey record. The core runtime derives a class of its own from
// VarmondeKeyConteynerConvertImpl: the virtual slots, their order, the field
// order and the public operations are interface.
#pragma once

#include "cipherkit_export.h"
#include "cipherkit_settings.h"
#include "core/gost_impl.h"

#include <boost/shared_ptr.hpp>

#include <hlcrypt/hlc_instance.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class CIPHERKIT_API KeyConteynerConvertImplBase {
public:
    KeyConteynerConvertImplBase(const std::string &containerBytes, std::string password_, std::string seed_)
        : password(std::move(password_)), seed(std::move(seed_)), container(containerBytes.begin(), containerBytes.end())
    {
    }
    virtual ~KeyConteynerConvertImplBase()
    {
        zero(key);
        zero(result);
        zero(password);
        zero(seed);
        if (!container.empty())
            hlc_memset_s(container.data(), static_cast<int64_t>(container.size()), 0, container.size());
    }
    KeyConteynerConvertImplBase(const KeyConteynerConvertImplBase &) = delete;
    KeyConteynerConvertImplBase &operator=(const KeyConteynerConvertImplBase &) = delete;

    virtual bool convert() = 0;

    std::string key;      // the plain 32-byte private key after a successful load
    std::string result;   // the 120-byte record after a successful conversion
    std::string password; // opens the old container and seals the new record
    std::string seed;     // the 40-byte seed the new record carries
    std::vector<uint8_t> container;

private:
    static void zero(std::string &s)
    {
        if (!s.empty())
            hlc_memset_s(&s[0], static_cast<int64_t>(s.size()), 0, s.size());
    }
};

class CIPHERKIT_API VarmondeKeyConteynerConvertImpl : public KeyConteynerConvertImplBase {
public:
    // The masked tables of the fixed derivation key.
    struct FixedKeyTables {
        const uint8_t *new_key;
        const uint8_t *new_mask;
    };
    static FixedKeyTables fixed_key()
    {
        return FixedKeyTables{CipherkitSettings::oldContainerDerivationKeyMasked,
                              CipherkitSettings::oldContainerDerivationKeyMask};
    }

    // Status of a failed conversion.
    enum Status : int { NotValid = 0, DerivationFailed = 2, ImitMismatch = 3, SealFailed = 4 };

    VarmondeKeyConteynerConvertImpl(const std::string &containerBytes, std::string password_, std::string seed_)
        : KeyConteynerConvertImplBase(containerBytes, std::move(password_), std::move(seed_)), status(NotValid)
    {
        FixedKeyTables t = fixed_key();
        uint32_t k[8], m[8];
        std::memcpy(k, t.new_key, sizeof k);
        std::memcpy(m, t.new_mask, sizeof m);
        fixedKey.reset(new CryptoGostImpl::GostKey(k, m, 2));
        fixedKey->set_sbox(Crypto::SboxHashCryptoPro);
    }
    ~VarmondeKeyConteynerConvertImpl() override
    {
        middleKey.reset();
        fixedKey.reset();
    }

    bool Validate();
    void Clear();
    void DecryptPU();
    bool ProduceMiddleKey(uint64_t &block, std::string password, boost::shared_ptr<CryptoGostImpl::GostKey> &out);
    bool Load();
    bool convert() override;

    static constexpr size_t containerSize = 312;

    int status;
    boost::shared_ptr<CryptoGostImpl::GostKey> middleKey;
    boost::shared_ptr<CryptoGostImpl::GostKey> fixedKey;
};
