// Old-format key containers: a 64-byte signature, then a part encrypted
// under the built-in container key that carries B0, the private key sealed
// under a password-derived middle key, its imit and a description.
#include "auth/keyconvert.h"

#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "core/keyfactory.h"
#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>

namespace {

// Turns an old key container into the plain key and a newly sealed StoredPrivateKey record.
// convert runs Validate, DecryptPU and Load in that order, because Load reads its fields from the
// bytes that DecryptPU puts back into container. Load derives the middle key through
// ProduceMiddleKey, decrypts the private key with it, checks the imit and then seals the key under
// the same password. A failed step leaves its reason in status.
constexpr size_t kMagicLen = 64;
// Offsets count from the container start and the fields lie end to end: B0 at 64 to 71, the key at
// 72 to 103, the imit at 104 to 111.
constexpr size_t kB0 = 64;
constexpr size_t kKey = 72;
constexpr size_t kImit = 104;
constexpr int kDerivationRounds = 1000;

} // namespace

bool VarmondeKeyConteynerConvertImpl::Validate()
{
    // The length test must precede the memcmp, which reads 64 bytes. Longer containers pass, and
    // DecryptPU keeps their first 312 bytes.
    if (container.size() < containerSize) {
        Log::err("VarmondeKeyConteynerConvertImpl::Validate: error key size");
        return false;
    }
    if (std::memcmp(container.data(), CipherkitSettings::oldContainerMagic, kMagicLen) != 0) {
        Log::err("VarmondeKeyConteynerConvertImpl::Validate: error magic");
        return false;
    }
    return true;
}

void VarmondeKeyConteynerConvertImpl::Clear()
{
    if (!container.empty())
        hlc_memreset_s(container.data(), static_cast<int64_t>(container.size()));
    container.clear();
}

void VarmondeKeyConteynerConvertImpl::DecryptPU()
{
    // Only a container that passed Validate has a protected part to open.
    if (container.size() < containerSize)
        return;
    uint32_t k[8], m[8];
    std::memcpy(k, CipherkitSettings::oldContainerKeyMasked, sizeof k);
    std::memcpy(m, CipherkitSettings::oldContainerKeyMask, sizeof m);
    Crypto::KeyP containerKey(new CryptoGostImpl::GostKey(k, m, 2));
    containerKey->set_sbox(Crypto::SboxCryptoProA);
    const uint8_t zeroIv[8] = {};
    auto cfb = Crypto::create_cfb_context(containerKey, zeroIv);
    // The signature is not carried over: its 64 bytes stay zero, so the field offsets also fit the
    // decrypted container.
    std::vector<uint8_t> plain(containerSize, 0);
    cfb->decrypt(container.data() + kMagicLen, plain.data() + kMagicLen, containerSize - kMagicLen);
    Clear();
    container.swap(plain);
}

// Stretches the password into a key. Each round encrypts block in place and hashes it after the
// previous digest, or after the password in round one; the last digest becomes the key. The
// caller's block changes too, and Load needs its final value.
bool VarmondeKeyConteynerConvertImpl::ProduceMiddleKey(uint64_t &block, std::string pw,
                                                       boost::shared_ptr<CryptoGostImpl::GostKey> &out)
{
    auto ecb = Crypto::create_ecb_context(fixedKey);
    auto hash = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
    bool ok = hash && ecb && hash->hash(pw.data(), pw.size());
    // pw is a by-value copy, so wiping it leaves the password member intact for sealing in Load.
    if (!pw.empty())
        hlc_memreset_s(&pw[0], static_cast<int64_t>(pw.size()));
    uint32_t d[8] = {};
    for (int i = 0; ok && i < kDerivationRounds; ++i) {
        ecb->encrypt(&block, &block, sizeof block);
        const uint8_t *r = hash->hash(&block, sizeof block) ? hash->result() : nullptr;
        if (!r) {
            ok = false;
            break;
        }
        std::memcpy(d, r, sizeof d);
        hash = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
        ok = hash && hash->hash(d, sizeof d);
    }
    if (ok) {
        // This encryption, the 1001st, gives the IV for decrypting the key in Load.
        ecb->encrypt(&block, &block, sizeof block);
        out.reset(new CryptoGostImpl::GostKey(d));
        out->set_sbox(Crypto::SboxHashCryptoPro);
    }
    hlc_memreset_s(d, sizeof d);
    return ok;
}

bool VarmondeKeyConteynerConvertImpl::Load()
{
    if (container.size() < containerSize) {
        status = NotValid;
        return false;
    }
    uint64_t block;
    std::memcpy(&block, container.data() + kB0, sizeof block);
    if (!ProduceMiddleKey(block, password, middleKey)) {
        status = DerivationFailed;
        return false;
    }
    uint8_t plainKey[32];
    auto cfb = Crypto::create_cfb_context(middleKey, &block);
    cfb->decrypt(container.data() + kKey, plainKey, sizeof plainKey);

    // The imit decides whether the password was right before anything is
    // sealed or handed out.
    uint8_t imit[8];
    auto ic = Crypto::create_imit_context(middleKey);
    ic->imit(plainKey, sizeof plainKey, 0);
    ic->result(imit);
    uint8_t diff = 0;
    // Differences are gathered over all 8 bytes with no early exit, so timing does not show which
    // byte differed.
    for (size_t i = 0; i < sizeof imit; ++i)
        diff |= static_cast<uint8_t>(imit[i] ^ container[kImit + i]);
    hlc_memreset_s(imit, sizeof imit);
    if (diff != 0) {
        hlc_memreset_s(plainKey, sizeof plainKey);
        status = ImitMismatch;
        return false;
    }

    bool sealed = false;
    // A shorter seed ends in SealFailed; a longer one is cut to its first 40 bytes.
    if (seed.size() >= 40) {
        MaskedSecContainer<32> maskedKey(RandomUseWeak);
        MaskedSecContainer<40> maskedSeed(RandomUseWeak);
        maskedKey.assign(plainKey, sizeof plainKey);
        maskedSeed.assign(reinterpret_cast<const uint8_t *>(seed.data()), 40);
        SecContainer pw(reinterpret_cast<const uint8_t *>(password.data()),
                        reinterpret_cast<const uint8_t *>(password.data()) + password.size());
        StoredPrivateKey record;
        sealed = KeyFactory::encryptKey(maskedKey, maskedSeed, &record, pw);
        if (sealed)
            result.assign(reinterpret_cast<const char *>(&record), sizeof record);
        hlc_memreset_s(&record, sizeof record);
    }
    if (!sealed) {
        hlc_memreset_s(plainKey, sizeof plainKey);
        status = SealFailed;
        return false;
    }
    // The plain key is published only after sealing worked. Success does not write status, so
    // callers must go by the return value.
    key.assign(reinterpret_cast<const char *>(plainKey), sizeof plainKey);
    hlc_memreset_s(plainKey, sizeof plainKey);
    return true;
}

bool VarmondeKeyConteynerConvertImpl::convert()
{
    if (!Validate()) {
        Log::err("VarmondeKeyConteynerConvertImpl::conver: Validate err");
        status = NotValid;
        return false;
    }
    DecryptPU();
    bool ok = Load();
    if (!ok)
        Log::err("VarmondeKeyConteynerConvertImpl::conver: Load err");
    return ok;
}
