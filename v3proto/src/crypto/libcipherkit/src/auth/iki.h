// The user key bundle of the older protocol: the sealed private key, the
// user certificate, and the trusted CA certificates and CRLs.
#pragma once

#include "auth/cert.h"
#include "auth/certchain.h"
#include "auth/crl.h"
#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "cipherkit_export.h"
#include "core/keyfactory.h"

#include <memory>
#include <string>
#include <vector>

// One byte string: the DER of one certificate, or one PKCS#7 blob.
typedef std::string bstr;

class CIPHERKIT_API InitialKeyInfo {
public:
    InitialKeyInfo(const StoredPrivateKey &key, const SecContainer &userCert);
    ~InitialKeyInfo();
    InitialKeyInfo(const InitialKeyInfo &) = delete;
    InitialKeyInfo &operator=(const InitialKeyInfo &) = delete;

    SecContainer getUserCertRaw() const { return userCert; }
    const std::vector<Cert> &getCAList() const { return caList; }
    const std::vector<CRL> &getCRLList() const { return crlList; }
    std::shared_ptr<CertChain> getCA_chain() const { return caChain; }
    std::shared_ptr<CertChain> getCRL_chain() const { return crlChain; }
    void setCA_chain(const uint8_t *data, size_t len);
    void setCRL_chain(SecContainer &crl);
    // Appends the certificates of a PKCS#7 blob; their number.
    size_t addCACerts(const bstr &pkcs7);
    // Appends each DER certificate that parses; their number.
    size_t addCACerts(const std::vector<bstr> &ders);
    bool getUserCert(Cert *out) const;
    // Opens the stored key with the password and hands out the key and seed
    // only when the key belongs to the user certificate.
    bool getUserKey(const SecContainer &password, MaskedSecContainer<32> *key, MaskedSecContainer<40> *seed) const;
    int getUserCertAlg() const;

private:
    StoredPrivateKey storedKey;
    SecContainer userCert;
    std::vector<Cert> caList;
    std::vector<CRL> crlList;
    std::shared_ptr<CertChain> caChain;
    std::shared_ptr<CertChain> crlChain;
};

// Reads a password from the terminal without echo.
CIPHERKIT_API void get_passwd(std::string &out);
// True for a file-system storage name, false for a Rutoken token storage.
CIPHERKIT_API bool IsFS(std::string &name);
