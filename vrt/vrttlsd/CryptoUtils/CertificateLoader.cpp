#include "CryptoUtils/CertificateLoader.h"

#include "CryptoUtils/FileBytes.h"
#include "Utils/ScopeGuard.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <utility>

namespace verification {

namespace {

X509 *decodeDer(const std::vector<char> &der)
{
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const auto *p = reinterpret_cast<const unsigned char *>(der.data());
    X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // A failed decode leaves its reasons on the thread's error queue, where
    // the next TLS call on this thread would take them for its own.
    if (!certificate)
        ERR_clear_error();
    return certificate;
}

std::shared_ptr<X509> shared(X509 *certificate)
{
    if (!certificate)
        return {};
    return std::shared_ptr<X509>(certificate, X509_free);
}

// The file's bytes, within a certificate's bound; none when it is refused.
std::vector<char> fileBytes(const std::string &path)
{
    std::vector<char> bytes;
    crypto_utils::readFileBytes(path, vrt::bounded::kCertificate, bytes);
    return bytes;
}

} // namespace

ICertificateLoader::~ICertificateLoader() = default;

CertificateAsn1Loader::CertificateAsn1Loader(std::vector<char> der) : _der(std::move(der)) {}

std::shared_ptr<X509> CertificateAsn1Loader::load() const { return shared(loadRaw()); }

X509 *CertificateAsn1Loader::loadRaw() const { return decodeDer(_der); }

CertificateAsn1FileLoader::CertificateAsn1FileLoader(std::string path) : _path(std::move(path)) {}

std::shared_ptr<X509> CertificateAsn1FileLoader::load() const { return shared(loadRaw()); }

X509 *CertificateAsn1FileLoader::loadRaw() const { return decodeDer(fileBytes(_path)); }

CertificatePemFileLoader::CertificatePemFileLoader(std::string path) : _path(std::move(path)) {}

std::shared_ptr<X509> CertificatePemFileLoader::load() const { return shared(loadRaw()); }

X509 *CertificatePemFileLoader::loadRaw() const
{
    // Read whole within a certificate's bound first: OpenSSL would read a
    // file of any length, and wait on a FIFO.
    const std::vector<char> text = fileBytes(_path);
    BIO *file = text.empty() ? nullptr : BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!file) {
        ERR_clear_error();
        return nullptr;
    }
    utils::ScopeGuard freeFile([file] { BIO_free(file); });
    X509 *certificate = PEM_read_bio_X509_AUX(file, nullptr, nullptr, nullptr);
    if (!certificate)
        ERR_clear_error();
    return certificate;
}

std::shared_ptr<ICertificateLoader> makeAsn1Loader(const std::vector<char> &der)
{
    return std::make_shared<CertificateAsn1Loader>(der);
}

std::shared_ptr<ICertificateLoader> makeAsn1FileLoader(const std::string &path)
{
    return std::make_shared<CertificateAsn1FileLoader>(path);
}

std::shared_ptr<ICertificateLoader> makePemFileLoader(const std::string &path)
{
    return std::make_shared<CertificatePemFileLoader>(path);
}

} // namespace verification
