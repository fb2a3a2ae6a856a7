// Secrets and key containers for the validation, provider and TLS tests,
// over the shared certificate fixtures (CredPki in gost_pki.h).
#pragma once

#include "crypto/pkey_container.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace v4test {

inline V4SecContainer secretOf(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// A key container of the given kind holding the private key of a PEM key
// file (stored little-endian), under `password`.
inline std::vector<char> containerOf(const std::string &keyPath, size_t keyLength, const std::string &password,
                                     bool pbkdf2 = false, uint64_t seedSeed = 1)
{
    vrt::test::Bytes priv = privateKeyBigEndian(keyPath, keyLength);
    std::reverse(priv.begin(), priv.end());
    // The PBKDF2 record takes a 32-byte salt, PKCS#15 a 24-byte one.
    vrt::test::Bytes seedBytes = vrt::test::randomBytes(40, seedSeed),
                     salt = vrt::test::randomBytes(pbkdf2 ? 32 : 24, seedSeed + 1);
    V4MaskedSecContainer key(priv.data(), priv.size()), seed(seedBytes.data(), seedBytes.size());
    V4SecContainer saltC;
    saltC.assign(salt.data(), salt.size());
    auto c = pbkdf2 ? crypto::createPBKDF2Container() : crypto::createPcks15Container();
    // A 512-bit key needs the 512-bit key usage and the new format.
    unsigned short usage = keyLength == 64 ? 0x80 : 0;
    unsigned int flags = keyLength == 64 ? 1 : 0;
    if (!c->generate(key, seed, secretOf(password), saltC, 0, usage, flags)) {
        ADD_FAILURE() << "container generation failed for " << keyPath;
        return {};
    }
    return c->getBinary();
}

} // namespace v4test
