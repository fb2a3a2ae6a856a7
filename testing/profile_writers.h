// Test writers: the inverse of the profile and key-file readers, built from
// the formats' descriptions (top-secret key files, CSP containers, older and
// newer profiles).
#pragma once

#include "crypto/legacy/legacy_v3proto.h"
#include "ras_profile/hlcrypt_facade.h"
#include "ras_profile/profile_keys.h"
#include "test_util.h"
#include "v4proto_settings.h"

#include <cstring>
#include <string>
#include <vector>

namespace v4test {

using vrt::test::Bytes;

inline V4SecContainer secretOf(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// FILETIME ticks of a Unix time.
inline Bytes fileTime(int64_t unixSeconds)
{
    // FILETIME counts 100 ns ticks from 1601, which is 11644473600 seconds before 1970: Unix time
    // 0 gives 116444736000000000.
    int64_t ticks = (unixSeconds + 11644473600LL) * 10000000LL;
    Bytes b(8);
    // Lowest byte first.
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint64_t>(ticks) >> (8 * i));
    return b;
}

// The 48-byte sealed key: B0, the key in CFB under the middle key, its imit.
inline Bytes puKeyContainer(const Bytes &key, const std::string &password, uint64_t b0)
{
    // The calls below work on this copy, so the B0 stored in the container is the caller's value
    // whatever they do to it.
    uint64_t block = b0;
    legacyV3proto::KeyP middle;
    if (!v4proto::profile::ProduceMiddleKey(block, secretOf(password), middle))
        return {};
    // Bytes 0-7 hold B0, 8-39 the encrypted key and 40-47 the imit, which is taken over the plain
    // key and not over its ciphertext. `key` must have at least 32 bytes, since that many are read
    // without a check.
    Bytes out(48);
    std::memcpy(out.data(), &b0, 8);
    legacyV3proto::create_cfb_context(middle, &block)->encrypt(key.data(), out.data() + 8, 32);
    auto ic = legacyV3proto::create_imit_context(middle);
    ic->imit(key.data(), 32, 0);
    ic->result(out.data() + 40);
    return out;
}

// `description`: the key's name, one UTF-16LE unit per character (at most
// 64, ASCII).
inline Bytes topSecretFile(const Bytes &key, const std::string &password, int64_t passwordTime, size_t tail = 0,
                           const std::string &description = {})
{
    // The part that gets encrypted: the sealed key at 0-47, the password time at 112-119 and the
    // name at 120-247; the rest stays zero.
    Bytes plain(248, 0);
    Bytes pu = puKeyContainer(key, password, 0x0123456789abcdefULL);
    std::copy(pu.begin(), pu.end(), plain.begin());
    Bytes t = fileTime(passwordTime);
    std::copy(t.begin(), t.end(), plain.begin() + 112);
    // Only the low byte of each unit is written, as the high byte of an ASCII character is the
    // zero already there. A name of 64 characters fills the field to its end (120 + 128 = 248) and
    // has no terminator.
    for (size_t i = 0; i < description.size() && i < 64; ++i)
        plain[120 + 2 * i] = static_cast<uint8_t>(description[i]);
    Bytes file(v4proto::settings::topSecretMagic, v4proto::settings::topSecretMagic + 64);
    // 64 bytes of magic, left in clear, and the 248 encrypted ones.
    file.resize(312);
    legacyV3proto::KeyP k = legacyV3proto::load_key(v4proto::settings::topSecretContainerKeyMasked,
                                                    v4proto::settings::topSecretContainerKeyMask, 2);
    // The S-box has to be set before the key encrypts anything, or the result would not match a
    // reader that uses this one.
    k->set_sbox(legacyV3proto::SboxCryptoProA);
    const uint8_t iv[8] = {};
    legacyV3proto::create_cfb_context(k, iv)->encrypt(plain.data(), file.data() + 64, 248);
    // `tail` bytes of filler follow the encrypted part in clear: a tail of 3 gives a file of 315
    // bytes.
    file.resize(312 + tail, 0x5a);
    return file;
}

inline std::string cspContainer(const Bytes &key, const std::string &password, int64_t passwordTime,
                                const std::u16string &name)
{
    // The name takes 0-127, the sealed key 389-436 and the password time 437-444, which ends the
    // container at 445 bytes. Unlike topSecretFile, nothing is encrypted here beyond the sealed
    // key itself.
    Bytes c(445, 0);
    for (size_t i = 0; i < name.size() && i < 64; ++i) {
        c[2 * i] = static_cast<uint8_t>(name[i] & 0xff);
        c[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    Bytes pu = puKeyContainer(key, password, 0x1122334455667788ULL);
    std::copy(pu.begin(), pu.end(), c.begin() + 389);
    Bytes t = fileTime(passwordTime);
    std::copy(t.begin(), t.end(), c.begin() + 437);
    return std::string(c.begin(), c.end());
}

inline std::string base64(const std::string &bytes)
{
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Takes whole groups of three bytes: "Man" gives "TWFu". The test adds to i instead of
    // subtracting from size(), which would wrap round for inputs shorter than two bytes. The
    // uint8_t casts keep bytes from 0x80 up from being sign-extended into their neighbours' bits.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += a[(v >> s) & 63];
    }
    // One byte left over makes two characters and two pads: "M" gives "TQ==".
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left over make three characters and one pad: "Ma" gives "TWE=".
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// JSON writers escape '/' as "\/".
inline std::string escapeSlashes(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
}

// The older profile's JSON: the CSP container (none when empty) and the
// user's chain (DER PKCS#7, none when empty) under "auth"; extra members
// (",\"name\": value...") follow the server.
inline std::string olderProfileJson(const std::string &csp, const std::string &chain, const std::string &extra = "")
{
    std::string auth;
    if (!csp.empty())
        auth += "\"user_key\": \"" + escapeSlashes(base64(csp)) + "\"";
    // The comma is needed only when user_key was written before it.
    if (!chain.empty())
        auth += std::string(auth.empty() ? "" : ", ") + "\"user_cert_chain\": \"" + escapeSlashes(base64(chain)) + "\"";
    return "{\"server\": \"vpn.example.ru\"" + extra + ", \"auth\": {" + auth + "}}";
}

// The newer profile's JSON: the user's PEM certificate, the CSP container
// with its seed, the root bundle as the profile writes it (each none when
// empty).
inline std::string newerProfileJson(const std::string &userPem, const std::string &csp, const Bytes &seed,
                                    const std::string &root, const std::string &extra = "")
{
    std::string s = "{\"version\": 2, \"server\": \"vpn.example.ru\"" + extra;
    if (!userPem.empty())
        s += ", \"user\": [{\"cert\": \"" + escapeSlashes(userPem) + "\"}]";
    if (!csp.empty())
        s += ", \"keys\": [{\"key\": \"" + escapeSlashes(base64(csp)) + "\", \"seed\": \"" +
             escapeSlashes(base64(std::string(seed.begin(), seed.end()))) + "\"}]";
    // `root` goes in without escapeSlashes, so the caller passes it already escaped.
    if (!root.empty())
        s += ", \"root\": [\"" + root + "\"]";
    s += "}";
    // JSON strings cannot hold raw line ends.
    std::string out;
    // This runs over the whole document, not only its strings, so `extra` must have no line ends
    // between its members: they would become a backslash and an n outside any string.
    for (char c : s)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The older profile: PU signature, 4 bytes, L, then the ECB body.
inline Bytes puProfile(const std::string &jsonText, const std::string &password)
{
    // The encryption key is the 256-bit hash of the password's bytes, with no salt or iteration.
    auto h = legacyV3proto::create_hash_12_context(256);
    h->hash(password.data(), password.size());
    legacyV3proto::KeyP k = legacyV3proto::load_key(h->result());
    k->set_sbox(legacyV3proto::SboxCryptoProA);
    Bytes body(jsonText.begin(), jsonText.end());
    auto d = legacyV3proto::create_hash_12_context(256);
    d->hash(jsonText.data(), jsonText.size());
    // The hash of the JSON follows the text and is encrypted with it.
    body.insert(body.end(), d->result(), d->result() + 32);
    // ECB needs whole 8-byte blocks. The body is rounded up and one more zero block is added: 10
    // bytes of JSON and the 32 of the hash make 42, rounded to 48, then 56.
    body.resize((body.size() + 7) / 8 * 8 + 8, 0);
    Bytes file = {0x89, 0x92, 0x47, 0x34, 0x12, 0x00, 0x82, 0x57, 1, 0, 0, 0};
    // L counts the JSON alone, without hash and padding, lowest byte first: 300 is written as 2c
    // 01 00 00.
    uint32_t l = static_cast<uint32_t>(jsonText.size());
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<uint8_t>(l >> (8 * i)));
    // The body starts at 16, after the signature, the 4 bytes and L. The file is resized before
    // data() is taken, as growing may move the buffer.
    size_t at = file.size();
    file.resize(at + body.size());
    legacyV3proto::create_ecb_context(k)->encrypt(body.data(), file.data() + at, body.size());
    return file;
}

inline Bytes sealedProfile(const std::string &jsonText, const std::string &password)
{
    v4proto::profile::hlcrypt::HLCryptFacade f(secretOf(password));
    std::vector<uint8_t> sealed;
    f.getEncryption(std::vector<uint8_t>(jsonText.begin(), jsonText.end()), sealed);
    static const uint8_t signature[8] = {0x74, 0x23, 0x96, 0x32, 0x82, 0x34, 0x00, 0x35};
    Bytes file(sizeof signature + sealed.size());
    std::memcpy(file.data(), signature, sizeof signature);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes;
    // the file is then the signature alone.
    if (!sealed.empty())
        std::memcpy(file.data() + sizeof signature, sealed.data(), sealed.size());
    return file;
}

} // namespace v4test
