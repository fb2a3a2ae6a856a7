/*
 * Opens password-protected private keys from two fixed-layout key files and re-protects them in
 * new key containers. Both layouts embed the same 48-byte key block, so both paths meet in
 * decryptPrivateKey, which has ProduceMiddleKey turn the password into a middle key, decrypts with
 * it and checks the MAC. A conversion then installs the caller's seed in the connection random
 * source, draws the salt from that source, and appends the finished container to the caller's
 * parameters. Failures come back as status codes, and the signature checks look at nothing but the
 * size and the leading bytes.
 */
#include "ras_profile/profile_keys.h"

#include "crypto/hlcrypt_random.h"
#include "crypto/pkey_container.h"
#include "logger.h"
#include "v4proto_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace v4proto::profile {

namespace {

constexpr uint8_t kMKEncryptSignature[8] = {0x74, 0x23, 0x96, 0x32, 0x82, 0x34, 0x00, 0x35};
constexpr uint8_t kPUSignature[8] = {0x89, 0x92, 0x47, 0x34, 0x12, 0x00, 0x82, 0x57};
constexpr size_t kTopSecretSize = sizeof(topsecretkey_struct);
constexpr size_t kMagicSize = 64;
constexpr int kDerivationRounds = 1000;

// The S-box is set before the key is handed out, since the contexts made from it depend on it; the
// top-secret container and the fixed derivation key use different tables.
legacyV3proto::KeyP maskedKey(const uint8_t *key, const uint8_t *mask, legacyV3proto::StandartSbox sbox)
{
    legacyV3proto::KeyP k = legacyV3proto::load_key(key, mask, 2);
    k->set_sbox(sbox);
    return k;
}

int64_t readLe64(const uint8_t *p)
{
    uint64_t v = 0;
    // Starts at the highest byte, so p[0] ends up lowest: bytes 01 02 followed by six zeros give
    // 0x0201, or 513. The shifts are done unsigned, and the sign appears in the final cast.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

} // namespace

bool validateMKEncryptConfig(const std::vector<unsigned char> &bytes)
{
    // The size test must come first, as it keeps memcmp inside the buffer for short or empty
    // input.
    return bytes.size() >= sizeof kMKEncryptSignature &&
           std::memcmp(bytes.data(), kMKEncryptSignature, sizeof kMKEncryptSignature) == 0;
}

bool validatePUConfig(const std::vector<unsigned char> &bytes)
{
    // At least 16 bytes are required, although the signature itself takes 8.
    if (bytes.size() > 15 && std::memcmp(bytes.data(), kPUSignature, sizeof kPUSignature) == 0)
        return true;
    logger()->error("validatePUConfig wrong input data");
    return false;
}

bool validateTopSecretKey(const std::vector<unsigned char> &bytes) { return validateTopSecretKeyImpl(bytes, nullptr); }

bool validateTopSecretKeyImpl(const std::vector<unsigned char> &bytes, topsecretkey_struct *out)
{
    // The first 64 bytes are compared in plain form, so a true result says nothing about the
    // password or the state of the encrypted rest. Bytes beyond 312 are accepted and ignored.
    if (bytes.size() < kTopSecretSize || std::memcmp(bytes.data(), settings::topSecretMagic, kMagicSize) != 0) {
        logger()->error("validateTopSecretKeyImpl wrong input data");
        return false;
    }
    if (out) {
        legacyV3proto::KeyP k = maskedKey(settings::topSecretContainerKeyMasked, settings::topSecretContainerKeyMask,
                                          legacyV3proto::SboxCryptoProA);
        const uint8_t zeroIv[8] = {};
        auto cfb = legacyV3proto::create_cfb_context(k, zeroIv);
        // Decrypts the 248 bytes after the magic (312 - 64) to the same offsets in out. The header
        // field of out is not written, so the caller must initialise it if it matters.
        cfb->decrypt(bytes.data() + kMagicSize, reinterpret_cast<uint8_t *>(out) + kMagicSize,
                     kTopSecretSize - kMagicSize);
    }
    return true;
}

legacyV3proto::KeyP fixed_key()
{
    return maskedKey(settings::fixedDerivationKeyMasked, settings::fixedDerivationKeyMask,
                     legacyV3proto::SboxHashCryptoPro);
}

// Works as a hash chain: the first digest covers the password and the encrypted block, each later
// one the previous digest and the block encrypted once more. The digest of round 1000 becomes the
// middle key. On failure out stays untouched, but block may already have changed.
bool ProduceMiddleKey(uint64_t &block, const V4SecContainer &password, legacyV3proto::KeyP &out)
{
    auto ecb = legacyV3proto::create_ecb_context(fixed_key());
    auto hash = legacyV3proto::create_hash_context(legacyV3proto::SboxHashCryptoPro);
    bool ok = hash && ecb && hash->hash(password.bytes.data(), password.bytes.size());
    uint8_t d[32] = {};
    for (int i = 0; ok && i < kDerivationRounds; ++i) {
        ecb->encrypt(&block, &block, sizeof block);
        const uint8_t *r = hash->hash(&block, sizeof block) ? hash->result() : nullptr;
        if (!r) {
            ok = false;
            break;
        }
        // The digest is copied out before hash is replaced, because r was obtained from the old
        // context.
        std::memcpy(d, r, sizeof d);
        hash = legacyV3proto::create_hash_context(legacyV3proto::SboxHashCryptoPro);
        ok = hash && hash->hash(d, sizeof d);
    }
    if (ok) {
        // One more encryption, the 1001st, makes the block that decryptPrivateKey uses as its CFB
        // IV. Leaving it out would spoil the decryption.
        ecb->encrypt(&block, &block, sizeof block);
        out = legacyV3proto::load_key(d);
        out->set_sbox(legacyV3proto::SboxHashCryptoPro);
    }
    hlc_memreset_s(d, sizeof d);
    return ok;
}

int decryptPrivateKey(const pu_key_container *pu, const V4SecContainer &password, V4MaskedSecContainer &key)
{
    if (!pu)
        return 1;
    // Serves as input and output: it enters the derivation as startBlock and comes back as the IV.
    uint64_t block;
    std::memcpy(&block, pu->startBlock, sizeof block);
    legacyV3proto::KeyP middle;
    if (!ProduceMiddleKey(block, password, middle))
        return 2;
    uint8_t plain[32];
    auto cfb = legacyV3proto::create_cfb_context(middle, &block);
    cfb->decrypt(pu->key, plain, sizeof plain);
    uint8_t imit[8];
    auto ic = legacyV3proto::create_imit_context(middle);
    // The MAC is taken over the decrypted key, so decryption has to come first. A wrong password
    // yields another middle key and shows up here as a mismatch, status 3; key is assigned after a
    // match and not before.
    ic->imit(plain, sizeof plain, 0);
    ic->result(imit);
    uint8_t diff = 0;
    // Collects the differences of all 8 bytes instead of leaving at the first one.
    for (size_t i = 0; i < sizeof imit; ++i)
        diff |= static_cast<uint8_t>(imit[i] ^ pu->imit[i]);
    hlc_memreset_s(imit, sizeof imit);
    if (diff) {
        hlc_memreset_s(plain, sizeof plain);
        logger()->error("decryptPrivateKey, mac check fail");
        return 3;
    }
    logger()->debug("decryptPrivateKey, bingo!!! , mac matched");
    key.assign(plain, sizeof plain);
    hlc_memreset_s(plain, sizeof plain);
    return 0;
}

// FILETIME counts 100 ns steps from 1601, hence ten million per second and an offset of
// 11644473600 seconds to 1970. For example, 116444736000000000 ticks give 0.
int64_t windowsTickToUnixSeconds(int64_t ticks) { return ticks / 10000000 - 11644473600LL; }

namespace {

bool cspSizeOk(const std::string &content)
{
    // Demands exactly 445 bytes, which keeps every field read through the cast struct pointer
    // within the string.
    if (content.size() == sizeof(CSPDRV_CONTAINER))
        return true;
    logger()->error("VarmondeKeyConteynerConvertImpl sizeof(CSPDRV_CONTAINER) != content.size() {} != {}",
                    sizeof(CSPDRV_CONTAINER), content.size());
    return false;
}

} // namespace

namespace details {

unsigned long passwordTime(const uint8_t *p)
{
    int64_t t = windowsTickToUnixSeconds(readLe64(p));
    // A time before 1970 cannot be stored as a password time.
    return t < 0 ? 0 : static_cast<unsigned long>(t);
}

bool installSeed(const V4MaskedSecContainer &seed, V4MaskedSecContainer &next)
{
    // Checked before the random source is touched, so a seed of the wrong size leaves it as it
    // was.
    if (seed.stored.bytes.size() != crypto::gost_seed_len)
        return false;
    V4MaskedSecContainer copy(seed);
    return crypto::getConnectionRandom(false)->setCustomSeed(copy, next);
}

} // namespace details

int CSPDecryptPrivateKeyImpl(const std::string &content, const V4SecContainer &password, V4MaskedSecContainer &key,
                             unsigned long &time)
{
    if (!cspSizeOk(content))
        return 1;
    const auto *c = reinterpret_cast<const CSPDRV_CONTAINER *>(content.data());
    // Set before the password is tried, so the caller receives the time even when the result is 2
    // or 3.
    time = details::passwordTime(c->passwordTime);
    return decryptPrivateKey(&c->pu, password, key);
}

int CSPGetPrivateKeyName(const std::string &content, std::wstring &name)
{
    if (!cspSizeOk(content))
        return 1;
    const auto *c = reinterpret_cast<const CSPDRV_CONTAINER *>(content.data());
    // Reads at most 64 units and stops at the first zero, so a full-length name needs no
    // terminator. Bytes 41 04 combine to 0x0441. Units are appended to name, which is not cleared
    // first.
    for (size_t i = 0; i < sizeof c->name / 2; ++i) {
        wchar_t unit = static_cast<wchar_t>(c->name[2 * i] | (c->name[2 * i + 1] << 8));
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return 0;
}

namespace {

struct ConvertTexts {
    const char *seed, *salt, *container;
};

int convertTopSecret(const std::vector<unsigned char> &bytes, const V4SecContainer &password,
                     const V4MaskedSecContainer &seed, ProfileAdaptParams<char> &params, bool pkcs15)
{
    const ConvertTexts texts = pkcs15 ? ConvertTexts{"decryptRasProfileV4 random can`t set seed",
                                                     "decryptRasProfileV4 random can`t generate salt", nullptr}
                                      : ConvertTexts{"encryptKey random can`t set seed",
                                                     "encryptKey random can`t generate salt",
                                                     "encryptKey can`t generate PBKDF2"};
    topsecretkey_struct s;
    std::memset(&s, 0, sizeof s);
    if (!validateTopSecretKeyImpl(bytes, &s))
        return 1;
    V4MaskedSecContainer key;
    int st = decryptPrivateKey(&s.pu, password, key);
    // Must be read before s is wiped on the next line; the wipe in turn precedes the status check
    // so that it also happens after a wrong password.
    unsigned long time = details::passwordTime(s.passwordTime);
    hlc_memreset_s(&s, sizeof s);
    if (st != 0)
        return st;
    V4MaskedSecContainer next(crypto::gost_seed_len);
    // The seed has to be installed before generate draws the salt from the same source. next
    // receives the following seed, which is handed to the new container together with the key.
    if (!details::installSeed(seed, next)) {
        logger()->error(texts.seed);
        return 4;
    }
    V4SecContainer salt, unused;
    if (!crypto::getConnectionRandom(false)->generate(salt, pkcs15 ? 24 : 32, unused)) {
        logger()->error(texts.salt);
        return 4;
    }
    std::shared_ptr<crypto::pkeyContainer> c =
        pkcs15 ? crypto::createPcks15Container() : crypto::createPBKDF2Container();
    // The PKCS#15 form carries the password time, while PBKDF2 gets 0. The old password also
    // protects the new container.
    if (!c->generate(key, next, password, salt, pkcs15 ? time : 0, 0x10, pkcs15 ? 1 : 0)) {
        if (texts.container)
            logger()->error(texts.container);
        return 4;
    }
    const std::vector<char> &b = c->getBinary();
    // Appends, so containers already in params stay; nothing is added on the failure paths above.
    params.keyContainer.insert(params.keyContainer.end(), b.begin(), b.end());
    return 0;
}

} // namespace

int convertTopSecretKeyPkcs15(const std::vector<unsigned char> &bytes, const V4SecContainer &password,
                              const V4MaskedSecContainer &seed, ProfileAdaptParams<char> &params)
{
    return convertTopSecret(bytes, password, seed, params, true);
}

int convertTopSecretKeyPBKDF2(const std::vector<unsigned char> &bytes, const V4SecContainer &password,
                              const V4MaskedSecContainer &seed, ProfileAdaptParams<char> &params)
{
    return convertTopSecret(bytes, password, seed, params, false);
}

} // namespace v4proto::profile
