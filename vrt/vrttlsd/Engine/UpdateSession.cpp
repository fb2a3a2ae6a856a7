/*
 * Runs the two kinds of update session: a TLS handshake with the access server, then UpdateLoop,
 * which gets the local socket, the server connection and the initial bytes. A download puts a
 * certificate check between the two steps, so a refused server is sent none of the initial bytes.
 */
#include "Engine/UpdateSession.h"

#include "Engine/UpdateLoop.h"
#include "Utils/Exceptions.h"

#include <libintl.h>

#include <stdexcept>

namespace engine {

void CheckUpdateSession::run(http::Bytes initialData)
{
    VRTTLS_LOG(debug, "");
    crypto_utils::ISslConnection &server = handshakeWithServer();
    UpdateLoop(socket, server, std::move(initialData));
}

void DownloadUpdateSession::run(http::Bytes initialData)
{
    VRTTLS_LOG(debug, "");
    crypto_utils::ISslConnection &server = handshakeWithServer();
    const std::shared_ptr<crypto_utils::Certificate> certificate = server.getServerCertificate();
    if (certificate && certificate->hasCertificate() && certificate->isSelfSigned())
        throw utils::LogException<std::runtime_error>(
            __FILE__, "run", __LINE__, dgettext("vrt", "Server certificate is self-signed. Updates downloading canceled"));
    UpdateLoop(socket, server, std::move(initialData));
}

std::string CheckUpdateSession::clientCertificateName() const
{
    return connection ? connection->getClientCertificateName() : std::string();
}

crypto_utils::ISslConnection &DownloadUpdateSession::connect()
{
    // Subject, serial and the valid state are all needed before the default certificate is tried.
    // An unusable or failing one leads to the anonymous attempt, and the user is asked only when
    // that fails too.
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
