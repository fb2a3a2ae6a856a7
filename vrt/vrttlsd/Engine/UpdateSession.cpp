#include "Engine/UpdateSession.h"

namespace engine {

std::string CheckUpdateSession::clientCertificateName() const
{
    return connection ? connection->getClientCertificateName() : std::string();
}

crypto_utils::ISslConnection &DownloadUpdateSession::connect()
{
    const bool defaultUsable = !defaultCertificateSubject.empty() && !defaultCertificateSerial.empty() &&
                               defaultCertificateState == crypto_utils::CertState::kValid;
    if (defaultUsable && connectWithDefaultCert())
        return *connection;
    if (connectAnonymous())
        return *connection;
    connection->askUserForCertificateAndConnect();
    return *connection;
}

} // namespace engine
