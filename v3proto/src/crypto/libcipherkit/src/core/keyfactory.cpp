// Sealing and opening the stored private-key records.
#include "core/keyfactory.h"

#include "cipherkit_settings.h"
#include "core/crypto.h"
#include "core/gostlayer_binding.h"

#include "stored_private_key.ipp"

#include <hlcrypt/hlc_hmac.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_pkcs5.h>

#include <cstring>

namespace {

// Seals a 32-byte private key and a 40-byte seed into password-protected records and opens them
// again, in a current and a legacy layout. Both turn the password and the record's salt into a
// 32-byte record key, then encrypt each part with its own imit, which is checked on opening. The
// layouts differ in the derivation and in where the IV comes from: the salt itself, or one more
// step of the legacy derivation. Outputs are written only once both parts have succeeded, and a
// failed derivation while sealing overwrites the output record with random bytes.
constexpr int kIterations = 2000;
// Neither count is stored in a record, so changing one makes existing records derive another key
// and fail their imit check.
constexpr int kLegacyIterations = 1000;
// An IV is the first 8 bytes of the 32-byte salt in the current layout; in the legacy one, IV is
// also the length of the whole salt.
constexpr size_t KEY = 32, SEED = 40, IV = 8;

// Both layouts seal and open their parts as the 120-byte record does; key
// and seed each start again from the same IV.
void seal(const SecContainer &recordKey, const uint8_t *iv, const uint8_t *plain, size_t len, uint8_t *enc,
          uint8_t *imitOut)
{
    recordSealPart(recordKey.data(), iv, plain, len, enc, imitOut);
}

// Decrypts into plain and checks the imit; false on a mismatch.
bool openPart(const SecContainer &recordKey, const uint8_t *iv, const uint8_t *enc, size_t len, const uint8_t *imitIn,
              SecContainer &plain)
{
    // Sized before the call because recordOpenPart writes through a raw pointer. The contents may
    // be used only when the result is true.
    plain.clear();
    plain.resize(len);
    return recordOpenPart(recordKey.data(), iv, enc, len, imitIn, plain.data());
}

// A record that failed to seal never keeps a byte of its plain input.
template <class Record>
void scrub(Record *record)
{
    // Overwrites the caller's whole record, so anything stored there before is lost too;
    // updateSeed relies on a separate record for this reason.
    system_random(reinterpret_cast<uint8_t *>(record), sizeof *record);
}

// The legacy record key: 1000 rounds of B = E(B) under the built-in key and
// H = GOST R 34.11-94(H || B); then the IV is E(B) once more.
bool legacyDerive(const SecContainer &password, const uint8_t *salt, SecContainer &recordKey, uint8_t *iv)
{
    Crypto::KeyP fixed = Crypto::load_key(CipherkitSettings::legacyRecordDerivationKey);
    fixed->set_sbox(Crypto::SboxHashCryptoPro);
    auto ecb = Crypto::create_ecb_context(fixed);
    // B starts as the 8-byte salt and is encrypted in place, each round continuing from the last
    // one's output.
    uint8_t b[IV];
    std::memcpy(b, salt, IV);
    // H starts as the password at its own length and is 32 bytes from the end of the first round
    // on.
    SecContainer h(password);
    bool ok = true;
    for (int i = 0; i < kLegacyIterations && ok; ++i) {
        ecb->encrypt(b, b, IV);
        auto hash = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
        if (!hash) {
            Log::err("KeyStorageFS::Crypt: could not create hash ctx");
            ok = false;
            break;
        }
        // The order is part of the format: H first, then B. Swapped, the derived key would differ
        // and old records would not open.
        if (!hash->hash(h.data(), h.size()) || !hash->hash(b, IV)) {
            Log::err("KeyStorageFS::Crypt: could not hash");
            ok = false;
            break;
        }
        h.assign(hash->result(), KEY);
    }
    // On failure neither recordKey nor iv is written, so the caller must not use them. On success
    // B has been encrypted 1001 times: 1000 rounds plus this step for the IV.
    if (ok) {
        ecb->encrypt(b, b, IV);
        std::memcpy(iv, b, IV);
        recordKey = h;
    }
    hlc_memreset_s(b, sizeof b);
    return ok;
}

// Seals plain key and seed under recordKey and iv into the four fields.
void sealPair(const SecContainer &recordKey, const uint8_t *iv, const MaskedSecContainer<32> &key,
              const MaskedSecContainer<40> &seed, uint8_t *encKey, uint8_t *keyImit, uint8_t *encSeed,
              uint8_t *seedImit)
{
    // The plain key and seed exist unmasked only in these local containers, for as long as the
    // sealing takes.
    SecContainer plainKey, plainSeed;
    key.body(plainKey);
    seed.body(plainSeed);
    seal(recordKey, iv, plainKey.data(), KEY, encKey, keyImit);
    seal(recordKey, iv, plainSeed.data(), SEED, encSeed, seedImit);
}

} // namespace

// Derives keyLen bytes through recordDerive into a temporary key object and copies them to out. A
// zero length succeeds with an empty result and a negative one fails; on failure out keeps its old
// contents.
bool KeyFactory::generatePBKDF2(const SecContainer &password, const uint8_t *salt, size_t saltLen, int iterations,
                                int keyLen, SecContainer &out)
{
    if (keyLen == 0) {
        out.clear();
        return true;
    }
    genkey_t dk;
    if (keyLen < 0 || genkey_alloc(&dk, static_cast<uint64_t>(keyLen), GENKEY_MASK_NONE) != HLC_STATUS_OK) {
        Log::err("KeyStorageFS::generatePBKDF2: could not  hash data");
        return false;
    }
    // Counts below 1 are raised to 1, so -5 and 0 both run one iteration, while 2000 passes
    // unchanged. This also keeps a negative int from becoming a huge unsigned count.
    hlcStatus_t st = recordDerive(password.data(), password.size(), salt, saltLen,
                                  iterations > 1 ? static_cast<uint64_t>(iterations) : 1, false, &dk);
    if (st != HLC_STATUS_OK) {
        // The key object has been allocated by now, so this path must free it; the failed
        // allocation above has nothing to release.
        genkey_free(&dk);
        Log::err("KeyStorageFS::generatePBKDF2: could not  hash data");
        return false;
    }
    out.clear();
    out.assign(dk.secret.data, dk.secret.len);
    genkey_free(&dk);
    return true;
}

bool KeyFactory::decryptKey(const StoredPrivateKey &record, MaskedSecContainer<32> *key, MaskedSecContainer<40> *seed,
                            const SecContainer &password)
{
    if (!key || !seed)
        return false;
    // Works from a local copy, so the salt, the ciphertexts and the imits used below all come from
    // one snapshot of the record.
    StoredPrivateKey copy;
    std::memcpy(&copy, &record, sizeof copy);
    SecContainer recordKey;
    if (!generatePBKDF2(password, copy.salt, sizeof copy.salt, kIterations, KEY, recordKey)) {
        Log::err("KeyStorageFS::decryptKey: could not generate PBKDF2");
        return false;
    }
    SecContainer plainKey, plainSeed;
    // A wrong password shows up here as an imit mismatch, since the derivation itself succeeds for
    // it. The salt is passed as the IV, of which the first 8 bytes count.
    if (!openPart(recordKey, copy.salt, copy.encryptedKey, KEY, copy.keyImit, plainKey)) {
        Log::err("KeyFactory::decryptKey: could not decrypt key");
        return false;
    }
    if (!openPart(recordKey, copy.salt, copy.encryptedSeed, SEED, copy.seedImit, plainSeed)) {
        Log::err("KeyFactory::decryptKey: could not decrypt seed");
        return false;
    }
    // Both parts have passed their imit by now; a mismatch in either leaves key and seed
    // untouched.
    key->assign(plainKey.data(), KEY);
    seed->assign(plainSeed.data(), SEED);
    return true;
}

// Still opens both parts, so a damaged seed makes this fail even though the caller wants just the
// key. decryptSeedOnly has the same dependence on the key part.
bool KeyFactory::decryptKeyOnly(const StoredPrivateKey &record, MaskedSecContainer<32> *key,
                                const SecContainer &password)
{
    MaskedSecContainer<40> seed(RandomUseWeak);
    return decryptKey(record, key, &seed, password);
}

bool KeyFactory::decryptSeedOnly(const StoredPrivateKey &record, MaskedSecContainer<40> *seed,
                                 const SecContainer &password)
{
    MaskedSecContainer<32> key(RandomUseWeak);
    return decryptKey(record, &key, seed, password);
}

bool KeyFactory::encryptKey(const MaskedSecContainer<32> &key, const MaskedSecContainer<40> &seed,
                            StoredPrivateKey *record, const SecContainer &password)
{
    if (!record)
        return false;
    StoredPrivateKey sealed;
    // A new salt for each sealing also gives a new IV and record key, so sealing the same key
    // twice under one password yields different records.
    Crypto::fill_random_strong(sealed.salt, sizeof sealed.salt, nullptr);
    SecContainer recordKey;
    if (!generatePBKDF2(password, sealed.salt, sizeof sealed.salt, kIterations, KEY, recordKey)) {
        Log::err("KeyStorageFS::encryptKey: could not generate PBKDF2");
        scrub(record);
        return false;
    }
    sealPair(recordKey, sealed.salt, key, seed, sealed.encryptedKey, sealed.keyImit, sealed.encryptedSeed,
             sealed.seedImit);
    // The record is built aside and copied whole, so the caller never sees one that is half
    // sealed.
    std::memcpy(record, &sealed, sizeof sealed);
    return true;
}

// Replaces the seed by opening and resealing the whole record, so the old password must match and
// the salt, both ciphertexts and both imits change, not just the seed fields.
bool KeyFactory::updateSeed(StoredPrivateKey &record, const SecContainer &password,
                            const MaskedSecContainer<40> &newSeed)
{
    Log::dbg("KeyFactory::updateSeed");
    MaskedSecContainer<32> key(RandomUseWeak);
    MaskedSecContainer<40> oldSeed(RandomUseWeak);
    if (!decryptKey(record, &key, &oldSeed, password)) {
        Log::err("KeyFactory::updateSeed: could not decrypt container");
        return false;
    }
    // Sealed aside first: a failure leaves the stored record as it was.
    StoredPrivateKey resealed;
    // encryptKey scrubs its output when derivation fails; given the stored record directly, it
    // would destroy the only copy of the key at hand.
    if (!encryptKey(key, newSeed, &resealed, password)) {
        Log::err("KeyFactory::updateSeed: could not encrypt container");
        return false;
    }
    std::memcpy(&record, &resealed, sizeof record);
    return true;
}

bool KeyFactory::decryptKeyLegacy(const StoredPrivateKeyLegacy &record, MaskedSecContainer<32> *key,
                                  MaskedSecContainer<40> *seed, const SecContainer &password)
{
    if (!key || !seed)
        return false;
    StoredPrivateKeyLegacy copy;
    std::memcpy(&copy, &record, sizeof copy);
    SecContainer recordKey;
    uint8_t iv[IV];
    if (!legacyDerive(password, copy.salt, recordKey, iv))
        return false;
    SecContainer plainKey, plainSeed;
    // The seed is not opened once the key has failed. The result is held in ok so that the IV is
    // wiped on both outcomes.
    bool ok = openPart(recordKey, iv, copy.encryptedKey, KEY, copy.keyImit, plainKey) &&
              openPart(recordKey, iv, copy.encryptedSeed, SEED, copy.seedImit, plainSeed);
    hlc_memreset_s(iv, sizeof iv);
    if (!ok)
        return false;
    key->assign(plainKey.data(), KEY);
    seed->assign(plainSeed.data(), SEED);
    return true;
}

bool KeyFactory::encryptKeyLegacy(const MaskedSecContainer<32> &key, const MaskedSecContainer<40> &seed,
                                  StoredPrivateKeyLegacy *record, const SecContainer &password)
{
    if (!record)
        return false;
    StoredPrivateKeyLegacy sealed;
    Crypto::fill_random_strong(sealed.salt, sizeof sealed.salt, nullptr);
    SecContainer recordKey;
    uint8_t iv[IV];
    if (!legacyDerive(password, sealed.salt, recordKey, iv)) {
        scrub(record);
        return false;
    }
    // The IV is not stored in this layout; decryptKeyLegacy gets it back by repeating the
    // derivation from the password and salt.
    sealPair(recordKey, iv, key, seed, sealed.encryptedKey, sealed.keyImit, sealed.encryptedSeed, sealed.seedImit);
    hlc_memreset_s(iv, sizeof iv);
    std::memcpy(record, &sealed, sizeof sealed);
    return true;
}
