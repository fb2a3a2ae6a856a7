// A writer of the maker's old-format key containers, built from the
// format's description: the inverse of VarmondeKeyConteynerConvertImpl.
#pragma once

#include "cipherkit_settings.h"
#include "core/crypto.h"
#include "test_util.h"

#include <cstring>
#include <string>

namespace cktest {

using vrt::test::Bytes;
using vrt::test::randomBytes;

// Builds an old-format key container in memory, so that a test knows the password and the private
// key inside it. build lays out the plain fields, has middleKey turn the password and a starting
// block into a key and an IV, and encrypts the private key under them. Everything after the magic
// is then encrypted once more under a built-in key. The derivation has to run before the inner
// encryption, which needs both of its results.
inline Crypto::KeyP builtIn(const uint8_t *masked, const uint8_t *mask, Crypto::StandartSbox sbox)
{
    Crypto::KeyP k = Crypto::load_key(masked, mask, 2);
    k->set_sbox(sbox);
    return k;
}

inline Crypto::KeyP plainKey(const uint8_t *bytes, Crypto::StandartSbox sbox)
{
    Crypto::KeyP k = Crypto::load_key(bytes);
    k->set_sbox(sbox);
    return k;
}

// D = H(...H(H(password || B1) || B2)... || B1000), B(k) = E(B(k-1)) under the
// derivation key; the block after B1000 is the key's CFB IV.
inline Bytes middleKey(const std::string &password, uint8_t *block)
{
    auto ecb = Crypto::create_ecb_context(builtIn(CipherkitSettings::oldContainerDerivationKeyMasked,
                                                  CipherkitSettings::oldContainerDerivationKeyMask,
                                                  Crypto::SboxHashCryptoPro));
    auto h = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
    h->hash(password.data(), password.size());
    Bytes d(32);
    // Each round copies the digest out before h is replaced, then opens a fresh hash with it, so
    // the second round yields H(H(password || B1) || B2).
    for (int i = 0; i < 1000; ++i) {
        ecb->encrypt(block, block, 8);
        h->hash(block, 8);
        std::memcpy(d.data(), h->result(), 32);
        h = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
        h->hash(d.data(), 32);
    }
    // block is updated in place: the caller passes B0 and gets back the result of encryption
    // number 1001.
    ecb->encrypt(block, block, 8);
    return d;
}

struct OldContainer {
    Bytes privateKey = randomBytes(32, 71);
    std::string description = "Old key";

    std::string build(const std::string &password, size_t tail = 0) const
    {
        // The description starts at 184 with two bytes per character, low byte first, so it must
        // not exceed (312 - 184) / 2 = 64 characters.
        Bytes plain(312, 0);
        std::memcpy(plain.data(), CipherkitSettings::oldContainerMagic, 64);
        Bytes b0 = randomBytes(8, 72);
        std::memcpy(plain.data() + 64, b0.data(), 8);
        uint8_t block[8];
        std::memcpy(block, b0.data(), 8);
        Bytes d = middleKey(password, block);
        auto mk = plainKey(d.data(), Crypto::SboxHashCryptoPro);
        Crypto::create_cfb_context(mk, block)->encrypt(privateKey.data(), plain.data() + 72, 32);
        auto imit = Crypto::create_imit_context(mk);
        // The imit covers the private key in the clear, not its ciphertext.
        imit->imit(privateKey.data(), 32, 0);
        imit->result(plain.data() + 104);
        for (size_t i = 0; i < description.size(); ++i)
            plain[184 + 2 * i] = static_cast<uint8_t>(description[i]);

        Bytes file(plain);
        const uint8_t zero[8] = {};
        auto ck = builtIn(CipherkitSettings::oldContainerKeyMasked, CipherkitSettings::oldContainerKeyMask,
                          Crypto::SboxCryptoProA);
        // The magic stays readable; the other 312 - 64 = 248 bytes are covered, including the
        // already encrypted key.
        Crypto::create_cfb_context(ck, zero)->encrypt(plain.data() + 64, file.data() + 64, 248);
        Bytes extra = randomBytes(tail, 73);
        file.insert(file.end(), extra.begin(), extra.end());
        return std::string(file.begin(), file.end());
    }
};

} // namespace cktest
