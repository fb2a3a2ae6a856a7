/*
 * Seals and opens byte blobs with a key derived from a password. getEncryption takes the tag of
 * the plaintext with getMac, encrypts, and appends the tag; getDecryption splits the blob,
 * decrypts the front part and compares a fresh tag of the result with the stored one. Both build
 * their library request with makeRequest, which writes descriptors into the shared details object.
 * Copies of a facade therefore share that state as well as the password.
 */
#include "ras_profile/hlcrypt_facade.h"

#include "logger.h"
#include "v4proto_settings.h"

#include <hlcrypt/hlc_gost15.h>
#include <hlcrypt/hlc_gost89ctx.h>
#include <hlcrypt/hlc_hmac.h>
#include <hlcrypt/hlc_pkcs5.h>

#include <cstring>

namespace v4proto::profile::hlcrypt {

namespace {

constexpr size_t kTagLength = 4;
constexpr uint64_t kIterations = 2000;
constexpr uint32_t kMacMode = 0x01000101; // GOST R 34.13-2015 MAC

} // namespace

HLCryptFacade::HLCryptFacade(const V4SecContainer &password) : d_(std::make_shared<details>())
{
    d_->secret = password;
}

int HLCryptFacade::checkDataPart(const std::vector<uint8_t> &data, size_t n) const
{
    // n equal to the whole size is refused too, so a successful split has at least one byte of
    // data: with n = 4, a 5-byte blob gives 1 data byte and 4 tag bytes.
    return (n == 0 || n >= data.size()) ? 1 : 0;
}

std::vector<uint8_t> HLCryptFacade::getDataPart(const std::vector<uint8_t> &data, size_t n) const
{
    if (checkDataPart(data, n))
        return {};
    return std::vector<uint8_t>(data.begin(), data.end() - static_cast<std::ptrdiff_t>(n));
}

std::vector<uint8_t> HLCryptFacade::getMacPart(const std::vector<uint8_t> &data, size_t n) const
{
    if (checkDataPart(data, n))
        return {};
    return std::vector<uint8_t>(data.end() - static_cast<std::ptrdiff_t>(n), data.end());
}

// Computes an 8-byte MAC under the built-in key, not the password, and keeps its first 4 bytes.
// The tag stays empty unless every library step succeeds, and callers take an empty tag as
// failure.
std::vector<uint8_t> HLCryptFacade::getMac(const std::vector<uint8_t> &data, size_t) const
{
    hlcGost15Ctx *ctx = nullptr;
    if (hlcGost15CtxAllocInitialized(&ctx, 1, 8) != HLC_STATUS_OK)
        return {};
    genkey_t key;
    if (genkey_alloc(&key, sizeof settings::profileSealTagKey, GENKEY_MASK_NONE) != HLC_STATUS_OK) {
        hlcGost15CtxFree(ctx);
        return {};
    }
    std::memcpy(key.secret.data, settings::profileSealTagKey, sizeof settings::profileSealTagKey);
    // Gives the library a valid pointer for empty data, where data() may be null.
    static const uint8_t none = 0;
    uint8_t mac[8] = {};
    std::vector<uint8_t> tag;
    if (hlcGost15SetMode(ctx, kMacMode, 0) == HLC_STATUS_OK &&
        hlcGost15MACSimple(ctx, &key, data.empty() ? &none : data.data(), data.size()) == HLC_STATUS_OK &&
        hlcGost15MACGetValue(ctx, &key, mac) == HLC_STATUS_OK)
        tag.assign(mac, mac + kTagLength);
    genkey_free(&key);
    hlcGost15CtxFree(ctx);
    return tag;
}

namespace {

// The request of every sealing: PBKDF2 over HMAC GOST R 34.11-2012-512 with
// 2000 iterations, GOST 28147-89 CFB with the zero IV.
hlcPKCS5Request_t makeRequest(HLCryptFacade::details &d)
{
    // The request holds pointers into d, and d.password points into d.secret, so d must outlive
    // the request and the secret must not change while it is in use. The static byte stands in for
    // data() when the password is empty.
    static const uint8_t none = 0;
    d.password.len = d.secret.bytes.size();
    d.password.data = d.secret.bytes.empty() ? const_cast<uint8_t *>(&none) : d.secret.bytes.data();
    d.salt.len = sizeof settings::profileSealSalt - 1;
    d.salt.data = reinterpret_cast<uint8_t *>(const_cast<char *>(settings::profileSealSalt));
    hlcPKCS5Request_t req{};
    req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    req.prf_id = HLC_HMAC_GOST2012_512;
    req.iterations = kIterations;
    req.password = &d.password;
    req.salt = &d.salt;
    req.enc_scheme = HLC_PKCS5_ENC_PBES2;
    req.enc_cipher = hlcID_GOST89_MODE_CFB;
    req.mac_scheme = HLC_PKCS5_MAC_PBMAC1;
    req.mac_alg = hlcID_GOST89_MODE_MAC;
    return req;
}

} // namespace

int HLCryptFacade::getEncryption(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out)
{
    std::vector<uint8_t> tag = getMac(plain);
    if (tag.size() != kTagLength) {
        logger()->error("HLCryptFacade::getEncryption, mac error");
        return 4;
    }
    hlcPKCS5Request_t req = makeRequest(*d_);
    // The ciphertext is built in a separate vector and swapped into out only at the end: on
    // failure out keeps its old content, and out may be the same object as plain.
    std::vector<uint8_t> sealed(plain.size());
    hlcStatus_t st = plain.empty() ? static_cast<hlcStatus_t>(HLC_STATUS_OK)
                                   : hlcPKCS5Encrypt(&req, plain.data(), sealed.data(), plain.size());
    if (st != HLC_STATUS_OK) {
        logger()->error("HLCryptFacade::getEncryption, hlcPKCS5Encrypt error {}", st);
        return 4;
    }
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    out.swap(sealed);
    return 0;
}

int HLCryptFacade::getDecryption(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out)
{
    // Both parts are copies taken before out is written, so sealed and out may be the same vector.
    std::vector<uint8_t> data = getDataPart(sealed, kTagLength);
    std::vector<uint8_t> stored = getMacPart(sealed, kTagLength);
    if (data.empty() || stored.empty()) {
        logger()->error("HLCryptFacade::getDecryption, illegal data size");
        return 1;
    }
    hlcPKCS5Request_t req = makeRequest(*d_);
    out.assign(data.size(), 0);
    hlcStatus_t st = hlcPKCS5Decrypt(&req, data.data(), out.data(), data.size());
    if (st != HLC_STATUS_OK) {
        logger()->error("HLCryptFacade::getDecryption, hlcPKCS5Decrypt error {}", st);
        return 5;
    }
    std::vector<uint8_t> tag = getMac(out);
    // Differences are gathered over all bytes instead of stopping at the first, so the time taken
    // does not show how many leading bytes matched. A missing tag differs in size and already sets
    // diff to 1.
    uint8_t diff = tag.size() == stored.size() ? 0 : 1;
    for (size_t i = 0; i < tag.size() && i < stored.size(); ++i)
        diff |= static_cast<uint8_t>(tag[i] ^ stored[i]);
    if (tag.empty() || diff) {
        logger()->error("HLCryptFacade::getDecryption, validate mac failed");
        return 5;
    }
    return 0;
}

} // namespace v4proto::profile::hlcrypt
