/*
 * Reads, writes and re-encrypts password-protected private key containers that carry a key and a
 * 40-byte seed. One container class keeps a sealed part followed by either a short stored-info
 * record or a tail; the other keeps a single fixed-size record. An object is filled by loading
 * bytes or by generating from a key and seed, and the finished bytes are read back through
 * getBinary. In the part-based class a password is first checked against the record or tail, which
 * also settles the format flag that the later reads of the part rely on. Password and seed changes
 * extract the secrets and then build a whole new container.
 */
#include "crypto/pkey_container.h"

#include "crypto/legacy/legacy_v3proto.h"
#include "crypto/pkcs15_layer.h"
#include "crypto/system_random.h"
#include "logger.h"
#include "platform/linux/platform.h"

#include <hlcrypt/hlc_gost15.h>
#include <hlcrypt/hlc_gost89ctx.h>
#include <hlcrypt/hlc_hmac.h>
#include <hlcrypt/hlc_instance.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <ctime>

namespace crypto {

namespace {

constexpr uint16_t kContainerIterations = 2000;
// The record follows an 866-byte part: 11 bytes of other fields put the salt at 877, its 24 bytes
// put the MAC at 901, and 4 stored MAC bytes end the container at 905. These offsets must move
// together with the layout of StoredInfo.
constexpr size_t kInfoAt = 866, kInfoSaltAt = 877, kInfoMacAt = 901, kInfoStoredSize = 905;
constexpr size_t kInfoSalt = 24, kMacStored = 4, kSeed = 40, kRecord = 120;
constexpr unsigned short kDefaultUsage = 0x10;
constexpr uint32_t kContainerMacMode = 0x01000101; // GOST R 34.13-2015 MAC
// The primitives take the password length in one byte.
constexpr size_t kMaxPassword = 255;

// Seconds of the current local wall-clock time, its fields counted as UTC.
int64_t now()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // Whole seconds only; a fraction is dropped. The container times written below come from this
    // clock, so they compare with each other but not with a real UTC time.
    return (platform::time() - epoch).total_seconds();
}

// An empty password gives the address of a static zero byte, so the primitives get a valid pointer
// along with length 0. The const_cast is there because some of them take a non-const pointer.
unsigned char *passwordBytes(const V4SecContainer &p)
{
    static unsigned char none = 0;
    return p.bytes.empty() ? &none : const_cast<unsigned char *>(p.bytes.data());
}

// Lengths up to 255 pass unchanged, while 256 becomes 0 and 300 becomes 44. That is why the
// methods that set a new password check kMaxPassword first.
unsigned char shortLength(const V4SecContainer &p) { return static_cast<unsigned char>(p.bytes.size() % 256); }

// Overwrites a plain working copy before it goes.
void scrub(void *p, size_t n)
{
    // The length test keeps a null data pointer of an empty vector away from the random source.
    if (n)
        systemRandom(static_cast<uint8_t *>(p), n);
}

// The lengths are 866 or 867 for a 32-byte key and 898 or 899 for a 64-byte key, the longer of
// each pair depending on the key usage.
bool isPartLength(unsigned int n) { return n == 866 || n == 867 || n == 898 || n == 899; }

} // namespace

pkeyContainer::~pkeyContainer() = default;

// Finds how many bytes at the start of a longer buffer form one container, without a password. A
// part of 866 bytes followed by a full tail gives 866 + 179 = 1045; followed by at least 39 bytes
// without a tail mark it gives 905. The record's contents are not checked here, since its MAC
// needs the password.
size_t storedContainerLength(const unsigned char *data, size_t length)
{
    // A non-zero result is never larger than length, so the subtractions below cannot wrap around.
    const size_t part = pkcs15::headerLength(data, length);
    if (part == 0)
        return 0;
    // A tail cut short is no container (nor one of the shorter form).
    if (pkcs15::startsTail(data + part, length - part))
        return length - part >= pkcs15_tail_get_size() ? part + pkcs15_tail_get_size() : 0;
    // The stored-info record sits at a fixed offset behind the only part
    // length it fits.
    if (part == kInfoAt && length >= kInfoStoredSize)
        return kInfoStoredSize;
    // A part with neither a tail nor room for a record is not a container by itself.
    return 0;
}

// ---- StoredInfoVerifier ----

StoredInfoVerifier::StoredInfoVerifier(const V4SecContainer &password, const uint8_t *salt)
    : password_(password), iterations_(kContainerIterations), request_(std::make_shared<hlcPKCS5Request_t>())
{
    // The salt is copied before its descriptor is filled, because the assignment may move the
    // buffer that the descriptor points to.
    salt_.assign(salt, kInfoSalt);
    static const uint8_t none = 0;
    // The descriptors hold raw pointers into password_ and salt_, and the request in turn points
    // to the descriptors. None of these members may be resized or replaced while getMac can still
    // be called.
    passwordDesc_ = {password_.bytes.size(),
                     password_.bytes.empty() ? const_cast<uint8_t *>(&none) : password_.bytes.data()};
    saltDesc_ = {salt_.bytes.size(), salt_.bytes.data()};
    hlcPKCS5Request_t &r = *request_;
    r = hlcPKCS5Request_t{};
    r.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    r.prf_id = HLC_HMAC_GOST2012_512;
    // The count comes from the constant and not from the iterations field in a stored record.
    // Changing the constant would therefore make the MACs of existing records fail to match.
    r.iterations = iterations_;
    r.password = &passwordDesc_;
    r.salt = &saltDesc_;
    r.enc_scheme = HLC_PKCS5_ENC_PBES2;
    r.enc_cipher = hlcID_GOST89_MODE_CFB;
    r.mac_scheme = HLC_PKCS5_MAC_PBMAC1;
    r.mac_alg = hlcID_GOST89_MODE_MAC;
}

StoredInfoVerifier::~StoredInfoVerifier()
{
    scrub(password_.bytes.data(), password_.bytes.size());
    scrub(salt_.bytes.data(), salt_.bytes.size());
}

// Derives a 32-byte key from the password and salt and computes an 8-byte MAC over data with it. A
// stored MAC matches only if the same password and salt went in, which is how the callers
// recognise a correct password. On failure mac still has 8 bytes, but they mean nothing.
bool StoredInfoVerifier::getMac(const unsigned char *data, unsigned long length, std::vector<unsigned char> &mac)
{
    mac.assign(8, 0);
    hlcGost15Ctx *ctx = nullptr;
    hlcStatus_t st = hlcGost15CtxAllocInitialized(&ctx, 1, 8);
    if (st != HLC_STATUS_OK) {
        v4proto::logger()->error("StoredInfoVerifier::getMac hlcGost15CtxInit status {}", st);
        return false;
    }
    genkey_t key;
    bool ok = false;
    // The steps run as one chain that stops at the first failure, with st keeping the status for
    // the log. Each step needs the one before it: the key must be derived and the mode set before
    // the data is processed.
    if ((st = genkey_alloc(&key, 32, GENKEY_MASK_NONE)) != HLC_STATUS_OK ||
        (st = hlcPKCS5DeriveKey(request_.get(), &key)) != HLC_STATUS_OK) {
        v4proto::logger()->error("StoredInfoVerifier::getMac hlcPKCS5DeriveKey status {} ", st);
    } else if ((st = hlcGost15SetMode(ctx, kContainerMacMode, 0)) != HLC_STATUS_OK) {
        v4proto::logger()->error("StoredInfoVerifier::getMac hlcGost15SetMode status {}", st);
    } else if ((st = hlcGost15MACSimple(ctx, &key, data, length)) != HLC_STATUS_OK ||
               (st = hlcGost15MACGetValue(ctx, &key, mac.data())) != HLC_STATUS_OK) {
        v4proto::logger()->error("StoredInfoVerifier::getMac hlcGost15MACSimple status {}", st);
    } else {
        ok = true;
    }
    // Success and failure in the chain both arrive here, so the key and the context are released
    // in one place.
    genkey_free(&key);
    hlcGost15CtxFree(ctx);
    return ok;
}

// ---- pkcs15Container ----

pkcs15Container::pkcs15Container() : newFormat(0) {}

pkcs15Container::~pkcs15Container() = default;

// Hands out the live buffer, not a copy: a later load or generate changes what the caller sees.
// The separate copy of the part in container does not follow edits made through this reference.
std::vector<char> &pkcs15Container::getBinary() { return storedBytes; }

// Takes the part length from the total size, then lets the part's own header confirm it. The
// members are assigned only after the checks pass, so a refused load leaves the object as it was.
// No password is involved; a wrong one shows up at extraction.
bool pkcs15Container::load(const std::vector<char> &data)
{
    size_t n = 0;
    // Each total is a part plus a 39-byte record or a 179-byte tail, for example 905 = 866 + 39,
    // 1046 = 867 + 179 and 1077 = 898 + 179.
    switch (data.size()) {
    case 905:
    case 1045:
        n = 866;
        break;
    case 1046:
        n = 867;
        break;
    case 1077:
        n = 898;
        break;
    case 938:
    case 1078:
        n = 899;
        break;
    default:
        v4proto::logger()->error("pkcs15Container::load, illegal size {}", data.size());
        return false;
    }
    unsigned char *bytes = reinterpret_cast<unsigned char *>(const_cast<char *>(data.data()));
    unsigned char version = pkcs15_get_version(bytes, data.size());
    if (version != 2)
        return false;
    // The part's header fixes its length too (key type and usage): both must
    // agree, or the primitives would read a part longer than the one held.
    if (pkcs15::headerLength(bytes, data.size()) != n) {
        v4proto::logger()->error("pkcs15Container::load, part header does not fit a container of {} bytes",
                                 data.size());
        return false;
    }
    // container keeps the part alone for the primitives, while storedBytes keeps the whole input,
    // because extractInfo needs what follows the part.
    container.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    v4proto::logger()->info("pkcs15Container::load ver {}", version);
    storedBytes = data;
    return true;
}

// Appends the record and the first 4 of the 8 MAC bytes. storedBytes must hold exactly the
// 866-byte part at this point, or the record misses the fixed offsets at which extractInfo looks
// for it.
bool pkcs15Container::storeInfo(const V4SecContainer &password, const StoredInfo &info)
{
    unsigned char bytes[sizeof(StoredInfo)];
    // The struct is written as raw memory, so its field order, sizes and packing are the stored
    // format. It has to stay 35 bytes long, which is 901 - 866, with the salt at offset 11.
    std::memcpy(bytes, &info, sizeof bytes);
    StoredInfoVerifier verifier(password, info.salt);
    std::vector<unsigned char> mac;
    if (!verifier.getMac(bytes, sizeof bytes, mac)) {
        v4proto::logger()->error("pkcs15Container::storeInfo can`t calc mac");
        return false;
    }
    storedBytes.insert(storedBytes.end(), bytes, bytes + sizeof bytes);
    storedBytes.insert(storedBytes.end(), mac.begin(), mac.begin() + kMacStored);
    return true;
}

// Checks the password and reads the times, trying the record first and the tail second. With a
// record, seedTime is left untouched, so callers set it beforehand. info may be overwritten even
// when the result is false.
bool pkcs15Container::extractInfo(const V4SecContainer &password, StoredInfo &info, unsigned int &seedTime)
{
    if (storedBytes.size() < kInfoStoredSize) {
        v4proto::logger()->error("pkcs15Container::extractInfo illegal size {} wait_size {}", storedBytes.size(),
                                 kInfoStoredSize);
        return false;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(storedBytes.data());
    StoredInfoVerifier verifier(password, bytes + kInfoSaltAt);
    std::vector<unsigned char> mac;
    if (!verifier.getMac(bytes + kInfoAt, sizeof(StoredInfo), mac)) {
        v4proto::logger()->error("pkcs15Container::extractInfo can`t calc mac");
        return false;
    }
    // In a tail container these bytes are not a record at all; the MAC comparison below decides
    // whether the copy means anything.
    std::memcpy(&info, bytes + kInfoAt, sizeof info);
    unsigned char diff = 0;
    // Differences are gathered with OR, so the loop runs over all four bytes wherever a mismatch
    // is. Equal bytes XOR to 0, and a single differing bit keeps diff non-zero.
    for (size_t i = 0; i < kMacStored; ++i)
        diff |= static_cast<unsigned char>(mac[i] ^ bytes[kInfoMacAt + i]);
    if (diff == 0)
        return true;
    unsigned int passwordTime = 0, tailSeedTime = 0;
    // A record container opened with a wrong password also gets here and is refused, because no
    // tail follows its part.
    if (pkcs15_tail_get_limits(reinterpret_cast<unsigned char *>(storedBytes.data()),
                               static_cast<unsigned int>(storedBytes.size()), passwordBytes(password),
                               static_cast<unsigned int>(password.bytes.size()), &passwordTime,
                               &tailSeedTime) != 0)
        return false;
    // Version 3 stands for the tail format, where generate puts 2 into a record. Only version and
    // time are set from the tail; the other fields of info still hold whatever bytes were copied
    // above.
    info.version = 3;
    info.time = static_cast<int64_t>(passwordTime);
    seedTime = tailSeedTime;
    // extractPkey, extractSeed and updateSeed use this flag after calling extractInfo, so that
    // call has to come first.
    newFormat = 1;
    return true;
}

// Prepares the info fields and checks the salt and password lengths, then leaves the building to
// generateImpl. A refusal here happens before the object's state is touched.
bool pkcs15Container::generate(V4MaskedSecContainer &key, V4MaskedSecContainer &seed, const V4SecContainer &password,
                               const V4SecContainer &salt, unsigned long time, unsigned short keyUsage,
                               unsigned int flags)
{
    StoredInfo info{};
    info.version = 2;
    int64_t current = now();
    // Zero means now, and a time ahead of the clock is brought back to it. With the clock at 1000,
    // a time of 900 stays 900, while 0 and 1500 both become 1000.
    info.time = (time == 0 || static_cast<int64_t>(time) > current) ? current : static_cast<int64_t>(time);
    info.iterations = kContainerIterations;
    if (salt.bytes.size() != kInfoSalt) {
        v4proto::logger()->error("pkcs15Container::generate wrong salt size {}", salt.bytes.size());
        return false;
    }
    // Taken modulo 256, a longer password would protect like a short one.
    if (password.bytes.size() > kMaxPassword) {
        v4proto::logger()->error("pkcs15Container::generate password of {} bytes refused, at most {}",
                                 password.bytes.size(), kMaxPassword);
        return false;
    }
    std::memcpy(info.salt, salt.bytes.data(), kInfoSalt);
    // A new container starts with the same time for the password and the seed. The value is cut to
    // 32 bits, the width of the tail's time fields.
    unsigned int seedTime = static_cast<uint32_t>(info.time);
    return generateImpl(key, seed, password, info, seedTime, keyUsage, flags);
}

bool pkcs15Container::generateImpl(V4MaskedSecContainer &key, V4MaskedSecContainer &seed,
                                   const V4SecContainer &password, const StoredInfo &info, unsigned int &seedTime,
                                   unsigned short keyUsage, unsigned int flags)
{
    // Built aside: the object keeps its previous container when this fails.
    std::vector<char> oldStored;
    std::vector<unsigned char> oldContainer;
    // Both members are empty from here on, so every failure below must return through fail(),
    // which swaps the old contents back.
    oldStored.swap(storedBytes);
    oldContainer.swap(container);
    auto fail = [&]() {
        storedBytes.swap(oldStored);
        container.swap(oldContainer);
        return false;
    };

    V4SecContainer plainKey, plainSeed;
    key.body(plainKey);
    seed.body(plainSeed);
    // flags selects two things at once: non-zero means the tail format with the caller's key
    // usage, zero means the record format with usage 0x10. That usage gives a 32-byte key the
    // 866-byte part the record needs.
    unsigned short usage = flags ? keyUsage : kDefaultUsage;
    int format = flags ? 1 : 0;
    unsigned char keyType = plainKey.bytes.size() == 32 ? 1 : plainKey.bytes.size() == 64 ? 2 : 0;
    if (keyType == 0 || plainSeed.bytes.size() != kSeed) {
        v4proto::logger()->error("pkcs15Container::generate pkcs15 error,  len {}", 0);
        return fail();
    }
    // The stored-info record sits at a fixed offset that only the 256-bit
    // part fits; a 512-bit key needs the tail format.
    if (keyType == 2 && format == 0) {
        v4proto::logger()->error("pkcs15Container::generate a 64-byte key needs the tail format");
        return fail();
    }
    unsigned int n = pkcs15::partLength(keyType, usage);
    container.assign(n, 0);
    TSecretKey buffer{};
    // keyType has already limited the size to 32 or 64 bytes, so the copy fits. After a 32-byte
    // key the second half of the buffer stays zero.
    std::memcpy(buffer.bytes, plainKey.bytes.data(), plainKey.bytes.size());
    unsigned char seedBytes[kSeed];
    std::memcpy(seedBytes, plainSeed.bytes.data(), kSeed);
    unsigned int count = pkcs15_create_conteiner_2012(container.data(), &buffer, seedBytes, usage,
                                                      passwordBytes(password), shortLength(password), keyType,
                                                      format);
    // Scrubbing comes before the result is checked, so the plain copies are overwritten on the
    // failure path too.
    scrub(&buffer, sizeof buffer);
    scrub(seedBytes, sizeof seedBytes);
    if (!isPartLength(count) || count != n) {
        v4proto::logger()->error("pkcs15Container::generate pkcs15 error,  len {}", count);
        return fail();
    }
    // The part has to be in place first, since both branches below append to storedBytes. A
    // 32-byte key with usage 0x10 ends at 866 + 179 = 1045 bytes with a tail, or at 905 with a
    // record.
    storedBytes.assign(container.begin(), container.end());
    if (format) {
        std::vector<unsigned char> tail(pkcs15_tail_get_size());
        if (pkcs15_tail_make_tail(passwordBytes(password), static_cast<unsigned int>(password.bytes.size()),
                                  static_cast<uint32_t>(info.time), seedTime, tail.data(),
                                  static_cast<unsigned int>(tail.size())) != 0) {
            v4proto::logger()->error("pkcs15Container::generate pkcs15 tail error");
            return fail();
        }
        storedBytes.insert(storedBytes.end(), tail.begin(), tail.end());
    } else if (!storeInfo(password, info)) {
        v4proto::logger()->error("pkcs15Container::generate pkcs15 error");
        return fail();
    }
    v4proto::logger()->info("pkcs15Container::generate {} byte`s", storedBytes.size());
    return true;
}

// The password is checked through extractInfo before the part is opened. That lets a bad password
// give WrongPassword and a part that does not open give GeneralFailure, and it sets newFormat for
// the call below. key is assigned only on success.
cryptoError pkcs15Container::extractPkey(V4MaskedSecContainer &key, const V4SecContainer &password)
{
    StoredInfo info;
    unsigned int seedTime = 0;
    if (!extractInfo(password, info, seedTime)) {
        v4proto::logger()->info("pkcs15Container::extractPkey wrong passw or possible pkcs15New");
        return WrongPassword;
    }
    TSecretKey buffer{};
    gost_key_type type = 0;
    cryptoError result = Success;
    if (container.empty() || pkcs15_get_key_2012_key_type(container.data(), container.size(), &buffer, passwordBytes(password),
                                                          shortLength(password), &type,
                                                          static_cast<int>(newFormat)) != 0) {
        v4proto::logger()->error("pkcs15Container::extractPkey wrong data");
        result = GeneralFailure;
    } else if (type == 1) {
        // The type reported by the part decides how much of the 64-byte buffer is key: 32 bytes
        // for type 1 and 64 for type 2.
        key.assign(buffer.bytes, 32);
    } else if (type == 2) {
        key.assign(buffer.bytes, 64);
    } else {
        v4proto::logger()->error("pkcs15Container::extractPkey wrong data");
        result = GeneralFailure;
    }
    scrub(&buffer, sizeof buffer);
    return result;
}

// Works like extractPkey, with the same password check first and the same split between
// WrongPassword and GeneralFailure, but yields the fixed 40-byte seed.
cryptoError pkcs15Container::extractSeed(V4MaskedSecContainer &seed, const V4SecContainer &password)
{
    StoredInfo info;
    unsigned int seedTime = 0;
    if (!extractInfo(password, info, seedTime)) {
        v4proto::logger()->error("pkcs15Container::extractSeed wrong passw or possible pkcs15New");
        return WrongPassword;
    }
    unsigned char buffer[kSeed] = {};
    cryptoError result = Success;
    if (container.empty() || pkcs15_get_rnd_2012(container.data(), container.size(), buffer, passwordBytes(password),
                                                 shortLength(password), static_cast<int>(newFormat)) != 0) {
        v4proto::logger()->error("pkcs15Container::extractSeed wrong data");
        result = GeneralFailure;
    } else {
        seed.assign(buffer, kSeed);
    }
    scrub(buffer, sizeof buffer);
    return result;
}

// Needs no password. Both an unreadable part and a stored usage of 0 are reported as 0x10, so a
// rebuild changes such a part: usage 0 takes 867 bytes with a 32-byte key, and the new part with
// 0x10 takes 866.
unsigned short pkcs15Container::keyUsage()
{
    unsigned short usage = kDefaultUsage;
    if (container.empty() || pkcs15_get_key_usage(container.data(), container.size(), usage) != 0) {
        v4proto::logger()->info("pkcs15Container::fail to load key usage, using default value: 0x10");
        // Set again because the failed call may already have written to usage.
        usage = kDefaultUsage;
    }
    return usage == 0 ? kDefaultUsage : usage;
}

// Takes out the key and seed with the old password and seals them again under the new one. An
// oldFormat of 0 produces a tail container, so a 905-byte record container grows to 1045 bytes;
// any other value asks for the record format, which a 64-byte key cannot use and which ends in
// InternalError.
cryptoError pkcs15Container::changePassword(const V4SecContainer &oldPassword, const V4SecContainer &newPassword,
                                            int oldFormat)
{
    // Taken modulo 256, a longer password would protect like a short one.
    if (newPassword.bytes.size() > kMaxPassword) {
        v4proto::logger()->error("pkcs15Container::changePassword password of {} bytes refused, at most {}",
                                 newPassword.bytes.size(), kMaxPassword);
        return GeneralFailure;
    }
    unsigned short usage = keyUsage();
    StoredInfo info;
    unsigned int seedTime = 0;
    if (!extractInfo(oldPassword, info, seedTime)) {
        v4proto::logger()->error("pkcs15Container::changePassword wrong passw");
        return WrongPassword;
    }
    V4MaskedSecContainer key, seed;
    if (extractPkey(key, oldPassword) != Success) {
        v4proto::logger()->error("pkcs15Container::changePassword can`t extract pkey");
        return GeneralFailure;
    }
    if (extractSeed(seed, oldPassword) != Success) {
        v4proto::logger()->error("pkcs15Container::changePassword can`t extract seed");
        return GeneralFailure;
    }
    // Cleared so that a record container, which stores no seed time, passes 0 on. From a tail the
    // old seed time is read again and carried over, because the seed itself does not change.
    seedTime = 0;
    if (!extractInfo(oldPassword, info, seedTime)) {
        v4proto::logger()->error("pkcs15Container::changePassword can`t extract info");
        return GeneralFailure;
    }
    info.time = now();
    if (!generateImpl(key, seed, newPassword, info, seedTime, usage, oldFormat == 0 ? 1 : 0)) {
        v4proto::logger()->error("pkcs15Container::changePassword can`t generate");
        return InternalError;
    }
    return Success;
}

// Replaces the seed and keeps the key, the password and the container format. If the rebuild
// fails, generateImpl has put the old container back.
cryptoError pkcs15Container::updateSeed(V4MaskedSecContainer &seed, const V4SecContainer &password)
{
    unsigned short usage = keyUsage();
    StoredInfo info;
    unsigned int seedTime = 0;
    if (!extractInfo(password, info, seedTime)) {
        v4proto::logger()->error("pkcs15Container::updateSeed wrong passw");
        return WrongPassword;
    }
    V4MaskedSecContainer key;
    if (extractPkey(key, password) != Success) {
        v4proto::logger()->error("pkcs15Container::updateSeed can`t extract pkey");
        return GeneralFailure;
    }
    if (!extractInfo(password, info, seedTime)) {
        v4proto::logger()->error("pkcs15Container::updateSeed can`t extract info");
        return GeneralFailure;
    }
    // Set after the last extractInfo call, which would otherwise overwrite it with the old seed
    // time. info.time is left alone, so the password keeps its age.
    seedTime = static_cast<uint32_t>(now());
    if (!generateImpl(key, seed, password, info, seedTime, usage, newFormat)) {
        v4proto::logger()->error("pkcs15Container::updateSeed can`t generate");
        return InternalError;
    }
    return Success;
}

// Reports when the password and the seed were set. seedTime is 0 after a wrong password and also
// for a record container, and passwordTime is written only on success.
cryptoError pkcs15Container::passwordSetTime(const V4SecContainer &password, long &passwordTime,
                                             unsigned int &seedTime)
{
    seedTime = 0;
    StoredInfo info;
    unsigned int scratch = 0;
    if (!extractInfo(password, info, scratch)) {
        v4proto::logger()->error("pkcs15Container::getPasswordTime wrong passw");
        return WrongPassword;
    }
    if (!extractInfo(password, info, seedTime))
        return GeneralFailure;
    passwordTime = static_cast<long>(info.time);
    // The seconds count the local wall-clock fields as UTC: gmtime gives the
    // local time back.
    time_t t = static_cast<time_t>(passwordTime);
    struct tm fields {};
    char text[128] = {};
    // If the conversion fails, the text stays empty and only the log line suffers. A time of 0
    // would print as Thu, 01.01.1970 00:00:00 in the C locale.
    if (gmtime_r(&t, &fields))
        std::strftime(text, sizeof text, "%a, %d.%m.%Y %H:%M:%S", &fields);
    v4proto::logger()->info("pkcs15Container::passwordSetTime {}", text);
    return Success;
}

// Checks the caller's bytes and uses nothing stored in the object. Only the record format can
// match, since there is no fallback to a tail, and bytes beyond 905 are ignored.
bool pkcs15Container::checkPKCS15OldMac(V4SecContainer &data, const V4SecContainer &password)
{
    if (data.bytes.size() < kInfoStoredSize)
        return false;
    StoredInfoVerifier verifier(password, data.bytes.data() + kInfoSaltAt);
    std::vector<unsigned char> mac;
    if (!verifier.getMac(data.bytes.data() + kInfoAt, sizeof(StoredInfo), mac)) {
        v4proto::logger()->error("pkcs15Container::extractInfo can`t calc mac");
        return false;
    }
    return std::memcmp(mac.data(), data.bytes.data() + kInfoMacAt, kMacStored) == 0;
}

// Builds a current record container from data that starts with a part, without needing a record or
// tail behind it. As extractInfo is not called, the password is proved only by the part opening,
// and newFormat is used as it stands, 0 in a new object.
cryptoError pkcs15Container::upgrage(const std::vector<char> &oldData, const V4SecContainer &password,
                                     const V4SecContainer &salt)
{
    if (salt.bytes.size() != kInfoSalt) {
        v4proto::logger()->error("pkcs15Container::upgrage wrong salt size {}", salt.bytes.size());
        return GeneralFailure;
    }
    // The primitives read a whole part.
    if (oldData.size() < 866) {
        v4proto::logger()->error("pkcs15Container::upgrage wrong data");
        return GeneralFailure;
    }
    std::vector<unsigned char> part(oldData.begin(), oldData.end());
    unsigned char seedBytes[kSeed] = {};
    TSecretKey buffer{};
    gost_key_type type = 0;
    cryptoError result = Success;
    // Only a 32-byte key, type 1, is accepted, because the result is written in the record format.
    if (pkcs15_get_rnd_2012(part.data(), part.size(), seedBytes, passwordBytes(password), shortLength(password),
                            static_cast<int>(newFormat)) != 0) {
        v4proto::logger()->error("pkcs15Container::upgrage wrong data");
        result = GeneralFailure;
    } else if (pkcs15_get_key_2012_key_type(part.data(), part.size(), &buffer, passwordBytes(password), shortLength(password),
                                            &type, static_cast<int>(newFormat)) != 0 ||
               type != 1) {
        v4proto::logger()->error("pkcs15Container::extractPkey wrong data");
        result = GeneralFailure;
    } else {
        V4MaskedSecContainer key(buffer.bytes, 32), seed(seedBytes, kSeed);
        // Time 0 stamps the container with the current time and flags 0 selects the record format,
        // so the result is 905 bytes long.
        if (!generate(key, seed, password, salt, 0, kDefaultUsage, 0)) {
            v4proto::logger()->error("pkcs15Container::extractPkey generate");
            result = GeneralFailure;
        }
    }
    scrub(&buffer, sizeof buffer);
    scrub(seedBytes, sizeof seedBytes);
    scrub(part.data(), part.size());
    return result;
}

// ---- pbkdf2Container ----

pbkdf2Container::pbkdf2Container() : loaded(false) {}

pbkdf2Container::~pbkdf2Container() = default;

std::vector<char> &pbkdf2Container::getBinary() { return storedBytes; }

// The size is the only check made here; damaged contents come to light when the record is
// decrypted.
bool pbkdf2Container::load(const std::vector<char> &data)
{
    if (data.size() != kRecord) {
        v4proto::logger()->error("pbkdf2Container::load, illegal size {}", data.size());
        return false;
    }
    storedBytes = data;
    loaded = true;
    return true;
}

// Encrypts key and seed into one record; the time, usage and flags arguments have no effect.
// storedBytes is replaced only after the encryption succeeds.
bool pbkdf2Container::generate(V4MaskedSecContainer &key, V4MaskedSecContainer &seed,
                               const V4SecContainer &password, const V4SecContainer &salt, unsigned long,
                               unsigned short, unsigned int)
{
    legacyV3proto::StoredPrivateKey record;
    if (!legacyV3proto::encryptRas3Key(key, seed, &record, password, salt))
        return false;
    const char *p = reinterpret_cast<const char *>(&record);
    // The struct is stored as raw memory. Its size must stay equal to kRecord, as load accepts no
    // other length and open copies sizeof record bytes back out.
    storedBytes.assign(p, p + sizeof record);
    return true;
}

// Decrypts key and seed together, which is why both extract methods go through it and drop the
// half they do not need. Any decryption failure is reported as WrongPassword.
cryptoError pbkdf2Container::open(V4MaskedSecContainer &key, V4MaskedSecContainer &seed,
                                  const V4SecContainer &password)
{
    if (!loaded) {
        v4proto::logger()->error("pbkdf2Container::extractPkey, no load valid data");
        return GeneralFailure;
    }
    legacyV3proto::StoredPrivateKey record;
    std::memcpy(&record, storedBytes.data(), sizeof record);
    return legacyV3proto::decryptRas3Key(record, &key, &seed, password) ? Success : WrongPassword;
}

cryptoError pbkdf2Container::extractPkey(V4MaskedSecContainer &key, const V4SecContainer &password)
{
    V4MaskedSecContainer seed;
    return open(key, seed, password);
}

cryptoError pbkdf2Container::extractSeed(V4MaskedSecContainer &seed, const V4SecContainer &password)
{
    V4MaskedSecContainer key;
    return open(key, seed, password);
}

// Decrypts the key with the given password and encrypts it again together with the new seed. If
// that last step fails, the old record is still in storedBytes.
cryptoError pbkdf2Container::updateSeed(V4MaskedSecContainer &seed, const V4SecContainer &password)
{
    if (!loaded) {
        v4proto::logger()->error("pbkdf2Container::extractPkey, no load valid data");
        return GeneralFailure;
    }
    V4MaskedSecContainer key;
    if (extractPkey(key, password) != Success)
        return WrongPassword;
    // A fresh salt gives a fresh record key and IV: the new seed is never
    // encrypted with the keystream that protected the old one.
    V4SecContainer salt;
    salt.bytes.resize(legacyV3proto::salt_size);
    systemRandom(salt.bytes.data(), salt.bytes.size());
    return generate(key, seed, password, salt, 0, kDefaultUsage, 0) ? Success : UpdateSeedFail;
}

// Not supported for this format: the result is GeneralFailure whether or not a record is loaded,
// and the check only adds a log line.
cryptoError pbkdf2Container::changePassword(const V4SecContainer &, const V4SecContainer &, int)
{
    if (!loaded)
        v4proto::logger()->error("pbkdf2Container::extractPkey, no load valid data");
    return GeneralFailure;
}

// The format gives no times here, so both output arguments keep the caller's values.
cryptoError pbkdf2Container::passwordSetTime(const V4SecContainer &, long &, unsigned int &)
{
    return GeneralFailure;
}

bool pbkdf2Container::checkPKCS15OldMac(V4SecContainer &, const V4SecContainer &) { return false; }

// ---- factories ----

std::shared_ptr<pkeyContainer> current_containerfactory::create(const std::vector<char> &data)
{
    // The sizes accepted by the two loads do not overlap, so at most one can succeed. A 120-byte
    // record first logs an illegal size from the PKCS#15 attempt and then loads normally. The
    // caller gets a null pointer when neither format fits.
    auto p15 = std::make_shared<pkcs15Container>();
    if (p15->load(data))
        return p15;
    auto pb = std::make_shared<pbkdf2Container>();
    if (pb->load(data))
        return pb;
    return nullptr;
}

// The new object is empty, so it needs a load, generate or upgrage before anything can be
// extracted from it.
std::shared_ptr<pkeyContainer> createPcks15Container() { return std::make_shared<pkcs15Container>(); }

std::shared_ptr<pkeyContainer> createPBKDF2Container() { return std::make_shared<pbkdf2Container>(); }

std::shared_ptr<IContainerFactory> getCurrenContainerFactory() { return std::make_shared<current_containerfactory>(); }

} // namespace crypto
