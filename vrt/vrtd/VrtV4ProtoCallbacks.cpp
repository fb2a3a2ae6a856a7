// The newer protocol client's connection callbacks: progress, success,
// reconnects and failures for the users of the command socket, the flags
// the connection control reads, and the access server's certificate check
// with the user's consent.
#include "VrtV4ProtoClient.h"

#include "Notifications.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"

#include <crypto/p7b.h>
#include <crypto/x509cert.h>

#include <libintl.h>

#include <memory>

namespace {

// Turns the library's connection events into catalogue texts for the log and the command socket,
// and decides whether an access server's certificate is accepted. The callbacks share a few flags:
// m_failureClass and m_ended tell the connection control how the session stands, while
// m_wasConnected feeds the status in the state record. A declined certificate leaves its reason in
// m_disconnectDetail, which the following OnDisconnected adds to its message. OnDisconnected has
// to store the failure class before OnIdle runs, because OnIdle announces a normal end only when
// that class is 0.
constexpr int kServerNotAllowed = 1011;
constexpr int kStoreNotOpened = 1008;
constexpr int kStoreNotWritten = 1005;
constexpr int kNoCrlFound = 1210;

// dgettext hands back the text itself when the domain has no translation, so the result can always
// be printed.
const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

SecContainer secOf(const std::vector<char> &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    return SecContainer(p, p + bytes.size());
}

// Whether `der` is one of the root certificates (a bundle or one DER
// certificate) the connection trusts.
bool isOneOf(const std::vector<char> &roots, const std::vector<char> &der)
{
    // The bundle form is tried first; once the bytes parse as a bundle, its members alone decide,
    // and the single-certificate reading below is not attempted. Certificates are compared by
    // their complete DER bytes, not by name or key.
    crypto::p7b bundle;
    if (bundle.load(roots)) {
        for (const auto &certificate : bundle.getCerts())
            if (certificate && certificate->getDer() == der)
                return true;
        return false;
    }
    crypto::x509Cert single;
    return single.load(roots) && single.getDer() == der;
}

} // namespace

// Groups the library's errors into coarse classes: ServerTimeout gives 1, LoginFail gives 5, and
// an error without a case of its own gives 10. The value 0 is reserved for "no failure", which
// OnIdle relies on.
int32_t VrtV4ProtoClient::failureClassOf(v4proto::Errors error)
{
    switch (error) {
    case v4proto::NoError:
        return 0;
    case v4proto::ServerUnreach:
    case v4proto::PortUnreach:
    case v4proto::ServerTimeout:
    case v4proto::ServerNotResponding:
        return 1;
    case v4proto::LoginFailOnProxy:
    case v4proto::TimeOutOnProxy:
        return 2;
    case v4proto::VerifyServerCertChain:
    case v4proto::RootCertNotFound:
    case v4proto::ClientCertExpired:
    case v4proto::CrlOrRootFileParseFail:
    case v4proto::UserCertificateRevoke:
    case v4proto::RootCertificateRevoke:
    case v4proto::ServerCertificateRevoke:
        return 3;
    case v4proto::DecryptFail:
    case v4proto::UpdateSeedFail:
        return 4;
    case v4proto::LoginFail:
        return 5;
    case v4proto::CheckValidationValue:
        return 6;
    case v4proto::InternalNonfatalError:
        return 8;
    case v4proto::InternalFatalError:
        return 9;
    default:
        return 10;
    }
}

void VrtV4ProtoClient::OnConnecting(v4proto::ConnectingStage stage)
{
    const std::string text = vrt::messages::connecting(m_params.serverAddress,
                                                       static_cast<unsigned short>(m_params.serverPort)) +
                             ": " + vrt::messages::v4proto_enum_string(stage);
    vrt::log::info("%s") % text;
    savePasswords();
    vrtd::notify_connection_info(text);
    vrtd::notify_connecting_server(m_params.serverAddress);
    // During these stages the users' actions are locked. OnConnected, OnReconnecting,
    // OnDisconnected and OnIdle each unlock them, so whichever way the stage ends the lock is
    // released.
    if (stage == v4proto::VerifyServer || stage == v4proto::ConfiguringNetwork || stage == v4proto::Disconnecting)
        vrtd::lock_user_actions();
}

void VrtV4ProtoClient::OnConnected(const v4proto::IpConfig &config)
{
    vrt::log::info("%s: %s %s, %s %s") % tr("Connected") % tr("client address") % config.clientAddress() %
        tr("server address") % config.serverAddress();
    vrtd::unlock_user_actions();
    const std::string text = vrt::messages::connected(m_params.serverAddress);
    vrt::log::info("<%s> %s") % m_params.username % text;
    vrtd::notify_success(text);
    // From here on statusOf reports a renewed Connecting stage as 4, the same as Reconnecting,
    // instead of 1 for a first attempt.
    m_wasConnected.store(true);
    updateServerList(config.otherServers());
}

void VrtV4ProtoClient::OnReconnecting(v4proto::Errors error)
{
    const std::string reason = vrt::messages::v4proto_enum_string(error);
    // The increment comes before the value is used, so the first reconnect is announced as attempt
    // 1. OnDisconnected sets the counter back to 0.
    const int32_t attempt = ++m_reconnectAttempts;
    vrtd::notify_warning(
        vrt::messages::reconnecting(static_cast<unsigned>(attempt), m_params.serverAddress, reason));
    vrtd::unlock_user_actions();
    // A new attempt starts with no failure class and no detail; otherwise a reason left by the
    // previous attempt would be attached to a later, unrelated failure.
    m_failureClass.store(0);
    std::lock_guard<std::mutex> lock(m_detailMutex);
    m_disconnectDetail.clear();
}

void VrtV4ProtoClient::OnDisconnected(v4proto::Errors error)
{
    m_reconnectAttempts.store(0);
    if (error == v4proto::NoError) {
        vrtd::unlock_user_actions();
        m_failureClass.store(0);
    } else {
        std::string reason = vrt::messages::v4proto_enum_string(error);
        {
            // The lock covers only the reading of the detail and is released before the
            // notifications go out. With a detail present, the reason reads like "<error> (User
            // declined the certificate)".
            std::lock_guard<std::mutex> lock(m_detailMutex);
            if (!m_disconnectDetail.empty())
                reason += " (" + m_disconnectDetail + ")";
        }
        const std::string text = vrt::messages::connection_lost(reason);
        vrt::log::error("<%s> %s") % m_params.username % text;
        vrtd::notify_error(text);
        vrtd::unlock_user_actions();
        m_failureClass.store(failureClassOf(error));
    }
    // Set last, after the message and the failure class: the destructor's wait ends as soon as it
    // sees this flag, and isActive turns false with it.
    m_ended.store(true);
}

void VrtV4ProtoClient::OnIdle()
{
    vrtd::unlock_user_actions();
    const std::string text = vrt::messages::disconnected();
    vrt::log::info("<%s> %s") % m_params.username % text;
    // After a failure the user has already been given the error by OnDisconnected, so a success
    // message is sent only when the failure class is 0.
    if (m_failureClass.load() == 0)
        vrtd::notify_success(text);
    m_ended.store(true);
}

void VrtV4ProtoClient::onSocketCreated(int, const std::string &) { vrt::log::debug("onSocketCreated"); }

bool VrtV4ProtoClient::OnNetworkAvailable()
{
    vrt::log::debug("OnNetworkAvailable");
    return true;
}

void VrtV4ProtoClient::OnWipe() { vrt::log::debug("OnWipe"); }

// Returning false refuses the server. A certificate must parse, then pass the chain check or, if
// self-signed, be a trusted root or go on to the consent steps. A passed chain check is not enough
// by itself: the certificate must also be among the user's allowed ones or be accepted by the user
// now.
bool VrtV4ProtoClient::OnServerVerified(const std::vector<char> &certificate)
{
    vrt::log::debug("OnServerVerified");
    crypto::x509Cert cert;
    if (!cert.load(certificate)) {
        vrt::log::error("%s") % tr("Failed to parse server certificate");
        return false;
    }
    const SecContainer bytes = secOf(certificate);
    if (cert.isSelfSigned()) {
        // The verification reaches the trusted root of the chain too; any
        // other self-signed certificate is a server that only the owner's
        // consent can admit, since no chain vouches for it.
        if (isOneOf(m_rootCerts, cert.getDer()))
            return true;
    } else {
        const int32_t r = checkServerCertificate(bytes);
        // A result of kNoCrlFound counts as passed here, like 0; every other code ends the check
        // with an error message.
        if (r != 0 && r != kNoCrlFound) {
            const std::string text = vrt::messages::titled_error_string(r);
            vrt::log::error("%s: %s") % tr("Server verification failed") % text;
            vrtd::notify_error(text);
            return false;
        }
    }
    crypto::Description subject, issuer;
    cert.info(subject, issuer);
    if (UserInterface::CertProcessor::checkIfCertPresent(bytes, m_params.username)) {
        vrt::log::info("%s: %s") % subject.commonName % tr("Received server certificate has been found in allowed");
        return true;
    }
    // With asking switched off, a certificate that is not yet allowed is refused without a
    // question.
    if (!m_params.generalSettings.cert_ask_for_adding) {
        vrt::log::error("%s") % tr("Received server certificate has not been found in allowed");
        vrtd::notify_connection_info(vrt::messages::received_cert_not_allowed());
        return false;
    }
    if (askServerCertificate(certificate)) {
        vrt::log::info("%s") % tr("User accepted the certificate");
        return true;
    }
    // No answer in time refuses without blaming the user.
    if (m_serverAnswer.load() == 1) {
        const std::string detail = tr("User declined the certificate");
        {
            // Kept for OnDisconnected, which appends it to the reason shown to the user.
            std::lock_guard<std::mutex> lock(m_detailMutex);
            m_disconnectDetail = detail;
        }
        vrt::log::info("%s") % detail;
    }
    return false;
}

bool VrtV4ProtoClient::askServerCertificate(const std::vector<char> &certificate)
{
    const SecContainer bytes = secOf(certificate);
    // The question has three parts divided by "|||": the text to show, the printed certificate,
    // and the raw certificate bytes. The bytes are appended by range, so zero bytes inside them
    // are kept.
    std::string question = vrt::messages::titled_error_string(kServerNotAllowed) + ".\n" +
                           tr("Add server certificate to the trusted storage and proceed the connection?") + "|||" +
                           UserInterface::CertProcessor::printCert4(tr("Server certificate"), bytes) + "|||";
    question.append(certificate.begin(), certificate.end());
    // 2 means accepted and 1 declined; any other value is treated as no answer in time.
    const int32_t answer = askServerAnswer(question);
    if (answer == 2) {
        vrt::log::info("%s") % tr("User has accepted AS certificate, saving certificate as trusted");
        PContext ctx(static_cast<Context &>(m_params));
        // The store is declared after its context, so it is closed before the context is
        // destroyed. If it cannot be opened or written, the user is notified, but the consent
        // still holds for this connection and the result stays true.
        std::unique_ptr<CertStorage, void (*)(CertStorage *)> store(CertStorage::Open(ctx, CertStorage::CT_AS),
                                                                    CertStorage::Close);
        if (!store)
            vrtd::notify_error(vrt::messages::titled_error_string(kStoreNotOpened));
        else if (store->Add(bytes, &ctx) < 0)
            vrtd::notify_error(vrt::messages::titled_error_string(kStoreNotWritten));
        return true;
    }
    if (answer == 1)
        return false;
    vrtd::notify_connection_info(vrt::messages::action_timeout_expired());
    return false;
}
