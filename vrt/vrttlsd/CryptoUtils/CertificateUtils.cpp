/*
 * Answers questions about stored certificates: which exist, which fit server or client
 * authentication, who issued them and whether a CRL revokes them. Listings and searches open the
 * storage each time, while membership tests and CRL lookups use the snapshots of parsed contents.
 * A client certificate is judged by one chain verification, put together from a check of the
 * certificate itself, its chain and, only when asked for, CRL and issuer-name checks. The checks
 * made before a certificate is installed or used refuse it by throwing a text meant for the user.
 */
#include "CryptoUtils/CertificateUtils.h"

#include "CryptoUtils/CertificateAlgid.h"
#include "CryptoUtils/CertificateChain.h"
#include "CryptoUtils/CertificateChainVerification.h"
#include "CryptoUtils/CertificateCrlVerification.h"
#include "CryptoUtils/CertificateDNVerification.h"
#include "CryptoUtils/CertificateStoreSnapshot.h"
#include "CryptoUtils/CertificateVerification.h"
#include "CryptoUtils/CrlContext.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/String.h"

#include <libintl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <ctime>
#include <functional>

#define TRACE() VRTTLS_LOG(debug, "")

namespace crypto_utils {

const char *const kServerAuthenticationOid = "1.3.6.1.5.5.7.3.1";
const char *const kClientAuthenticationOid = "1.3.6.1.5.5.7.3.2";

namespace {

// CertificateStorage::open compares names upper-cased, so the mixed case is harmless, but a
// misspelt name would open "MY" instead of failing.
constexpr char kServerStorage[] = "VarmondeTLSClientServer";

// The English text is itself the lookup key in the "vrt" catalogue and is returned as it stands
// when no translation exists, so changing a message here also detaches it from its translation.
const char *tr(const char *text)
{
    return dgettext("vrt", text);
}

// Function and line come from the caller, because __func__ and __LINE__ used in here would name
// this helper instead of the check that failed.
[[noreturn]] void fail(const char *function, unsigned line, const std::string &text)
{
    throw utils::LogException<std::runtime_error>(__FILE_NAME__, function, line, text);
}

bool isSupported(const Certificate &certificate)
{
    return CertificateAlgid(certificate).checkSupportedAlgId() == CertificateAlgid::kSupported;
}

// Hands each certificate to the predicate in storage order and copies those it accepts. An
// exception from the predicate ends the whole listing, so a predicate that may throw has to catch
// for itself, as the one in getProperUserCertificates does.
std::vector<Certificate> filtered(const char *storageName, const std::function<bool(Certificate &)> &keep)
{
    auto storage = CertificateStorage::open(storageName);
    std::vector<Certificate> result;
    for (auto &certificate : CertificateStorage::getCertificates(storage))
        if (keep(certificate))
            result.push_back(certificate);
    return result;
}

// Returns only for a certificate that may be installed. The first failed check decides the text
// the user sees: algorithm, then key usage, then GOST R 34.10-2001.
void checkServerCertificate(const Certificate &certificate)
{
    if (!isSupported(certificate))
        fail(__func__, __LINE__,
             utils::Format(tr("Certificate \"%s\" contains unsupported encryption algorithm"),
                           certificate.getSubjectName()));
    if (!certificate.hasExtendedKeyUsage(kServerAuthenticationOid))
        fail(__func__, __LINE__,
             utils::Format(tr("Certificate \"%s\" does not contain field \"Server authentication "
                              "(1.3.6.1.5.5.7.3.1)\""),
                           certificate.getSubjectName()));
    checkCertificateForGost2001(certificate);
}

} // namespace

CertificateUtils::~CertificateUtils() = default;

// Copies the vector out of the shared snapshot, so the caller may change its copy without touching
// what other threads read.
std::vector<CrlContext> CertificateUtils::getCrls()
{
    return *storedCrls();
}

// Stores the certificate without the checks that installServerCertificate makes first.
void CertificateUtils::addServerCertToStorage(const Certificate &certificate)
{
    TRACE();
    auto storage = CertificateStorage::open(kServerStorage);
    CertificateStorage::addCertificate(storage, certificate);
}

bool CertificateUtils::isServerCertificateInstalled(const Certificate &certificate)
{
    return isInStorage(kServerStorage, certificate);
}

// Compares against the snapshot, so repeated calls do not parse the storage again while its files
// stay the same.
bool CertificateUtils::isInStorage(const std::string &storageName, const Certificate &certificate)
{
    for (const auto &stored : *storedCertificates(storageName))
        if (stored.certificate == certificate)
            return true;
    return false;
}

std::pair<std::string, std::string> CertificateUtils::getIssuerInfo(const Certificate &certificate)
{
    TRACE();
    const auto chain = verification::buildChain(certificate);
    // The first intermediate is the direct issuer; with no intermediates the certificate hangs
    // directly from the root, or is the root itself.
    Certificate issuer = chain->size() > 0 ? chain->intermediate(0) : chain->root();
    if (!issuer.hasCertificate())
        fail(__func__, __LINE__,
             utils::Format(tr("Issuer of the certificate \"%s\" (serial number: %s) is not found"),
                           certificate.getSubjectName(), certificate.getSerialNumber()));
    return {issuer.getSubjectName(), issuer.getSerialNumber()};
}

bool CertificateUtils::isCrlCurrent(const CrlContext &crl, int64_t allowedExpirationDays)
{
    // Current while the clock, set back by the grace period, has not reached
    // nextUpdate.
    const auto grace = std::chrono::hours(24) * std::max<int64_t>(allowedExpirationDays, 0);
    return !crl.isNeedUpdate(std::chrono::system_clock::now() - grace);
}

// Tests each stored CRL by issuer name, then by isIssuedFor, then by date. The result is empty
// both when the storage holds no CRL and when all were left out, so a caller cannot tell these
// cases apart except by the log.
std::vector<CrlContext> CertificateUtils::getCrlsForCertificate(const Certificate &certificate,
                                                                const Certificate &issuer,
                                                                uint32_t allowedExpirationDays)
{
    const std::string issuerName = certificate.getIssuerName();
    VRTTLS_LOG(debug, "Get crls for certificate \"%s\" (issuer: \"%s\", grace days count: %u)") %
        certificate.getSubjectName() % issuerName % allowedExpirationDays;
    auto crls = getCrls();
    if (crls.empty()) {
        VRTTLS_LOG(debug, "Failed to get any CRL from storage");
        return {};
    }
    std::vector<CrlContext> result;
    for (auto &crl : crls) {
        // A different issuer name is normal in a storage shared by many issuers and is logged for
        // debugging only; a matching name that fails isIssuedFor is logged as an error.
        if (crl.getIssuerName() != issuerName) {
            VRTTLS_LOG(debug, "Skip CRL issued by \"%s\"") % crl.getIssuerName();
        } else if (!crl.isIssuedFor(certificate, issuer)) {
            vrt::log::error("CRL of \"%s\" is not from the issuer of certificate \"%s\" (name or signature), ignored") %
                crl.getIssuerName() % certificate.getSubjectName();
        } else if (!isCrlCurrent(crl, allowedExpirationDays)) {
            VRTTLS_LOG(debug, "Skip outdated CRL");
        } else {
            result.push_back(crl);
        }
    }
    return result;
}

// An empty list gives false, so false means only that none of the given CRLs names the
// certificate, not that a CRL was consulted.
bool CertificateUtils::isCertificateRevoked(const Certificate &certificate, const std::vector<CrlContext> &crls)
{
    for (const auto &crl : crls) {
        if (crl.isRevoked(certificate)) {
            VRTTLS_LOG(debug, "CRL issued by \"%s\" contains certificate \"%s\" (serial number: %s)") %
                crl.getIssuerName() % certificate.getSubjectName() % certificate.getSerialNumber();
            return true;
        }
    }
    return false;
}

Certificate CertificateUtils::findUserCertificate(const std::string &storageName, const std::string &subjectName,
                                                  const std::string &serialNumber, bool anyValidity)
{
    TRACE();
    // An empty serial number means any serial, but an empty subject is refused before the storage
    // is opened.
    if (subjectName.empty())
        fail(__func__, __LINE__, "Certificate subject is empty");
    auto storage = CertificateStorage::open(storageName);
    Certificate found;
    if (CertificateStorage::findCertificate(storage, found, subjectName, serialNumber, anyValidity))
        return found;
    // A missing certificate has its own exception type, so callers can tell it from a storage that
    // could not be opened, which throws utils::LogException.
    throw utils::NotificationException(
        __FILE_NAME__, __func__, __LINE__,
        serialNumber.empty()
            ? utils::Format("Cannot find certificate \"%s\"", subjectName)
            : utils::Format("Cannot find certificate \"%s\" (serial number: \"%s\")", subjectName, serialNumber));
}

Certificate CertificateUtils::findUserCertificate(const std::string &storageName, int32_t index)
{
    TRACE();
    auto storage = CertificateStorage::open(storageName);
    return CertificateStorage::findByIndex(storage, index);
}

// Takes the first match whatever its serial number or validity dates, so an expired certificate
// can be returned and judging its dates is left to the caller.
Certificate CertificateUtils::findDownstreamCertificate(const std::string &subjectName)
{
    TRACE();
    return findUserCertificate("ResourceTLSCertStorage", subjectName, "", true);
}

std::vector<Certificate> CertificateUtils::getProperUserCertificates(const CrlParams &crlParams,
                                                                     const std::vector<std::string> &acceptableCaNames)
{
    // Key usage is tested first, so no chain is built for certificates that could not serve a
    // client anyway.
    return filtered("MY", [&](Certificate &certificate) {
        try {
            return certificate.hasExtendedKeyUsage(kClientAuthenticationOid) &&
                   createCertChainVerification(certificate, crlParams, kCheckBothDates, 0, acceptableCaNames)
                           ->verify() == "valid";
        } catch (const std::exception &e) {
            // One certificate whose verification throws is left out and logged; the others are
            // still examined.
            vrt::log::debug("%s: %s") % "removeUnsupportedCerts" % e.what();
            return false;
        }
    });
}

void installServerCertificate(const Certificate &certificate)
{
    TRACE();
    // Has to come before the storage is opened for adding: a refusal throws here and leaves the
    // storage unchanged.
    checkServerCertificate(certificate);
    auto storage = CertificateStorage::open(kServerStorage);
    CertificateStorage::addCertificate(storage, certificate);
    VRTTLS_LOG(info, "%s") % utils::Format(tr("Server certificate %s has been added"), certificate.getSubjectName());
}

// Returns normally only for certificates of other algorithms; for GOST R 34.10-2001 both paths
// below throw, and the date chooses only the text.
void checkCertificateForGost2001(const Certificate &certificate)
{
    if (!CertificateAlgid(certificate).isGost2001())
        return;
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900: 2019 is stored as 119 and does not pass the test, 2020 as 120
    // does. Local time is used, so the text changes at local New Year.
    if (local.tm_year + 1900 > 2019)
        fail(__func__, __LINE__,
             tr("Since january 1 of 2020 it is not allowed to use certificates with\nelectronic digital signature "
                "conforming GOST R 34.10-2001"));
    fail(__func__, __LINE__, tr("Operation terminated by user"));
}

void CertificateUtils::installServerCertificatesFromStorage(CertificateStorage::StorageHandle &storage)
{
    // Collected before anything is installed, so a storage with no candidates fails without a
    // change. CA and self-signed certificates are passed over silently, whereas a missing server
    // authentication usage is found only by installServerCertificate, which throws.
    std::vector<Certificate> servers;
    for (auto &certificate : CertificateStorage::getCertificates(storage))
        if (isSupported(certificate) && !certificate.isCA() && !certificate.isSelfSigned())
            servers.push_back(certificate);
    if (servers.empty())
        fail(__func__, __LINE__, tr("Server certificates are not found"));
    // There is no rollback: certificates added before the one refused stay installed.
    for (const auto &certificate : servers)
        installServerCertificate(certificate);
}

// Goes from where the certificate lies to what it is, so the user is first told to import it
// properly and only then hears about key usage, dates or chain. Returning normally means that the
// verification gave "valid".
void CertificateUtils::checkInstalledCertificate(bool notInUserStorage, const std::string &subjectName,
                                                 const std::string &serialNumber, const std::string &storageName,
                                                 const CrlParams &crlParams)
{
    TRACE();
    if (notInUserStorage)
        fail(__func__, __LINE__,
             utils::Format(tr("Please import certificate \"%s\" into user certificate storage"), subjectName));
    std::string lower = storageName;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "my")
        fail(__func__, __LINE__,
             utils::Format(tr("Please import certificate \"%s\" into certificate storage \"Personal\""), subjectName));
    // Validity is ignored in the search so that an expired certificate is still found and gets its
    // specific message from the verification below, not "Cannot find certificate".
    const Certificate certificate = findUserCertificate(storageName, subjectName, serialNumber, true);
    if (!certificate.hasExtendedKeyUsage(kClientAuthenticationOid))
        fail(__func__, __LINE__,
             utils::Format(tr("Certificate \"%s\" does not contain field \"Client authentication "
                              "(1.3.6.1.5.5.7.3.2)\""),
                           certificate.getSubjectName()));
    const CertState state = createCertChainVerification(certificate, crlParams, kCheckBothDates, 0, {})->verify();
    if (state != "valid")
        fail(__func__, __LINE__, certStateToErrorMessage(certificate, state));
}

// Puts the parts together without running them; the caller starts the check with verify(). The CRL
// part stays null unless crlParams asks for it, and the name part stays null when
// acceptableCaNames is empty, which therefore means that any issuer is acceptable.
std::shared_ptr<ICertificateChainVerification>
CertificateUtils::createCertChainVerification(const Certificate &certificate, const CrlParams &crlParams,
                                              uint8_t timeCheckMode, int32_t option,
                                              const std::vector<std::string> &acceptableCaNames)
{
    TRACE();
    auto verification = createCertificateVerification(certificate, timeCheckMode, option);
    // The same chain object goes to the name check and to the final verification, so both look at
    // one chain.
    auto chain = std::make_shared<CertificateChain>(certificate, verification::kTrustedRoots);
    std::shared_ptr<ICertificateCrlVerification> crlVerification;
    if (crlParams.checkAgainstCrl)
        crlVerification = std::make_shared<CertificateCrlVerification>(std::make_shared<CertificateUtils>(),
                                                                        crlParams.allowedExpirationDays);
    std::shared_ptr<ICertificateDNVerification> dnVerification;
    if (!acceptableCaNames.empty())
        dnVerification =
            std::make_shared<CertificateDNVerification>(chain, certificate.getIssuerName(), acceptableCaNames);
    return std::make_shared<CertificateChainVerification>(verification, chain, crlVerification, dnVerification);
}

std::shared_ptr<ICertificateVerification>
CertificateUtils::createCertificateVerification(const Certificate &certificate, uint8_t timeCheckMode, int32_t option)
{
    return std::make_shared<CertificateVerification>(certificate, std::make_shared<CertificateAlgid>(certificate),
                                                     timeCheckMode, option);
}

std::vector<Certificate> getRootCertificates()
{
    TRACE();
    // Self-signed is not required here, so a supported intermediate CA in the folder is listed
    // too.
    return filtered("ROOT", [](Certificate &c) { return isSupported(c) && c.isCA(); });
}

std::vector<Certificate> getServerCertificates()
{
    TRACE();
    return filtered(kServerStorage,
                    [](Certificate &c) { return c.hasExtendedKeyUsage(kServerAuthenticationOid) && isSupported(c); });
}

std::vector<Certificate> getUserCertificates()
{
    TRACE();
    return filtered("MY",
                    [](Certificate &c) { return c.hasExtendedKeyUsage(kClientAuthenticationOid) && isSupported(c); });
}

std::vector<Certificate> getCACertificates()
{
    TRACE();
    // "CA" and "ROOT" open the same system folder; leaving out self-signed certificates is what
    // keeps the roots off this list.
    return filtered("CA", [](Certificate &c) { return isSupported(c) && c.isCA() && !c.isSelfSigned(); });
}

} // namespace crypto_utils
