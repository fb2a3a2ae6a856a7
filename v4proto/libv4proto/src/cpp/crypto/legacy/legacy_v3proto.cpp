// PBKDF2, the data sealing helpers and the 120-byte stored private-key
// record of legacyV3proto, over the shared record building blocks.
#include "crypto/legacy/gostlayer_binding.h"

#include "stored_private_key.ipp"

#include "crypto/system_random.h"

#include <cstring>

namespace legacyV3proto {

namespace {

// IMIT is also the block size that lengths are tested against below; KEY and SEED pass as 4 and 5
// whole blocks.
constexpr size_t KEY = 32, SEED = 40, IMIT = 8;
// Not read from the record, so changing this count makes every record already sealed with it fail
// to open.
constexpr uint64_t kRecordIterations = 2000;

// Overwrites a plain working copy before it goes.
void scrubRecord(void *p, size_t n) { crypto::systemRandom(static_cast<uint8_t *>(p), n); }

} // namespace

bool generatePBKDF2(const V4SecContainer &password, const uint8_t *salt, size_t saltLen, int, int,
                    V4SecContainer &out)
{
    // Allocated unmasked, so that the derived bytes can be copied out of it as they stand. Once
    // allocated, it must be freed on both the failure and the success path.
    genkey_t dk;
    if (genkey_alloc(&dk, KEY, GENKEY_MASK_NONE) != HLC_STATUS_OK)
        return false;
    hlcStatus_t st =
        recordDerive(password.bytes.data(), password.bytes.size(), salt, saltLen, kRecordIterations, true, &dk);
    if (st != HLC_STATUS_OK) {
        genkey_free(&dk);
        return false;
    }
    // The previous contents of `out` are overwritten before the assignment replaces them. An empty
    // container is skipped, as it has no bytes to fill.
    if (!out.bytes.empty())
        crypto::systemRandom(out.bytes.data(), out.bytes.size());
    out.assign(dk.secret.data, KEY);
    genkey_free(&dk);
    return true;
}

bool encryptData(const uint8_t *key, const uint8_t *iv, uint8_t *imitOut, uint8_t *data, size_t len)
{
    // The imitation insert works on whole 8-byte blocks.
    if (!key || !iv || !imitOut || !data || len % IMIT != 0)
        return false;
    // `data` is both source and destination, so the plain text is gone afterwards and the imit is
    // the only check on a later decryption.
    recordSealPart(key, iv, data, len, data, imitOut);
    return true;
}

bool decryptData(const uint8_t *key, const uint8_t *iv, const uint8_t *imit, uint8_t *data, size_t len)
{
    if (!key || !iv || !imit || !data || len % IMIT != 0)
        return false;
    // On false the buffer holds bytes that failed the check, so the caller has to discard them.
    return recordOpenPart(key, iv, data, len, imit, data);
}

bool encryptRas3Key(const V4PKey &key, const V4PSeed &seed, StoredPrivateKey *record,
                    const V4SecContainer &password, const V4SecContainer &salt)
{
    if (!record)
        return false;
    // Checked before the fixed-size copy into the record below, which would read past the end of a
    // shorter salt.
    if (salt.bytes.size() != salt_size) {
        v4proto::logger()->error("encryptRas3Key: salt.size() == salt_size failed, {} bytes", salt.bytes.size());
        return false;
    }
    V4SecContainer plainKey, plainSeed;
    key.body(plainKey);
    seed.body(plainSeed);
    // The record holds a 256-bit key and a 40-byte seed, nothing else.
    if (plainKey.bytes.size() != KEY || plainSeed.bytes.size() != SEED) {
        v4proto::logger()->error("encryptRas3Key: key of {} bytes or seed of {} bytes refused",
                                 plainKey.bytes.size(), plainSeed.bytes.size());
        return false;
    }
    // Built aside: the caller's record never holds a plain byte, even when
    // sealing fails half way.
    StoredPrivateKey sealed;
    std::memcpy(sealed.salt, salt.bytes.data(), salt_size);
    std::memcpy(sealed.encryptedKey, plainKey.bytes.data(), KEY);
    std::memcpy(sealed.encryptedSeed, plainSeed.bytes.data(), SEED);
    V4SecContainer kek;
    bool ok = false;
    // Each step runs only if the one before it succeeded, and the first failure leaves `ok` false.
    // The salt has two uses: all 32 bytes go into the derivation, and its start is the IV for both
    // parts.
    if (!generatePBKDF2(password, sealed.salt, salt_size, 32, 32, kek))
        v4proto::logger()->error("encryptRas3Key: could not generate PBKDF2");
    else if (!encryptData(kek.bytes.data(), sealed.salt, sealed.keyImit, sealed.encryptedKey, KEY))
        v4proto::logger()->error("encryptRas3Key: could not encrypt key");
    else if (!encryptData(kek.bytes.data(), sealed.salt, sealed.seedImit, sealed.encryptedSeed, SEED))
        v4proto::logger()->error("encryptRas3Key: could not encrypt seed");
    else
        ok = true;
    if (ok)
        std::memcpy(record, &sealed, sizeof sealed);
    // Needed on failure too: if the derivation fails, both parts are still plain here, and if only
    // the seed step fails, the seed is.
    scrubRecord(&sealed, sizeof sealed);
    if (!kek.bytes.empty())
        scrubRecord(kek.bytes.data(), kek.bytes.size());
    return ok;
}

bool decryptRas3Key(const StoredPrivateKey &record, V4MaskedSecContainer *key, V4MaskedSecContainer *seed,
                    const V4SecContainer &password)
{
    if (!key || !seed)
        return false;
    // Decryption works in place, so it runs on a copy and the caller's record stays sealed and can
    // be tried again with another password.
    StoredPrivateKey copy;
    std::memcpy(&copy, &record, sizeof copy);
    V4SecContainer kek;
    bool ok = false;
    // A wrong password is not noticed here: it yields a different key, and the mismatch shows up
    // as a failed imit in the next step.
    if (!generatePBKDF2(password, copy.salt, salt_size, 32, 32, kek))
        v4proto::logger()->error("decryptRas3Key: could not generate PBKDF2");
    else if (!decryptData(kek.bytes.data(), copy.salt, copy.keyImit, copy.encryptedKey, KEY))
        v4proto::logger()->error("decryptRas3Key: could not decrypt key");
    else if (!decryptData(kek.bytes.data(), copy.salt, copy.seedImit, copy.encryptedSeed, SEED))
        v4proto::logger()->error("decryptRas3Key: could not decrypt seed");
    else
        ok = true;
    // Both outputs are assigned together, so a record whose key opens but whose seed does not
    // leaves the caller's containers untouched.
    if (ok) {
        key->assign(copy.encryptedKey, KEY);
        seed->assign(copy.encryptedSeed, SEED);
    }
    // By now the copy may hold the opened key and seed, so it is overwritten whatever the result.
    scrubRecord(&copy, sizeof copy);
    if (!kek.bytes.empty())
        scrubRecord(kek.bytes.data(), kek.bytes.size());
    return ok;
}

} // namespace legacyV3proto
