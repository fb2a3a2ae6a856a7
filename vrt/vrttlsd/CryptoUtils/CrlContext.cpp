/*
 * Loads one CRL file and answers questions about it from two parsed forms. The constructor reads
 * the bytes once, builds the crypto::crl that gives issuer, dates and verdicts, and then has
 * OpenSSL extract the authority key identifier, which isIssuedFor() compares before it asks for
 * the full match. Issuer match, revocation and dates are separate answers: isRevoked() does not
 * test whether the CRL belongs to the certificate's issuer, so callers combine them.
 */
#include "CryptoUtils/CrlContext.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/FileBytes.h"
#include "Utils/Log.h"

#include "crypto/crl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

std::chrono::system_clock::time_point fromEpochSeconds(int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// The key identifier of the CRL's authority key identifier extension;
// empty without one.
std::vector<unsigned char> authorityKeyIdOf(const std::vector<char> &bytes)
{
    std::vector<unsigned char> out;
    // BIO_new_mem_buf takes the length as an int, so a larger size would not survive the cast
    // below.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return out;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size()));
    if (!crl) {
        // DER failed, so PEM is tried from the start of the buffer; `p` was only the DER parser's
        // cursor.
        BIO *bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        crl = bio ? PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
    }
    auto *akid = crl ? static_cast<AUTHORITY_KEYID *>(X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier,
                                                                            nullptr, nullptr))
                     : nullptr;
    // The extension may be present without a key identifier, since that field is optional in it.
    if (akid && akid->keyid)
        out.assign(ASN1_STRING_get0_data(akid->keyid), ASN1_STRING_get0_data(akid->keyid) + ASN1_STRING_length(akid->keyid));
    AUTHORITY_KEYID_free(akid);
    X509_CRL_free(crl);
    // A PEM file leaves errors from the failed DER attempt in the thread's OpenSSL queue, where a
    // later, unrelated call could report them as its own.
    ERR_clear_error();
    return out;
}

} // namespace

CrlContext::CrlContext(const std::string &path)
{
    std::vector<char> bytes;
    std::string why;
    switch (crypto_utils::readFileBytes(path, vrt::bounded::kRevocationList, bytes, &why)) {
    case crypto_utils::FileBytesResult::CannotOpen:
        throw std::runtime_error("Cannot open file \"" + path + "\" with CRL for reading: " + why);
    case crypto_utils::FileBytesResult::CannotRead:
        throw std::runtime_error("Cannot read CRL from file \"" + path + "\": " + why);
    case crypto_utils::FileBytesResult::Ok:
        break;
    }
    _crl = std::make_shared<crypto::crl>(bytes.data(), bytes.size());
    if (!_crl->isValid())
        throw std::runtime_error("Cannot read CRL from file \"" + path + "\"");
    _authorityKeyId = authorityKeyIdOf(bytes);
}

std::string CrlContext::getIssuerName() const
{
    crypto::Description issuer;
    if (!_crl->getIssuer(issuer))
        return {};
    return issuer.commonName;
}

bool CrlContext::isIssuedFor(const crypto_utils::Certificate &certificate,
                             const crypto_utils::Certificate &issuer) const
{
    // Both x509Cert() results are dereferenced below, so an empty certificate must stop here.
    if (!certificate.hasCertificate() || !issuer.hasCertificate())
        return false;
    if (!_authorityKeyId.empty()) {
        const std::vector<unsigned char> certificateKeyId = certificate.getAuthorityKeyId();
        // Only two present and different identifiers reject the CRL here; if either is missing,
        // appliesTo() decides alone.
        if (!certificateKeyId.empty() && certificateKeyId != _authorityKeyId)
            return false;
    }
    // Any nextUpdate counts here: whether the list is still current is
    // asked apart, with the grace the settings allow.
    return _crl->appliesTo(*certificate.x509Cert(), *issuer.x509Cert(), std::numeric_limits<int64_t>::max());
}

bool CrlContext::isRevoked(const crypto_utils::Certificate &certificate) const
{
    const std::vector<char> &der = certificate.getDer();
    return !_crl->check(der.data(), der.size());
}

bool CrlContext::isNeedUpdate(std::chrono::system_clock::time_point now) const
{
    try {
        // The boundary counts as due: with nextUpdate at second 1000, 999 gives false and 1000
        // gives true.
        return now >= fromEpochSeconds(_crl->getNextUpdate());
    } catch (const std::exception &e) {
        VRTTLS_LOG(warning, "Cannot get CRL next update time: %s") % e.what();
        return false;
    }
}

bool CrlContext::isNotStarted(std::chrono::system_clock::time_point now) const
{
    try {
        // The boundary counts as started: with thisUpdate at second 1000, 999 gives true and 1000
        // gives false.
        return now < fromEpochSeconds(_crl->getThisUpdate());
    } catch (const std::exception &e) {
        VRTTLS_LOG(warning, "Cannot get CRL last update time: %s") % e.what();
        return false;
    }
}
