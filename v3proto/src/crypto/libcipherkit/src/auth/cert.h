// The certificate object that the whole system passes around: its DER, its
// names and validity as texts, and the X.509 object for the cryptographic
// questions.
#pragma once

#include "auth/pkiprops.h"
#include "core/x509_impl.h"
#include "random/random_wrapper.h"

#include <memory>

class CIPHERKIT_API Cert : public Crypto::Random::GostSBox, public PkiProperties {
public:
    explicit Cert(const SecContainer &der);
    explicit Cert(const hlcX509Cert_st *cert);
    Cert(const Cert &) = default;
    Cert &operator=(const Cert &) = default;
    ~Cert() override;

    // The DER parses as a certificate.
    bool IsValid() const override;
    // Outside the validity period (or not parseable).
    bool IsExpired() const override;
    // 0 when the 32-byte private key belongs to the certificate, -1 otherwise.
    int Check(const SecContainer &privateKey);
    bool Parse(PkiProperties::Properties *out);
    bool isRootCert();
    int getClientVersion() const;
    std::shared_ptr<CryptoGostImpl::X509Impl> getX509cert() { return x509; }
    bool verifyOnRootCert(std::shared_ptr<Cert> root);

private:
    std::shared_ptr<CryptoGostImpl::X509Impl> x509;

    void finishConstruction();
};
