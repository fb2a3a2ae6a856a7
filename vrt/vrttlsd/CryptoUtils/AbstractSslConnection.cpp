/*
 * Finds the client certificate for a TLS connection, from a cache or by asking the user, and hands
 * it to the connecting code. A choice is remembered as subject name and serial number, not as the
 * certificate itself, so a cache hit still looks the certificate up through CertificateUtils. The
 * default certificate is held as the same pair of texts.
 */
#include "CryptoUtils/SslConnection.h"

#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CertificateUtils.h"
#include "CryptoUtils/CertificatesCache.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "messages/constant_tables.h"

#include <libintl.h>

namespace crypto_utils {

ISslConnection::~ISslConnection() = default;

AbstractSslConnection::AbstractSslConnection(bool sessionLogging, std::shared_ptr<CertificateUtils> certificateUtils)
    : cipherList(vrt::tables::full_suite_list), sessionLogging(sessionLogging),
      certificateUtils(std::move(certificateUtils))
{
}

AbstractSslConnection::~AbstractSslConnection() = default;

void AbstractSslConnection::askUserForCertificateAndConnect()
{
    vrt::log::debug("%s:\t%s:\t%u:") % __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__);
    // The argument is evaluated first, so the choice is already cached when connecting starts,
    // whatever comes of the attempt.
    connectWithClientCertificate(askUserAndCacheCertificate(cacheKey()));
}

std::shared_ptr<Certificate> AbstractSslConnection::getCachedCertificate(const std::string &key)
{
    const CertificatesCache::Entry cached = CertificatesCache::getCertificate(key);
    // Half a pair cannot identify a certificate, so it counts as a miss and the caller gets null.
    if (cached.first.empty() || cached.second.empty())
        return nullptr;
    return std::make_shared<Certificate>(certificateUtils->findUserCertificate("My", cached.first, cached.second, true));
}

std::shared_ptr<Certificate> AbstractSslConnection::askUserAndCacheCertificate(const std::string &key)
{
    const int index = CmdHandler::instance().getUserCertificateIndex(getResourceName());
    // A negative index means no certificate was chosen; throwing here leaves the cache untouched.
    if (index < 0)
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      dgettext("vrt", "Failed to get certificate from user"));
    auto certificate = std::make_shared<Certificate>(certificateUtils->findUserCertificate("MY", index));
    CertificatesCache::addCertificateToCache(key, {certificate->getSubjectName(), certificate->getSerialNumber()});
    return certificate;
}

std::string AbstractSslConnection::getClientCertificateName() const
{
    return clientCertificate ? clientCertificate->getSubjectName() : std::string();
}

void AbstractSslConnection::setDefaultCertificate(const std::pair<std::string, std::string> &subjectAndSerial)
{
    defaultCertificateSubject = subjectAndSerial.first;
    defaultCertificateSerial = subjectAndSerial.second;
}

bool AbstractSslConnection::hasDefaultCertificate() const
{
    // Both halves are needed; a subject without a serial counts as no default.
    return !defaultCertificateSubject.empty() && !defaultCertificateSerial.empty();
}

} // namespace crypto_utils
