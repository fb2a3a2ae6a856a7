/*
 * Decides whether a certificate uses one of three GOST algorithm pairs by comparing its signature
 * and public key OIDs. A foreign signature OID just means "not this pair", while a matching
 * signature with a different key OID throws. The two public checks at the end turn that exception
 * into a result code or into false.
 */
#include "CryptoUtils/CertificateAlgid.h"

#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/String.h"

#include <libintl.h>

#include <exception>

namespace crypto_utils {

namespace {

// The signature and public key OIDs that have to occur together in one certificate.
struct OidPair {
    const char *signature;
    const char *publicKey;
};

constexpr OidPair kGost2001{"1.2.643.2.2.3", "1.2.643.2.2.19"};
constexpr OidPair kGost2012_256{"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.1.1"};
constexpr OidPair kGost2012_512{"1.2.643.7.1.1.3.3", "1.2.643.7.1.1.1.2"};

} // namespace

CertificateAlgid::CertificateAlgid(const Certificate &certificate) : _certificate(certificate) {}

CertificateAlgid::~CertificateAlgid() = default;

bool CertificateAlgid::isCertCorrect(const std::string &signatureOid, const std::string &publicKeyOid)
{
    // The signature OID selects the pair, and only then is the key judged. Signature
    // 1.2.643.7.1.1.3.2 with key 1.2.643.7.1.1.1.2 passes over the 2001 pair, then throws at the
    // 256 pair.
    if (_certificate.getSignatureAlgOID() != signatureOid)
        return false;
    const std::string keyOid = _certificate.getPublicKeyAlgOID();
    if (keyOid == publicKeyOid)
        return true;
    throw AlgorithmMismatchError(
        __FILE_NAME__, __func__, __LINE__,
        utils::Format(dgettext("vrt", "Signature and public key algorithms do not match: Subject: %s. Expected "
                                      "public key algorithm: %s, algorithm in certificate: %s"),
                      _certificate.getSubjectName(), publicKeyOid, keyOid));
}

bool CertificateAlgid::isGost2001()
{
    return isCertCorrect(kGost2001.signature, kGost2001.publicKey);
}

bool CertificateAlgid::isGost2012()
{
    // The second pair is tried only if the signature is not the first one's; a mismatch in the
    // first ends the check.
    return isCertCorrect(kGost2012_256.signature, kGost2012_256.publicKey) ||
           isCertCorrect(kGost2012_512.signature, kGost2012_512.publicKey);
}

uint32_t CertificateAlgid::checkSupportedAlgId()
{
    try {
        return isGost2001() || isGost2012() ? kSupported : kWrongAlgid;
    } catch (const AlgorithmMismatchError &e) {
        // Handled apart from other exceptions so that a mixed certificate keeps its own code and
        // is not reported as kCheckFailed.
        VRTTLS_LOG(info, "%s") % e.what();
        VRTTLS_LOG(debug, "MIXED_GOST");
        return kMixedGost;
    } catch (const std::exception &e) {
        VRTTLS_LOG(info, "%s") % e.what();
        return kCheckFailed;
    }
}

bool CertificateAlgid::isRfcCertificate()
{
    try {
        // Mismatch, unsupported algorithm and failed reading all give false; checkSupportedAlgId
        // tells them apart.
        return isGost2001() || isGost2012();
    } catch (const std::exception &e) {
        VRTTLS_LOG(info, "%s") % e.what();
        return false;
    }
}

} // namespace crypto_utils
