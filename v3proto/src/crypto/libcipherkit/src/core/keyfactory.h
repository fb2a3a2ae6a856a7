// Password-protected private-key records: the 120-byte StoredPrivateKey
// (PBKDF2 over HMAC GOST R 34.11-2012-512) and the older 96-byte layout. Both
// are file formats: every byte is fixed.
#pragma once

#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "cipherkit_export.h"

#include <cstddef>
#include <cstdint>

struct StoredPrivateKey {
    uint8_t salt[32];          // PBKDF2 salt; its first 8 bytes are the CFB IV
    uint8_t encryptedKey[32];  // GOST 28147-89 CFB
    uint8_t keyImit[8];        // imit of the plain key
    uint8_t encryptedSeed[40]; // GOST 28147-89 CFB, from the same IV
    uint8_t seedImit[8];       // imit of the plain seed
};
static_assert(sizeof(StoredPrivateKey) == 120, "the record is 120 bytes");

struct StoredPrivateKeyLegacy {
    uint8_t salt[8];
    uint8_t encryptedKey[32];
    uint8_t keyImit[8];
    uint8_t encryptedSeed[40];
    uint8_t seedImit[8];
};
static_assert(sizeof(StoredPrivateKeyLegacy) == 96, "the legacy record is 96 bytes");

class CIPHERKIT_API KeyFactory {
public:
    KeyFactory() = delete;

    static bool generatePBKDF2(const SecContainer &password, const uint8_t *salt, size_t saltLen, int iterations,
                               int keyLen, SecContainer &out);

    static bool decryptKey(const StoredPrivateKey &record, MaskedSecContainer<32> *key, MaskedSecContainer<40> *seed,
                           const SecContainer &password);
    static bool decryptKeyOnly(const StoredPrivateKey &record, MaskedSecContainer<32> *key,
                               const SecContainer &password);
    static bool decryptSeedOnly(const StoredPrivateKey &record, MaskedSecContainer<40> *seed,
                                const SecContainer &password);
    static bool encryptKey(const MaskedSecContainer<32> &key, const MaskedSecContainer<40> &seed,
                           StoredPrivateKey *record, const SecContainer &password);
    static bool updateSeed(StoredPrivateKey &record, const SecContainer &password,
                           const MaskedSecContainer<40> &newSeed);

    static bool decryptKeyLegacy(const StoredPrivateKeyLegacy &record, MaskedSecContainer<32> *key,
                                 MaskedSecContainer<40> *seed, const SecContainer &password);
    static bool encryptKeyLegacy(const MaskedSecContainer<32> &key, const MaskedSecContainer<40> &seed,
                                 StoredPrivateKeyLegacy *record, const SecContainer &password);
};
