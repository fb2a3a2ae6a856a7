/*
 * Opens profile files of two formats and fills a ProfileAdaptParams from the JSON inside. An older
 * file goes through decryptPUBody; a newer one goes through unseal and HLCryptFacade to an
 * overload that takes plain JSON text. The full functions then decrypt the private key and let
 * reprotect store it in a new container, while the NoKey variants only look up the key's name. The
 * decrypting functions return 0 for success. They fill params step by step, so after a failure it
 * may hold part of the data.
 */
#include "ras_profile/profile.h"

#include "crypto/crypto_helpers.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/osslwrap.h"
#include "crypto/p7b.h"
#include "crypto/pkey_container.h"
#include "crypto/x509cert.h"
#include "logger.h"
#include "ras_profile/hlcrypt_facade.h"

#include <hlcrypt/hlc_instance.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace v4proto::profile {

namespace {

using json = nlohmann::json;

// Layout of an older file: a 16-byte header whose last four bytes hold the text length, then the
// encrypted text followed by its 32-byte digest and any padding. A newer sealed file has an 8-byte
// signature in front of the sealed blob.
constexpr size_t kPUHeader = 16;
constexpr size_t kSignatureLength = 8;
constexpr size_t kDigest = 32;

// A member counts as absent when missing, null, an empty object or an empty array.
bool present(const json &j, const char *name)
{
    if (!j.is_object())
        return false;
    auto it = j.find(name);
    if (it == j.end() || it->is_null())
        return false;
    // Treating an empty array as absent lets callers use at(0) after this test without running off
    // the end. An empty string, 0 or false still counts as present.
    if ((it->is_object() || it->is_array()) && it->empty())
        return false;
    return true;
}

std::string withoutBackslashes(std::string s)
{
    // Profile strings may carry an escaped slash that survives JSON parsing, as in MII\/A, which
    // becomes MII/A. Base64 has no backslash in its alphabet, so no encoded data is lost.
    s.erase(std::remove(s.begin(), s.end(), '\\'), s.end());
    return s;
}

std::vector<char> unescapedBase64(const std::string &s) { return osslwrap::decodeBase64Prefix(withoutBackslashes(s)); }

// PEM-armoured or bare base64; an error inside gives an empty result.
std::vector<char> pemOrBase64(const std::string &text)
{
    try {
        // Text without a known BEGIN line is decoded whole, as bare base64.
        std::string body = text;
        // A root bundle comes armoured as PKCS7, a certificate as CERTIFICATE.
        for (const char *kind : {"CERTIFICATE", "PKCS7"}) {
            std::string begin = std::string("-----BEGIN ") + kind + "-----";
            size_t b = text.find(begin);
            if (b == std::string::npos)
                continue;
            b += begin.size();
            size_t e = text.find(std::string("-----END ") + kind + "-----", b);
            // Takes what lies between the markers, or everything after BEGIN when the END line is
            // missing. Only the first block of the matching kind is used.
            body = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
            break;
        }
        eraseAll(body, "\r\n");
        eraseAll(body, "\n");
        return osslwrap::decodeBase64Prefix(body);
    } catch (const std::exception &) {
        return {};
    }
}

// Adds to what the vector already holds: certificateChain and keyContainer keep earlier content,
// so a caller that reuses params gets both the old and the new bytes.
template <typename T>
void append(std::vector<T> &to, const std::vector<char> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// The older body: 0 and profileText, 1 not a PU file, 5 wrong password or damaged.
template <typename T>
int decryptPUBody(const std::vector<unsigned char> &file, const V4SecContainer &password,
                  ProfileAdaptParams<T> &params)
{
    if (!validatePUConfig(file))
        return 1;
    const size_t bodyLength = file.size() - kPUHeader;
    logger()->error("decryptRasProfileV3 decrypt_len {}", bodyLength);
    // The length is stored low byte first in header bytes 12 to 15, and the loop starts from the
    // highest: 2C 01 00 00 gives 0, 0, 1 and then 1 * 256 + 44 = 300.
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | file[12 + static_cast<size_t>(i)];
    // The text and its digest must lie inside the whole blocks of the body.
    if (bodyLength % 8 != 0 || length > bodyLength || bodyLength - length < kDigest) {
        // In a body of 336 bytes the longest text accepted is 304, leaving exactly 32 for the
        // digest. The test for length > bodyLength comes before the subtraction, which is unsigned
        // and would wrap.
        logger()->error("decryptRasProfileV3 wrong json length {} in a body of {}", length, bodyLength);
        return 5;
    }
    // The 256-bit hash of the profile password is the decryption key itself; no salt or iteration
    // count enters here. The S-box must be set before the key is used to decrypt.
    auto h = legacyV3proto::create_hash_12_context(256);
    h->hash(password.bytes.data(), password.bytes.size());
    legacyV3proto::KeyP key = legacyV3proto::load_key(h->result());
    key->set_sbox(legacyV3proto::SboxCryptoProA);
    std::vector<unsigned char> plain(bodyLength);
    legacyV3proto::create_ecb_context(key)->decrypt(file.data() + kPUHeader, plain.data(), bodyLength);
    auto check = legacyV3proto::create_hash_12_context(256);
    // The file is accepted when the digest of the decrypted text equals the 32 bytes stored right
    // behind it. A wrong password and a damaged body both show up as a mismatch here and cannot be
    // told apart.
    check->hash(plain.data(), length);
    const uint8_t *d = check->result();
    uint8_t diff = 0;
    for (size_t i = 0; i < kDigest; ++i)
        diff |= static_cast<uint8_t>(d[i] ^ plain[length + i]);
    if (diff) {
        hlc_memreset_s(plain.data(), static_cast<int64_t>(plain.size()));
        logger()->error("decryptRasProfileV3 wrong json password");
        return 5;
    }
    // The text must be copied out before the wipe that follows. Only length bytes are taken, which
    // leaves out the digest and the padding.
    params.profileText.assign(reinterpret_cast<const char *>(plain.data()), length);
    hlc_memreset_s(plain.data(), static_cast<int64_t>(plain.size()));
    return 0;
}

// The older certificate step; the certificate taken is the last of the bundle.
int takeUserChain(const json &auth, ProfileAdaptParams<unsigned char> &params,
                  std::shared_ptr<crypto::x509Cert> &certificate)
{
    // at() and get() throw when the member is missing or is not a string; the callers' catch
    // blocks turn that into a result of 1.
    std::vector<char> bundleBytes = unescapedBase64(auth.at("user_cert_chain").get<std::string>());
    crypto::p7b bundle;
    if (bundleBytes.empty() || !bundle.load(bundleBytes)) {
        logger()->error("fillCredentials user_cert_chain ");
        return 1;
    }
    if (bundle.getCerts().empty()) {
        logger()->error("fillCredentials encryptKey ");
        return 1;
    }
    certificate = bundle.getCerts().back();
    append(params.userCertificate, certificate->getDer());
    // The chain receives the bundle's decoded bytes as they came, with the user certificate still
    // among them.
    append(params.certificateChain, bundleBytes);
    return 0;
}

// Loads a certificate and reads its key usage; false (logged) when it cannot
// be loaded or has no key usage.
bool certificateKeyUsage(const std::vector<char> &der, uint32_t &usage)
{
    crypto::x509Cert cert;
    if (der.empty() || !cert.loadDer(der) || !cert.isValid()) {
        logger()->error("checkPkeyPassword user certificate wrong format");
        return false;
    }
    // A usage of 0 is treated as an error, because the value is later written into the key
    // container.
    usage = cert.getKeyUsage();
    if (usage == 0) {
        logger()->error("checkPkeyPassword user certificate !getKeyUsage");
        return false;
    }
    return true;
}

// Opens the key of a CSP container and stores it, with the next seed, in a
// new PKCS#15 container appended to out. keyTime is the key's password time.
template <typename T>
int reprotect(const V4MaskedSecContainer &key, unsigned long keyTime, const V4MaskedSecContainer &seed,
              V4MaskedSecContainer &next, const V4SecContainer &keyPassword, const V4SecContainer &newKeyPassword,
              unsigned short usage, std::vector<T> &out, const char *seedText, const char *saltText,
              const char *containerText)
{
    // Returns 4 on each failure. The seed step comes first because it works on next, which
    // generate later stores beside the key; out is touched only after the container has been
    // built.
    if (!details::installSeed(seed, next)) {
        logger()->error(seedText);
        return 4;
    }
    V4SecContainer salt, unused;
    if (!crypto::getConnectionRandom(false)->generate(salt, 24, unused)) {
        logger()->error(saltText);
        return 4;
    }
    // An empty new password means that the old one stays, together with its password time. A new
    // password is passed with time 0 instead of the old key's time.
    bool fresh = !newKeyPassword.bytes.empty();
    const V4SecContainer &password = fresh ? newKeyPassword : keyPassword;
    V4MaskedSecContainer k(key);
    std::shared_ptr<crypto::pkeyContainer> c = crypto::createPcks15Container();
    if (!c->generate(k, next, password, salt, fresh ? 0 : keyTime, usage, 1)) {
        // A null text leaves the failure unlogged, and the caller sees only the 4.
        if (containerText)
            logger()->error(containerText);
        return 4;
    }
    append(out, c->getBinary());
    return 0;
}

} // namespace

int decryptRasProfileV3NoKey(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                             ProfileAdaptParams<unsigned char> &params)
{
    // Every failure of the body becomes 5 here, including the 1 for a file that is not of this
    // format.
    if (decryptPUBody(file, profilePassword, params) != 0)
        return 5;
    try {
        json j = json::parse(params.profileText);
        // A profile without credentials is a success: profileText is already filled and the other
        // fields stay as they were.
        if (!present(j, "auth"))
            return 0;
        const json &auth = j.at("auth");
        if (present(auth, "user_key")) {
            std::vector<char> content = unescapedBase64(auth.at("user_key").get<std::string>());
            // A nonzero status from the key lookup goes to the caller unchanged, so results other
            // than 1 and 5 are possible.
            int st = CSPGetPrivateKeyName(std::string(content.begin(), content.end()), params.keyName);
            if (st)
                return st;
        }
        if (!present(auth, "user_cert_chain"))
            return 0;
        std::shared_ptr<crypto::x509Cert> cert;
        return takeUserChain(auth, params, cert) ? 1 : 0;
    } catch (const std::exception &e) {
        logger()->error("fillCredentials wrong parse PU key {} ", e.what());
        return 1;
    }
}

// Works in a fixed order: body, certificate chain, key usage, key. The certificate comes before
// the key because its key usage goes into the new container.
int decryptRasProfileV3(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                        const V4SecContainer &keyPassword, const V4SecContainer &newKeyPassword,
                        const V4MaskedSecContainer &seed, ProfileAdaptParams<unsigned char> &params)
{
    if (decryptPUBody(file, profilePassword, params) != 0)
        return 5;
    try {
        json j = json::parse(params.profileText);
        if (!present(j, "auth"))
            return 0;
        const json &auth = j.at("auth");
        std::shared_ptr<crypto::x509Cert> cert;
        if (present(auth, "user_cert_chain") && takeUserChain(auth, params, cert))
            return 1;
        uint32_t usage = 0;
        // Without a user_cert_chain the DER passed is empty and the check fails, so a profile that
        // has auth but no chain returns 1, even when it has no user_key either.
        if (!certificateKeyUsage(cert ? cert->getDer() : std::vector<char>(), usage))
            return 1;
        if (!present(auth, "user_key"))
            return 0;
        std::vector<char> content = unescapedBase64(auth.at("user_key").get<std::string>());
        V4MaskedSecContainer key;
        unsigned long keyTime = 0;
        int st = CSPDecryptPrivateKeyImpl(std::string(content.begin(), content.end()), keyPassword, key, keyTime);
        // The decoded key content is overwritten before the status is looked at, so it is cleared
        // after a failed decryption too.
        if (!content.empty())
            hlc_memreset_s(content.data(), static_cast<int64_t>(content.size()));
        if (st)
            return st;
        // This next seed ends with the function; unlike the newer format's function, this one does
        // not hand it back in params.
        V4MaskedSecContainer next(crypto::gost_seed_len);
        return reprotect(key, keyTime, seed, next, keyPassword, newKeyPassword, static_cast<unsigned short>(usage),
                         params.keyContainer, "encryptKey random can`t set seed",
                         "encryptKey random can`t generate salt", "encryptKey can`t generate PKCS15");
    } catch (const std::exception &e) {
        logger()->error("fillCredentials wrong parse PU key {} ", e.what());
        return 1;
    }
}

namespace {

// The root bundle of a newer profile, appended to certificateChain.
int takeRoot(const json &j, ProfileAdaptParams<char> &params)
{
    // Only the first element of root is read. An at() or get() that throws here is caught in the
    // calling function.
    std::vector<char> der = pemOrBase64(withoutBackslashes(j.at("root").at(0).get<std::string>()));
    crypto::p7b bundle;
    if (der.empty() || !bundle.load(der)) {
        logger()->error("decryptRasProfileV4, root is not a certificate bundle");
        return 1;
    }
    append(params.certificateChain, bundle.getBinary());
    return 0;
}

std::string textOf(const std::vector<unsigned char> &bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

// Handles the plain JSON of a newer profile in the order user, keys, root. Each part is optional.
// A failure in root comes after the key has been stored, so keyContainer and nextSeed may be
// filled although the result is 1.
int decryptRasProfileV4(const std::vector<unsigned char> &text, const V4SecContainer &keyPassword,
                        const V4SecContainer &newKeyPassword, ProfileAdaptParams<char> &params)
{
    try {
        json j = json::parse(text.begin(), text.end());
        uint32_t usage = 0;
        if (present(j, "user")) {
            std::vector<char> der = pemOrBase64(j.at("user").at(0).at("cert").get<std::string>());
            // Stored before the check, so the caller has the certificate bytes even when they are
            // refused.
            params.userCertificate = der;
            if (!certificateKeyUsage(der, usage))
                return 1;
        }
        if (present(j, "keys")) {
            // In this function the text is handed back only for a profile with keys; the NoKey
            // variant hands it back on every success.
            params.profileText = textOf(text);
            const json &k = j.at("keys").at(0);
            std::vector<char> content = unescapedBase64(k.at("key").get<std::string>());
            std::vector<char> seedBytes = unescapedBase64(k.at("seed").get<std::string>());
            // A seed of another size never reaches the random source.
            if (seedBytes.size() != crypto::gost_seed_len) {
                logger()->error("decryptRasProfileV4, seed of {} bytes refused", seedBytes.size());
                hlc_memreset_s(seedBytes.data(), static_cast<int64_t>(seedBytes.size()));
                return 1;
            }
            V4MaskedSecContainer seed(reinterpret_cast<const uint8_t *>(seedBytes.data()), seedBytes.size());
            // The seed now lives in the masked container, so the plain copy is overwritten at
            // once.
            hlc_memreset_s(seedBytes.data(), static_cast<int64_t>(seedBytes.size()));
            V4MaskedSecContainer key;
            unsigned long keyTime = 0;
            int st = CSPDecryptPrivateKeyImpl(std::string(content.begin(), content.end()), keyPassword, key, keyTime);
            if (!content.empty())
                hlc_memreset_s(content.data(), static_cast<int64_t>(content.size()));
            if (st)
                return st;
            V4MaskedSecContainer next(crypto::gost_seed_len);
            st = reprotect(key, keyTime, seed, next, keyPassword, newKeyPassword, static_cast<unsigned short>(usage),
                           params.keyContainer, "decryptRasProfileV4 random can`t set seed",
                           "decryptRasProfileV4 random can`t generate salt", nullptr);
            if (st)
                return st;
            // Reached only once the new container exists, so the caller never receives a next seed
            // from a failed reprotect.
            next.body(params.nextSeed);
        }
        if (present(j, "root") && takeRoot(j, params))
            return 1;
        return 0;
    } catch (const std::exception &e) {
        logger()->error("decryptRasProfileV4, cant parse config {} ", e.what());
        return 1;
    }
}

// Needs no key password, since the key content is used only to find the key's name. profileText is
// set last and stays untouched when an earlier step fails.
int decryptRasProfileV4NoKey(const std::vector<unsigned char> &text, ProfileAdaptParams<char> &params)
{
    try {
        json j = json::parse(text.begin(), text.end());
        if (present(j, "keys")) {
            std::vector<char> content = unescapedBase64(j.at("keys").at(0).at("key").get<std::string>());
            int st = CSPGetPrivateKeyName(std::string(content.begin(), content.end()), params.keyName);
            if (st)
                return st;
        }
        if (present(j, "user"))
            params.userCertificate = pemOrBase64(j.at("user").at(0).at("cert").get<std::string>());
        if (present(j, "root") && takeRoot(j, params))
            return 1;
        params.profileText = textOf(text);
        return 0;
    } catch (const std::exception &e) {
        logger()->error("decryptRasProfileV4, cant parse config {} ", e.what());
        return 1;
    }
}

namespace {

// The plaintext of a sealed newer profile: 0, 1 (not sealed, too short) or 5.
int unseal(const std::vector<unsigned char> &file, const V4SecContainer &password, std::vector<unsigned char> &plain)
{
    if (!validateMKEncryptConfig(file))
        return 1;
    // begin() + 8 is valid only for a file of at least 8 bytes, so the format check has to run
    // first. Of a 20-byte file, 12 bytes go to the facade: 8 of ciphertext and 4 of tag, giving 8
    // bytes of plaintext.
    std::vector<uint8_t> sealed(file.begin() + kSignatureLength, file.end());
    hlcrypt::HLCryptFacade facade(password);
    return facade.getDecryption(sealed, plain);
}

// Overwrites decrypted bytes when it goes out of scope, which covers early returns and exceptions
// as well as the bytes a failed tag check leaves behind. It clears only the buffer held at that
// moment, so the vector should not be grown after it has been filled.
struct Wiped {
    std::vector<unsigned char> bytes;
    ~Wiped()
    {
        if (!bytes.empty())
            hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
};

} // namespace

int decryptRasProfileV4(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                        const V4SecContainer &keyPassword, const V4SecContainer &newKeyPassword,
                        ProfileAdaptParams<char> &params)
{
    Wiped plain;
    int st = unseal(file, profilePassword, plain.bytes);
    // A nonzero result of unseal is returned as it is, and the JSON overload runs only on text
    // whose tag matched. That overload copies what it needs into params before plain is wiped.
    return st ? st : decryptRasProfileV4(plain.bytes, keyPassword, newKeyPassword, params);
}

int decryptRasProfileV4NoKey(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                             ProfileAdaptParams<char> &params)
{
    Wiped plain;
    int st = unseal(file, profilePassword, plain.bytes);
    return st ? st : decryptRasProfileV4NoKey(plain.bytes, params);
}

bool validateMKConfig(const std::vector<unsigned char> &bytes)
{
    try {
        json j = json::parse(bytes.begin(), bytes.end());
        // A missing version throws, as does malformed JSON or a version of another type; the catch
        // below turns each into false. The number itself is logged but not compared with anything.
        const json &v = j.at("version");
        if (!v.is_number())
            throw std::runtime_error("version is not a number");
        logger()->info("validateMKConfig version {} ", v.get<long long>());
        return true;
    } catch (const std::exception &e) {
        logger()->error("validateMKConfig wrong input data {}", e.what());
        return false;
    }
}

int profileContainsUserKey(const std::vector<unsigned char> &file, const V4SecContainer &profilePassword,
                           bool &containsKey)
{
    // An older file is reported as containing a key from its format alone, without decryption, so
    // the password is not checked on this path.
    if (validatePUConfig(file)) {
        containsKey = true;
        return 0;
    }
    if (!validateMKEncryptConfig(file))
        return 1;
    Wiped plain;
    int st = unseal(file, profilePassword, plain.bytes);
    if (st)
        return st;
    try {
        json j = json::parse(plain.bytes.begin(), plain.bytes.end());
        // Tests only that the member exists: an empty or null keys gives true here, though
        // present() would call it absent. containsKey is written only when the result is 0.
        containsKey = j.is_object() && j.contains("keys");
        return 0;
    } catch (const std::exception &) {
        return 1;
    }
}

} // namespace v4proto::profile
