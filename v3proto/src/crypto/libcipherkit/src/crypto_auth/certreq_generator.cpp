// Key generation and a GOST certificate request in one step.
#include "core/certreq.h"
#include "core/keyfactory.h"
#include "crypto_auth/crypto_auth.h"
#include "random/random_wrapper.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <cstring>

namespace {

// Turns a request description into a key pair, a password-sealed private-key record and a signed
// certificate request, and reports one error or the success to the observer. The private key is
// either the caller's 32 bytes or a fresh draw. The public key is derived from it, then the record
// is sealed, and the request is made last. The helper copies the request's printable parts out of
// their map and gives an empty vector for a part that is absent.
std::vector<unsigned char> field(const std::map<unsigned int, SecContainer> &m, unsigned int key)
{
    auto it = m.find(key);
    if (it == m.end())
        return {};
    return std::vector<unsigned char>(it->second.begin(), it->second.end());
}

} // namespace

void CertRequestGenerator::generate(V3Proto::CertRequest::Observer &observer,
                                    const V3Proto::CertRequest::Info &info)
{
    typedef V3Proto::CertRequest::Observer O;
    // The 40 bytes are required even when the key is drawn here: they seal the record if the draw
    // brings no new seed, and they go into the request in either case.
    if (info.seed.size() != 40)
        return observer.onCertReqGenError(O::ErrorSize);
    auto sig = Crypto::create_sig_context();
    if (!sig || random_get_ready_percent(nullptr) != 100)
        return observer.onCertReqGenError(O::ErrorRandom);
    int algCode;
    // The two numberings run in opposite directions: kind 0, 1, 2 becomes algCode 3, 2, 1.
    switch (info.kind) {
    case 0:
        algCode = 3;
        break;
    case 1:
        algCode = 2;
        break;
    case 2:
        algCode = 1;
        break;
    default:
        CK_CHECK_TEXT(false, "kind <= 2");
    }

    MaskedSecContainer<32> key(RandomUseStrong);
    MaskedSecContainer<40> newSeed(RandomUseStrong);
    bool drawnWithSeed = false;
    if (info.privateKey.empty()) {
        SecContainer plain;
        if (!CIPHERKIT::Random::generate(32, &plain, &newSeed))
            return observer.onCertReqGenError(O::ErrorRandom);
        key.assign(plain);
        // The generator renewed its seed while drawing the key: that seed
        // travels in the record instead of the caller's (an emptied
        // container means no renewal).
        drawnWithSeed = newSeed.buf.size() == 40;
    } else if (info.privateKey.size() == 32) {
        key.assign(reinterpret_cast<const uint8_t *>(info.privateKey.data()), 32);
    } else {
        return observer.onCertReqGenError(O::ErrorSize);
    }

    SecContainer plainKey;
    key.body(plainKey);
    uint8_t publicKey[64];
    if (!sig->generate_key_pair(publicKey, plainKey.data()))
        return observer.onCertReqGenError(O::ErrorPublicKey);

    MaskedSecContainer<40> givenSeed(RandomUseWeak);
    givenSeed.assign(reinterpret_cast<const uint8_t *>(info.seed.data()), 40);
    const SecContainer password(reinterpret_cast<const uint8_t *>(info.password.data()),
                                reinterpret_cast<const uint8_t *>(info.password.data()) + info.password.size());
    StoredPrivateKey record;
    if (!KeyFactory::encryptKey(key, drawnWithSeed ? newSeed : givenSeed, &record, password))
        return observer.onCertReqGenError(O::ErrorKeyRecord);

    // Keys are the attribute ids of NameId, except the e-mail, which goes in under 0 and not under
    // 191.
    std::map<unsigned int, std::string> subject = {
        {3, info.commonName},     {10, info.organization}, {11, info.organizationalUnit}, {8, info.stateOrProvince},
        {7, info.locality},       {6, info.country},       {0, info.email},              {13, info.description}};
    std::map<unsigned int, SecContainer> printable;
    shared_membuf request =
        Crypto::make_cert_request(subject, algCode, publicKey, plainKey.data(), printable, info.seed);
    // The unmasked key is needed up to this point, first for the key pair and then for the
    // request.
    plainKey.clear();
    if (request.size() == 0) {
        hlc_memreset_s(&record, sizeof record);
        return observer.onCertReqGenError(O::ErrorRequest);
    }

    V3Proto::CertRequest::PrintableFormInfo form;
    form.publicKey = field(printable, Crypto::ReqPublicKey);
    form.keyAlgorithm = field(printable, Crypto::ReqKeyAlgorithm);
    form.digest = field(printable, Crypto::ReqDigest);
    form.signature = field(printable, Crypto::ReqSignature);
    form.signatureAlgorithm = field(printable, Crypto::ReqSignatureAlgorithm);
    form.digestAlgorithm = field(printable, Crypto::ReqDigestAlgorithm);
    // The record travels as the raw bytes of the structure; CryptoAuth::init accepts it only at
    // exactly this size.
    std::string recordBytes(reinterpret_cast<const char *>(&record), sizeof record);
    hlc_memreset_s(&record, sizeof record);
    observer.onCertReqGenSuccess(std::string(request.data(), request.size()), recordBytes, form);
    // The bytes are overwritten as soon as the callback returns, so an observer that keeps the
    // record needs its own copy.
    hlc_memreset_s(&recordBytes[0], static_cast<int64_t>(recordBytes.size()));
}
