// The GUI's command engine: runs connect, disconnect and statistics on a
// worker thread of its own, turns the VPN service's answers into a
// connection state for the window, and asks the user through Qt signals
// whose answers come back through the setters below.
#pragma once

#include "EntropyModel.h"
#include "Enums.h"
#include "vrtgui_export.h"

#include "hui/hui.h"
#include "secrets/sec_container.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ResourcesRecognitionSource;

class VRTGUI_API Executor : public EntropyModel, public Enums, public UserInterface::HUI {
    Q_OBJECT

public:
    // Construction flag: no worker thread.
    static constexpr unsigned kNoWorker = 1;
    // The most questions of the services that wait for the user: a flood
    // costs the oldest, whose services then time out as for an unanswered
    // question.
    static constexpr size_t kMaxWaitingQuestions = 16;

    struct VRTGUI_API Options {
        UserInterface::HUI::Options engine;
        // The TLS service's command socket and the name it reaches the GUI by.
        std::string tlsPeer = "/tmp/vrttlscmdm.soc";
        std::string tlsOwn = "/tmp/vrtguicmdm.soc";
        unsigned flags = 0;
        // The idle pause between two cycles, in 100 slices that a pending
        // request cuts short.
        std::chrono::milliseconds cyclePause{1000};
        // How long a new request waits, per step and in steps, for the
        // previous one to be taken.
        std::chrono::milliseconds handOverStep{1000};
        int handOverSteps = 100;
        // The pause between two looks at a prompt's answer.
        std::chrono::milliseconds promptPoll{15};
    };

    explicit Executor(unsigned flags = 0);
    explicit Executor(const Options &options);
    ~Executor() override;

    // The one instance, made on first use (flags 0); the first form lets a
    // program or a test choose the options of that first instance.
    static Executor *instance(const Options &options);
    static Executor *instance();
    static void deleteInstance();
    // Starts hearing the TLS service's questions. The service writes to a
    // fixed name at any time, so its frames wait until the engine is whole:
    // instance() calls this once it is made; an engine made otherwise
    // calls it when its own constructor is done.
    void listenToTls();

    // ---- requests to the worker ----
    void ExecuteConnect(const std::string &profile, const std::string &password, const std::string &pin,
                        bool storePassword, bool storePin, int connectionIndex);
    void ExecuteTestConnect();
    void clearTestConnectionCredentials();
    void ExecuteDisconnect(const std::list<std::string> &servers);
    void ExecuteDisconnect();
    int CancelConnect();
    void ClearState();
    // Starts the worker of an engine made without one (a subclass starts it
    // once it is whole); nothing when it runs.
    void startProcThread();
    // Stops the worker and the thread that asks the services' questions:
    // the waits they are in (a command, a question) end at once, and the
    // engine serves the calling thread's commands again afterwards.
    void stopProcThread();
    // For the program's end, from any thread: every wait of the engine (a
    // command to a stalled service, the integrity check, a question to the
    // user) ends now, and every later one at once.
    void stopAllWaits();

    void enableHeartbeat(bool enable) { heartbeatReporting = enable; }
    bool isHeartbeatEnabled() const { return heartbeatReporting; }
    std::string currentConnectionName() const;
    std::list<session_state> getCurrentSession() const;
    session_state currentSessionRecord() const;
    int connectionState() const { return state.load(); }
    int heartbeat() const { return heartbeatValue.load(); }
    void setStorePassword(bool store) { storePassword = store; }
    void setStorePin(bool store) { storePin = store; }
    bool getShowSaveLabel() const { return offerSave; }
    void setShowSaveLabel(bool show) { offerSave = show; }

    // ---- requests to the TLS service ----
    // Asks the service and waits up to 120 × 15 ms, keeping events moving:
    // the count, or -1 when no answer came.
    int getActiveTlsSessionCnt();
    // Sends the request; the answer comes as listOfResourcesAsRecognizedByService.
    void getResourcesAsRecognizedByService();
    void checkUpdateOnTlsServer(bool withShift);
    void resetConnections();
    void setTlsUserCert(int index) const;
    // Sent only in answer to a question of the service that is still open.
    void setProxyCredentialsData(const QString &domain, const QString &login, const QString &password,
                                 bool store) const;
    void replyOnAskUserToAcceptConfigUpdate(const QString &reply) const;
    // The resources models' view of this engine (registered as their
    // source while the engine lives).
    ResourcesRecognitionSource *recognitionSource() const;
    // The TLS service's status notices (text, code) that came before the
    // window's controller first took them, oldest first; from the first
    // call on, notices go as tlsCommandStatusNotify only. The service tells
    // some of them once, as the client starts, while the window still loads.
    std::vector<std::pair<QString, int>> takeEarlyTlsNotices();
    static constexpr size_t kMaxEarlyTlsNotices = 16;

    // ---- the engine's questions ----
    int CallbackNotify(UserInterface::Message &message) override;
    int fillImportedProfileParams(ParameterBag &bag, unsigned flags) override;
    int getRootCertForLogin(ParameterBag &bag) override;
    // The outputs in the engine's order: the device first, then the
    // container's name and full name.
    int askDeviceContainer(std::string &deviceId, std::string &containerName, std::string &fullContainerName,
                           int &deviceType) override;
    int askPin(std::string &pin, bool &store, const std::string &storageName) override;
    int askPassword(std::string &password, const std::string &prompt, bool newPassword, bool emptyAllowed,
                    unsigned remainingTries) override;
    int askKeyPassword(std::string &password, bool &store, const std::string &keyContainerName, bool newPassword,
                       bool emptyAllowed, unsigned remainingTries, bool offerSaving) override;
    int askUserPassword(std::string &password, bool &store, const std::string &login, bool newPassword,
                        bool emptyAllowed, unsigned remainingTries) override;
    int askYesNo(const std::string &question, bool separateWindow) override;
    int displayMessage(const std::string &text, int level) override;
    int generateEntropy(std::string &seed, int protocolVersion) override;
    bool isIButtonReady() override;
    bool blockingConnect() override;

    int askStringValue(std::string &out, const QString &title, const QString &prompt, bool hideValue,
                       bool emptyForbidden, const QString &defaultValue);
    int askPinQml(std::string &pin, const std::string &storageName);
    int askKeyPasswordQml(std::string &password, const QString &title, const QString &prompt, bool emptyForbidden,
                          const std::string &keyContainerName, int remainingTries);
    int askUserPasswordQml(std::string &password, const QString &title, const QString &prompt, bool emptyForbidden,
                           const std::string &login, int remainingTries);
    int askDeviceContainerQml();
    std::string askNewKeyPassword(const std::string &keyContainerName, const std::string &prompt);
    std::string askNewPassword();

    // ---- the window's answers ----
    void setProfilePassword(const std::string &value);
    void rejectPassword();
    void setYesNoDlgResult(const QString &answer);
    void resetWaitUserAction();
    void setConnectionAccepted(bool accepted);
    void setiButtonReadyness(bool ready);
    void setKeyStorageInfo(const std::string &deviceId, const std::string &pin, int typeOrResult);
    void setDeviceContainer(const std::string &deviceId, int deviceType, const std::string &containerName,
                            const std::string &fullContainerName);
    void rejectDeviceContainer();
    void setRootCert(int index);
    void setEntropyReady(const QByteArray &seed);
    void setEntropyCanceled();
    void setEntropyFailed();
    void setEntropyImported();

    // ---- key updates and imports on request ----
    // `certIndex` -1: the VPN service asks (its connect's secrets go with
    // the command); otherwise the slot of the TLS service's user certificate.
    void updateKeyPasswdOnRequest(const QString &name, int certIndex);
    void updateKeyEntropyOnRequest(const QString &name, int certIndex);
    // `url`: a "file:" URL or a plain path. 0 or the command's result.
    int importProfile(const std::string &url, unsigned protocolVersion);
    int importInitialEntropy(const std::string &url);
    void checkAgainstCrlModeSet(bool);
    // The secrets the TLS service's key questions were answered with; a key
    // update it asks for carries them.
    void setTlsKeySecrets(std::shared_ptr<VrtPasswd> keyPassword, std::shared_ptr<VrtPasswd> storagePin);

    // ---- start-up checks ----
    // Before the window: the integrity check, with recomputing offered while
    // it can cure the failure. The last check's result (0 intact).
    int checkOrComputeIntegrity();
    // The same without holding the calling (GUI) thread: the service is
    // asked on a thread and a channel of their own, the recomputing question
    // is shown when the answer is in, and the last check's result comes as
    // integrityChecked. Nothing while a check runs.
    void startIntegrityCheck(bool offerRecomputing = true);
    bool integrityCheckRunning() const { return integrityRunning.load(); }
    // The key storage type the profile's certificate slot records, 0 when
    // none can be found.
    int profileKeyStorageType(const std::string &profile);
    // 3 or 4 by the format of the key at `keyIndex`, -1 when it cannot be read.
    int keyProtocolVersion(const std::string &storagePath, int storageType, const std::string &pin, int keyIndex);
    // The GUI user's XML configuration.
    Config accountConfig() const { return openConfig(); }
    std::string accountConfigPath() const { return configPath(); }
    // A numbered command as the worker runs it.
    int runEngineCommand(int number, ParameterBag &bag) { return runCommand(number, bag); }

public slots:
    // The application ends: every question that waits for the window ends
    // now, refused, and so does the wait of whichever thread asked it (the
    // GUI thread's own wait included, which no event loop's end reaches).
    void onApplicationAboutToQuit();

signals:
    void changeConnectState(int state);
    void changeHeartbeat(int state);
    void changeConnectMessage(QString msg, int type);
    void updateIcBlockStatus(int state);
    void changeConnectingAddress(QString msg);
    void crlLoadingComplete();
    void checkAgainstCrlModeChanged();
    void requireStringValue(QString title, QString prompt, bool hideValue, bool emptyForbiden, QString defaultValue);
    void requireDeviceContainer();
    void requirePin(QString keyContainerName);
    void requireKeyPassword(QString title, QString prompt, bool emptyForbiden, QString keyContainerName,
                            int remainingTriesCount);
    void requireUserPassword(QString title, QString prompt, bool emptyForbiden, QString login,
                             int remainingTriesCount);
    void requireKeyStorage();
    void requireRootCert();
    void requireNewPassword();
    void requireNewKeyPassword(QString key_container_name, QString prompt);
    void askYesNoShow(QString question, bool isSeparateWindow);
    void showMessage(QString message, int level);
    void getEntropy(int rasVersion);
    void getiButton();
    void blockConnect();
    void updateProfilesList();
    void initialEntropyImported();
    void requireTlsUserCert(QString resource_name);
    void tlsCommandStatusNotify(QString msg, int type);
    void tlsResourceDownloadNotify();
    void askProxyCredentials(bool isDomainNeeded);
    void askUserToAcceptConfigUpdate();
    void askUserToAcceptConfigUpdateTimeout();
    void listOfResourcesAsRecognizedByService(QString data);
    void integrityChecked(int result);

protected:
    // Every command of the worker passes here; tests stand in for commands
    // that need more of the system than a scripted service.
    virtual int runCommand(int number, ParameterBag &bag);

    // One received frame as CallbackNotify hands it on: `fromTlsChannel` when
    // the TLS channel received it, `trusted` when the kernel vouched that the
    // TLS service's name and root sent it.
    int handleFrame(UserInterface::Message &message, bool fromTlsChannel, bool trusted);

    // The key updates the services ask for: the container or profile name and
    // the certificate index (-1: the VPN service's connect). Each sets the
    // engine's password or entropy answer.
    virtual void keyPasswordUpdateRequested(const QString &name, int certificateIndex);
    virtual void keyEntropyUpdateRequested(const QString &name, int certificateIndex);

    // For tests: a question of a service waits to be asked or is being
    // asked.
    bool questionsPending() const { return questionsInFlight.load() != 0; }
    // For tests: the secrets of the pending or last connect.
    size_t storedPasswordSize() const;
    size_t storedPinSize() const;
    std::string storedProfileName() const;

private:
    enum EntropyWait : int { kEntropyReady = 0, kEntropyCancelled = 1, kEntropyFailed = 2, kEntropyImported = 3,
                             kEntropyWaiting = 4 };

    // ---- questions to the user ----
    // The questions of the services wait for the user on a thread of their
    // own, one after the other, so that the receiving threads go on
    // delivering.
    void askLater(std::function<void()> question);
    void startQuestionThread();
    void stopQuestionThread();
    void runQuestions();
    std::thread questionThread;
    std::mutex questionLock;
    std::condition_variable questionWake;
    std::deque<std::function<void()>> questions;
    bool questionsStopping = false;
    std::atomic<int> questionsInFlight{0};
    // Set while the engine stops: every wait of a prompt ends at once.
    std::atomic<bool> waitsReleased{false};
    // Counts releases: a wait that began before one ends even when the
    // release is over (resumed) before the wait looks again.
    std::atomic<unsigned> releases{0};
    // Set for good by stopAllWaits.
    std::atomic<bool> ending{false};
    void releaseWaits();
    void resumeWaits();

    void tellTlsStatus(const QString &text, int code);
    std::mutex earlyTlsLock;
    std::vector<std::pair<QString, int>> earlyTlsNotices;
    bool earlyTlsTaken = false;

    // ---- the integrity check off the GUI thread ----
    void runIntegrityJob(bool recomputeFirst, int failedResult, bool offerRecomputing);
    void onIntegrityAnswer(int result, bool recomputed, int failedResult, bool offerRecomputing);
    void stopIntegrityCheck();
    std::mutex integrityLock;
    std::unique_ptr<UserInterface::CmdIssuer> integrityChannel;
    std::thread integrityThread;
    std::atomic<bool> integrityRunning{false};

    // ---- replies: the VPN service's questions and the TLS channel ----
    // Shows `question` with accept and refuse and waits for the window: true
    // when accepted.
    bool askAcceptance(const QString &question, int code);
    void onConnectQuestion(UserInterface::Message &message);
    void onAccessServerAddress(const UserInterface::Message &message);
    void onStoragePinQuestion(const UserInterface::Message &message);
    // A TLS service frame; `trusted` when it came through the TLS channel
    // from the service's name and root.
    void onTlsFrame(const UserInterface::Message &message, bool trusted);
    void onTlsKeyPassword(const UserInterface::Message &message);
    void onTlsStoragePin(const UserInterface::Message &message);
    void onTlsServerCertificate(const UserInterface::Message &message);
    void onTlsKeyEntropyUpdate(const UserInterface::Message &message);
    void onTlsKeyPasswordUpdate(const UserInterface::Message &message);
    void sendToTls(int code, const std::string &payload = std::string()) const;
    // Like every send of the channel, only while root holds the name.
    void sendSecretToTls(int code, std::string &value, bool save) const;
    static std::shared_ptr<VrtPasswd> secretOf(const std::string &value);
    // The channel hears only the TLS service's name sent by root.
    void openTlsChannel();

    void Proc();
    void runCycle(std::mt19937 &scrambler);
    void setState(int next);
    // Polls until `done` holds, keeping the calling thread's events moving.
    template <typename Done> void waitUntil(Done done) const;
    // Waits for the password slot's answer: true when given, false when refused.
    bool waitForAnswer(std::string &text);
    void clearAnswer();
    void keepPassword(const std::string &password);
    void keepPin(const std::string &pin);

    // The prompts that share the answer slot take turns; a turn is waited
    // for without blocking the thread's events.
    class PromptTurn;
    std::recursive_mutex promptMutex;

    Options opts;
    std::unique_ptr<UserInterface::CmdIssuer> tlsChannel;
    std::thread worker;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> workerStopped{true};

    mutable std::mutex stateLock;
    // The request the GUI thread hands to the worker.
    mutable std::mutex requestLock;
    std::atomic<bool> connectPending{false};
    std::atomic<bool> disconnectPending{false};
    std::string profileName;
    VrtPasswd password;
    VrtPasswd pin;
    std::atomic<bool> storePassword{false};
    std::atomic<bool> storePin{false};
    int connectionIndex = -1;
    std::atomic<bool> offerSave{false};
    std::atomic<bool> connectRequested{false};
    std::list<std::string> disconnectList;
    // Counts the requests handed over (under requestLock): the worker clears
    // a pending flag and the secrets only when no newer request came while
    // it ran the one it took.
    unsigned long connectRequests = 0;
    unsigned long disconnectRequests = 0;

    std::atomic<int> state{Enums::STATE_FREE};
    std::atomic<int> heartbeatValue{0};
    std::atomic<bool> heartbeatReporting{true};
    std::string connectionName;
    std::string lastConnectingAddress;
    std::list<session_state> sessionCopy;
    session_state currentSession{};

    // The answer slot of the password, PIN and text prompts.
    mutable std::mutex answerLock;
    std::string answerText;
    std::atomic<bool> answerGiven{false};
    std::atomic<bool> answerRefused{false};
    std::atomic<bool> waitUserAction{false};
    std::atomic<bool> accepted{false};
    QString yesNoAnswer;
    std::atomic<bool> iButtonReady{false};
    std::atomic<int> entropyWait{kEntropyWaiting};

    std::string storageDeviceId;
    std::string storagePinAnswer;
    std::atomic<int> storageTypeOrResult{0};
    std::atomic<bool> storageGiven{false};

    std::string containerDeviceId;
    int containerDeviceType = 0;
    std::string containerName;
    std::string containerFullName;
    std::atomic<bool> containerGiven{false};
    std::atomic<bool> containerRefused{false};

    // The key password and storage PIN last given to the TLS service, from
    // its key questions; read and written whole (std::atomic_load and
    // std::atomic_store).
    std::shared_ptr<VrtPasswd> tlsKeyPassword;
    std::shared_ptr<VrtPasswd> tlsStoragePin;
    // The bag and outcome shared by both key updates.
    ParameterBag keyUpdateBag(const QString &name, int certIndex);
    int finishKeyUpdate(int result, const std::string &done, const std::string &failed);

    ParameterBag rootCertBag;
    std::atomic<bool> rootCertAnswered{false};

    // ---- the TLS channel's state ----
    std::atomic<int> tlsSessionCount{-1};
    std::atomic<bool> tlsSessionCountWaiting{false};
    // A proxy credentials question of the service (checked sender) waits
    // for the window's answer.
    mutable std::atomic<bool> proxyCredentialsAsked{false};
    class RecognitionSource;
    // A child of this object.
    RecognitionSource *recognition = nullptr;
};

template <typename Done> void Executor::waitUntil(Done done) const
{
    const unsigned entered = releases.load();
    while (!done() && !waitsReleased.load() && releases.load() == entered) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(opts.promptPoll);
    }
}
