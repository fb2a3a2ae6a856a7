// The project's own PKCS#15 primitives (see pkcs15_layer.h).
//
// Part (N bytes):  "VP15" | version 2 | key type | key usage (LE16) | format |
//                  salt (32) | key and seed sealed (72 or 104) | zeros |
//                  HMAC (32) over everything before it
// Tail (179):      "VT" 1 | salt (32) | password time (LE32) | seed time (LE32) |
//                  random filler | HMAC (32) over everything before it
// The part's keys come from PBKDF2 (HMAC GOST R 34.11-2012-512, 2000
// iterations) of the password as handed in (at most 255 bytes) and the part's
// salt: 32 bytes of GOST 28147-89 CFB key and 32 bytes of HMAC GOST
// R 34.11-2012-256 key. The tail's key comes the same way from the whole
// password and the tail's salt.
#include "crypto/pkcs15_layer.h"

#include "crypto/legacy/legacy_v3proto.h"
#include "crypto/system_random.h"

#include <hlcrypt/hlc_hmac.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_pkcs5.h>

#include <cstring>

namespace {

constexpr unsigned char kPartMagic[4] = {'V', 'P', '1', '5'};
constexpr unsigned char kVersion = 2;
// The offsets build on each other: the salt starts at 9 and the payload at 9 + 32 = 41. The HMAC
// has no offset here because it takes the last 32 bytes of a part whose length varies. Changing a
// value makes stored containers unreadable.
constexpr size_t kVersionAt = 4, kTypeAt = 5, kUsageAt = 6, kFormatAt = 8, kSaltAt = 9, kPayloadAt = 41;
constexpr size_t kSalt = 32, kSeed = 40, kMac = 32, kDerived = 64;
constexpr uint64_t kPkcs15Iterations = 2000;

constexpr unsigned int kTailLength = 179;
constexpr unsigned char kTailMagic[3] = {'V', 'T', 1};
// Salt from 3 to 34, the two times at 35 and 39, filler from 43 to 146, and the HMAC from 179 - 32
// = 147.
constexpr size_t kTailSaltAt = 3, kTailPasswordTimeAt = 35, kTailSeedTimeAt = 39, kTailMacAt = kTailLength - kMac;

// 0 stands for an unknown type. The callers do not get that far with one, since partLength has
// already refused it.
size_t keyLength(int type) { return type == 1 ? 32 : type == 2 ? 64 : 0; }

void wipeBytes(void *p, size_t n) { hlc_memreset_s(p, static_cast<int64_t>(n)); }

// Fills 64 bytes: the first 32 are the cipher key, the last 32 the HMAC key. out is written only
// on success.
bool derive(const unsigned char *password, size_t passwordLength, const unsigned char *salt,
            unsigned char out[kDerived])
{
    static const uint8_t none = 0;
    // An empty password is passed as length 0 with a valid pointer.
    binstr_t pass{passwordLength, const_cast<uint8_t *>(passwordLength && password ? password : &none)};
    binstr_t s{kSalt, const_cast<uint8_t *>(salt)};
    hlcPKCS5Request_t req{};
    req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    req.prf_id = HLC_HMAC_GOST2012_512;
    req.iterations = kPkcs15Iterations;
    req.password = &pass;
    req.salt = &s;
    genkey_t dk;
    if (genkey_alloc(&dk, kDerived, GENKEY_MASK_NONE) != HLC_STATUS_OK)
        return false;
    // Without the library's checks: an empty password is allowed here.
    bool ok = hlcPKCS5DeriveKeyNoCheck(&req, &dk) == HLC_STATUS_OK;
    if (ok)
        std::memcpy(out, dk.secret.data, kDerived);
    genkey_free(&dk);
    return ok;
}

bool hmac(const unsigned char *key, const unsigned char *data, size_t n, unsigned char out[kMac])
{
    binstr_t k{kMac, const_cast<uint8_t *>(key)};
    binstr_t m{n, const_cast<uint8_t *>(data)};
    return hlcGostHmac2012_256(out, &k, &m) == HLC_STATUS_OK;
}

// Collects the differences of all bytes before deciding, so the running time does not tell how
// many leading bytes matched, as an early exit would.
bool equalTime(const unsigned char *a, const unsigned char *b, size_t n)
{
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Works in place. The callers pass the part's salt as iv; it is drawn anew for each part, so equal
// keys and seeds do not give equal ciphertext.
void cfb(const unsigned char *key, const unsigned char *iv, unsigned char *data, size_t n, bool encrypt)
{
    legacyV3proto::KeyP k = legacyV3proto::load_key(key);
    // Must stay the same for sealing and opening. The HMAC covers the ciphertext, so a different
    // table would pass that check and yield a wrong key.
    k->set_sbox(legacyV3proto::SboxCryptoProA);
    auto ctx = legacyV3proto::create_cfb_context(k, iv);
    if (encrypt)
        ctx->encrypt(data, data, n);
    else
        ctx->decrypt(data, data, n);
}

uint16_t readUsage(const unsigned char *part) { return static_cast<uint16_t>(part[kUsageAt] | part[kUsageAt + 1] << 8); }

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void putLe32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t get32(const unsigned char *p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

using crypto::pkcs15::headerLength;

// Proves the password on the part and decrypts its key and seed into
// payload (at least 104 bytes); 0 on success.
unsigned char openPart(const unsigned char *part, size_t partBytes, const unsigned char *password,
                       size_t passwordLength, unsigned char *payload, int *type)
{
    // n is the part's own length, which may be less than partBytes, so a tail behind the part is
    // left out of the HMAC.
    size_t n = headerLength(part, partBytes);
    if (n == 0)
        return 1;
    int t = part[kTypeAt];
    size_t payloadLength = keyLength(t) + kSeed;
    unsigned char keys[kDerived], mac[kMac];
    // 1 means the bytes are no part at all; 2 covers a wrong password and altered contents, which
    // the HMAC cannot tell apart.
    unsigned char status = 2;
    if (derive(password, passwordLength, part + kSaltAt, keys) && hmac(keys + 32, part, n - kMac, mac) &&
        equalTime(mac, part + n - kMac, kMac)) {
        // Decryption starts only after the HMAC has matched, so payload and type stay untouched on
        // failure.
        std::memcpy(payload, part + kPayloadAt, payloadLength);
        cfb(keys, part + kSaltAt, payload, payloadLength, false);
        *type = t;
        status = 0;
    }
    wipeBytes(keys, sizeof keys);
    return status;
}

} // namespace

namespace crypto::pkcs15 {

unsigned int partLength(int keyType, unsigned short keyUsage)
{
    // One more byte if 0x40 or 0x08 is set or the usage is 0. For key type 1, usage 0x10 gives 866
    // while 0x40 and 0 give 867; for type 2 the same usages give 898 and 899.
    unsigned int extra = (keyUsage & 0x40) || (keyUsage & 0x08) || keyUsage == 0 ? 1 : 0;
    switch (keyType) {
    case 1:
        return 866 + extra;
    case 2:
        return 898 + extra;
    default:
        return 0;
    }
}

size_t headerLength(const unsigned char *part, size_t partBytes)
{
    // The size is tested before the magic and the fields are read, so a short buffer ends here.
    if (!part || partBytes < kPayloadAt || std::memcmp(part, kPartMagic, sizeof kPartMagic) != 0 ||
        part[kVersionAt] != kVersion)
        return 0;
    // The length is not stored but computed from type and usage. A longer buffer is accepted, a
    // shorter one gives 0.
    size_t n = partLength(part[kTypeAt], readUsage(part));
    return n <= partBytes ? n : 0;
}

// Compares the magic only; the tail's HMAC is checked in pkcs15_tail_get_limits.
bool startsTail(const unsigned char *tail, size_t tailBytes)
{
    return tail && tailBytes >= sizeof kTailMagic && std::memcmp(tail, kTailMagic, sizeof kTailMagic) == 0;
}

} // namespace crypto::pkcs15

unsigned char pkcs15_get_version(unsigned char *part, size_t partBytes)
{
    return headerLength(part, partBytes) ? kVersion : 0;
}

unsigned char pkcs15_get_key_usage(unsigned char *part, size_t partBytes, unsigned short &keyUsage)
{
    // Needs no password, as the usage stands in the clear header. The HMAC is checked by the
    // functions that open the part.
    if (!headerLength(part, partBytes))
        return 1;
    keyUsage = readUsage(part);
    return 0;
}

unsigned char pkcs15_get_rnd_2012(unsigned char *part, size_t partBytes, unsigned char *seed,
                                  unsigned char *password, unsigned char passwordLength, int)
{
    if (!seed)
        return 1;
    // Sized for the larger key: 64 + 40 = 104 bytes.
    unsigned char payload[64 + kSeed];
    int type = 0;
    unsigned char status = openPart(part, partBytes, password, passwordLength, payload, &type);
    // The seed lies directly behind the key, at 32 for type 1 and at 64 for type 2.
    if (status == 0)
        std::memcpy(seed, payload + keyLength(type), kSeed);
    wipeBytes(payload, sizeof payload);
    return status;
}

unsigned char pkcs15_get_key_2012_key_type(unsigned char *part, size_t partBytes, TSecretKey *key,
                                           unsigned char *password, unsigned char passwordLength,
                                           gost_key_type *type, int)
{
    if (!key || !type)
        return 1;
    unsigned char payload[64 + kSeed];
    int t = 0;
    unsigned char status = openPart(part, partBytes, password, passwordLength, payload, &t);
    if (status == 0) {
        // Clears the whole array first, so a 32-byte key leaves zeros behind it and nothing of an
        // earlier key.
        std::memset(key->bytes, 0, sizeof key->bytes);
        std::memcpy(key->bytes, payload, keyLength(t));
        *type = t;
    }
    wipeBytes(payload, sizeof payload);
    return status;
}

// Returns the part's length, or 0 on failure. out must have room for partLength(keyType, keyUsage)
// bytes, as no buffer size is passed in.
unsigned int pkcs15_create_conteiner_2012(unsigned char *out, TSecretKey *key, unsigned char *seed,
                                          unsigned short keyUsage, unsigned char *password,
                                          unsigned char passwordLength, unsigned char keyType, int newFormat)
{
    unsigned int n = crypto::pkcs15::partLength(keyType, keyUsage);
    if (!out || !key || !seed || n == 0)
        return 0;
    size_t payloadLength = keyLength(keyType) + kSeed;
    // Also provides the zeros between the sealed payload and the HMAC.
    std::memset(out, 0, n);
    std::memcpy(out, kPartMagic, sizeof kPartMagic);
    out[kVersionAt] = kVersion;
    out[kTypeAt] = keyType;
    out[kUsageAt] = static_cast<unsigned char>(keyUsage);
    out[kUsageAt + 1] = static_cast<unsigned char>(keyUsage >> 8);
    out[kFormatAt] = newFormat ? 1 : 0;
    // Has to precede derive, which reads the salt from its place in out.
    crypto::systemRandom(out + kSaltAt, kSalt);
    unsigned char keys[kDerived];
    if (!derive(password, passwordLength, out + kSaltAt, keys)) {
        std::memset(out, 0, n);
        return 0;
    }
    std::memcpy(out + kPayloadAt, key->bytes, keyLength(keyType));
    std::memcpy(out + kPayloadAt + keyLength(keyType), seed, kSeed);
    // Key and seed were laid down in plain form just above and are encrypted where they stand.
    cfb(keys, out + kSaltAt, out + kPayloadAt, payloadLength, true);
    // Comes last because it covers the header, the salt, the ciphertext and the zeros.
    bool ok = hmac(keys + 32, out, n - kMac, out + n - kMac);
    wipeBytes(keys, sizeof keys);
    if (!ok) {
        // Leaves no part without its HMAC in the caller's buffer.
        std::memset(out, 0, n);
        return 0;
    }
    return n;
}

unsigned int pkcs15_tail_get_size() { return kTailLength; }

unsigned int pkcs15_tail_make_tail(const unsigned char *password, unsigned int passwordLength,
                                   unsigned int passwordTime, unsigned int seedTime, unsigned char *out,
                                   unsigned int outLength)
{
    if (!out || outLength != kTailLength)
        return 1;
    // Fills the whole tail at once; the magic, the times and the HMAC then overwrite their places.
    // What remains random is the salt and the filler, so this call must stay first.
    crypto::systemRandom(out, kTailLength);
    std::memcpy(out, kTailMagic, sizeof kTailMagic);
    putLe32(out + kTailPasswordTimeAt, passwordTime);
    putLe32(out + kTailSeedTimeAt, seedTime);
    unsigned char keys[kDerived];
    // Only the HMAC half of the derived bytes is used, as nothing in the tail is encrypted.
    bool ok = derive(password, passwordLength, out + kTailSaltAt, keys) &&
              hmac(keys + 32, out, kTailMacAt, out + kTailMacAt);
    wipeBytes(keys, sizeof keys);
    return ok ? 0 : 2;
}

unsigned int pkcs15_tail_get_limits(unsigned char *data, unsigned int dataLength, const unsigned char *password,
                                    unsigned int passwordLength, unsigned int *passwordTime, unsigned int *seedTime)
{
    // Equality is refused too, since at least one byte must be left for the part.
    if (!data || dataLength <= kTailLength)
        return 1;
    unsigned char *part = data;
    // The tail is found from the end of the data: a 866-byte part makes 1045 bytes in all, with
    // the tail at 866.
    unsigned char *tail = data + dataLength - kTailLength;
    // The tail follows its part directly.
    if (headerLength(part, dataLength - kTailLength) != dataLength - kTailLength || std::memcmp(tail, kTailMagic, sizeof kTailMagic) != 0)
        return 1;
    unsigned char keys[kDerived], mac[kMac];
    bool ok = derive(password, passwordLength, tail + kTailSaltAt, keys) && hmac(keys + 32, tail, kTailMacAt, mac) &&
              equalTime(mac, tail + kTailMacAt, kMac);
    wipeBytes(keys, sizeof keys);
    // 2 means the tail's HMAC did not match, while 3 below means the tail matched but the part did
    // not open.
    if (!ok)
        return 2;
    // The tail belongs to this container: the same password opens its part,
    // within the 255 bytes the part's primitives take.
    unsigned char payload[64 + kSeed];
    int type = 0;
    unsigned char status = openPart(part, dataLength - kTailLength, password, passwordLength & 0xFF, payload, &type);
    // The key and seed were decrypted only as proof and are wiped without being used.
    wipeBytes(payload, sizeof payload);
    if (status != 0)
        return 3;
    // Either pointer may be null if that time is not wanted. Both are written only after tail and
    // part have passed.
    if (passwordTime)
        *passwordTime = get32(tail + kTailPasswordTimeAt);
    if (seedTime)
        *seedTime = get32(tail + kTailSeedTimeAt);
    return 0;
}
