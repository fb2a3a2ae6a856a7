/*
 * Loads an X.509 certificate from bytes or a file and answers questions about it through a shared
 * parsed object. Loading tries the bytes as a single certificate first and as a PKCS#7 bundle
 * second, and throws if neither gives a valid one. Copies of a Certificate share the parsed
 * object. Apart from the comparison, the readings here dereference it unchecked, so they need a
 * Certificate that is not empty.
 */
#include "CryptoUtils/Certificate.h"

#include "CryptoUtils/FileBytes.h"
#include "Utils/Exceptions.h"

#include "crypto/osslwrap.h"
#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <ctime>
#include <stdexcept>
#include <utility>

namespace crypto_utils {

namespace {

std::shared_ptr<crypto::x509Cert> parse(const std::vector<char> &bytes)
{
    auto certificate = std::make_shared<crypto::x509Cert>();
    if (certificate->load(bytes))
        return certificate;
    crypto::p7b bundle;
    if (bundle.load(bytes)) {
        // Entries that are null or invalid are skipped; the first valid one wins, so the bundle's
        // order decides.
        for (const auto &entry : bundle.getCerts()) {
            if (entry && entry->isValid()) {
                certificate = entry;
                break;
            }
        }
    }
    // One check covers both failures: bytes that are no bundle, and a bundle without a valid
    // entry. In either case the object from the failed first load is still in place.
    if (!certificate->isValid())
        throw utils::LogException<std::runtime_error>(__FILE_NAME__, "Certificate", __LINE__,
                                                      "Cannot load certificate from data");
    return certificate;
}

} // namespace

std::string getSubjectName(const std::shared_ptr<crypto::x509Cert> &certificate)
{
    crypto::Description subject, issuer;
    // The call fills both descriptions at once, so the unused one has to be supplied as well.
    certificate->info(subject, issuer);
    return subject.commonName;
}

std::string getIssuerName(const std::shared_ptr<crypto::x509Cert> &certificate)
{
    crypto::Description subject, issuer;
    certificate->info(subject, issuer);
    return issuer.commonName;
}

Certificate::Certificate() = default;

Certificate::Certificate(const std::vector<char> &bytes) : _cert(parse(bytes)) {}

// Takes the pointer as it is, without a validity check; a null one makes an empty Certificate.
Certificate::Certificate(std::shared_ptr<crypto::x509Cert> certificate) : _cert(std::move(certificate)) {}

Certificate Certificate::fromFile(const std::string &path)
{
    std::vector<char> bytes;
    std::string why;
    // File errors throw plain std::runtime_error with the path and the reason, whereas unusable
    // contents throw LogException from the constructor below.
    switch (readFileBytes(path, vrt::bounded::kCertificate, bytes, &why)) {
    case FileBytesResult::CannotOpen:
        throw std::runtime_error("Cannot open file \"" + path + "\" with certificate for reading: " + why);
    case FileBytesResult::CannotRead:
        throw std::runtime_error("Cannot read certificate from file \"" + path + "\": " + why);
    case FileBytesResult::Ok:
        break;
    }
    return Certificate(bytes);
}

bool Certificate::operator==(const Certificate &other) const
{
    // Empty handles are settled first because getDer() would dereference null: two empty ones are
    // equal, one empty and one filled are not.
    if (!_cert || !other._cert)
        return !_cert && !other._cert;
    return getDer() == other.getDer();
}

// The qualification is needed: inside the class the member's name hides the free function.
std::string Certificate::getSubjectName() const { return crypto_utils::getSubjectName(_cert); }

std::string Certificate::getIssuerName() const { return crypto_utils::getIssuerName(_cert); }

// Bytes 01 A3 become "01A3": leading zeros stay and there are no separators. AbstractSslConnection
// caches this text and later searches by it, so its format has to stay stable.
std::string Certificate::getSerialNumber() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char byte : _cert->getSerial()) {
        // Where char is signed, a byte such as A3 would be negative and its shift would index
        // before the table.
        const auto b = static_cast<unsigned char>(byte);
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

bool Certificate::isExpired() const { return !_cert->checkValidNotAfter(); }

bool Certificate::isNotYetValid() const { return !_cert->checkValidNotBefore(); }

int64_t Certificate::validNotAfter() const { return _cert->validNotAfter(); }

// The day depends on the machine's time zone: a notAfter of 22:30 UTC on 31 December shows as 1
// January at UTC+3. The result is empty when the time cannot be converted.
std::string Certificate::getExpirationDate() const
{
    const std::time_t notAfter = static_cast<std::time_t>(_cert->validNotAfter());
    struct tm local {};
    char buffer[32] = {};
    if (!localtime_r(&notAfter, &local))
        return {};
    std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &local);
    return buffer;
}

const std::vector<char> &Certificate::getDer() const { return _cert->getDer(); }

std::string Certificate::getPem() const { return _cert->getPem(); }

X509 *Certificate::getX509() const { return osslwrap::getX509(_cert->getDer()); }

bool Certificate::isSelfSigned() const { return _cert->isSelfSigned(); }

bool Certificate::isCA() const { return _cert->isCA(); }

std::string Certificate::getSignatureAlgOID() const { return _cert->getSignatureAlgOID(); }

std::string Certificate::getPublicKeyAlgOID() const { return _cert->getPublicKeyAlgOID(); }

std::vector<unsigned char> Certificate::getPublicKeyParameters() const { return _cert->getPublicKeyParameters(); }

bool Certificate::getPublicKey(V4SecContainer &key) const { return _cert->getPublicKey(key); }

int Certificate::getKeyParametersForP15Info(uint32_t &algorithm, uint32_t &parameters, uint32_t &keyUsage) const
{
    return _cert->getKeyParametersForP15Info(algorithm, parameters, keyUsage);
}

std::vector<unsigned char> Certificate::getAuthorityKeyId() const { return _cert->getAuthorityKeyId(); }

std::vector<unsigned char> Certificate::getSubjectKeyId() const { return _cert->getSubjectKeyId(); }

// Comparing with the mask demands every bit: usage 0x80 against mask 0x88 gives 0x80 and so false.
// A zero mask is always satisfied.
bool Certificate::hasKeyUsage(uint32_t mask) const { return (_cert->getKeyUsage() & mask) == mask; }

// The OID must match as exact text; with no extended usages listed the answer is false.
bool Certificate::hasExtendedKeyUsage(const std::string &oid) const
{
    for (const std::string &usage : _cert->getExtendedUsageOID())
        if (usage == oid)
            return true;
    return false;
}

std::vector<std::string> Certificate::getCrlDistributionPoints() const
{
    const auto points = _cert->getCRLDistributionPoints();
    return {points.begin(), points.end()};
}

} // namespace crypto_utils
