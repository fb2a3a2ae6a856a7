// The TLS service's certificate and CRL queries over the named certificate
// storages. No state: every operation opens and closes the storages it
// needs. One shared instance serves the whole engine; every operation is
// virtual so tests and callers can replace any of them.
#pragma once

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateStorage.h"
#include "CryptoUtils/CrlParams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CrlContext;

namespace crypto_utils {

class ICertificateChainVerification;
class ICertificateVerification;

extern const char *const kServerAuthenticationOid; // "1.3.6.1.5.5.7.3.1"
extern const char *const kClientAuthenticationOid; // "1.3.6.1.5.5.7.3.2"

class CertificateUtils {
public:
    CertificateUtils() = default;
    virtual std::vector<CrlContext> getCrls();
    virtual ~CertificateUtils();

    // Into "VarmondeTLSClientServer".
    virtual void addServerCertToStorage(const Certificate &certificate);
    // The same DER bytes are in "VarmondeTLSClientServer".
    virtual bool isServerCertificateInstalled(const Certificate &certificate);
    // Subject name and serial number of the certificate's direct issuer
    // (itself when self-signed); throws when no issuer is found.
    virtual std::pair<std::string, std::string> getIssuerInfo(const Certificate &certificate);
    // The CRLs `issuer` (the certificate's issuer in the chain being
    // checked) published for the certificate (CrlContext::isIssuedFor) that
    // are current, counting `allowedExpirationDays` after each nextUpdate.
    // Any other CRL, whatever name it carries, is left out.
    virtual std::vector<CrlContext> getCrlsForCertificate(const Certificate &certificate, const Certificate &issuer,
                                                          uint32_t allowedExpirationDays);
    virtual bool isCertificateRevoked(const Certificate &certificate, const std::vector<CrlContext> &crls);
    // The first certificate of that subject (and serial, unless empty), within
    // its validity unless `anyValidity`; throws utils::NotificationException
    // when there is none.
    virtual Certificate findUserCertificate(const std::string &storageName, const std::string &subjectName,
                                            const std::string &serialNumber, bool anyValidity);
    virtual Certificate findUserCertificate(const std::string &storageName, int32_t index);
    virtual Certificate findDownstreamCertificate(const std::string &subjectName);
    // The user's certificates fit for client authentication whose chain
    // verifies.
    virtual std::vector<Certificate> getProperUserCertificates(const CrlParams &crlParams,
                                                               const std::vector<std::string> &acceptableCaNames);
    // Installs every supported server certificate of an opened storage;
    // throws at the first one refused.
    virtual void installServerCertificatesFromStorage(CertificateStorage::StorageHandle &storage);
    // Throws the text for the user when the client certificate cannot be
    // used.
    virtual void checkInstalledCertificate(bool notInUserStorage, const std::string &subjectName,
                                           const std::string &serialNumber, const std::string &storageName,
                                           const CrlParams &crlParams);
    virtual std::shared_ptr<ICertificateChainVerification>
    createCertChainVerification(const Certificate &certificate, const CrlParams &crlParams, uint8_t timeCheckMode,
                                int32_t option, const std::vector<std::string> &acceptableCaNames);
    virtual std::shared_ptr<ICertificateVerification>
    createCertificateVerification(const Certificate &certificate, uint8_t timeCheckMode, int32_t option);

    // The same DER bytes are in the named storage.
    static bool isInStorage(const std::string &storageName, const Certificate &certificate);
    // Whether a CRL is still current: before its nextUpdate plus
    // `allowedExpirationDays` (a negative count counts as 0).
    static bool isCrlCurrent(const CrlContext &crl, int64_t allowedExpirationDays);
};

// Checks a server certificate (supported algorithms, server authentication,
// no GOST R 34.10-2001) and adds it to "VarmondeTLSClientServer".
void installServerCertificate(const Certificate &certificate);
// Refuses a GOST R 34.10-2001 certificate: since 2020 with the text that
// says so, before with "Operation terminated by user".
void checkCertificateForGost2001(const Certificate &certificate);

// The certificates of one storage that the certificate list shows, in
// storage order.
std::vector<Certificate> getRootCertificates();   // "ROOT": supported CAs
std::vector<Certificate> getServerCertificates(); // "VarmondeTLSClientServer": supported, server authentication
std::vector<Certificate> getUserCertificates();   // "MY": supported, client authentication
std::vector<Certificate> getCACertificates();     // "CA": supported CAs that are not self-signed

} // namespace crypto_utils
