// Sources of OpenSSL certificate objects for the chain verification: DER
// bytes in memory, a DER file, a PEM file. Loaders never throw for bad data:
// a certificate that cannot be had comes back empty and the caller decides.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;

namespace verification {

class ICertificateLoader {
public:
    virtual ~ICertificateLoader();
    // Freed with X509_free when the last share goes.
    virtual std::shared_ptr<X509> load() const = 0;
    // Owned by the caller, who frees it with X509_free.
    virtual X509 *loadRaw() const = 0;
};

class CertificateAsn1Loader : public ICertificateLoader {
public:
    explicit CertificateAsn1Loader(std::vector<char> der);
    std::shared_ptr<X509> load() const override;
    X509 *loadRaw() const override;

private:
    std::vector<char> _der;
};

class CertificateAsn1FileLoader : public ICertificateLoader {
public:
    explicit CertificateAsn1FileLoader(std::string path);
    std::shared_ptr<X509> load() const override;
    X509 *loadRaw() const override;

private:
    std::string _path;
};

// The first certificate of the file.
class CertificatePemFileLoader : public ICertificateLoader {
public:
    explicit CertificatePemFileLoader(std::string path);
    std::shared_ptr<X509> load() const override;
    X509 *loadRaw() const override;

private:
    std::string _path;
};

std::shared_ptr<ICertificateLoader> makeAsn1Loader(const std::vector<char> &der);
std::shared_ptr<ICertificateLoader> makeAsn1FileLoader(const std::string &path);
std::shared_ptr<ICertificateLoader> makePemFileLoader(const std::string &path);

} // namespace verification
