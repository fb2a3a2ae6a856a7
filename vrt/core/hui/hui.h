// The client command engine that every front end specialises: a front end
// fills a parameter bag and runs a numbered command; the engine lets one
// command at a time run among the front ends that work on one
// configuration (a lock file beside it that only its owner and root can
// open), runs the handler and returns 0 or a negative system error code.
// What needs the user (secrets, confirmations, messages) it asks through
// the pure operations below.
#pragma once

#include "config/account.h"
#include "config/config.h"
#include "config/session_params.h"
#include "hui/bounded_list.h"
#include "hui/cmd_issuer.h"
#include "hui/message.h"
#include "hui/session_state.h"
#include "integrity/installation.h"
#include "keystorage/context.h"
#include "keystorage/key_storage.h"
#include "secrets/sec_container.h"
#include "vrtcore_export.h"
#include "vrtcore_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <semaphore.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class CertMetadata;
class CertStorage;
struct DistinguishedName;
class GeneralSettings;
struct VrtParamsStruct;
namespace crypto {
class pkeyContainer;
class x509Cert;
}
namespace v4proto::profile {
template <typename T>
struct ProfileAdaptParams;
}

namespace UserInterface {

class CertProcessor;

// Parameter ids of the bag; the commands that read each are named.
enum ParameterType : int {
    PT_SET_DEFAULT = 2,          // flag: make the profile the default one (6, 8)
    PT_ACCOUNT_NAME = 3,         // profile name; connection name in connection commands
    PT_NEW_ACCOUNT_NAME = 4,
    PT_SERVER_ADDRESS = 6,
    PT_PASSWORD = 7,
    PT_USER_NAME = 8,            // certificate owner (9, 10), event-log user filter (5)
    PT_STORE_KIND = 9,
    PT_CERT_PATH = 10,
    PT_CERT_INDEX = 11,
    PT_KEY_DEVICE = 12,
    PT_KEY_CONTAINER = 13,
    PT_KEY_INDEX = 15,
    PT_KEY_FQCN = 16,
    PT_KEY_PASSWORD = 17,
    PT_KEY_STORAGE_TYPE = 18,
    PT_LOG_PRIORITY = 19,
    PT_LOG_START = 21,
    PT_LOG_END = 22,
    PT_SERVER_CN = 23,
    PT_SERVER_O = 24,
    PT_SERVER_OU = 25,
    PT_SERVER_C = 26,
    PT_SERVER_ST = 27,
    PT_SERVER_L = 28,
    PT_SERVER_STREET = 29,
    PT_ISSUER_CN = 30,
    PT_ISSUER_O = 31,
    PT_CERT_VALID = 32,
    PT_CERT_EXPIRED = 33,
    PT_LOCAL_ADDRESS = 34,
    PT_SERVER_PORT = 35,
    PT_LOCAL_PORT = 36,
    PT_MTU = 37,
    PT_LOG_TRAFFIC = 38,
    PT_RECONNECT_ON_LOSS = 39,
    PT_CONNECT_TRY_INTERVAL = 40,
    PT_CONNECT_TRY_COUNT = 41,
    PT_DISCONNECT_ON_TIMEOUT = 42,
    PT_DISABLE_UNPROTECTED = 43,
    PT_RESULT = 44,
    PT_KEY = 45,
    PT_PROXY_ENABLED = 46,
    PT_PROXY_IP = 47,
    PT_PROXY_PORT = 48,
    PT_PROXY_EXCEPTIONS = 49,
    PT_PROXY_SESSION_CREDENTIALS = 50,
    PT_PROXY_AUTH = 51,
    PT_PROXY_DOMAIN = 52,
    PT_PROXY_LOGIN = 53,
    PT_PROXY_PASSWORD = 54,
    PT_PIN = 55,
    PT_RAS_VERSION = 56,
    PT_USER_LOGIN = 57,
    PT_LOGIN_PASSWORD = 58,
    PT_AUTH_TYPE = 59,
    PT_ROOT_CERT_INDEX = 60,
    PT_PROFILE_PATH = 61,
    PT_PROFILE_PASSWORD = 62,
    PT_OWNER_ACCOUNT = 63,
    PT_TCP_PORT = 64,
    PT_UDP_PORT = 65,
    PT_NOTE = 66,
    PT_CONNECTION_TYPE = 67,
    PT_NEW_KEY_PASSWORD = 68,
    PT_CDP_URL = 69,
    PT_POSITION = 70,
    PT_KEY_EXPIRY_DAYS = 71,
    PT_CERT_EXPIRY_DAYS = 72,
    PT_ASK_ADD_CERTS = 73,
    PT_CHECK_CRLS = 74,
    PT_CRL_EXPIRY_DAYS = 75,
    PT_CRL_AUTO_UPDATE = 76,
    PT_CRL_UPDATE_PERIOD = 77,
    PT_KEY_STORAGE_PATH = 78,
    PT_WAIT_CRL_UPDATE = 81,
    PT_SAVE_PASSWORD = 83,
    PT_OFFER_SAVE = 84,
    PT_SAVE_PIN = 85,
    PT_GUI_THEME = 86,
    PT_GUI_AUTO_CONNECT = 87,
    PT_GUI_AUTO_DISCONNECT = 88,
    PT_GUI_MINIMISE = 89,
    PT_GUI_AUTOSTART = 90,
    PT_GUI_CONFIRM_RESET = 91,
    PT_GUI_HEARTBEAT = 92,
    PT_TLS_CERT_SUBJECT = 93,
    PT_TLS_BROWSER = 94,
    PT_TLS_CERT_SERIAL = 95,
    PT_TLS_FIRST = 96,
    PT_TLS_LAST = 110,
    PT_CONNECTION_INDEX = 111,
    PT_RESOURCE_TYPE = 112,
    PT_RESOURCE_ID = 113,
    PT_RESOURCE_NAME = 114,
    PT_RESOURCE_HOST = 115,
    PT_RESOURCE_REMOTE_PORT = 116,
    PT_RESOURCE_LOCAL_PORT = 117,
    PT_RESOURCE_TEXT = 118,
    PT_RESOURCE_SERVER_ID = 119,
    PT_RESOURCE_START_PAGE = 121,
    PT_RESOURCE_FAVOURITE = 122,
    PT_TLS_SERVER_ID = 123,
    PT_TLS_SERVER_NAME = 124,
    PT_TLS_SERVER_HOST = 125,
    PT_LIST_OPERATION = 126,
    PT_GUI_PIN_CALLBACK = 127,
    PT_POLICY_COMMAND = 129,
    PT_DESTINATION_PIN = 79,           // key import: PIN of the destination storage (28)
    PT_DESTINATION_STORAGE_TYPE = 80,  // key import: destination storage type (28)
};

struct VRTCORE_API StringParameter {
    StringParameter(ParameterType id, const std::string &value) : id(id), value(value) {}
    int id;
    std::string value;
};

struct DigitalParameter {
    int id;
    int value;
};

class VRTCORE_API HUI : public Context {
public:
    // What a command runs with; the defaults are the system's. Tests give
    // other names, files and a fake clock.
    struct VRTCORE_API Options {
        std::string commandPeer = vrt::settings::kVpnCommandSocket;
        std::string configPeer = vrt::settings::kVpnConfigSocket;
        // The name of the command lock: the file "<name>.lock" in the
        // configuration's folder.
        std::string semaphore = vrt::settings::kCommandSemaphore;
        std::string logPath = "/var/log/vrt.log";
        // Empty: the engine user's own configuration, and the system file
        // and template.
        std::string configPath;
        std::string systemConfigPath;
        std::string configTemplatePath;
        // How often and how far apart the command lock is tried.
        int semaphoreAttempts = 10;
        std::chrono::milliseconds semaphorePause{1000};
        CmdIssuer::Clock clock = CmdIssuer::Clock::system();
        // Starts the older tunnel library's crypto provider with the engine.
        bool loadCrypto = true;

        // The entropy module's off marker, the entropy seed file, the
        // default-password file and the integrity lists; empty seed and
        // password paths: the engine user's own files.
        std::string entropyMarkerPath = "/etc/vrt/rng0";
        std::string entropySeedPath;
        std::string defaultPasswordPath;
        vrt::integrity::InstallPaths integrityPaths;
    };

    class VRTCORE_API ParameterBag {
    public:
        bool isParamExists(int id) const;
        std::string getStrValue(int id) const;
        void setParam(int id, const std::string &value);
        void delParam(int id);

        std::list<StringParameter> strings;
        std::list<DigitalParameter> numbers;
        std::list<session_state> sessions;
    };

    HUI();
    explicit HUI(const Options &options);
    virtual ~HUI();
    HUI(const HUI &) = delete;
    HUI &operator=(const HUI &) = delete;

    // Runs command `number` under the command lock: the handler's result,
    // -16 (taken elsewhere), -22 (no such command).
    int SendCommand(int number, ParameterBag &bag);
    // The command lock's file. Another front end of the same account that
    // holds it makes this engine's commands wait; no other account can
    // open it.
    std::string commandLockPath() const;

    // ---- what every front end implements ----
    virtual int CallbackNotify(Message &message) = 0;
    virtual int fillImportedProfileParams(ParameterBag &bag, unsigned generation) = 0;
    virtual int getRootCertForLogin(ParameterBag &bag) = 0;
    virtual int askDeviceContainer(std::string &device, std::string &container, std::string &fqcn, int &type) = 0;
    virtual int askPin(std::string &pin, bool &save, const std::string &storage) = 0;
    virtual int askPassword(std::string &value, const std::string &prompt, bool confirm, bool hidden,
                            unsigned minimum) = 0;
    virtual int askKeyPassword(std::string &password, bool &save, const std::string &container, bool confirm,
                               bool hidden, unsigned minimum, bool offerSave) = 0;
    virtual int askUserPassword(std::string &password, bool &save, const std::string &login, bool confirm,
                                bool hidden, unsigned minimum) = 0;
    virtual int askYesNo(const std::string &question, bool defaultYes) = 0;
    virtual int displayMessage(const std::string &text, int priority) = 0;
    virtual int generateEntropy(std::string &entropy, int size) = 0;
    virtual bool isIButtonReady() = 0;
    virtual bool blockingConnect() = 0;

    // Every wait of a command (the semaphore, the service's answer) ends at
    // once, failed, now and until resumeWaiting: a front end that stops
    // does not sit out a stalled service.
    void stopWaiting();
    void resumeWaiting();

    // Turns the pending connect into a cancel.
    void Cancel();
    // Clears the accept and refuse answers.
    void Forgive();

    // ---- frames to the VPN service ----
    int UpdateParameters(_session_params &params);
    int AppendLog(int priority, std::string text);
    std::string formatAsInfo(const DistinguishedName &name) const;

    // ---- profile queries ----
    int getProfileStatus(const _Account &account);
    // The same with the user's certificate storage that the caller holds
    // open (null: it could not be opened), as a list of many profiles does.
    int getProfileStatus(const _Account &account, CertStorage *userStorage);
    // The same with the general settings the caller read once for the whole
    // list (null: each check reads the file), as the CRL switch is the same
    // for every row.
    int getProfileStatus(const _Account &account, CertStorage *userStorage,
                         const std::shared_ptr<GeneralSettings> &settings);
    // How a profile's certificate is judged: its bytes as read from the
    // storage (public, so plain bytes) and whether CRLs take part (the
    // general settings' switch; never for the older protocol); 0 or an error
    // code, as CertProcessor::extendedVerify(bytes, checkCrl, true) answers.
    using CertificateCheck = std::function<int(const std::vector<char> &bytes, bool checkCrl)>;
    // The same with the caller's check (null: a CertProcessor's), as a list
    // whose rows share a few certificates remembers each answer while the
    // stores stay as they were.
    int getProfileStatus(const _Account &account, CertStorage *userStorage,
                         const std::shared_ptr<GeneralSettings> &settings, const CertificateCheck &check);
    std::string getProfileLogin(const std::string &profile);
    int getCertMetaForProfile(const _Account &account, CertMetadata &meta);
    int getCertMetaForProfile(const std::string &profile, CertMetadata &meta);
    KeyStorage::key_param getKeyParamsForProfile(const _Account &account);
    KeyStorage::key_param getKeyParamsForProfile(const std::string &profile);
    int getKeyStorTypeForProfile(const _Account &account);
    int getKeyStorTypeForProfile(const std::string &profile);
    std::string getKeyStorNameForProfile(const _Account &account);
    std::string getKeyStorNameForProfile(const std::string &profile);
    std::string getKeyContNameForProfile(const _Account &account);
    std::string getKeyContNameForProfile(const std::string &profile);
    void trySetProfileAsDefault(const ParameterBag &bag, const std::string &profile);
    static std::vector<std::string> splitStr(const std::string &text, const std::string &separator);
    void printMessage(unsigned count, Message &message);

    // The display name of a key storage type.
    static std::string storageTypeName(int type);
    // The storage's display text: type name and device bytes, or "SCARD".
    static std::string storageDisplayName(const KeyStorage::key_param &key);

    // One try to take the command lock without marking it held; its
    // release, which leaves it free.
    void __semlock__();
    void __semunlock__();

    // ---- integrity, entropy, key import, connect answers, saved passwords ----
    enum PasswordType { KeyPassword = 0, LoginPassword = 1, StoragePin = 2 };

    // The service's integrity status (0 good) or a negative error; the
    // second form asks on a channel of the caller's own.
    int checkIntegrity();
    int checkIntegrity(CmdIssuer &channel);
    // As root: 0 or 1035 (computed here); otherwise the service's result.
    int computeIntegrity(bool);
    // Only root may rewrite the reference lists: others are not offered it.
    bool canComputeIntegrity() const;
    bool isFixableIntegrityError(int code) const;
    bool isEntropyEnabled();
    bool isEntropyEnabledVerbosely();
    int clearTarnvikDefPasswords();
    // A profile decryption status of libv4proto as a system error code.
    static int profileDecryptionCodeToStatus(int error);

    bool disableEntropy();
    bool disableEntropyVerbosely();
    std::pair<int, std::string> tryGenerateEntropy(int protocol);
    int updateEntropySeed();
    int updateEntropySeed(const std::string &seed);
    // -2 not loaded, -1 missing or expired, 0 valid, 1..14 days left.
    int checkEntropySeedValidity();
    bool setSeedIntoConnectionRandom();
    int changeEntropy(crypto::pkeyContainer *container, const std::string &password);

    void AllowSrv();
    void DenySrv();

    static std::string constructPassString(const std::string &first, const std::string &second);
    static std::string constructPassStringMasked(const std::string &first, const std::string &second);
    static std::string constructPassStringEncoded(const std::string &first, const std::string &second);
    int setDefaultPasswd(const std::string &first, const std::string &second, const VrtParamsStruct &parameters);
    std::pair<std::string, std::string> getDefaultPasswd(std::string user) const;
    void correctPasswdOnRequest(Message &message, PasswordType kind);

protected:
    // ---- numbered commands ----
    int DisconnectHandler(ParameterBag &bag);
    int StatsHandler(ParameterBag &bag);
    int EventsHandler(ParameterBag &bag);
    int SetParamHandler(const ParameterBag &bag, bool reset, bool);
    int ConnectHandler(ParameterBag &bag);
    int importKeyHandler(ParameterBag &bag);
    int deletePasswdHandler(ParameterBag &bag);
    int deleteAllPasswdHandler(ParameterBag &bag);

    // Stops both clients' receive threads. Those threads call the front
    // end's CallbackNotify: a front end calls this first in its own
    // destructor, before its members go.
    void stopClients();

    // The configuration of the engine's user (the Options' files in tests).
    std::string configPath() const;
    Config openConfig() const;
    // The profile `name`: 0, or the configuration's error.
    int loadAccount(const std::string &name, _Account &account);

    // One record per connection of the workstation: a later record of the
    // same server, profile and owner replaces the one kept.
    struct SameConnection {
        bool operator()(const session_state &a, const session_state &b) const;
    };
    // More than the service ever reports at once; past it the oldest go.
    static constexpr size_t kMaxSessionRecords = 256;
    static constexpr size_t kMaxResults = 64;

    // Guards `sessions` and `results`: the front end appends to them on the
    // receive thread, the commands empty and copy them.
    std::mutex engineLock;
    BoundedList<session_state, kMaxSessionRecords, SameConnection> sessions;
    BoundedList<DigitalParameter, kMaxResults> results;

    std::atomic<bool> cancelFlag{false};
    std::atomic<bool> acceptServer{false};
    std::atomic<bool> refuseServer{false};
    std::atomic<int> passwordAnswer{-1};
    std::atomic<int> entropyAnswer{-1};
    std::atomic<int> pinAnswer{-1};
    std::shared_ptr<VrtPasswd> pendingPassword;
    std::shared_ptr<VrtPasswd> pendingPin;
    std::shared_ptr<VrtPasswd> connectPassword;
    std::shared_ptr<VrtPasswd> connectPin;
    std::shared_ptr<VrtPasswd> storagePin;
    std::atomic<bool> savePassword{false};
    std::atomic<bool> savePin{false};

    Options options;
    std::shared_ptr<CmdIssuer> configClient;
    std::shared_ptr<CmdIssuer> commandClient;
    // One configuration command waits for its answer at a time: the
    // service's finishing replies carry no request number, so two commands
    // waiting at once could each take the other's result.
    // (A flag under a plain mutex, not a timed mutex: the timed mutex's
    // clock wait is invisible to ThreadSanitizer, which would then take its
    // unlock for one of a mutex nobody holds.)
    std::mutex configTurnMutex;
    std::condition_variable configTurnFree;
    bool configTurnTaken = false;


    // ---- accounts, connections, servers, key password, login seed ----
public:
    // Puts a seed container for the login account into the user's seed
    // storage and records where it lies in KEY_META (marked present): 0, or
    // a negative status with the account unchanged.
    int fillSeedInfo(_Account &account, int protocolGeneration);
    // Re-protects the container under a new password (id 68 of the bag, or
    // asked): 0, -1124, -1086, the negated complexity code or the prompt's
    // result.
    int changePassword(crypto::pkeyContainer *container, const std::string &current, int &format,
                       const std::string &name, ParameterBag &bag, bool &store);
    // Ask the current (id 17) or the new (id 68, and 83 when it is to be
    // kept) key password into the bag: 0 or the prompt's result.
    int fillKeyPassParam(ParameterBag &bag, const std::wstring &container, unsigned tries);
    int fillNewKeyPassParam(ParameterBag &bag, const std::wstring &container);
    // 0 when the password opens the container and its key belongs to the
    // certificate; -1040, -1041, -1085, -1098 or -1151.
    int checkPrivateKeyPassword(const std::vector<char> &certificate, const std::vector<char> &container,
                                const std::string &password, unsigned version);

protected:
    // Commands 21 (new key password) and 39 (new key entropy).
    int updateKeyPasswdOrEntropyHandler(ParameterBag &bag, bool entropy);
    // The PIN that the engine hands to the key-storage library from now on.
    void rememberStoragePin(const std::string &pin);
    // The password a successful changePassword set, for the profile to keep;
    // wiped when the command ends.
    std::string changedKeyPassword;
    int AddAccountHandler(ParameterBag &bag);
    int DelAccountHandler(ParameterBag &bag);
    int ModifyAccountHandler(ParameterBag &bag);
    // The certificate slot a profile's "CERT" names; false when the text is
    // empty or the number does not fit a non-negative int.
    static bool certSlotOf(const std::string &text, int &slot);
    // The key records of a certificate's metadata applied in order onto
    // `key`, a later record of a type replacing an earlier one.
    static void applyKeyRecords(const CertMetadata &meta, KeyStorage::key_param &key);
    // Makes `name` the default profile (an empty name clears the default).
    int makeDefaultProfile(const std::string &name);
    int AddServerHandler(ParameterBag &bag);
    int DelServerHandler(ParameterBag &bag);
    // The profile that the first id 63 names: 0, or -1006.
    int loadProfileOfBag(const ParameterBag &bag, _Account &account);
    int addConnectionHandler(ParameterBag &bag);
    int modifyConnectionHandler(ParameterBag &bag);
    int delConnectionHandler(ParameterBag &bag);

    // ---- profile import (17) and initial entropy import (40) ----
public:
    // A decrypted profile of the older (generation 3) or newer format into
    // one account of the newer protocol, with its certificates and key: 0
    // (complete), 1341 (the key must still be chosen), 1345 (no certificate
    // bound), a prompt's result or a negative status.
    int importV3ProfileFromJson(const v4proto::profile::ProfileAdaptParams<unsigned char> &params, ParameterBag &bag,
                                const nlohmann::json &json);
    int importV4ProfileFromJson(const v4proto::profile::ProfileAdaptParams<char> &params, ParameterBag &bag,
                                const nlohmann::json &json);
    // The profile's user certificate, or null when its bytes do not load.
    template <typename T>
    static std::shared_ptr<crypto::x509Cert>
    getCertFromProfileParams(const v4proto::profile::ProfileAdaptParams<T> &params);

protected:
    int importProfileHandler(ParameterBag &bag);
    int importInitialEntropy(ParameterBag &bag);

private:
    // The temporary files of one import live in a private folder of their
    // own, removed with everything in it when the import ends.
    std::string importFolder;
    int storeImportedAccount(_Account &account, ParameterBag &bag, bool storedCertHere, int certSlot);
    void finishImportedAccount(ParameterBag &bag, const std::string &name, bool makeDefault);
    void importServerCerts(const std::vector<std::vector<char>> &certificates, int protocol);
    // A root bundle file into the system's root store through the VPN
    // service (the caller's own write was refused).
    void addRootThroughService(const std::string &file);
    // Writes the profile's key into the storage the prompt chose, under
    // `name` (the older format's rules: one write; the newer's: a taken
    // name moves on, a refused PIN is tried five times more), and puts the
    // key password and PIN into the account: 0 or a negative status.
    int writeProfileKey(const std::vector<char> &certificate, const SecContainer &key, bool olderRules,
                        const ParameterBag &bag, _Account &account, std::string &name, std::string &fqcn);
    int bindProfileCert(const std::vector<char> &certificate, const std::string &pin, int storageType,
                        const std::string &fqcn, const std::string &device, const std::string &container,
                        const std::string &password, bool &storedHere);

    // ---- certificates and key pairs ----
public:
    // The file holds a certificate, a certificate bundle or a CRL.
    static bool checkCertFormat(const std::string &path);

protected:
    // Command 9: a file into a certificate store (parameter 9: "user", "as",
    // "ca" or "crl"); the new entry's index or the service's result.
    int AddCertHandler(ParameterBag &bag, bool);
    // Command 10: store entries by index (11) or by filter.
    int DelCertHandler(ParameterBag &bag);
    // Tries every index; the first non-zero result.
    int deleteCertsByIndicies(std::shared_ptr<CertProcessor> processor, const std::vector<int> &indices);
    int deleteCertByIndex(std::shared_ptr<CertProcessor> processor, int index);
    // Command 33: a top-secret key file as a key container on the user's own
    // device, and its certificate bound to it.
    int appendKeyPairHandler(ParameterBag &bag);
    // Command 34: a certificate bound to a key container already stored.
    int appendCertWithKeyMatchingHandler(ParameterBag &bag);
    // ---- CRL distribution points and settings ----
protected:
    // Commands 22-25: the user's CRL distribution points and the CRL update,
    // through the configuration service.
    int LoadCrlHandler(ParameterBag &bag);
    int AppendCdpsHandler(ParameterBag &bag);
    int RemoveCdpsHandler(ParameterBag &bag);
    int ModifyCdpsHandler(ParameterBag &bag);
    // Commands 26, 37, 27, 32 and 38: system-wide settings and the password
    // policy query, through the configuration service.
    int SetProxyHandler(ParameterBag &bag);
    int ResetProxyPasswordHandler(ParameterBag &bag);
    int SetGeneralSettingsHandler(ParameterBag &bag);
    int SetTlsSettingsHandler(ParameterBag &bag);
    int DSKHandler(ParameterBag &bag);
    // Commands 29, 36 and 35: the engine user's own settings files.
    int SetGuiSettingsHandler(ParameterBag &bag);
    int ModifyTlsServerListHandler(ParameterBag &bag);
    int ModifyResourceListHandler(ParameterBag &bag);
    // A configuration command for `user` (empty: the engine's user): the
    // result in the service's finishing reply, -1080 when the send failed,
    // -1022 when no finishing reply came within 300 seconds. Raises what
    // building the frame raises (text that is not UTF-8). With `secret`,
    // -1080 and nothing sent unless root holds the service's name.
    int putConfigCommand(int type, const nlohmann::json &data, const std::string &user = {}, bool secret = false);

private:
    friend class CmdIssuer;
    friend long askPinCodeGUI(unsigned long engine, const char *storage, char *pin, unsigned *length);
    // The entropy seed file of the engine's user (the Options' in tests).
    std::string entropySeedPath() const;
    std::string defaultPasswordPath(const std::string &user) const;
    // The same path for a read: the account's lookup (and the care of its
    // folders, which a read does not need) is done once, not at every row
    // the profiles page shows.
    std::string defaultPasswordPathToRead(const std::string &user) const;
    // getProfileStatus with the storage `storage` gives, asked for only when
    // the profile's certificate has to be checked.
    int profileStatus(const _Account &account, const std::function<CertStorage *()> &storage,
                      const std::shared_ptr<GeneralSettings> &settings = nullptr,
                      const CertificateCheck &check = nullptr);
    // What Put and SendData clear before a send.
    void clearForSend();
    bool takeSemaphore(int number);
    // The command lock's descriptor, opened at the first command (-1 when
    // the file cannot serve: commands then take turns within this engine
    // only); one try to take it, and its release.
    int commandLockFile();
    bool tryCommandLock();
    void releaseCommandLock();

    // Guards the lock's descriptor and the held mark together.
    std::mutex lockFileMutex;
    int lockFd = -1;
    bool lockFileOpened = false;
    std::atomic<bool> semaphoreHeld{false};
    std::atomic<bool> waitsStopped{false};
    // The last user whose default-password path was looked up, and the path.
    mutable std::mutex passwordPathLock;
    mutable std::string passwordPathUser;
    mutable std::string passwordPathFound;
};

// The key-storage library's PIN callback: `engine` is the address of the
// HUI whose storage PIN answers. `*length` is the room at `pin`; the PIN and
// a NUL must fit, else nothing is copied, `*length` becomes 0 and the result
// is 1223. On success `*length` is the PIN's byte count.
VRTCORE_API long askPinCodeGUI(unsigned long engine, const char *storage, char *pin, unsigned *length);

} // namespace UserInterface
