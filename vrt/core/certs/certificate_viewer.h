// Read-only views over OpenSSL of certificates (DER, PEM or a PKCS#7 bundle)
// and of one CRL. Unparseable input is no error: the view is just empty.
#pragma once

#include "vrtcore_export.h"

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct PrivateKeyUsagePeriod {
    int64_t notBefore = 0;
    int64_t notAfter = INT64_MAX;
};

struct CertValidityPeriod {
    int64_t notBefore = 0;
    int64_t notAfter = 0;
};

class VRTCORE_API CertificateViewer {
public:
    CertificateViewer() = default;
    CertificateViewer(const void *bytes, unsigned int length);
    explicit CertificateViewer(const std::vector<char> &bytes);
    explicit CertificateViewer(const std::string &path);
    ~CertificateViewer();
    CertificateViewer(const CertificateViewer &) = delete;
    CertificateViewer &operator=(const CertificateViewer &) = delete;

    bool load(const void *bytes, unsigned int length);
    bool load(const std::string &path);

    bool empty() const { return certs_.empty(); }
    size_t count() const { return certs_.size(); }
    const std::list<X509 *> &certificates() const { return certs_; }

    // An empty view answers false: nothing is a CA or fit for a purpose.
    bool isCA() const;
    bool hasPurpose(int purpose) const;
    bool hasClientPurpose() const;
    bool hasServerPurpose() const;

    std::shared_ptr<PrivateKeyUsagePeriod> getPrivateKeyUsagePeriod() const;
    std::shared_ptr<CertValidityPeriod> getCertValidityPeriod() const;
    std::shared_ptr<PrivateKeyUsagePeriod> generatePrivateKeyUsagePeriodFromCertValidityPeriod() const;

    std::set<std::string> extractCdps(X509 *cert) const;
    std::set<std::string> getCrlDistributionPoints() const;
    // `type`: OpenSSL's general-name numbering (1 e-mail, 2 DNS, 6 URI, 7 IP).
    std::set<std::string> getSubjectAlternativeNames(const X509 *cert, int type) const;
    std::string getSubjectAlternativeUri(const std::string &scheme) const;

private:
    bool loadDer(const unsigned char *bytes, size_t length);

    std::list<X509 *> certs_;
};

class VRTCORE_API CrlViewer {
public:
    CrlViewer() = default;
    CrlViewer(const void *bytes, unsigned int length);
    explicit CrlViewer(const std::string &path);
    // A view of a list decoded elsewhere, which it shares (null: invalid).
    explicit CrlViewer(X509_CRL *decoded);
    ~CrlViewer();
    CrlViewer(const CrlViewer &) = delete;
    CrlViewer &operator=(const CrlViewer &) = delete;

    bool load(const void *bytes, unsigned int length);
    bool load(const std::string &path);
    bool isValid() const { return crl_ != nullptr; }

    struct tm getUpdate(const ASN1_TIME *(*accessor)(const X509_CRL *)) const;
    struct tm getLastUpdate() const;
    struct tm getNextUpdate() const;
    bool isUpToDate() const;
    // The same test at a given time (seconds since 1970).
    bool isUpToDateAt(int64_t now) const;

    std::map<int, std::string> getIssuerFields() const;
    std::list<std::string> getIssuerFields(const std::list<int> &nids) const;
    std::string getLaconicIssuer() const;

private:
    X509_CRL *crl_ = nullptr;
};
