// The connect: the request's account from its user's configuration, the
// storage PIN, the connection entries to try, the profile load with the
// recovery from the errors a user can fix, and the first client.
#include "VpnConnectionControl.h"

#include "ConnectRequest.h"
#include "Notifications.h"

#include "certs/cert_storage.h"
#include "config/config.h"
#include "config/crypto_loader.h"
#include "config/vrt_params.h"
#include "hui/codes.h"
#include "keystorage/context.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <crypto/x509cert.h>

#include <libintl.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace vrtd {

namespace {

// Zero is success and a negative number ends the connect. Four of these codes, -1086, -1106, -1122
// and -1125, are first taken by recover, which asks the user and loads the profile again.
constexpr int32_t kInvalidParameters = -22;
constexpr int32_t kInvalidAccount = -1004;
constexpr int32_t kKeyExpired = -1055;
constexpr int32_t kDeviceNotFound = -1085;
constexpr int32_t kWrongKeyPassword = -1086;
constexpr int32_t kPinRefused = -1106;
constexpr int32_t kKeyPasswordExpired = -1122;
constexpr int32_t kEntropyExpired = -1125;
constexpr int32_t kNoConnection = -1400;
constexpr int32_t kTerminated = -3000;
constexpr int kKeyPasswordAttempts = 4;

// Looks the text up in the message catalogue's own domain, so it does not depend on the domain the
// process has set as default.
const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

// Overwrites the characters before clearing, since clear alone only resets the length and leaves
// them in the buffer.
void wipe(std::string &secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Builds the string from the whole range, so a zero byte inside the secret is kept. The result is
// a second copy of the secret that the caller has to wipe.
std::string secretText(const VrtSecContainer &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A CertStorage is released through its static Close and not by delete, so the unique_ptr in
// reportExpiredKey needs this deleter to close it on every return.
struct CertStorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};

// The subject's common name of the account's user certificate, for the
// expired-key text; empty when it cannot be read.
int reportExpiredKey(const _Account &account)
{
    Context owner(account.user);
    PContext ctx(owner);
    std::unique_ptr<CertStorage, CertStorageCloser> store(CertStorage::Open(ctx, CertStorage::CT_USER));
    if (!store)
        return notify_error(vrt::messages::titled_error_string(kKeyExpired));
    SecContainer bytes;
    // The account keeps its certificate slot as hexadecimal text: "1F" becomes slot 31. Text that
    // does not start with a hex number becomes slot 0.
    const int slot = static_cast<int>(std::strtoul(account.cert.c_str(), nullptr, 16));
    if (store->getContainer(bytes, slot) < 0)
        return 0;
    crypto::x509Cert certificate;
    if (!certificate.load(std::vector<char>(bytes.begin(), bytes.end())))
        return notify_error(vrt::messages::titled_error_string(kKeyExpired));
    crypto::Description subject, issuer;
    certificate.info(subject, issuer);
    return notify_error(vrt::messages::private_key_expired(subject.commonName));
}

// Fills name only when it returns true; on a failed lookup the caller's string is left as it was.
bool storageDeviceName(const std::string &id, std::string &name)
{
    void *device = nullptr;
    if (StorageDeviceFindById(id.c_str(), &device) != STORAGE_SUCCESS)
        return false;
    char *text = nullptr;
    if (StorageDeviceGetName(device, &text) != STORAGE_SUCCESS || !text)
        return false;
    // The library allocated the text, so it is copied first and then given back through the
    // library's own free function.
    name = text;
    StorageFunctionFreeMemory(text);
    return true;
}

bool storageLogout(const std::string &id)
{
    return StorageDeviceLogoutById(id.c_str()) == STORAGE_SUCCESS;
}

// Marks a connect request while it runs.
class Running {
public:
    // The end action is stored before begin runs, and the destructor runs it on whichever return
    // leaves the scope. In the initializer, end inside std::move is the parameter, not the member.
    Running(const std::function<void()> &begin, std::function<void()> end) : end(std::move(end)) { begin(); }
    ~Running() { end(); }
    // A copy would run the end action a second time and count one request down twice.
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    std::function<void()> end;
};

} // namespace

// ---- the request's account ---------------------------------------------

_Account VpnConnectionControl::accountOf(const ConnectRequest &request, int &result) const
{
    // Set to the failure first, so each early return below reports -1004; only the last step turns
    // it into 0.
    result = kInvalidAccount;
    // The name picks files: only an account the database knows gets that
    // far, and only through its own entry.
    std::vector<char> buffer(16384);
    // After the lookup, found points to entry, and the strings of entry lie in buffer. Both must
    // stay alive as long as found is used. An entry too large for the buffer makes the lookup fail
    // and counts as an unknown user.
    passwd entry{};
    passwd *found = nullptr;
    // A name with a zero byte inside is refused because c_str() would end there: "anna" followed
    // by a zero and more text would look up anna, while userName kept the longer string.
    if (request.userName.empty() || request.userName.find('\0') != std::string::npos ||
        getpwnam_r(request.userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        vrt::log::debug("Unknown user %s") % request.userName;
        return _Account();
    }
    Personals user(found, m_options.keyBase);
    Config config(user.cfgPath);
    // Its saved passwords are read in the user's folder only.
    config.actFor({found->pw_uid, found->pw_gid});
    VrtParamsStruct globals;
    config.GetParams(globals);
    _Account account(request.accountName);
    // The casts copy only the _session_params part of the user's global settings into the account.
    // This comes before GetAccount, which then works on an account that already holds them.
    static_cast<_session_params &>(account.params) = static_cast<const _session_params &>(globals);
    account.user = request.userName;
    if (config.GetAccount(account) < 0)
        return _Account();
    result = 0;
    return account;
}

// Resolves the account a frame names without connecting. The status stays -22 for another command
// code or a payload that does not parse; otherwise it is what accountOf reports, 0 or -1004. The
// result pointer may be null.
_Account VpnConnectionControl::makeConnectAccount(const UserInterface::Message &frame, int *result) const
{
    int status = kInvalidParameters;
    _Account account;
    const int32_t code = frame.code();
    if (code == COMMAND_CONNECT_TYPE || code == COMMAND_ACCEPT_SERVER_TYPE || code == COMMAND_REJECT_SERVER_TYPE) {
        std::optional<ConnectRequest> request = parseConnectRequest(frame.payload(), frame.payloadSize());
        if (request) {
            account = accountOf(*request, status);
            // Only the names in the request are needed here, so its secrets are wiped whether or
            // not the account was found.
            request->password.wipeBytes();
            request->pin.wipeBytes();
        }
    }
    if (result)
        *result = status;
    return account;
}

// Runs a connect request from parsing to its result. A malformed request returns -22 and an
// unknown account -1004, both before the crypto is reinitialised; only failures of
// createConnections go on to notify_error.
int VpnConnectionControl::OnCmdConnect(const UserInterface::Message &frame)
{
    vrt::log::debug("COMMAND_CONNECT_TYPE");
    std::optional<ConnectRequest> request = parseConnectRequest(frame.payload(), frame.payloadSize());
    if (!request) {
        vrt::log::debug("Malformed connect request of %d bytes") % static_cast<int>(frame.payloadSize());
        return kInvalidParameters;
    }
    std::string password = secretText(request->password);
    std::string pin = secretText(request->pin);
    request->password.wipeBytes();
    request->pin.wipeBytes();

    int found = 0;
    const _Account account = accountOf(*request, found);
    if (found != 0) {
        wipe(password);
        wipe(pin);
        return kInvalidAccount;
    }
    if (m_options.reinitCrypto)
        m_options.reinitCrypto();
    else
        CryptoLoader::reinit();

    // Password and PIN are passed by reference and read again by each profile load, so they can be
    // wiped only after this call has returned.
    const int result = createConnections(account, password, pin, request->storePassword, request->storePin,
                                         request->connectionIndex);
    wipe(password);
    wipe(pin);
    if (result == kKeyExpired)
        reportExpiredKey(account);
    else if (result < 0)
        notify_error(vrt::messages::titled_error_string(result));
    return result;
}

// ---- the storage PIN ---------------------------------------------------

int VpnConnectionControl::StoragePinCallback(unsigned long userWord, const char *, char *pin, unsigned int *length)
{
    // The user word is the address of the object, as createConnections registered it. With a word
    // of 0 the buffer and the length are left untouched.
    auto *self = reinterpret_cast<VpnConnectionControl *>(userWord);
    if (!self || !pin || !length)
        return 0;
    VrtSecContainer bytes;
    {
        // The lock covers only the copy into bytes, because loadProfile can exchange m_storagePin
        // under the same lock.
        std::lock_guard<std::mutex> lock(self->m_pinAnswerLock);
        if (self->m_storagePin)
            self->m_storagePin->getPasswdContainer(bytes);
    }
    unsigned int copied = 0;
    // On entry the length is the room in the buffer, on return the number of characters written.
    // An eight-byte PIN with room for six gives six characters; a zero byte ends the copy earlier.
    // No terminator is written.
    while (copied < *length && copied < bytes.size() && bytes[copied] != 0) {
        pin[copied] = static_cast<char>(bytes[copied]);
        ++copied;
    }
    *length = copied;
    bytes.wipeBytes();
    return 0;
}

// The option, when set, replaces the storage library altogether. Without it, a missing function
// table or a missing entry in it means that nothing is installed.
void VpnConnectionControl::installPinCallback(edo_GetPINCode_F callback, unsigned long userWord)
{
    if (m_options.installPinCallback) {
        m_options.installPinCallback(callback, userWord);
    } else if (const edo_FunctionList_S *table = StorageGetFunctionsPointerList()) {
        if (table->edo_SetCallback_GetPINCode)
            table->edo_SetCallback_GetPINCode(callback, userWord);
    }
}

void VpnConnectionControl::removePinCallback()
{
    // The library keeps the callback after the connect; once this object
    // is gone it must not be called with its address.
    if (m_pinCallbackInstalled)
        installPinCallback(&GuiDialogsSetPin, 0);
}

// ---- the profile -------------------------------------------------------

int VpnConnectionControl::loadProfile(Attempt &attempt, const std::string &password, const std::string &pin)
{
    {
        // The library asks for the PIN of the key this profile loads.
        std::lock_guard<std::mutex> lock(m_pinAnswerLock);
        // The pointer is shared, not the PIN copied: the callback reads the same object the
        // attempt holds, until the next load puts another in its place.
        m_storagePin = attempt.storagePin;
    }
    // Each try starts with a new profile, so nothing of a failed load carries over. The failed one
    // stays in the attempt, where recover reads its key storage path.
    attempt.profile = std::make_shared<vrt::ProfileData>();
    if (m_options.initProfile)
        return m_options.initProfile(*attempt.profile, attempt.account, password, pin, m_storePassword, m_storePin);
    return attempt.profile->init(attempt.account, password, pin, m_storePassword, m_storePin);
}

// Repeats question and load until the profile loads, the user gives up, a stop is requested or an
// error comes that no question can cure. The error can change from round to round, so one connect
// may ask for a PIN and then for a password. Returns 0 or the error that ended it.
int VpnConnectionControl::recover(Attempt &attempt, int error, const std::string &password, const std::string &pin)
{
    int keyPasswordAttempt = 1;
    while (!m_stop && (error == kPinRefused || error == kWrongKeyPassword || error == kKeyPasswordExpired ||
                       error == kEntropyExpired)) {
        const std::string deviceId = attempt.profile ? attempt.profile->keyStoragePath : std::string();
        const std::string &name = attempt.account.name;
        std::string answer;
        if (error == kPinRefused) {
            std::string device;
            const bool named = m_options.deviceName ? m_options.deviceName(deviceId, device)
                                                    : storageDeviceName(deviceId, device);
            if (!named) {
                vrt::log::error("vrt::vrtd::ConnectionControl::createConnections() Fail to get Device desc by Id");
                return kDeviceNotFound;
            }
            if (!AskStoragePin(device, answer)) {
                vrt::log::info(tr("User did not provide the correct pin"));
                return kPinRefused;
            }
            // An empty answer keeps the PIN the callback has been giving, although the load below
            // still receives the empty text.
            if (!answer.empty()) {
                auto stored = std::make_shared<VrtPasswd>();
                stored->assign(reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
                // This request's own PIN: nothing else holds it.
                if (attempt.storagePin)
                    attempt.storagePin->wipe();
                attempt.storagePin = stored;
            }
            error = loadProfile(attempt, password, answer);
        } else if (error == kWrongKeyPassword) {
            // The count starts at 1 and rises only in this branch. The questions show 4, 3, 2 and
            // 1 attempts left (4 + 1 - 1 down to 4 + 1 - 4); a fifth refusal finds the count at 5
            // and ends the connect with -1086.
            if (keyPasswordAttempt > kKeyPasswordAttempts) {
                vrt::log::info(tr("Number of password attempts has been exceeded"));
                return kWrongKeyPassword;
            }
            if (!ReportIncorrectKeyPassword(name, kKeyPasswordAttempts + 1 - keyPasswordAttempt, answer)) {
                vrt::log::info(tr("User did not provide the correct password"));
                return kWrongKeyPassword;
            }
            error = loadProfile(attempt, answer, pin);
            ++keyPasswordAttempt;
        } else if (error == kKeyPasswordExpired) {
            // The device is logged out before the user is asked, and a failed logout ends the
            // connect with -1085 without a question.
            if (!(m_options.logoutDevice ? m_options.logoutDevice(deviceId) : storageLogout(deviceId))) {
                vrt::log::debug("vrt::vrtd::ConnectionControl::createConnections() Fail to get Device desc by Id");
                return kDeviceNotFound;
            }
            if (!AskKeyPasswordUpdate(name, answer)) {
                vrt::log::info(tr("Connection terminated due to outdated key password"));
                return kKeyPasswordExpired;
            }
            vrt::log::info(tr("Key password updated"));
            error = loadProfile(attempt, answer, pin);
        } else {
            if (!AskEntropyUpdate(name)) {
                vrt::log::info(tr("Connection terminated due to outdated key entropy"));
                return kEntropyExpired;
            }
            vrt::log::info(tr("Key entropy updated"));
            error = loadProfile(attempt, password, pin);
            // A load that fails after the entropy update ends the recovery at once, even with an
            // error such as -1106 that the loop would otherwise ask about.
            if (error != 0) {
                m_answer = -1;
                return error;
            }
        }
        wipe(answer);
        m_answer = -1;
    }
    return error;
}

// ---- the connect -------------------------------------------------------

int VpnConnectionControl::createConnections(const _Account &requested, const std::string &password,
                                            const std::string &pin, bool storePassword, bool storePin,
                                            int32_t connectionIndex)
{
    // The request works on an attempt of its own: the connection that is
    // up, or whose reconnect is due, keeps its account, servers and profile
    // until this request's client is made.
    const Running running(
        [&] {
            // The count, the requesting user and the owner derived by updateOwner change together
            // under the list lock, at the start and again at the end.
            std::lock_guard<std::mutex> lock(m_listLock);
            ++m_connecting;
            m_requestUser = requested.user;
            updateOwner();
        },
        [this] {
            std::lock_guard<std::mutex> lock(m_listLock);
            --m_connecting;
            m_requestUser.clear();
            updateOwner();
        });
    m_storePassword = storePassword;
    m_storePin = storePin;
    m_answer = -1;

    Attempt attempt;
    attempt.account = requested;
    attempt.fresh = true;
    // A reference into the attempt: the changes to the entries below reach the attempt, while the
    // caller's account stays as it was.
    _Account &account = attempt.account;
    attempt.storagePin = std::make_shared<VrtPasswd>();
    if (!pin.empty())
        attempt.storagePin->assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
    else
        *attempt.storagePin = account.pin;
    // Has to come before loadProfile, during which the library asks for the PIN.
    installPinCallback(&VpnConnectionControl::StoragePinCallback, reinterpret_cast<unsigned long>(this));
    m_pinCallbackInstalled = true;

    // Each return from here on passes through this lambda, which wipes the attempt's password and
    // PIN. The storage PIN is compared by pointer, not by content: it survives only if the
    // connection holds this very object.
    const auto ended = [this, &attempt](int result) {
        attempt.account.password.wipe();
        attempt.account.pin.wipe();
        std::lock_guard<std::mutex> lock(m_listLock);
        // A PIN that no connection kept is nobody's any more.
        if (attempt.storagePin != m_connectionPin)
            attempt.storagePin->wipe();
        return result;
    };
    // Version 3 may name one server in its parameters instead of a list, and an entry is made from
    // it; version 4 needs at least one listed entry. Another version is refused with -22.
    const uint32_t version = account.params.rasVersion;
    if (version == 3) {
        if (account.connections.empty()) {
            if (account.params.serverAddress[0] == '\0')
                return ended(kNoConnection);
            ConnectionConfigStruct entry = account.params;
            // The address is a fixed array that may be full without a terminator, so strnlen
            // bounds the read by its size.
            entry.serverAddressText =
                std::string(entry.serverAddress, strnlen(entry.serverAddress, sizeof entry.serverAddress));
            entry.udpPort = entry.serverPort;
            entry.tcpPort = entry.serverPort;
            account.connections.push_back(entry);
        }
    } else if (version == 4) {
        if (account.connections.empty())
            return ended(kNoConnection);
    } else {
        return ended(kInvalidParameters);
    }
    // A valid index narrows the list to that entry: with three entries, 1 leaves only the second,
    // while -1 or 3 keeps all three to try.
    if (connectionIndex >= 0 && static_cast<size_t>(connectionIndex) < account.connections.size()) {
        // Copied out first, because assign must not be given a reference to an element of the
        // vector it replaces.
        ConnectionConfigStruct chosen = account.connections[static_cast<size_t>(connectionIndex)];
        account.connections.assign(1, chosen);
    }
    attempt.current = 0;
    ApplyConnectionParams(attempt);

    int error = loadProfile(attempt, password, pin);
    error = recover(attempt, error, password, pin);
    m_answer = -1;
    if (error != 0)
        return ended(error);
    // Catches a stop that came while the profile loaded successfully. A stop during recovery
    // leaves its loop with the last error instead, which is returned above.
    if (m_stop)
        return ended(kTerminated);
    // CreateConnection runs to its end before the lambda's body starts, so the secrets are still
    // there for it and the list lock is not yet taken.
    return ended(CreateConnection(attempt));
}

} // namespace vrtd
