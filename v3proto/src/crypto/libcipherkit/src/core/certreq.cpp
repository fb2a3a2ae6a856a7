// GOST PKCS#10 certification requests through libhlcrypt.
#include "core/certreq.h"

#include "core/crypto.h"
#include "log_impl.h"

#include <hlcrypt/hlc_asn1.h>
#include <hlcrypt/hlc_genkey.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_oid.h>
#include <hlcrypt/hlc_pkcs.h>
#include <hlcrypt/hlc_random.h>
#include <hlcrypt/hlc_x509name.h>

#include <algorithm>
#include <cstring>

// Builds a signed GOST PKCS#10 request from a subject map and a raw key pair and returns its
// encoding. make_cert_request checks its arguments and the running generator, loads the keys into
// a libhlcrypt pair, fills the request from the subject table and the algorithm number, and lets
// the library sign and encode it. It then parses the finished encoding again to hand separate
// parts back through `out`. Subject values travel as binstr_cstr views, which stay valid only as
// long as the string they point at; a null string gives length 0.
void binstr_cstr(binstr_t *b, const char *s)
{
    b->data = reinterpret_cast<uint8_t *>(const_cast<char *>(s));
    b->len = s ? std::strlen(s) : 0;
}

namespace Crypto {

namespace {

// keyUsage (critical): digitalSignature, nonRepudiation, keyEncipherment,
// keyAgreement; extKeyUsage: clientAuth, emailProtection.
const uint8_t kExtensions[49] = {0x30, 0x2F, 0x30, 0x0E, 0x06, 0x03, 0x55, 0x1D, 0x0F, 0x01, 0x01, 0xFF, 0x04,
                                 0x04, 0x03, 0x02, 0x03, 0xE8, 0x30, 0x1D, 0x06, 0x03, 0x55, 0x1D, 0x25, 0x04,
                                 0x16, 0x30, 0x14, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02,
                                 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};

// Ties a key of the caller's subject map to the attribute's OID and the ASN.1 string type it is
// encoded with.
struct SubjectAttr {
    unsigned int key;
    const hlcASNOid_t *oid;
    const hlcASNType_t *type;
};
// Country is the one PrintableString here, as X.520 requires for countryName. The numbers are part
// of the caller's contract: renumbering a row would move values to another attribute.
const SubjectAttr kSubject[] = {
    {0, &hlcASNOidpkcs9_emailAddress, &hlcASNTypeUTF8String},
    {3, &hlcASNOidid_at_commonName, &hlcASNTypeUTF8String},
    {6, &hlcASNOidid_at_countryName, &hlcASNTypePrintableString},
    {7, &hlcASNOidid_at_localityName, &hlcASNTypeUTF8String},
    {8, &hlcASNOidid_at_stateOrProvinceName, &hlcASNTypeUTF8String},
    {10, &hlcASNOidid_at_organizationName, &hlcASNTypeUTF8String},
    {11, &hlcASNOidid_at_organizationalUnitName, &hlcASNTypeUTF8String},
    {13, &hlcASNOidid_at_description, &hlcASNTypeUTF8String},
};

// An entry already stored under the key is replaced.
void put(std::map<unsigned int, SecContainer> &out, unsigned int key, const uint8_t *data, size_t len)
{
    out[key].assign(data, len);
}
// Stores the characters without the terminating NUL, so readers must use the container's size.
void putText(std::map<unsigned int, SecContainer> &out, unsigned int key, const char *text)
{
    put(out, key, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

} // namespace

// Each failure logs one line and returns the empty buffer. `out` is filled step by step and not
// cleared first, so it is meaningful only when the returned buffer is not empty.
shared_membuf make_cert_request(const std::map<unsigned int, std::string> &subject, int alg,
                                const uint8_t *publicKey, const uint8_t *privateKey,
                                std::map<unsigned int, SecContainer> &out, std::string seed)
{
    shared_membuf result;
    // The stored seed is never installed into a running generator (that
    // would replay its signing randomness), and a request is never signed
    // from a seed whose successor nobody stores: the caller starts the
    // generator.
    const bool seedOk = seed.size() == 40;
    // The seed came by value, so this wipes the function's own copy. It happens before the
    // argument check so that the early returns leave it wiped too.
    if (!seed.empty())
        hlc_memreset_s(&seed[0], static_cast<int64_t>(seed.size()));
    // Limiting alg to 1..3 here is what lets the default branch of the switch below stand for 3.
    if (!seedOk || alg < 1 || alg > 3 || !publicKey || !privateKey) {
        Log::err("make_cert_request: bad arguments");
        return result;
    }
    if (random_get_ready_percent(nullptr) != 100) {
        Log::err("make_cert_request: random generator is not ready");
        return result;
    }

    genkey_pair_t keys;
    std::memset(&keys, 0, sizeof keys);
    if (genkey_pair_alloc(&keys, 32, GENKEY_MASK_NONE, 64) != HLC_STATUS_OK) {
        Log::err("make_cert_request: out of memory");
        return result;
    }
    // The copy lengths match the sizes given to genkey_pair_alloc: 32 secret bytes and 64 public
    // bytes.
    std::memcpy(keys.key.secret.data, privateKey, 32);
    std::memcpy(keys.pub.data, publicKey, 64);

    hlcPKCS10_t req;
    std::memset(&req, 0, sizeof req);
    hlcStatus_t st = hlcPKCS10Init(&req);
    if (st != HLC_STATUS_OK) {
        Log::err("hlcPKCS10Init error %d", static_cast<int>(st));
        genkey_pair_free(&keys);
        return result;
    }

    // Attributes are added in ascending key order, because std::map iterates that way: keys 6 and
    // 3 yield common name, then country. A key without a row in kSubject is skipped silently.
    for (const auto &entry : subject) {
        for (const SubjectAttr &a : kSubject) {
            if (a.key != entry.first)
                continue;
            binstr_t value;
            binstr_cstr(&value, entry.second.c_str());
            hlcX509NameAddValue(&req.subject, a.oid, a.type, &value, 0);
        }
    }

    boost::shared_ptr<Hash_Context> digest;
    const char *digestName = "id-GostR3411-94-CryptoProParamSet";
    switch (alg) {
    case 1:
        req.spki.algorithm = &hlcASNOidid_hlcsp_gost3410_2001_key;
        digest = create_hash_context(SboxHashCryptoPro);
        break;
    case 2:
        req.spki.algorithm = &hlcASNOidid_hlcsp_gost3410_2012_key;
        digest = create_hash_12_context(256);
        digestName = "id-tc26-gost3411-12-256";
        break;
    default:
        req.spki.algorithm = &hlcASNOidid_GostR3410_2001;
        digest = create_hash_context(SboxHashCryptoPro);
        break;
    }
    // Written before the request is signed, so this entry can be present even when creation fails
    // below.
    putText(out, ReqDigestAlgorithm, digestName);
    req.spki.key_params = &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet;
    req.spki.digest_params = &hlcASNOidid_GostR3411_94_CryptoProParamSet;
    req.spki.cipher_params = &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet;

    binstr_t ext{sizeof kExtensions, const_cast<uint8_t *>(kExtensions)};
    hlcPKCS10AttributeAdd(&req, &hlcASNOidcertReqExtensions, &ext);

    // Starts empty so that binstr_free can be called on it on the failure path as well.
    binstr_t der{0, nullptr};
    st = hlcPKCS10CreateRequest(&req, &keys, &der);
    const hlcASNOid_t *signatureAlg = req.signature_algorithm;
    hlcPKCS10Free(&req);
    genkey_pair_free(&keys);
    if (st != HLC_STATUS_OK) {
        Log::err("hlcPKCS10CreateRequest error %d", static_cast<int>(st));
        binstr_free(&der);
        return result;
    }

    put(out, ReqPublicKey, publicKey, 64);
    if (digest) {
        // The signed request info and the signature, read back from the
        // encoded request.
        hlcPKCS10_t parsed;
        std::memset(&parsed, 0, sizeof parsed);
        // If the encoding cannot be parsed back, only the signature and digest entries are left
        // out; the request itself is still returned.
        if (hlcPKCS10ParseBinary(&parsed, &der) == HLC_STATUS_OK) {
            SecContainer sig(parsed.signature.data, parsed.signature.data + parsed.signature.len);
            // `out` receives the signature in the opposite byte order to the encoded request:
            // bytes 01 02 03 there would be stored as 03 02 01. The returned request is not
            // changed.
            std::reverse(sig.begin(), sig.end());
            put(out, ReqSignature, sig.data(), sig.size());
            // The digest is computed over the signed body alone, not the whole request. Both hash
            // kinds chosen above give 32 bytes.
            if (digest->hash(parsed.body.data, parsed.body.len))
                put(out, ReqDigest, digest->result(), 32);
        }
        hlcPKCS10Free(&parsed);
        putText(out, ReqKeyAlgorithm, req.spki.algorithm->name);
        if (signatureAlg)
            putText(out, ReqSignatureAlgorithm, signatureAlg->name);
    }

    // The library's buffer is copied into an array the result owns, so der can be released before
    // returning.
    result.array.reset(new char[der.len]);
    std::memcpy(result.array.get(), der.data, der.len);
    result.start = 0;
    result.end = der.len;
    binstr_free(&der);
    return result;
}

} // namespace Crypto
