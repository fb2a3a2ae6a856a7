// The GUI's side of the TLS service's channel: the questions the service
// asks the user at the screen, and the few requests the GUI sends it.
#include "Executor.h"
#include "ExecutorSecrets.h"

#include "hui/cmd_issuer.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/formatted.h"
#include "models/ResourcesRecognitionSource.h"
#include "settings/proxy_settings.h"

#include <hlcrypt/hlc_instance.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <chrono>
#include <thread>

using namespace executor_secrets;

namespace {

// With the pause below this allows 120 × 15 ms = 1.8 s of sleeping, plus the time spent on window
// events.
constexpr int kSessionCountSteps = 120;
constexpr std::chrono::milliseconds kSessionCountStep{15};

std::string saveByte(bool save)
{
    // The length is given explicitly because a zero byte must count as content; built from a C
    // string it would vanish.
    return std::string(1, save ? '\1' : '\0');
}

} // namespace

// The resources models talk to a QObject of their own kind; the engine is
// already one of another, so a child stands in for it.
class Executor::RecognitionSource : public ResourcesRecognitionSource {
public:
    explicit RecognitionSource(Executor &owner) : ResourcesRecognitionSource(&owner), owner(owner)
    {
        // Relays the engine's signal as this object's own. A model's request thus goes through the
        // engine to the service, and the list comes back here once onTlsFrame has received it.
        connect(&owner, &Executor::listOfResourcesAsRecognizedByService, this,
                &ResourcesRecognitionSource::listOfResourcesAsRecognizedByService);
    }
    void getResourcesAsRecognizedByService() override { owner.getResourcesAsRecognizedByService(); }

private:
    Executor &owner;
};

void Executor::openTlsChannel()
{
    // The name is fixed: a client of another user (or any process) that
    // holds it first keeps the TLS service from this one, not the client
    // from running.
    try {
        tlsChannel = std::make_unique<UserInterface::CmdIssuer>(this, opts.tlsPeer, opts.tlsOwn, opts.engine.clock,
                                                                UserInterface::CmdIssuer::Sender{opts.tlsPeer, 0},
                                                                false);
    } catch (const std::exception &e) {
        // tlsChannel stays null after this, and listenToTls and sendToTls then do nothing.
        vrt::log::warning("The TLS service cannot reach this client (\"%s\" is taken): %s") % opts.tlsOwn % e.what();
    }
    // Created even without a channel, so the models find an instance; their requests then simply
    // bring no answer.
    recognition = new RecognitionSource(*this);
    ResourcesRecognitionSource::setInstance(recognition);
}

// Stores the notice for a window that is not ready yet and also emits it at once. The lock is
// released before the signal, because a directly connected slot that calls takeEarlyTlsNotices
// would otherwise block on the same mutex.
void Executor::tellTlsStatus(const QString &text, int code)
{
    {
        std::lock_guard<std::mutex> lock(earlyTlsLock);
        // Bounded: a client whose window never takes them keeps the first.
        if (!earlyTlsTaken && earlyTlsNotices.size() < kMaxEarlyTlsNotices)
            earlyTlsNotices.emplace_back(text, code);
    }
    emit tlsCommandStatusNotify(text, code);
}

std::vector<std::pair<QString, int>> Executor::takeEarlyTlsNotices()
{
    std::lock_guard<std::mutex> lock(earlyTlsLock);
    // Set under the lock that guards the list, so no notice can be added after the list has been
    // handed over. Later notices reach the window by signal alone.
    earlyTlsTaken = true;
    return std::move(earlyTlsNotices);
}

void Executor::listenToTls()
{
    if (tlsChannel)
        tlsChannel->listen();
}

ResourcesRecognitionSource *Executor::recognitionSource() const
{
    return recognition;
}

// Transmit rather than SendData: an answer to the TLS service must not clear
// the answers of a VPN connect that is waiting at the same time. Transmit
// sends nothing while another account holds the service's name.
void Executor::sendToTls(int code, const std::string &payload) const
{
    if (!tlsChannel)
        return;
    UserInterface::Message frame(code, payload.data(), payload.size());
    tlsChannel->Transmit(frame);
    // The frame may carry a password or PIN, so its payload is overwritten once Transmit has
    // returned. Callers that send secrets wipe their own string too.
    if (frame.payloadSize())
        hlc_memreset_s(const_cast<uint8_t *>(frame.payload()), static_cast<int64_t>(frame.payloadSize()));
}

// Gives a non-null object even for an empty value. Storing that after a refusal replaces an
// earlier secret.
std::shared_ptr<VrtPasswd> Executor::secretOf(const std::string &value)
{
    auto fresh = std::make_shared<VrtPasswd>();
    fresh->assign(reinterpret_cast<const uint8_t *>(value.data()), value.size());
    return fresh;
}

// The secret and its save byte; the plain copies are wiped, `value` too.
void Executor::sendSecretToTls(int code, std::string &value, bool save) const
{
    // The save byte is always the last one: "abc" with saving on becomes four bytes, 'a' 'b' 'c'
    // 1. After a refusal the value is empty and the payload is the save byte alone.
    std::string payload = value + saveByte(save);
    wipeString(value);
    sendToTls(code, payload);
    wipeString(payload);
}

// ---- requests ----

int Executor::getActiveTlsSessionCnt()
{
    vrt::log::debug("Ask service for active tls session count");
    // Both fields are set before the request goes out; set afterwards, they could overwrite an
    // answer that had already arrived. The -1 is what the caller gets if none comes in time.
    tlsSessionCount = -1;
    tlsSessionCountWaiting = true;
    sendToTls(REPLY_GET_ACTIVE_TLS_SESSION_CNT);
    // Running the event loop keeps the window alive during the wait, so other slots, even another
    // call of this method, can run inside it. The flag is cleared by onTlsFrame when the count
    // arrives.
    for (int step = 0; step < kSessionCountSteps && tlsSessionCountWaiting; ++step) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(kSessionCountStep);
    }
    if (tlsSessionCountWaiting)
        vrt::log::debug("Active tls session count: Timeout");
    return tlsSessionCount.load();
}

void Executor::getResourcesAsRecognizedByService()
{
    vrt::log::debug("Ask service for list of recognized resources");
    // Does not wait: the list arrives later as listOfResourcesAsRecognizedByService.
    sendToTls(REPLY_GET_RESOURCES_LIST);
}

void Executor::checkUpdateOnTlsServer(bool withShift)
{
    sendToTls(withShift ? REPLY_CHECK_RESOURCES_DOWNLOAD_WITH_SHIFT : REPLY_CHECK_RESOURCES_DOWNLOAD, "1");
}

void Executor::resetConnections()
{
    sendToTls(REPLY_RESET_CONNECTIONS);
}

void Executor::setTlsUserCert(int index) const
{
    vrt::log::info("Index of resource certificate selected by user: %d") % index;
    const int32_t value = index;
    // Sends the index as four raw bytes in the machine's byte order; on a little-endian machine 5
    // becomes 05 00 00 00. The explicit size keeps the zero bytes.
    sendToTls(REPLY_FINISH_USER_CERTIFICATE, std::string(reinterpret_cast<const char *>(&value), sizeof value));
}

void Executor::setProxyCredentialsData(const QString &domain, const QString &login, const QString &password,
                                       bool store) const
{
    // Each question from the service permits one answer. The exchange tests and clears the flag in
    // one step, so a second submission stops here until the service asks again.
    if (!proxyCredentialsAsked.exchange(false)) {
        vrt::log::info("Proxy credentials not sent: the TLS service did not ask for them");
        return;
    }
    std::string plain = password.toStdString();
    std::string masked = ProxySettings::togglePasswordMask(plain);
    wipeString(plain);
    std::string text;
    try {
        // std::map keys: written sorted, without whitespace.
        const nlohmann::json value = {{"auth_domain", domain.toStdString()},
                                      {"auth_login", login.toStdString()},
                                      {"auth_password", masked}};
        // The payload is the JSON text followed directly by the save byte, so a reader has to
        // split off the last byte before parsing.
        text = value.dump() + saveByte(store);
    } catch (const nlohmann::json::exception &) {
        // A masked byte that is not UTF-8 has no JSON form.
        vrt::log::info("Proxy credentials not sent: the password cannot be written as JSON");
    }
    wipeString(masked);
    // Empty only if writing the JSON failed, since a successful payload has at least its save
    // byte. Nothing is sent then, and the question has already been used up.
    if (text.empty())
        return;
    sendToTls(REPLY_FINISH_PROXY_CREDENTIALS, text);
    wipeString(text);
}

void Executor::replyOnAskUserToAcceptConfigUpdate(const QString &reply) const
{
    const std::string text = reply.toStdString();
    vrt::log::info("Configuration update: %s") % text;
    sendToTls(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_RESULT, text);
}

// ---- the service's frames ----

void Executor::onTlsFrame(const UserInterface::Message &message, bool trusted)
{
    const int code = message.code();
    // Each case here returns, so only codes not listed reach the sender test below. A new question
    // whose answer contains a secret belongs in the second switch.
    switch (code) {
    case REPLY_NEED_USER_CERTIFICATE: {
        const std::string resource = UserInterface::payloadText(message);
        vrt::log::info("Ask user to provide certificate for resource \"%s\"") % resource;
        // The choice goes back through setTlsUserCert, not from here.
        emit requireTlsUserCert(QString::fromStdString(resource));
        return;
    }
    case REPLY_TLS_SUCCESS:
    case REPLY_TLS_ERROR:
        tellTlsStatus(QString::fromStdString(UserInterface::payloadText(message)), code);
        return;
    case REPLY_NEED_USER_NAME:
        vrt::log::info("Provide service with username \"%s\"") % username;
        sendToTls(REPLY_FINISH_USER_NAME, username);
        return;
    case REPLY_RESOURCES_DOWNLOAD_SUCCESS:
        // Emitted directly instead of through tellTlsStatus, so this notice is not kept for a
        // window that comes up later.
        emit tlsCommandStatusNotify(QString::fromStdString(UserInterface::payloadText(message)), code);
        emit tlsResourceDownloadNotify();
        return;
    case REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION:
        // The message is captured by value, so the handler does not depend on the reference passed
        // to this function. The other askLater calls do the same.
        askLater([this, message] { onTlsServerCertificate(message); });
        return;
    case REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_TIMEOUT:
        // The service has stopped waiting, so the yes/no dialog is given its result in place of
        // the user.
        setYesNoDlgResult(QStringLiteral("timeout"));
        return;
    case REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE:
        vrt::log::info("Ask user to accept configuration update");
        emit askUserToAcceptConfigUpdate();
        return;
    case REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_TIMEOUT:
        emit askUserToAcceptConfigUpdateTimeout();
        return;
    case REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT:
        // A payload that holds no integer is ignored, and getActiveTlsSessionCnt goes on waiting.
        // The count is stored before the flag is cleared, because the waiting loop returns the
        // count as soon as it sees the flag down.
        if (auto count = UserInterface::payloadInt32(message)) {
            vrt::log::debug("Service replied with active tls session count: %d") % *count;
            tlsSessionCount = *count;
            tlsSessionCountWaiting = false;
        }
        return;
    case REPLY_GET_RESOURCES_LIST_RESULT: {
        const std::string text = UserInterface::payloadText(message);
        vrt::log::debug("Service replied with resources: %s") % text;
        emit listOfResourcesAsRecognizedByService(QString::fromStdString(text));
        return;
    }
    case REPLY_NEED_TRY_UPDATE_ENTROPY:
        askLater([this, message] { onTlsKeyEntropyUpdate(message); });
        return;
    default:
        break;
    }

    // The rest are answered with a secret: only to the service itself.
    if (!trusted) {
        vrt::log::info("Ignored question %d: its sender is not the TLS service") % code;
        return;
    }
    switch (code) {
    case REPLY_NEED_KEY_PASSWORD:
        askLater([this, message] { onTlsKeyPassword(message); });
        break;
    case REPLY_NEED_PROXY_CREDENTIALS: {
        ProxySettings settings("");
        settings.loadConfig();
        // Set before the signal: a directly connected slot may call setProxyCredentialsData at
        // once, which sends nothing while the flag is down.
        proxyCredentialsAsked = true;
        emit askProxyCredentials(settings.data.auth_type == "Ntlm");
        break;
    }
    case REPLY_NEED_STORAGE_PIN:
        askLater([this, message] { onTlsStoragePin(message); });
        break;
    case REPLY_NEED_KEY_PASSWORD_UPDATE:
        askLater([this, message] { onTlsKeyPasswordUpdate(message); });
        break;
    default:
        break;
    }
}

void Executor::onTlsKeyPassword(const UserInterface::Message &message)
{
    const std::string container = UserInterface::payloadText(message);
    vrt::log::info("Ask user to provide password for key container \"%s\"") % container;
    std::string value;
    const int asked = askKeyPasswordQml(value, tr("Input password"),
                                        QString::fromStdString(vrt::messages::enter_password(0)), true, container, 5);
    // Drops whatever was typed before the user cancelled. The service still gets its reply, with
    // an empty password, and is not left waiting.
    if (asked != 0)
        wipeString(value);
    vrt::log::info("Provide password for key container \"%s\": %s") % container % (asked == 0 ? "success" : "failed");
    // Stored before sending because sendSecretToTls wipes the value. keyUpdateBag later uses this
    // copy as the current password for a TLS key.
    std::atomic_store(&tlsKeyPassword, secretOf(value));
    sendSecretToTls(REPLY_FINISH_KEY_PASSWORD, value, storePassword.load());
}

void Executor::onTlsStoragePin(const UserInterface::Message &message)
{
    const std::string storage = UserInterface::payloadText(message);
    vrt::log::info("Ask user to provide pin for key storage \"%s\"") % storage;
    std::string value;
    // Handled like the key password: a cancelled question stores an empty PIN and still sends a
    // reply.
    if (askPinQml(value, storage) != 0)
        wipeString(value);
    std::atomic_store(&tlsStoragePin, secretOf(value));
    sendSecretToTls(REPLY_FINISH_STORAGE_PIN, value, storePin.load());
}

void Executor::onTlsServerCertificate(const UserInterface::Message &message)
{
    vrt::log::info("Ask user to accept server certificate installation");
    const int answer = askYesNo(UserInterface::payloadText(message), true);
    const char *outcome = answer == -2 ? "busy" : answer == -1 ? "timeout" : answer == 1 ? "accepted" : "rejected";
    vrt::log::info("Server certificate installation: %s") % outcome;
    // Busy and timeout send nothing. Only a decision by the user is returned, as the word itself:
    // 1 sends "accepted", 0 sends "rejected".
    if (answer < 0)
        return;
    sendToTls(REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_RESULT, outcome);
}

void Executor::onTlsKeyEntropyUpdate(const UserInterface::Message &message)
{
    // Cleared first so that an outcome left from an earlier update cannot be taken for this one.
    entropyAnswer = -1;
    const auto request = UserInterface::payloadNameIndex(message);
    // A request without a readable name and index is dropped with no reply.
    if (!request)
        return;
    const QString name = QString::fromStdString(request->name);
    if (askAcceptance(QString::fromStdString(vrt::messages::update_key_entropy_now_question(request->name)),
                      REPLY_NEED_TRY_UPDATE_ENTROPY)) {
        // entropyAnswer is read right after this, so whatever handles the request has to set it
        // before returning, as updateKeyEntropyOnRequest does.
        keyEntropyUpdateRequested(name, request->index);
    } else {
        entropyAnswer = 0;
        displayMessage(vrt::messages::key_entropy_not_updated(), 4);
    }
    // Only 1 is reported as success. A refusal (0) and an outcome that was never set (-1) both
    // send a zero byte.
    sendToTls(REPLY_FINISH_TRY_UPDATE_ENTROPY, saveByte(entropyAnswer.load() == 1));
    entropyAnswer = -1;
}

void Executor::onTlsKeyPasswordUpdate(const UserInterface::Message &message)
{
    const auto request = UserInterface::payloadNameIndex(message);
    if (!request)
        return;
    vrt::log::info("Ask user to update password for key container \"%s\"") % request->name;
    if (askAcceptance(QString::fromStdString(vrt::messages::update_key_password_now_question(request->name)),
                      REPLY_NEED_KEY_PASSWORD_UPDATE)) {
        keyPasswordUpdateRequested(QString::fromStdString(request->name), request->index);
    } else {
        passwordAnswer = 0;
        vrt::log::info("Updating password for key container \"%s\": declined") % request->name;
        displayMessage(vrt::messages::key_password_not_updated(), 4);
    }
    passwordAnswer = -1;
    // The reply is built from the pending secret, not from passwordAnswer. With no pending
    // password the service receives just the save byte.
    const auto fresh = std::atomic_load(&pendingPassword);
    std::string value = fresh ? plainOf(*fresh) : std::string();
    sendSecretToTls(REPLY_FINISH_KEY_PASSWORD_UPDATE, value, savePassword.load());
    // The pending password serves one reply. Putting an empty secret in its place keeps the next
    // question from sending it again.
    std::atomic_store(&pendingPassword, std::make_shared<VrtPasswd>());
}
