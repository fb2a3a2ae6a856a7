// What the GUI engine does with every frame its channels receive: status
// texts and statistics for the window, and the questions the VPN service
// asks while this GUI's own connect is pending.
#include "Executor.h"
#include "ExecutorSecrets.h"

#include "hui/codes.h"
#include "hui/frames.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/formatted.h"

#include <QCoreApplication>

#include <cstring>

using namespace executor_secrets;

namespace {

// The least payload a frame of `code` must carry to be read at all; 0 for
// codes read whole or not at all.
size_t minimumPayload(int code)
{
    switch (code) {
    case REPLY_FINISH_TYPE:
    case REPLY_NEED_TRY_UPDATE_ENTROPY:
    case REPLY_NEED_KEY_PASSWORD_UPDATE:
        return 4;
    case REPLY_INCORRECT_KEYPASS_ACT_TYPE:
    case REPLY_INCORRECT_USERPASS_ACT_TYPE:
        return 8;
    default:
        return 0;
    }
}

// The codes of the TLS service's channel.
bool isTlsCode(int code)
{
    switch (code) {
    case REPLY_NEED_USER_CERTIFICATE:
    case REPLY_NEED_KEY_PASSWORD:
    case REPLY_NEED_TRY_UPDATE_ENTROPY:
    case REPLY_TLS_SUCCESS:
    case REPLY_TLS_ERROR:
    case REPLY_NEED_USER_NAME:
    case REPLY_RESOURCES_DOWNLOAD_SUCCESS:
    case REPLY_NEED_PROXY_CREDENTIALS:
    case REPLY_NEED_STORAGE_PIN:
    case REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION:
    case REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_TIMEOUT:
    case REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE:
    case REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_TIMEOUT:
    case REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT:
    case REPLY_GET_RESOURCES_LIST_RESULT:
    case REPLY_NEED_KEY_PASSWORD_UPDATE:
        return true;
    default:
        return false;
    }
}

QString textOf(const UserInterface::Message &message)
{
    return QString::fromStdString(UserInterface::payloadText(message));
}

} // namespace

int Executor::CallbackNotify(UserInterface::Message &message)
{
    // Told apart by the peer it serves: the channel's receiving thread may
    // deliver before the engine holds its pointer.
    const auto *delivery = UserInterface::CmdIssuer::currentDelivery();
    const bool fromTls = delivery && delivery->channel->peerPath() == opts.tlsPeer;
    const bool trusted =
        fromTls && delivery->sender.known() && delivery->sender.uid == 0 && delivery->path == opts.tlsPeer;
    return handleFrame(message, fromTls, trusted);
}

int Executor::handleFrame(UserInterface::Message &message, bool fromTlsChannel, bool trusted)
{
    const int code = message.code();
    if (message.payloadSize() < minimumPayload(code)) {
        vrt::log::info("Dropped frame %d: payload of %u bytes is too short") % code %
            static_cast<unsigned>(message.payloadSize());
        return 0;
    }
    if (isTlsCode(code)) {
        // Only the TLS channel carries the TLS service's questions; its
        // secrets go only to a frame whose sender the kernel vouched for.
        if (!fromTlsChannel) {
            vrt::log::info("Dropped frame %d: not from the TLS service's channel") % code;
            return 0;
        }
        onTlsFrame(message, trusted);
        return 0;
    }

    switch (code) {
    case REPLY_ERROR_TYPE:
    case REPLY_SUCCESS_TYPE:
    case REPLY_WARNING_TYPE:
        emit changeConnectMessage(textOf(message), code);
        break;
    case REPLY_INFO_TYPE:
        emit updateIcBlockStatus(REPLY_INFO_TYPE);
        break;
    case REPLY_FINISH_TYPE:
        if (auto result = UserInterface::finishResult(message)) {
            std::lock_guard<std::mutex> lock(engineLock);
            results.push_back({UserInterface::PT_RESULT, *result});
        }
        break;
    case REPLY_STATE_TYPE:
        // A short record is no record: nothing of it is read.
        if (auto record = UserInterface::payloadState(message)) {
            std::lock_guard<std::mutex> lock(engineLock);
            results.clear();
            sessions.push_back(*record);
        }
        break;
    case REPLY_CONNECTION_INFO_TYPE: {
        const std::string text = UserInterface::payloadText(message);
        vrt::log::info("%s") % text;
        if (!text.empty())
            emit changeConnectMessage(QString::fromStdString(text), code);
        break;
    }
    case REPLY_NEED_USER_ACT_TYPE:
    case REPLY_NEED_AS_CERT_ACT_TYPE:
    case REPLY_NEED_KEYPASS_UPD_ACT_TYPE:
    case REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE:
        askLater([this, message]() mutable { onConnectQuestion(message); });
        break;
    case REPLY_UPDATE_CRLS_SUCCESS:
        emit crlLoadingComplete();
        emit changeConnectMessage(QString::fromStdString(vrt::messages::crl_updated()), code);
        break;
    case REPLY_UPDATE_CRLS_FAILURE:
        emit crlLoadingComplete();
        emit changeConnectMessage(tr("Failed to update one or more CRLs"), code);
        break;
    case REPLY_INCORRECT_KEYPASS_ACT_TYPE:
    case REPLY_INCORRECT_USERPASS_ACT_TYPE:
        if (connectRequested)
            correctPasswdOnRequest(message, code == REPLY_INCORRECT_KEYPASS_ACT_TYPE ? KeyPassword : LoginPassword);
        break;
    case REPLY_CONNECTING_ACCESS_SERVER:
        onAccessServerAddress(message);
        break;
    case REPLY_ADD_CRL_SUCCESS:
        emit changeConnectMessage(tr("CRL successfully added"), code);
        break;
    case REPLY_ADD_CRL_ERROR:
        emit changeConnectMessage(tr("Failed to import CRL"), code);
        break;
    case REPLY_DELETE_CRL_SUCCESS:
        emit changeConnectMessage(tr("CRL successfully deleted"), code);
        break;
    case REPLY_DELETE_CRL_ERROR:
        emit changeConnectMessage(tr("Failed to delete CRL"), code);
        break;
    case REPLY_INCORRECT_STORAGEPIN_ACT_TYPE:
        askLater([this, message] { onStoragePinQuestion(message); });
        break;
    default:
        break;
    }
    return 0;
}

bool Executor::askAcceptance(const QString &question, int code)
{
    accepted = false;
    waitUserAction = true;
    emit changeConnectMessage(question, code);
    waitUntil([this] { return !waitUserAction.load(); });
    return accepted.load();
}

void Executor::onConnectQuestion(UserInterface::Message &message)
{
    // A question broadcast for another client's connect is not this
    // window's to answer.
    if (!connectRequested)
        return;
    const int code = message.code();
    // The VPN service names the profile with a final NUL.
    const std::string profile = UserInterface::payloadText(message);
    switch (code) {
    case REPLY_NEED_USER_ACT_TYPE:
    case REPLY_NEED_AS_CERT_ACT_TYPE:
        if (askAcceptance(QString::fromStdString(profile), code))
            AllowSrv();
        else
            DenySrv();
        break;
    case REPLY_NEED_KEYPASS_UPD_ACT_TYPE:
        if (askAcceptance(QString::fromStdString(vrt::messages::update_key_password_now_question(profile)), code)) {
            keyPasswordUpdateRequested(QString::fromStdString(profile), -1);
        } else {
            passwordAnswer = 0;
            displayMessage(vrt::messages::key_password_not_updated(), 4);
        }
        break;
    case REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE:
        entropyAnswer = -1;
        if (askAcceptance(QString::fromStdString(vrt::messages::update_key_entropy_now_question(profile)), code)) {
            keyEntropyUpdateRequested(QString::fromStdString(profile), -1);
        } else {
            entropyAnswer = 0;
            displayMessage(vrt::messages::key_entropy_not_updated(), 4);
        }
        break;
    default:
        break;
    }
}

void Executor::onStoragePinQuestion(const UserInterface::Message &message)
{
    if (!connectRequested)
        return;
    const std::string storage = UserInterface::payloadText(message);
    vrt::log::info("Ask user to provide pin for key storage \"%s\"") % storage;
    std::string value;
    if (askPinQml(value, storage) != 0) {
        savePin = false;
        pinAnswer = 4;
        return;
    }
    std::atomic_store(&pendingPin, secretOf(value));
    wipeString(value);
    savePin = storePin.load();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    pinAnswer = 2;
}

void Executor::onAccessServerAddress(const UserInterface::Message &message)
{
    emit updateIcBlockStatus(REPLY_INFO_TYPE);
    const std::string address = UserInterface::payloadText(message);
    {
        std::lock_guard<std::mutex> lock(stateLock);
        if (address == lastConnectingAddress)
            return;
        lastConnectingAddress = address;
    }
    emit changeConnectingAddress(QString::fromStdString(address));
}

// The accepted key updates run on the questions' thread: the service waits
// for their outcome, which they leave in the answer flags.
void Executor::keyPasswordUpdateRequested(const QString &name, int certificateIndex)
{
    updateKeyPasswdOnRequest(name, certificateIndex);
}

void Executor::keyEntropyUpdateRequested(const QString &name, int certificateIndex)
{
    updateKeyEntropyOnRequest(name, certificateIndex);
}
