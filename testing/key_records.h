// Private-key records of both tunnel protocols made from a GOST key file of
// the openssl command: the key's private value, the newer protocol's
// PKCS#15 container and the older protocol's 120-byte record. Header-only:
// the including test program links libv4proto and libcipherkit.
#pragma once

#include "test_util.h"

#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/pkey_container.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace vrt::test {

// The key's private value, little-endian as the key formats keep it; empty
// when openssl cannot read it (no GOST).
inline Bytes privateKeyOf(const std::string &keyFile)
{
    const auto r = runOpenssl({"pkey", "-in", keyFile, "-text", "-noout"});
    const std::string label = "Private key: ";
    const size_t at = r.output.find(label);
    if (r.status != 0 || at == std::string::npos)
        return {};
    const size_t from = at + label.size();
    std::string hex = r.output.substr(from, r.output.find('\n', from) - from);
    // Leading zero digits are not printed.
    if (hex.size() > 64)
        return {};
    hex.insert(0, 64 - hex.size(), '0');
    Bytes key = fromHex(hex);
    std::reverse(key.begin(), key.end());
    return key;
}

// A newer key container of the key under `password`, its password set at
// `setAt`.
inline std::vector<char> pkcs15ContainerOf(const std::string &keyFile, const std::string &password,
                                           std::time_t setAt = std::time(nullptr))
{
    const Bytes k = privateKeyOf(keyFile), s = randomBytes(40, 3), salt = randomBytes(24, 4);
    if (k.size() != 32)
        return {};
    V4MaskedSecContainer key(k.data(), k.size()), seed(s.data(), s.size());
    V4SecContainer pw, sl;
    pw.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
    sl.assign(salt.data(), salt.size());
    auto c = crypto::createPcks15Container();
    if (!c->generate(key, seed, pw, sl, static_cast<unsigned long>(setAt), 0, 0))
        return {};
    return c->getBinary();
}

// The older library draws its key-record salts from a generator that the
// product's programs seed first.
inline void seedCipherkit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(HLC_STATUS_OK, hlcInit());
        random_seed_t seed, next;
        for (size_t i = 0; i < sizeof seed.bytes; ++i)
            seed.bytes[i] = static_cast<uint8_t>(0x3c ^ (i * 5));
        ASSERT_EQ(HLC_STATUS_OK, random_set_custom_seed(nullptr, &seed, &next));
    });
}

// An older 120-byte key record of the key under `password`.
inline std::vector<char> storedRecordOf(const std::string &keyFile, const std::string &password)
{
    seedCipherkit();
    const Bytes k = privateKeyOf(keyFile), s = randomBytes(40, 5);
    if (k.size() != 32)
        return {};
    MaskedSecContainer<32> key(RandomUseWeak);
    MaskedSecContainer<40> seed(RandomUseWeak);
    key.assign(k.data(), k.size());
    seed.assign(s.data(), s.size());
    StoredPrivateKey record{};
    const auto *p = reinterpret_cast<const unsigned char *>(password.data());
    if (!KeyFactory::encryptKey(key, seed, &record, SecContainer(p, p + password.size())))
        return {};
    const auto *r = reinterpret_cast<const char *>(&record);
    return std::vector<char>(r, r + sizeof record);
}

} // namespace vrt::test
