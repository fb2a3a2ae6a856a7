// Certificate chains of the older protocol's PKI: a PKCS#7 bundle of
// certificates or one CRL, with the server-certificate search, path
// assembly and the checks against local roots and revocation lists.
//
// Verification codes: 0 verified; 1 no local root, or it does not match the
// path's root; 2 the CA bundle's root is outside its validity; 3 revoked;
// 5 an issuer on the path failed validation (expired, not a CA, keyUsage
// without keyCertSign, path length exceeded) or a certificate carries a
// critical extension this library does not understand; 6 no single valid
// server certificate, empty input, a CRL that does not parse, or no usable
// CRL of some certificate's issuer; 8 the path does not end at a (trusted)
// root.
//
// A CRL decides about a certificate only when its issuer name is the
// certificate's issuer, the issuer's key verifies its signature and now lies
// between its thisUpdate and nextUpdate. With CRL checking, every
// certificate checked needs such a CRL: a CRL chain (type Crls) therefore
// holds one or more DER CRLs, given back to back.
#pragma once

#include "auth/cert.h"
#include "auth/crl.h"
#include "cipherkit_export.h"

#include <hlcrypt/hlc_pkcs.h>

#include <boost/shared_ptr.hpp>

#include <list>
#include <memory>
#include <string>
#include <vector>

class CIPHERKIT_API CertChain {
public:
    enum Type : int32_t { Certificates = 0, Crls = 1 };
    // What a certificate's keyUsage must allow: an issuer keyCertSign, the
    // server certificate digitalSignature, keyEncipherment or keyAgreement.
    enum class Role { Issuer, Server };

    CertChain(const SecContainer &der, Type type);
    CertChain(const Cert &cert, Type type);
    ~CertChain();
    CertChain(const CertChain &) = delete;
    CertChain &operator=(const CertChain &) = delete;

    void Load(const SecContainer &der);
    void LoadCert(const SecContainer &der);
    void LoadCRL(const SecContainer &der);
    void FillPkcs7Chain(const hlcPKCS7_t *p7);

    const hlcX509CertChain_t *getX509Chain() const { return &x509Chain; }
    const hlcPKCS7_t *getPKCS7Chain() const { return &pkcs7; }
    // The (first) CRL of a type 1 chain, also when it did not parse.
    CRL *getCrlChain() const { return crl.get(); }
    // Every CRL of a type 1 chain; empty when one of them did not parse.
    const std::vector<std::shared_ptr<CRL>> &getCrls() const { return crls; }
    size_t getSize() const;
    bool pkcsIsValid() const { return pkcsValid; }
    bool x509IsValid() const { return x509Valid; }
    void setPkcsValid() { pkcsValid = true; }
    void setX509Valid() { x509Valid = true; }
    // The bundle's certificates as X.509 objects, in bundle order; empty when
    // one of them does not load.
    std::list<boost::shared_ptr<Crypto::X509Cert>> getChainList();
    // A new vector (owned by the caller) with one Cert per certificate of the
    // bundle; null for a CRL chain.
    std::vector<Cert> *createCertChain() const;

    std::shared_ptr<Cert> getServerCert();
    static std::shared_ptr<Cert> getServerCertFromBinary(const std::vector<std::string> &ders);
    std::shared_ptr<Cert> findSignedBy(std::shared_ptr<Cert> cert);
    static std::shared_ptr<Cert> findSignedBy(std::shared_ptr<Cert> cert, const std::vector<std::string> &ders);
    static std::shared_ptr<Cert> getRootCert(std::shared_ptr<CertChain> chain);
    // True when the DER holds no basicConstraints with cA TRUE in the form
    // the CA test recognises.
    static bool isServerSert(const std::string &der);
    static bool isServerCertFromBinary(const unsigned char *data, unsigned long len);
    static std::string findString(const std::string &hay, std::string needle, unsigned long len);

    static int verifyRootCert(std::shared_ptr<Cert> cert);
    static bool isRootCert(std::shared_ptr<Cert> cert);
    static int verifyTwoRootCerts(std::shared_ptr<Cert> a, std::shared_ptr<Cert> b);
    // 0 accepted (also a self-signed root, whatever it says), -1 no keyUsage
    // extension, 4 the bits the role needs are missing.
    static int checkKeyUsage(std::shared_ptr<Cert> cert, Role role = Role::Issuer);
    // Within its validity, no critical extension left unread, keyUsage as
    // the role needs.
    static bool validateCert(std::shared_ptr<Cert> cert, Role role = Role::Issuer);

    std::vector<std::shared_ptr<Cert>> assembleCertChain(std::shared_ptr<Cert> start);
    static std::vector<std::shared_ptr<Cert>> assembleCertChain(std::shared_ptr<Cert> start,
                                                               const std::vector<std::string> &ders);
    int VerifyChain(std::shared_ptr<CertChain> localRoots);
    int Verify(std::shared_ptr<CertChain> localRoots, std::shared_ptr<CertChain> crls);
    // The peer's certificates followed by the trusted root as the last
    // element: the path from the server certificate must end at that root.
    static int verifyBinaryChain(const std::vector<std::string> &ders);
    static int verifyPkcs7CaCert(const std::string &caBundle, const std::string &crl);
    // Each certificate of the chain against this CRL, its issuer looked up
    // in the same chain: 0, 3 revoked, 6 the CRL cannot decide about one of
    // them (see above). A null CRL checks nothing.
    static int checkCurrentChainByCRL(const hlcX509CRL_t *crl, const hlcX509CertChain_t *chain);
    // The same over both chains (issuers looked up in either).
    int checkCertsByCRL(const hlcX509CRL_t *crl, const hlcX509CertChain_t *localChain,
                        const hlcX509CertChain_t *ownChain);

private:
    std::vector<PkiProperties *> certs;
    std::vector<std::shared_ptr<CRL>> crls;
    Type type;
    hlcPKCS7_t pkcs7;
    hlcX509CertChain_t x509Chain;
    std::list<boost::shared_ptr<Crypto::X509Cert>> x509List;
    bool pkcsValid;
    bool x509Valid;
    std::shared_ptr<CRL> crl;

    std::vector<const hlcX509Cert_st *> records() const;
    // The server certificate found, or null when it is outside its validity.
    static std::shared_ptr<Cert> timeChecked(std::shared_ptr<Cert> found);
    // VerifyChain's checks; the verified path (server first) in *path.
    int verifyPath(std::shared_ptr<CertChain> localRoots, std::vector<std::shared_ptr<Cert>> *path);
};
