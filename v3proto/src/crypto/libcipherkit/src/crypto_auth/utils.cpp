// The provider utilities of the older protocol.
#include "crypto_auth/utils.h"

#include "auth/cert.h"
#include "auth/certchain.h"
#include "auth/crl.h"
#include "auth/keyconvert.h"
#include "cipherkit_settings.h"
#include "core/crypto.h"
#include "core/x509_impl.h"
#include "log_impl.h"
#include "random/random.h"

#include <ntlm/ntlm_response.h>

#include <hlcrypt/hlc_checksum.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_pkcs.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Gathers the provider's utilities: descriptions of certificates and revocation lists, base64 and
// hex text, NTLM responses, key conversion and decryption, signature checks and chain
// verification. The Utils methods keep no state between calls; each wraps its input bytes in a
// container, parses them anew and returns plain strings or result codes. The chain checks pass
// their verifier's code through one mapping, so callers see the provider's results. The signature
// check builds on the hex reader at the end.
SecContainer secOf(const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    return len ? SecContainer(p, p + len) : SecContainer();
}
SecContainer secOf(const std::string &s) { return secOf(s.data(), s.size()); }

std::string toString(const SecContainer &s)
{
    return std::string(reinterpret_cast<const char *>(s.data()), s.size());
}

// Chain verification codes mapped to the provider's results.
int mapChainCode(int code)
{
    switch (code) {
    case 0:
        return V3Proto::VerifyCertValid;
    case 2:
        return V3Proto::VerifyCertExpired;
    case 3:
        return V3Proto::VerifyCertRevoked;
    case 4:
        return V3Proto::VerifyCertKeyUsage;
    // Four different codes are reported as one missing-CA result; a code not listed here, such as
    // 7, becomes VerifyCertOther.
    case 1:
    case 5:
    case 6:
    case 8:
        return V3Proto::VerifyCertCaNotFound;
    default:
        return V3Proto::VerifyCertOther;
    }
}

std::string nameParts(const DistinguishedName &n)
{
    // The slashes stay even when a part is empty, so a name without a country reads
    // "name//organization".
    return n.commonName + "/" + n.country + "/" + n.organization;
}

unsigned seconds(const struct tm &t)
{
    // timegm reads the fields as UTC and may normalise the structure it is given, hence the copy
    // of the const argument.
    struct tm copy = t;
    return static_cast<unsigned>(timegm(&copy));
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c)
{
    // The value is the position in kAlphabet: 'a' gives 26, '0' gives 52. The padding sign gives
    // -1 as well, so the decoder has to deal with it before calling this.
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// ---- descriptions ----

bool Utils::getCrlInfo(const std::string &crlBytes, V3Proto::CrlInfo *info)
{
    CRL crl(secOf(crlBytes));
    if (!crl.crlIsValid())
        return false;
    // A caller that passes null for `info` uses the method as a mere validity test.
    if (info) {
        info->issuer = crl.getIssuer();
        info->lastUpdate = crl.getLastUpdate();
        info->nextUpdate = crl.getNextUpdate();
    }
    return true;
}

std::string Utils::getX509CertDescription(const char *der, size_t len) const
{
    // A null pointer counts as empty input, whatever length came with it, and ends in the invalid
    // branch below.
    Cert cert(secOf(der, der ? len : 0));
    if (!cert.IsValid() || cert.state != PkiProperties::Parsed) {
        Log::err("Utils::getX509CertDescription: cert not valid");
        return std::string();
    }
    return "Subject: " + nameParts(cert.props.subject) + ", issuer:  " + nameParts(cert.props.issuer);
}

std::vector<std::string> Utils::getPkcs7ChainDescription(const char *data, size_t len) const
{
    std::vector<std::string> out;
    CertChain chain(secOf(data, data ? len : 0), CertChain::Certificates);
    // createCertChain hands over a vector that has to be freed here, and the pointer may be null.
    std::unique_ptr<std::vector<Cert>> certs(chain.createCertChain());
    if (!certs || certs->empty()) {
        Log::err("Utils::getPkcs7ChainDescription: could not parse pkcs7 chain");
        return out;
    }
    for (const Cert &c : *certs) {
        if (c.IsValid()) {
            std::string der = toString(c.certData);
            out.push_back(getX509CertDescription(der.data(), der.size()));
        } else {
            // The placeholder keeps the result aligned with the chain: entry i describes
            // certificate i even when one before it was invalid.
            out.push_back("???");
        }
    }
    return out;
}

void Utils::splitServerChain(const char *data, size_t len, std::string &rootCert, std::string &rootCertHash,
                             std::vector<std::string> &otherCerts) const
{
    CertChain chain(secOf(data, data ? len : 0), CertChain::Certificates);
    std::unique_ptr<std::vector<Cert>> certs(chain.createCertChain());
    // Without a parsed chain the three outputs keep what the caller had in them.
    if (!certs)
        return;
    for (Cert &c : *certs) {
        std::string der = toString(c.certData);
        // The self-signed certificate goes to rootCert, the others are appended to otherCerts. If
        // the chain holds several roots, the last one that could be hashed stays.
        if (c.isRootCert()) {
            auto h = Crypto::create_hash_12_context(512);
            if (!h || !h->hash(der.data(), der.size())) {
                Log::err("Utils::splitServerChain: could not hash the root certificate");
                // A root that cannot be hashed is left out altogether, so it does not turn up
                // among the other certificates either.
                continue;
            }
            rootCert = der;
            // The 512-bit hash is 64 raw bytes, not hex text.
            rootCertHash.assign(reinterpret_cast<const char *>(h->result()), 64);
        } else {
            otherCerts.push_back(der);
        }
    }
}

bool Utils::getX509CertDescription(const unsigned char *der, size_t len, std::string &s1, std::string &s2,
                                   std::string &s3, std::string &s4, std::string &s5, std::string &s6,
                                   std::string &s7, std::string &s8, unsigned *validTo, unsigned *validFrom,
                                   V3Proto::ProtoVersion *version) const
{
    if (!der) {
        Log::err("hlcryptParseDN: bad cert_data");
        return false;
    }
    Cert cert(secOf(der, len));
    if (!cert.IsValid() || cert.state != PkiProperties::Parsed) {
        Log::err("hlcryptParseDN: cert not valid");
        return false;
    }
    const DistinguishedName &s = cert.props.subject;
    s1 = s.commonName;
    s2 = s.country;
    s3 = s.locality;
    s4 = s.stateOrProvince;
    s5 = s.organization;
    s6 = s.organizationalUnit;
    s7 = s.description;
    s8 = s.email;
    if (validTo)
        *validTo = seconds(cert.props.notAfter);
    if (validFrom)
        *validFrom = seconds(cert.props.notBefore);
    if (version) {
        // The certificate is parsed a second time, because the protocol version follows from the
        // key algorithm, which is read from this object: algorithms 1, 2 and 3 give versions 0, 1
        // and 2.
        CryptoGostImpl::X509Impl x509(der, static_cast<unsigned long>(len));
        switch (x509.valid() ? x509.alg() : -1) {
        case 1:
            *version = V3Proto::ProtoVersion0;
            break;
        case 2:
            *version = V3Proto::ProtoVersion1;
            break;
        case 3:
            *version = V3Proto::ProtoVersion2;
            break;
        default:
            // An unknown algorithm fails the call only when a version was asked for; the strings
            // and times have been written by then.
            return false;
        }
    }
    return true;
}

// ---- base64 (RFC 4648) ----

std::string Utils::base64_encode(const unsigned char *data, size_t len)
{
    std::string out;
    if (!data)
        return out;
    // Every started group of three bytes takes four characters: 10 bytes give (10 + 2) / 3 * 4 =
    // 16.
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes. "Man" is
        // 0x4D616E, which gives 19, 22, 5 and 46, so "TWFu".
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    if (len - i == 1) {
        // One byte fills two characters, the second one padded with zero bits: "M" is 0x4D0000,
        // which gives 19 and 16, so "TQ==".
        uint32_t v = uint32_t(data[i]) << 16;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (len - i == 2) {
        // Two bytes fill three characters: "Ma" gives 19, 22 and 4, so "TWE=".
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string Utils::base64_decode(const std::string &text)
{
    std::string out;
    uint32_t acc = 0;
    int have = 0;
    bool padded = false;
    for (unsigned char c : text) {
        // Line breaks and spaces, as files hold them, carry nothing.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // "=" ends the data; only more padding may follow it.
        if (c == '=') {
            // The number of padding signs is not counted, so "TQ", "TQ=" and "TQ==" all decode to
            // "M".
            padded = true;
            continue;
        }
        int v = base64Value(c);
        // Any character outside the alphabet ends up here, and so does a data character after
        // padding, as in "TQ==TQ==".
        if (v < 0 || padded) {
            // A damaged text decodes to nothing rather than to part of itself.
            hlc_memreset_s(&out[0], static_cast<int64_t>(out.size()));
            return std::string();
        }
        acc = acc << 6 | static_cast<uint32_t>(v);
        // Four characters make 24 bits, so three whole bytes leave at once and the accumulator
        // starts again from zero for the next group.
        if (++have == 4) {
            out.push_back(static_cast<char>(acc >> 16));
            out.push_back(static_cast<char>(acc >> 8));
            out.push_back(static_cast<char>(acc));
            acc = 0;
            have = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the lower 4 are filling: "TQ" gives 0x4D0,
    // shifted by 4 it is 0x4D. Three hold 18 bits with 2 of filling: "TWE" gives 0x13584, hence
    // 0x4D and 0x61. A single leftover character has only 6 bits, too few for a byte, and is
    // dropped.
    if (have == 2) {
        out.push_back(static_cast<char>(acc >> 4));
    } else if (have == 3) {
        out.push_back(static_cast<char>(acc >> 10));
        out.push_back(static_cast<char>(acc >> 2));
    }
    return out;
}

// ---- NTLM ----

void Utils::calc_resp(const unsigned char *keys21, const unsigned char *challenge8, unsigned char *out24)
{
    ntlm::calc_resp(keys21, challenge8, out24);
}

void Utils::getNTLM2SessionResponse(const std::string &password, const unsigned char *serverChallenge,
                                    size_t challengeLen, std::string &lmResponse, std::string &ntResponse)
{
    unsigned char clientChallenge[8];
    // The client challenge is made anew for each call, so the same password and server challenge
    // need not lead to the same response.
    ntlm::randomClientChallenge(clientChallenge);
    ntlm::ntlm2SessionResponse(password, serverChallenge, challengeLen, clientChallenge, lmResponse, ntResponse);
}

// ---- keys, signatures, checksum ----

void Utils::convertKeyConteiner(V3Proto::KeyContainer::Observer &observer, const V3Proto::KeyContainer::Info &info)
{
    VarmondeKeyConteynerConvertImpl conv(info.container, info.password, info.seed);
    // The substitution box has to be set on the fixed key before convert runs, since the
    // conversion works with that key. On failure the converter's status is cast straight to the
    // observer's error type, so the two numberings must stay equal.
    conv.fixedKey->set_sbox(Crypto::SboxHashCryptoPro);
    if (conv.convert())
        observer.onKeyContainerConvertSuccess(conv.result);
    else
        observer.onKeyContainerConvertError(static_cast<V3Proto::KeyContainer::Observer::Error>(conv.status));
}

bool Utils::checkSignature(const std::vector<char> &data, const std::string &signatureHex)
{
    return CIPHERKIT::check_signature(data, signatureHex);
}

bool Utils::decryptKnoxKey(const std::string &data, const std::string &key, std::string &out)
{
    // This is only a first test on the text length; the number of bytes really read is checked
    // after the conversion.
    if (key.size() < 64) {
        Log::err("decryptKnoxKey: wrong keysize");
        return false;
    }
    std::vector<unsigned char> keyBytes, dataBytes;
    CIPHERKIT::bytesFromHexString(key, keyBytes);
    CIPHERKIT::bytesFromHexString(data, dataBytes);
    if (keyBytes.size() < 32) {
        // The text was long enough but did not give a whole key.
        hlc_memreset_s(keyBytes.data(), static_cast<int64_t>(keyBytes.size()));
        Log::err("decryptKnoxKey: wrong keysize");
        return false;
    }
    Crypto::KeyP k = Crypto::load_key(keyBytes.data());
    hlc_memreset_s(keyBytes.data(), static_cast<int64_t>(keyBytes.size()));
    k->set_sbox(Crypto::SboxHashCryptoPro);
    // The output is as long as the input; empty data skips the cipher and gives an empty result.
    std::string plain(dataBytes.size(), '\0');
    if (!dataBytes.empty())
        Crypto::create_ecb_context(k)->decrypt(dataBytes.data(), &plain[0], dataBytes.size());
    // The swap hands over the plain text without another copy and leaves the previous content of
    // `out` in `plain`, which is what the wipe below then clears.
    out.swap(plain);
    if (!plain.empty())
        hlc_memreset_s(&plain[0], static_cast<int64_t>(plain.size()));
    return true;
}

uint32_t Utils::generateCheckSum(const char *prefix, size_t prefixLen, const void *data, size_t dataLen,
                                 size_t stride)
{
    return hlcChecksumFsb(prefix, prefixLen, data, dataLen, stride);
}

// ---- chain checks ----

int Utils::verifyServerChain(const std::string &serverChain, const std::vector<std::string> &roots,
                             const std::string &crl)
{
    auto server = std::make_shared<CertChain>(secOf(serverChain), CertChain::Certificates);
    // An empty server chain is reported before any root is looked at, so VerifyCertNoRoot here
    // says nothing about the list of roots.
    if (server->getChainList().empty()) {
        Log::err("verifyServerChain::server_chain_impl->getChainList().size() == 0");
        return V3Proto::VerifyCertNoRoot;
    }
    // No list at all means no revocation check; a list that is given but
    // does not parse fails the check.
    std::shared_ptr<CertChain> crls;
    if (!crl.empty()) {
        crls = std::make_shared<CertChain>(secOf(crl), CertChain::Crls);
        // An unparsable list is only logged here; the empty object still goes to Verify, which can
        // tell it from the null pointer of a list that was not given.
        if (crls->getSize() == 0)
            Log::err("verifyServerChain::crl_chain->getChainList().size() == 0");
    } else {
        Log::err("verifyServerChain::crl_chain->getChainList().size() == 0");
    }
    // This value is returned when the list of roots is empty or none of them can be parsed.
    int result = V3Proto::VerifyCertOther;
    for (const std::string &root : roots) {
        auto local = std::make_shared<CertChain>(secOf(root), CertChain::Certificates);
        // A root that does not parse is skipped, so one damaged entry does not spoil the others.
        if (local->getChainList().empty()) {
            Log::err("verifyServerChain::current_local_root->getChainList().size() == 0");
            continue;
        }
        int code = server->Verify(local, crls);
        // Revocation ends the search at once; otherwise a later root could replace the verdict
        // with a milder one.
        if (code == 3)
            return V3Proto::VerifyCertRevoked;
        // Each root overwrites the result of the one before. If none verifies the chain, the last
        // one tried decides: expired for the first and not found for the second returns
        // VerifyCertCaNotFound.
        result = mapChainCode(code);
        // The first root that verifies the chain settles it.
        if (result == V3Proto::VerifyCertValid)
            break;
    }
    std::cerr << "result = " << result << std::endl;
    return result;
}

int Utils::verifyPkcs7CaCert(const std::string &first, const std::string &second)
{
    return mapChainCode(CertChain::verifyPkcs7CaCert(first, second));
}

int Utils::verifyBinaryChain(const std::string &pkcs7, const std::vector<std::string> &certs)
{
    if (pkcs7.empty() || certs.empty())
        return V3Proto::VerifyCertCaNotFound;
    // A copy, because the root taken from the PKCS#7 data is appended below while the caller's
    // list is const.
    std::vector<std::string> ders(certs);
    auto chain = std::make_shared<CertChain>(secOf(pkcs7), CertChain::Certificates);
    if (!chain->pkcsIsValid() || !chain->x509IsValid())
        return V3Proto::VerifyCertCaNotFound;
    std::shared_ptr<Cert> root = CertChain::getRootCert(chain);
    if (!root || !root->IsValid())
        return V3Proto::VerifyCertCaNotFound;
    // The root goes in after the caller's certificates, so it is the last element the verifier
    // gets.
    ders.push_back(toString(root->certData));
    int code = CertChain::verifyBinaryChain(ders);
    int result = mapChainCode(code);
    if (code != 3)
        std::cerr << "verifyBinaryChain result = " << result << std::endl;
    return result;
}

int Utils::verifyUserCertOnRootCert(const std::string &userCert, const std::vector<std::string> &roots)
{
    auto user = std::make_shared<Cert>(secOf(userCert));
    if (!user->IsValid())
        return V3Proto::VerifyCertInvalid;
    // Checked ahead of the roots, so an expired user certificate is reported as such even if no
    // root would match it.
    if (user->IsExpired())
        return V3Proto::VerifyCertExpired;
    for (const std::string &text : roots) {
        CertChain chain(secOf(text), CertChain::Certificates);
        auto list = chain.getChainList();
        // Each root text has to hold exactly one certificate; a bundle of two is skipped as a
        // whole, not searched.
        if (list.size() != 1) {
            Log::err("verifyUserCertOnRootCert::current_list.size() error;");
            continue;
        }
        boost::shared_ptr<Crypto::X509Cert> x509 = list.front();
        // Only self-signed certificates count as roots, so an intermediate one in the list is
        // passed over.
        if (!x509->isRootCert())
            continue;
        // The same certificate is rebuilt from its DER as a Cert, the type that offers the expiry
        // test and that verifyOnRootCert takes.
        auto root = std::make_shared<Cert>(x509->getRawData());
        if (!root->IsValid() || root->IsExpired())
            continue;
        if (user->verifyOnRootCert(root))
            return V3Proto::VerifyCertValid;
    }
    // Also the answer when usable roots were found but none of them verified the user's
    // certificate.
    return V3Proto::VerifyCertNoRoot;
}

// ---- public keys ----

std::string Utils::getPublicKeyFromReq(const std::string &request)
{
    hlcPKCS10_t req;
    // hlcPKCS10Free runs after a failed parse as well, so the structure must not hold stray
    // pointers at that point.
    std::memset(&req, 0, sizeof req);
    // The cast is needed because binstr_t holds a non-const pointer; the request is only meant to
    // be read.
    binstr_t der{request.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(request.data()))};
    std::string out;
    // The key bytes are copied out before the request structure is freed; a request that does not
    // parse gives an empty string.
    if (hlcPKCS10ParseBinary(&req, &der) == HLC_STATUS_OK && req.spki.public_key.data)
        out.assign(reinterpret_cast<const char *>(req.spki.public_key.data), req.spki.public_key.len);
    hlcPKCS10Free(&req);
    return out;
}

std::string Utils::getPublicKeyFromCert(const std::string &der)
{
    auto cert = Crypto::load_cert(der.data(), der.size());
    if (!cert)
        return std::string();
    uint8_t key[Crypto::public_key_size] = {};
    // The return value is not used: a certificate that parses but has no such key gives 64 zero
    // bytes, while an empty string means that the DER did not parse.
    cert->public_key(key);
    return std::string(reinterpret_cast<const char *>(key), sizeof key);
}

// ---- free functions ----

namespace CIPHERKIT {

void bytesFromHexString(const std::string &text, std::vector<unsigned char> &out)
{
    std::istringstream in(text);
    // Numbers are read up to the next white space, not digit pair by digit pair: "0A FF" gives two
    // bytes, but the unbroken "0AFF" is one number of which only the low byte FF is kept. Reading
    // stops at the first text that is not hex or does not fit, and what was read before stays in
    // `out`. The bytes are appended, so `out` should come in empty.
    unsigned long v;
    while (in >> std::hex >> v)
        out.push_back(static_cast<unsigned char>(v & 0xff));
}

std::string bytesToHexString(const unsigned char *data, size_t n)
{
    std::string out;
    // Two digits, the space and the terminating zero fill the four bytes exactly. The space after
    // each byte is what bytesFromHexString needs to read the text back.
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", data[i]);
        out += buf;
    }
    return out;
}

bool check_signature(const std::vector<char> &data, const std::string &signatureHex, const unsigned char *publicKey)
{
    // Empty data is refused before anything is hashed, so no signature can be accepted for it.
    if (data.empty()) {
        Log::err("supplied empty data");
        return false;
    }
    std::vector<unsigned char> signature;
    bytesFromHexString(signatureHex, signature);
    // A GOST R 34.10 signature of a 256-bit key is exactly 64 bytes.
    if (signature.size() != 64 || !publicKey) {
        Log::err("invalid signature");
        return false;
    }
    // The hash must use the same substitution box as the signer, since another one gives a
    // different digest and a correct signature would fail.
    auto hash = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
    if (!hash) {
        Log::err("error create hash context");
        return false;
    }
    if (!hash->hash(data.data(), data.size())) {
        Log::err("error hash data");
        return false;
    }
    auto sig = Crypto::create_sig_context();
    if (!sig) {
        Log::err("error create sig context");
        return false;
    }
    // The check answers 0 for a matching signature; any other code is a failure.
    if (sig->check(publicKey, hash, signature.data()) != 0) {
        Log::err("signature error");
        return false;
    }
    return true;
}

bool check_signature(const std::vector<char> &data, const std::string &signatureHex)
{
    // Binds the check to the public key from the settings, so callers of this overload cannot
    // choose the signer.
    return check_signature(data, signatureHex, CipherkitSettings::signedDataPublicKey);
}

} // namespace CIPHERKIT
