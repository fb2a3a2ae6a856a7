// The X.509 certificate object over one certificate parsed by libhlcrypt.
#pragma once

#include "core/gost_impl.h"
#include "core/x509cert.h"

#include <hlcrypt/hlc_x509.h>

#include <ctime>
#include <memory>

namespace CryptoGostImpl {

class CIPHERKIT_API X509Impl : public Crypto::X509Cert, public nonthrowable {
public:
    X509Impl(const void *der, unsigned long len);
    explicit X509Impl(const hlcX509Cert_st *cert);
    ~X509Impl() override;
    X509Impl(const X509Impl &) = delete;
    X509Impl &operator=(const X509Impl &) = delete;

    bool public_key(uint8_t *out) const override;
    bool isRootCert() override;
    int alg() const override;
    void subject(std::map<unsigned int, DirectoryString> &out) override;
    void issuer(std::map<unsigned int, DirectoryString> &out) override;
    std::string valid_from() const override;
    std::string valid_to() const override;
    int check_validity() const override;
    void setProtoVer(V3Proto::ProtoVersion version) override { m_version = version; }
    SecContainer getRawData() override;

    // True when the issuer name of a equals the subject name of b (both
    // X509Impl objects).
    virtual bool hlcrypt_compare_certs(void *a, void *b);

    hlcX509Cert_st *get_hlcrypt_cert() { return &m_cert; }
    const hlcX509Cert_st *get_hlcrypt_cert() const { return &m_cert; }
    // True when root's key verifies this certificate's signature.
    bool verifyOnRootCert(std::shared_ptr<X509Impl> root);
    void valid_from(tm &out) const { out = m_cert.not_before; }
    void valid_to(tm &out) const { out = m_cert.not_after; }
    int hlcrypt_convert_name(const hlcX509Name_t *name, std::map<unsigned int, DirectoryString> &out);

    static int checkAlg(const hlcX509Cert_st *cert);
    static int static_convert_name(const hlcX509NameValue_t *value, void *map);

private:
    hlcX509Cert_st m_cert;
    V3Proto::ProtoVersion m_version = V3Proto::ProtoVersion0;
};

// The id of an attribute OID in the name maps, or 0 for one outside them.
unsigned int nameAttributeId(const hlcASNOid_t *oid);

} // namespace CryptoGostImpl
