/*
 * Seals small secrets under a password and opens them again, in the form seed, Magma CBC
 * ciphertext, MAC. Sealing and opening share one path: calcSalt binds password, kind tag and id
 * into a salt, deriveKeys turns password, salt and the stored random seed into a MAC key and an
 * encryption key, and the MAC covers the padded plaintext. The two subclasses differ in their tag
 * and in how they strip the padding. The hash, PBKDF2 and MAC helpers report failure by exception,
 * whereas cbc and uncbc return an empty vector, so callers must handle both.
 */
#include "ras_profile/secure_container.h"

#include "crypto/system_random.h"
#include "logger.h"
#include "v4proto_settings.h"

#include <hlcrypt/hlc_gost15.h>
#include <hlcrypt/hlc_hash.h>
#include <hlcrypt/hlc_hmac.h>
#include <hlcrypt/hlc_kdf.h>
#include <hlcrypt/hlc_pkcs5.h>

#include <cstring>
#include <stdexcept>

namespace crypto {

namespace {

using v4proto::logger;

constexpr uint32_t kSealMacMode = 0x01000101; // GOST R 34.13-2015 MAC
constexpr uint32_t kCbcMode = 0x01000105; // GOST R 34.13-2015 CBC
constexpr size_t kBlock = 8;
constexpr size_t kKey = 32;

// A failing step of a helper that reports by exception.
struct helperFailure : std::exception {
    const char *what() const noexcept override { return "crypto helper failed"; }
};

// The Magma context of one helper call, freed on every path.
struct MagmaCtx {
    // Stays null if the allocation fails, which the destructor allows for. Don't copy this struct:
    // both copies would free the same context.
    hlcGost15Ctx *ctx = nullptr;
    ~MagmaCtx()
    {
        if (ctx)
            hlcGost15CtxFree(ctx);
    }
};

// A 32-byte key holder, freed (and so wiped) on every path.
struct KeyHolder {
    genkey_t key{};
    // Tells the destructor whether key owns buffers. Code that calls genkey_alloc on key directly,
    // as deriveKeys does, must set it by hand. A copied holder would free the same buffers twice.
    bool allocated = false;
    ~KeyHolder()
    {
        if (allocated)
            genkey_free(&key);
    }
    // Loads the 32 key bytes, masked with fresh random bytes when asked.
    hlcStatus_t load(const V4SecContainer &k, bool masked)
    {
        // Other lengths are refused before anything is allocated, so the destructor then has
        // nothing to free.
        if (k.bytes.size() != kKey)
            return HLC_STATUS_BAD_LENGTH;
        hlcStatus_t st = genkey_alloc(&key, kKey, masked ? GENKEY_MASK_XOR : GENKEY_MASK_NONE);
        if (st != HLC_STATUS_OK)
            return st;
        // Set right after the allocation, so that a failure in the loading steps below still frees
        // the key.
        allocated = true;
        binstr_t s{kKey, const_cast<uint8_t *>(k.bytes.data())};
        if (!masked)
            return genkey_load(&key, &s, nullptr);
        uint8_t m[kKey];
        systemRandom(m, sizeof m);
        binstr_t mb{kKey, m};
        // The random mask is passed along with the key bytes and applied by genkey_mask after a
        // successful load; the local copy of the mask is wiped either way.
        st = genkey_load(&key, &s, &mb);
        hlc_memreset_s(m, sizeof m);
        if (st == HLC_STATUS_OK)
            genkey_mask(&key);
        return st;
    }
};

std::vector<unsigned char> bytesOf(const uint8_t *p, size_t n) { return std::vector<unsigned char>(p, p + n); }

void appendBytes(std::vector<unsigned char> &to, const uint8_t *p, size_t n) { to.insert(to.end(), p, p + n); }

// Common body of cbc and uncbc. It adds and removes no padding, so data must already be whole
// blocks. As empty data is refused, an empty result can mean nothing but failure, and the callers
// rely on that.
std::vector<unsigned char> cbcRun(const V4SecContainer &key, const std::vector<unsigned char> &iv,
                                  const std::vector<unsigned char> &data, bool encrypt)
{
    const char *first = encrypt ? "crypto::cbc hlcGost15CtxAllocInitialized status is {}"
                                : "hlcGost15CtxAllocInitialized status {}";
    // Lengths of 8, 16 or 24 pass; 0 and 13 are refused, as is an IV that isn't 8 bytes long.
    if (iv.size() != kBlock || data.empty() || data.size() % kBlock != 0) {
        logger()->error(encrypt ? "crypto::cbc wrong sizes: iv {}, data {}" : "crypto::uncbc wrong sizes: iv {}, data {}",
                        iv.size(), data.size());
        return {};
    }
    MagmaCtx c;
    hlcStatus_t st = hlcGost15CtxAllocInitialized(&c.ctx, 1, kBlock);
    if (st != HLC_STATUS_OK) {
        logger()->error(first, st);
        return {};
    }
    if ((st = hlcGost15SetMode(c.ctx, kCbcMode, 0)) != HLC_STATUS_OK) {
        logger()->error("hlcGost15SetMode status {}", st);
        return {};
    }
    KeyHolder k;
    if ((st = k.load(key, false)) != HLC_STATUS_OK) {
        logger()->error("genkey_alloc status {}", st);
        return {};
    }
    // The IV is loaded after the mode is chosen and before any data is processed; CBC chains the
    // first block to it.
    if ((st = hlcGost15SetStateSimple(c.ctx, iv.data(), iv.size())) != HLC_STATUS_OK) {
        logger()->error("hlcGost15SetStateSimple status {}", st);
        return {};
    }
    std::vector<unsigned char> out(data.size());
    st = encrypt ? hlcGost15EncryptSimple(c.ctx, &k.key, data.data(), out.data(), data.size())
                 : hlcGost15DecryptSimple(c.ctx, &k.key, data.data(), out.data(), data.size());
    if (st != HLC_STATUS_OK) {
        logger()->error(encrypt ? "hlcGost15EncryptSimple status {}" : "hlcGost15DecryptSimple status {}", st);
        // A failed decryption may have left part of the plaintext in out, so it is wiped before
        // being dropped.
        hlc_memreset_s(out.data(), static_cast<int64_t>(out.size()));
        return {};
    }
    return out;
}

// Equal length and equal bytes, without stopping at the first difference.
bool sameBytes(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void wipeVector(std::vector<unsigned char> &v)
{
    // Overwrites the contents but keeps the length. The test avoids passing the possibly null data
    // pointer of an empty vector.
    if (!v.empty())
        hlc_memreset_s(v.data(), static_cast<int64_t>(v.size()));
}

} // namespace

// The caller allocates out, and its size and mask are in place before the call. Throws
// helperFailure if the derivation fails.
void pbkdf2(const std::string &password, const std::vector<unsigned char> &salt, uint64_t iterations, genkey_t &out)
{
    static const uint8_t none = 0;
    // An empty password or salt is passed as length 0 with a pointer to a dummy byte, so the
    // library does not get a null pointer.
    binstr_t pass{password.size(),
                  const_cast<uint8_t *>(password.empty() ? &none : reinterpret_cast<const uint8_t *>(password.data()))};
    binstr_t s{salt.size(), const_cast<uint8_t *>(salt.empty() ? &none : salt.data())};
    hlcPKCS5Request_t req{};
    req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    req.prf_id = HLC_HMAC_GOST2012_512;
    req.iterations = iterations;
    req.password = &pass;
    req.salt = &s;
    hlcStatus_t st = hlcPKCS5DeriveKeyNoCheck(&req, &out);
    if (st != HLC_STATUS_OK) {
        logger()->error("crypto::pbkdf2 hlcPKCS5DeriveKeyNoCheck status is {}", st);
        throw helperFailure();
    }
}

std::vector<unsigned char> hash2012(const std::vector<unsigned char> &data)
{
    hlcGostHash2012Ctx h;
    hlcStatus_t st = hlcGostHash2012Init(&h, HLC_HASH2012_256);
    if (st == HLC_STATUS_OK)
        st = hlcGostHash2012Update(&h, data.data(), data.size());
    if (st != HLC_STATUS_OK) {
        // The context has absorbed the input, which calcSalt builds from the password, so it is
        // wiped on failure here and after finalising below.
        hlc_memreset_s(&h, sizeof h);
        logger()->error("crypto::hash2012 hlcGostHash2012Update status is {}", st);
        throw helperFailure();
    }
    uint8_t d[32];
    st = hlcGostHash2012Finalize(&h, d);
    hlc_memreset_s(&h, sizeof h);
    if (st != HLC_STATUS_OK) {
        logger()->error("crypto::hash2012 hlcGostHash2012Finalize status is {}", st);
        throw helperFailure();
    }
    return bytesOf(d, sizeof d);
}

// Returns an 8-byte MAC, one Magma block, and throws helperFailure on every failing step, so a
// caller never receives a short or empty MAC. Empty data counts as a failure, which is what makes
// load refuse an empty secret.
std::vector<unsigned char> omac(const V4SecContainer &key, const std::vector<unsigned char> &data)
{
    MagmaCtx c;
    hlcStatus_t st = hlcGost15CtxAllocInitialized(&c.ctx, 1, kBlock);
    if (st != HLC_STATUS_OK) {
        logger()->error("crypto::omac hlcGost15CtxAllocInitialized status is {}", st);
        throw helperFailure();
    }
    if ((st = hlcGost15SetMode(c.ctx, kSealMacMode, 0)) != HLC_STATUS_OK) {
        logger()->error("crypto::omac hlcGost15SetMode status is {}", st);
        throw helperFailure();
    }
    KeyHolder k;
    if ((st = k.load(key, true)) != HLC_STATUS_OK) {
        logger()->error("crypto::omac genkey_alloc status is {}", st);
        throw helperFailure();
    }
    // The library refuses empty data; so do we, with the same status line.
    st = data.empty() ? static_cast<hlcStatus_t>(HLC_STATUS_BAD_LENGTH)
                      : hlcGost15MACSimple(c.ctx, &k.key, data.data(), data.size());
    if (st != HLC_STATUS_OK) {
        logger()->error("crypto::omac hlcGost15MACSimple status is {}", st);
        throw helperFailure();
    }
    uint8_t mac[kBlock];
    if ((st = hlcGost15MACGetValue(c.ctx, &k.key, mac)) != HLC_STATUS_OK) {
        logger()->error("crypto::omac hlcGost15MACGetValue status is {}", st);
        throw helperFailure();
    }
    return bytesOf(mac, sizeof mac);
}

std::vector<unsigned char> cbc(const V4SecContainer &key, const std::vector<unsigned char> &iv,
                               const std::vector<unsigned char> &data)
{
    return cbcRun(key, iv, data, true);
}

std::vector<unsigned char> uncbc(const V4SecContainer &key, const std::vector<unsigned char> &iv,
                                 const std::vector<unsigned char> &data)
{
    return cbcRun(key, iv, data, false);
}

// ---- secureContainer ----

secureContainer::secureContainer(int64_t id_, std::vector<unsigned char> tag, std::vector<unsigned char> sealed)
    : sealedData(std::move(sealed)), id(id_), kindTag(std::move(tag))
{
}

secureContainer::secureContainer(int64_t id_, std::vector<unsigned char> tag) : id(id_), kindTag(std::move(tag)) {}

secureContainer::~secureContainer() = default;

// Computes H(H(tag, password, id), tag, id) with a 32-byte hash. Nothing here is stored, so the
// same password, kind and id must be supplied to get the same salt; sealed bytes filed under
// another id will fail the MAC check when opened.
std::vector<unsigned char> secureContainer::calcSalt(const std::string &password) const
{
    uint8_t idLe[8];
    // Fixes the byte order whatever the platform: id 258 becomes 02 01 and six zeros. Changing it
    // would change the salt and make existing containers unreadable.
    for (int i = 0; i < 8; ++i)
        idLe[i] = static_cast<uint8_t>(static_cast<uint64_t>(id) >> (8 * i));
    std::vector<unsigned char> inner(kindTag);
    appendBytes(inner, reinterpret_cast<const uint8_t *>(password.data()), password.size());
    appendBytes(inner, idLe, sizeof idLe);
    std::vector<unsigned char> outer = hash2012(inner);
    // inner contains the password in the clear; outer holds just its digest.
    wipeVector(inner);
    appendBytes(outer, kindTag.data(), kindTag.size());
    appendBytes(outer, idLe, sizeof idLe);
    return hash2012(outer);
}

namespace {

// K_mac and K_enc from the password, the container's salt and the seed.
void deriveKeys(const std::string &password, const std::vector<unsigned char> &salt, const uint8_t *seed,
                V4SecContainer &kMac, V4SecContainer &kEnc)
{
    KeyHolder k;
    hlcStatus_t st = genkey_alloc(&k.key, kKey, GENKEY_MASK_XOR);
    if (st != HLC_STATUS_OK) {
        logger()->error("crypto::pbkdf2 genkey_alloc status is {}", st);
        throw helperFailure();
    }
    // The holder's own load is bypassed, so ownership is recorded here for the destructor.
    k.allocated = true;
    // The mask is filled with random bytes before pbkdf2 writes the key into the holder.
    systemRandom(k.key.mask.data, k.key.mask.len);
    pbkdf2(password, salt, secureContainer::iterations, k.key);
    uint8_t mac[kKey], enc[kKey];
    // Both keys come from the same PBKDF2 result and seed, and the label is what separates them.
    // Labels and seed are part of the format: altering either gives other keys and a MAC mismatch
    // on existing data.
    st = hlcKDF256(&k.key, v4proto::settings::sealedMacLabel, sizeof v4proto::settings::sealedMacLabel, seed,
                   secureContainer::seedLength, mac);
    if (st == HLC_STATUS_OK)
        st = hlcKDF256(&k.key, v4proto::settings::sealedEncLabel, sizeof v4proto::settings::sealedEncLabel, seed,
                       secureContainer::seedLength, enc);
    if (st == HLC_STATUS_OK) {
        // The outputs are set after both derivations succeed, so no caller sees one key without
        // the other.
        kMac.assign(mac, sizeof mac);
        kEnc.assign(enc, sizeof enc);
    }
    hlc_memreset_s(mac, sizeof mac);
    hlc_memreset_s(enc, sizeof enc);
    if (st != HLC_STATUS_OK) {
        logger()->error("crypto::kdf hlcKDF256 status is {}", st);
        throw helperFailure();
    }
}

} // namespace

// Seals data and stores the result, replacing any earlier sealed form. sealedData is swapped in as
// the last step, so an exception leaves the old content in place. Throws on failure, and also for
// empty data, which omac rejects.
std::vector<unsigned char> secureContainer::load(const std::string &password, const std::vector<unsigned char> &data)
{
    std::vector<unsigned char> padded(data);
    // Pads with zeros up to the next multiple of 8: 13 bytes become 16, while 16 stay 16. The
    // original length is not recorded, so the extracting side has to find the end by itself.
    padded.resize((padded.size() + kBlock - 1) / kBlock * kBlock, 0);
    std::vector<unsigned char> salt = calcSalt(password);
    uint8_t seed[seedLength];
    // A fresh seed per call gives new keys and a new IV even for the same password, id and data.
    systemRandom(seed, sizeof seed);
    V4SecContainer kMac, kEnc;
    std::vector<unsigned char> mac, cipher;
    try {
        deriveKeys(password, salt, seed, kMac, kEnc);
        mac = omac(kMac, padded);
        // The IV is the first 8 bytes of the seed, so it needs no place of its own in the sealed
        // form; seedLength must not fall below 8.
        cipher = cbc(kEnc, bytesOf(seed, kBlock), padded);
    } catch (...) {
        wipeVector(padded);
        throw;
    }
    wipeVector(padded);
    if (cipher.empty()) {
        // Never a sealed form without its ciphertext.
        logger()->error("secureContainer::load, encryption failed");
        throw std::runtime_error("secureContainer::load: encryption failed");
    }
    std::vector<unsigned char> sealed = bytesOf(seed, sizeof seed);
    // The order seed, ciphertext, MAC is what the getters cut apart again, and macLength has to
    // match the 8 bytes that omac returns.
    appendBytes(sealed, cipher.data(), cipher.size());
    appendBytes(sealed, mac.data(), mac.size());
    sealedData.swap(sealed);
    return sealedData;
}

bool secureContainer::wellFormed() const
{
    // Requires at least one cipher block between seed and MAC, and whole blocks there. The size
    // comparison comes first, otherwise the unsigned subtraction could wrap around for short data.
    return sealedData.size() >= seedLength + kBlock + macLength &&
           (sealedData.size() - seedLength - macLength) % kBlock == 0;
}

// Returns false for malformed data, failed decryption or a MAC mismatch, and plain is changed on
// success alone. Failures in the hash, key derivation or MAC helpers still leave as exceptions,
// which pass through validatePassword and extractData too.
bool secureContainer::open(const std::string &password, std::vector<unsigned char> &plain) const
{
    if (!wellFormed()) {
        logger()->error("secureContainer: sealed data of {} bytes refused", sealedData.size());
        return false;
    }
    std::vector<unsigned char> salt = calcSalt(password);
    V4SecContainer kMac, kEnc;
    // Passes the start of sealedData as the seed; the wellFormed test above guarantees that
    // seedLength bytes are there.
    deriveKeys(password, salt, sealedData.data(), kMac, kEnc);
    std::vector<unsigned char> p = uncbc(kEnc, bytesOf(sealedData.data(), kBlock), getCekEnc());
    if (p.empty())
        return false;
    // A wrong password or id yields different keys, so the data decrypts to noise and the
    // recomputed MAC differs. The MAC was taken over the padded plaintext, so p is checked with
    // its padding still on.
    bool ok = sameBytes(omac(kMac, p), getCekMac());
    if (ok)
        plain.swap(p);
    // After a mismatch this wipes the rejected plaintext; after the swap it wipes whatever the
    // caller's vector held before.
    wipeVector(p);
    return ok;
}

// Runs the full derivation and decryption and discards the plaintext, so it costs as much as
// extracting.
bool secureContainer::validatePassword(const std::string &password) const
{
    std::vector<unsigned char> plain;
    bool ok = open(password, plain);
    wipeVector(plain);
    return ok;
}

// The result still has its zero padding and is a multiple of 8 long. Empty means the container
// could not be opened, because an empty secret cannot be sealed.
std::vector<unsigned char> secureContainer::extractData(const std::string &password) const
{
    std::vector<unsigned char> plain;
    if (!open(password, plain))
        return {};
    return plain;
}

std::vector<unsigned char> secureContainer::getBinary() const { return sealedData; }

std::vector<unsigned char> secureContainer::getSeed() const
{
    if (sealedData.size() < seedLength)
        return {};
    return bytesOf(sealedData.data(), seedLength);
}

std::vector<unsigned char> secureContainer::getCekEnc() const
{
    // Without this check the iterators below would cross for data shorter than seed plus MAC. At
    // exactly that length the result is empty.
    if (sealedData.size() < seedLength + macLength)
        return {};
    return std::vector<unsigned char>(sealedData.begin() + seedLength, sealedData.end() - macLength);
}

std::vector<unsigned char> secureContainer::getCekMac() const
{
    if (sealedData.size() < seedLength + macLength)
        return {};
    return std::vector<unsigned char>(sealedData.end() - macLength, sealedData.end());
}

// ---- the two kinds ----

namespace {
// The tag feeds both hashes in calcSalt, so bytes sealed under one tag do not open under a
// different one.
std::vector<unsigned char> tagOf(const uint8_t (&t)[4]) { return std::vector<unsigned char>(t, t + 4); }
} // namespace

stringSecureContainer::stringSecureContainer(int64_t id_)
    : secureContainer(id_, tagOf(v4proto::settings::sealedStringTag))
{
}

stringSecureContainer::stringSecureContainer(int64_t id_, std::vector<unsigned char> sealed)
    : secureContainer(id_, tagOf(v4proto::settings::sealedStringTag), std::move(sealed))
{
}

stringSecureContainer::~stringSecureContainer() = default;

// Seals data under a new container and lets the exceptions of load pass to the caller; an empty
// string ends in one, since there is nothing to seal.
std::shared_ptr<stringSecureContainer> stringSecureContainer::createContainer(const std::string &password,
                                                                              int64_t id_, const std::string &data)
{
    auto c = std::make_shared<stringSecureContainer>(id_);
    std::vector<unsigned char> bytes(data.begin(), data.end());
    c->load(password, bytes);
    wipeVector(bytes);
    return c;
}

std::shared_ptr<stringSecureContainer> stringSecureContainer::loadContainer(int64_t id_,
                                                                            const std::vector<unsigned char> &sealed)
{
    // The bytes are taken without any check; their shape is tested when the container is opened.
    return std::make_shared<stringSecureContainer>(id_, sealed);
}

std::string stringSecureContainer::extractString(const std::string &password) const
{
    std::vector<unsigned char> plain = extractData(password);
    size_t n = 0;
    // The padding is cut at the first zero byte: "abc" was padded to 8 bytes and the scan stops at
    // 3, while an 8-character text runs to the end of plain. Text with an embedded zero is
    // therefore shortened. A failed opening gives an empty string.
    while (n < plain.size() && plain[n] != 0)
        ++n;
    std::string text(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
    wipeVector(plain);
    return text;
}

seedSecureContainer::seedSecureContainer(int64_t id_) : secureContainer(id_, tagOf(v4proto::settings::sealedSeedTag))
{
}

seedSecureContainer::seedSecureContainer(int64_t id_, std::vector<unsigned char> sealed)
    : secureContainer(id_, tagOf(v4proto::settings::sealedSeedTag), std::move(sealed))
{
}

seedSecureContainer::~seedSecureContainer() = default;

std::shared_ptr<seedSecureContainer> seedSecureContainer::createContainer(const std::string &password, int64_t id_,
                                                                          const std::vector<unsigned char> &seed)
{
    auto c = std::make_shared<seedSecureContainer>(id_);
    c->load(password, seed);
    return c;
}

std::shared_ptr<seedSecureContainer> seedSecureContainer::loadContainer(int64_t id_,
                                                                        const std::vector<unsigned char> &sealed)
{
    return std::make_shared<seedSecureContainer>(id_, sealed);
}

std::vector<unsigned char> seedSecureContainer::extractSeed(const std::string &password) const
{
    std::vector<unsigned char> plain = extractData(password);
    // Covers a failed opening, where plain is empty, as well as content too short to be a seed.
    if (plain.size() < seedLength) {
        wipeVector(plain);
        return {};
    }
    // Takes exactly seedLength bytes, which drops any padding or further content after the seed.
    std::vector<unsigned char> seed(plain.begin(), plain.begin() + seedLength);
    wipeVector(plain);
    return seed;
}

} // namespace crypto
