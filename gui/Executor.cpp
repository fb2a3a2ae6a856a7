/*
 * Runs the connect, disconnect and statistics commands of the engine on a worker thread and turns
 * the engine's questions into Qt signals for the window. The Execute methods leave a request under
 * requestLock and raise a pending flag; Proc picks it up in runCycle, which then asks for
 * statistics and derives the state and heartbeat to signal. A question emits its signal and waits
 * through waitUntil, while the matching setter stores the answer under answerLock before it raises
 * the flag waited for. Session data is shared under stateLock. Stopping has to end these waits
 * before the threads are joined.
 */
#include "Executor.h"
#include "ExecutorSecrets.h"

#include "hui/codes.h"
#include "hui/frames.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/personals.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <set>

using namespace executor_secrets;

namespace {

// Owned by this file: instance() makes the object and deleteInstance() destroys it, so callers
// must not delete the pointer they get.
Executor *g_instance = nullptr;

// The result of a prompt the user refused. onApplicationAboutToQuit hands out the same number as
// the storage answer.
constexpr int kCancelled = -3000;
constexpr int kEntropyFailedCode = -1602;
// Positive, unlike the failure codes around it: generateEntropy returns it without filling the
// seed, so a caller has to tell it from 0 before it uses the seed.
constexpr int kEntropyImportedCode = 4000;
// runCycle counts this result as a failure but shows no message for it, neither from the connect
// itself nor from the statistics.
constexpr int kPrivateKeyExpired = -1055;
constexpr int kIntegrityBlock = -1032;

// The numbers runCycle passes to runCommand.
constexpr int kCmdConnect = 1;
constexpr int kCmdDisconnect = 2;
constexpr int kCmdStatistics = 4;

// The record fields are fixed arrays that may be filled to the last byte with no terminator, so
// the length is bounded by the array size. A four-byte field holding "abcd" gives four characters,
// and one holding "ab" and a zero gives two.
std::string recordText(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Overwrites a secret handed over as a plain string, then empties it.
void scramble(std::string &secret, std::mt19937 &generator)
{
    std::uniform_int_distribution<int> printable(1, 127);
    for (auto &c : secret)
        c = static_cast<char>(printable(generator));
    // The overwriting has to come first, because clear() resets the length and leaves the
    // characters in the buffer.
    secret.clear();
}

} // namespace

// Waits for the prompt mutex without blocking the thread's events: a prompt
// on the GUI thread must keep the window answering the one before it.
class Executor::PromptTurn {
public:
    explicit PromptTurn(Executor &owner) : owner(owner)
    {
        // The lock is tried again and again rather than waited for, since a blocking lock() would
        // stop the events this thread has to handle. The result is kept in held as well as
        // returned, so the destructor knows whether there is anything to unlock.
        owner.waitUntil([&] { return held = owner.promptMutex.try_lock(); });
    }
    ~PromptTurn()
    {
        // Unlocking a mutex this object did not get would be undefined, so a turn whose wait was
        // stopped leaves it alone.
        if (held)
            owner.promptMutex.unlock();
    }
    // A copy would unlock the same mutex a second time.
    PromptTurn(const PromptTurn &) = delete;
    PromptTurn &operator=(const PromptTurn &) = delete;

private:
    Executor &owner;
    // False when the engine stopped the wait for the turn.
    bool held = false;
};

// The lambda builds the options inside the initializer, as a delegating constructor has no body to
// run before its target.
Executor::Executor(unsigned flags) : Executor([flags] {
                                          Options o;
                                          o.flags = flags;
                                          return o;
                                      }())
{
}

// The worker starts last, when the user name, the channel and the question thread are in place,
// because its first cycle begins at once. With kNoWorker set no cycle runs until startProcThread
// is called.
Executor::Executor(const Options &options)
    : EntropyModel(nullptr), UserInterface::HUI(options.engine), opts(options)
{
    username = Personals::getGUIUsername();
    openTlsChannel();
    startQuestionThread();
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &Executor::onApplicationAboutToQuit);
    if (!(opts.flags & kNoWorker))
        startProcThread();
}

// The order matters. stopAllWaits sets ending first, so stopProcThread does not allow waits again
// after its joins; the quit handler then answers whatever prompt is still open. The clients and
// the channel go after the threads have ended, and the answers are wiped last, when the prompts
// have been released.
Executor::~Executor()
{
    stopAllWaits();
    stopProcThread();
    onApplicationAboutToQuit();
    stopClients();
    tlsChannel.reset();
    wipeString(answerText);
    wipeString(storagePinAnswer);
}

// The options count on the first call alone: once the object exists, it is returned as it is and
// other options are ignored.
Executor *Executor::instance(const Options &options)
{
    if (!g_instance) {
        g_instance = new Executor(options);
        // Called after the pointer is set, so that code reached from here which asks for
        // instance() gets this object and does not make a second one.
        g_instance->listenToTls();
    }
    return g_instance;
}

Executor *Executor::instance()
{
    // Asked for per row by the models: the default options are built only
    // when the instance has yet to be made.
    return g_instance ? g_instance : instance(Options());
}

// Does nothing when there is no instance, as deleting null is allowed. A later instance() makes a
// new object.
void Executor::deleteInstance()
{
    delete g_instance;
    g_instance = nullptr;
}

// ---- requests ----

void Executor::ExecuteConnect(const std::string &profile, const std::string &secret, const std::string &pinCode,
                              bool storePass, bool storePinCode, int index)
{
    // Gives an earlier request time to be taken, but not without limit: with 50 steps of 100 ms,
    // the caller would be held for about 5 seconds at most, after which the new request replaces
    // the old one. The loop also ends when waits are released, so a stop does not hang here. The
    // caller's thread sleeps meanwhile.
    for (int step = 1; connectPending && step <= opts.handOverSteps && !waitsReleased; ++step) {
        std::this_thread::sleep_for(opts.handOverStep);
        if (step % 5 == 0)
            vrt::log::debug("Waiting for the previous connect to finish...");
    }
    {
        std::lock_guard<std::mutex> lock(stateLock);
        lastConnectingAddress.clear();
    }
    {
        std::lock_guard<std::mutex> lock(requestLock);
        profileName = profile;
        // A secret longer than the engine can carry is not sent in part.
        if (!password.assign(reinterpret_cast<const uint8_t *>(secret.data()), secret.size())) {
            vrt::log::warning("The password of the connect is too long and is not used");
            password.wipe();
        }
        if (!pin.assign(reinterpret_cast<const uint8_t *>(pinCode.data()), pinCode.size())) {
            vrt::log::warning("The PIN of the connect is too long and is not used");
            pin.wipe();
        }
        storePassword = storePass;
        storePin = storePinCode;
        connectionIndex = index;
        // The number lets runCycle see that a new request came in while it was sending the
        // previous one. The flag alone can't show that, as it is already true then.
        ++connectRequests;
        connectPending = true;
    }
}

void Executor::ExecuteTestConnect()
{
    // The stored secrets are copied out and the lock is let go before ExecuteConnect, which takes
    // requestLock itself and may first wait for the worker, which needs it too.
    std::string profile;
    std::string secret;
    std::string pinCode;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        profile = profileName;
        secret = plainOf(password);
        pinCode = plainOf(pin);
    }
    // Saves neither secret, and the index -1 keeps the connection index out of the command.
    ExecuteConnect(profile, secret, pinCode, false, false, -1);
    wipeString(secret);
    wipeString(pinCode);
}

void Executor::clearTestConnectionCredentials()
{
    std::lock_guard<std::mutex> lock(requestLock);
    profileName.clear();
    password.wipe();
    pin.wipe();
}

// Hands over in the same way as ExecuteConnect. An empty list stands for one disconnect command
// without a server address; otherwise the worker sends one command per server.
void Executor::ExecuteDisconnect(const std::list<std::string> &servers)
{
    vrt::log::debug("Signal disconnect is needed");
    for (int step = 1; disconnectPending && step <= opts.handOverSteps && !waitsReleased; ++step) {
        std::this_thread::sleep_for(opts.handOverStep);
        if (step % 5 == 0)
            vrt::log::debug("Waiting for the previous disconnect to finish...");
    }
    {
        std::lock_guard<std::mutex> lock(requestLock);
        disconnectList = servers;
        ++disconnectRequests;
        disconnectPending = true;
    }
}

void Executor::ExecuteDisconnect()
{
    ExecuteDisconnect({});
}

// Returns -1 when there is nothing to cancel and 0 otherwise. A connect in progress is cancelled
// directly, since the worker is busy in that very command and could not take a queued disconnect
// until it returned. In the other states the disconnect is queued for the next cycle.
int Executor::CancelConnect()
{
    const int current = state.load();
    if (current == Enums::STATE_FREE)
        return -1;
    if (current == Enums::STATE_CONNECTING) {
        setState(Enums::STATE_DISCONNECTING);
        vrt::log::debug("Cancel inprogress connection/disconnection");
        Cancel();
        return 0;
    }
    ExecuteDisconnect();
    return 0;
}

// Unlike setState, this signals even when the state is already free, so the window is told in
// either case.
void Executor::ClearState()
{
    std::lock_guard<std::mutex> lock(stateLock);
    connectRequested = false;
    state = Enums::STATE_FREE;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    emit changeConnectState(Enums::STATE_FREE);
}

// May be called again: a running worker is left alone. The question thread is started here too
// because stopProcThread ends both.
void Executor::startProcThread()
{
    startQuestionThread();
    if (worker.joinable())
        return;
    // Cleared before the thread exists; otherwise Proc could see the old stop flag and leave at
    // once.
    stopFlag = false;
    workerStopped = false;
    worker = std::thread([this] { Proc(); });
}

void Executor::stopProcThread()
{
    // Set before the waits are released, so that the worker, once its command returns, leaves its
    // loop instead of sleeping or starting another cycle.
    stopFlag = true;
    // The worker may sit in a command to a stalled service or in a question
    // to the user: both end now rather than at their time-outs.
    releaseWaits();
    if (worker.joinable())
        worker.join();
    stopQuestionThread();
    stopIntegrityCheck();
    workerStopped = true;
    // After a plain stop the worker can be started again, so waits have to work again. During
    // destruction they stay released.
    if (!ending)
        resumeWaits();
}

void Executor::stopAllWaits()
{
    ending = true;
    releaseWaits();
}

// Ends waits of several kinds at once: the hand-over loops through waitsReleased, the engine's own
// waits through stopWaiting, and those of the integrity channel, which is touched under its lock
// because it may not exist.
void Executor::releaseWaits()
{
    waitsReleased = true;
    ++releases;
    tlsSessionCountWaiting = false;
    stopWaiting();
    std::lock_guard<std::mutex> lock(integrityLock);
    if (integrityChannel)
        integrityChannel->stopWaiting();
}

void Executor::resumeWaits()
{
    waitsReleased = false;
    resumeWaiting();
    std::lock_guard<std::mutex> lock(integrityLock);
    if (integrityChannel)
        integrityChannel->resumeWaiting();
}

// ---- questions to the user ----

void Executor::startQuestionThread()
{
    // Starting and checking under one lock keeps two callers from both finding no thread and each
    // making one.
    std::lock_guard<std::mutex> lock(questionLock);
    if (questionThread.joinable())
        return;
    questionsStopping = false;
    questionThread = std::thread([this] { runQuestions(); });
}

void Executor::stopQuestionThread()
{
    {
        std::lock_guard<std::mutex> lock(questionLock);
        questionsStopping = true;
        // Takes off the questions that will not be asked any more. One that is running now is no
        // longer in the queue and is subtracted by runQuestions when it returns. With three
        // counted, one running and two queued, 1 is left here and 0 after the running one ends.
        questionsInFlight -= static_cast<int>(questions.size());
        questions.clear();
    }
    questionWake.notify_all();
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(questionLock);
        // The thread is moved out under the lock and joined without it: runQuestions takes
        // questionLock to wake up and see the stop, so joining with it held would deadlock.
        finished.swap(questionThread);
    }
    if (finished.joinable())
        finished.join();
}

// Queues a question for the question thread and returns without waiting for the answer. It is
// dropped silently when that thread is not running or is stopping.
void Executor::askLater(std::function<void()> question)
{
    {
        std::lock_guard<std::mutex> lock(questionLock);
        if (questionsStopping || !questionThread.joinable())
            return;
        if (questions.size() >= kMaxWaitingQuestions) {
            // The dropped question leaves the count along with the queue, so with a full queue the
            // total stays the same after the new one is added.
            questions.pop_front();
            --questionsInFlight;
            vrt::log::info("Too many questions wait for the user: the oldest one is dropped");
        }
        ++questionsInFlight;
        questions.push_back(std::move(question));
    }
    questionWake.notify_one();
}

void Executor::runQuestions()
{
    for (;;) {
        std::function<void()> question;
        {
            std::unique_lock<std::mutex> lock(questionLock);
            questionWake.wait(lock, [this] { return questionsStopping || !questions.empty(); });
            // Stopping comes before the queue, so questions still waiting are not asked.
            if (questionsStopping)
                return;
            question = std::move(questions.front());
            questions.pop_front();
        }
        // Run without the lock, since a question may wait long for the user and askLater must be
        // able to queue others meanwhile. It stays counted in questionsInFlight until it returns.
        question();
        --questionsInFlight;
    }
}

std::string Executor::currentConnectionName() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return connectionName;
}

std::list<session_state> Executor::getCurrentSession() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return sessionCopy;
}

session_state Executor::currentSessionRecord() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return currentSession;
}

// Tells the length alone, so a caller can see whether a password is kept without getting a copy of
// it.
size_t Executor::storedPasswordSize() const
{
    std::lock_guard<std::mutex> lock(requestLock);
    return password.size();
}

size_t Executor::storedPinSize() const
{
    std::lock_guard<std::mutex> lock(requestLock);
    return pin.size();
}

std::string Executor::storedProfileName() const
{
    std::lock_guard<std::mutex> lock(requestLock);
    return profileName;
}

// ---- the worker ----

int Executor::runCommand(int number, ParameterBag &bag)
{
    return SendCommand(number, bag);
}

// Signals on a change only, so the worker can call it every cycle without repeating itself to the
// window.
void Executor::setState(int next)
{
    if (state.load() == next)
        return;
    state = next;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    emit changeConnectState(next);
}

// The generator for overwriting secrets belongs to this thread and needs no lock; eight values
// from the random device seed it.
void Executor::Proc()
{
    std::random_device device("default");
    std::seed_seq seeds{device(), device(), device(), device(), device(), device(), device(), device()};
    std::mt19937 scrambler(seeds);
    while (!stopFlag) {
        runCycle(scrambler);
        // The pause is cut into 100 slices so that a stop or a new request ends it early. A pause
        // of 1000 ms is slept in steps of 10 ms, which is about how long a request waits for the
        // loop to notice it.
        const auto slice = opts.cyclePause / 100;
        for (int i = 0; i < 100 && !stopFlag && !connectPending && !disconnectPending; ++i)
            std::this_thread::sleep_for(slice);
    }
}

// One cycle sends a pending connect, then a pending disconnect, and then asks for statistics
// whether or not there was a request. The state at the end comes from the sessions reported, with
// the connect's result used when they do not decide it.
void Executor::runCycle(std::mt19937 &scrambler)
{
    emit checkAgainstCrlModeChanged();

    int connectResult = 0;
    if (connectPending) {
        ParameterBag bag;
        std::string secret;
        std::string pinCode;
        offerSave = true;
        unsigned long taken = 0;
        {
            std::lock_guard<std::mutex> lock(requestLock);
            // Remembered together with the data it belongs to, under the same lock, and compared
            // after the command.
            taken = connectRequests;
            secret = plainOf(password);
            pinCode = plainOf(pin);
            if (!profileName.empty())
                bag.strings.emplace_back(UserInterface::PT_ACCOUNT_NAME, profileName);
            if (!secret.empty())
                bag.strings.emplace_back(UserInterface::PT_PASSWORD, secret);
            if (!pinCode.empty())
                bag.strings.emplace_back(UserInterface::PT_PIN, pinCode);
            if (storePassword)
                bag.numbers.push_back({UserInterface::PT_SAVE_PASSWORD, 1});
            if (offerSave)
                bag.numbers.push_back({UserInterface::PT_OFFER_SAVE, 1});
            if (storePin)
                bag.numbers.push_back({UserInterface::PT_SAVE_PIN, 1});
            if (connectionIndex != -1)
                bag.numbers.push_back({UserInterface::PT_CONNECTION_INDEX, connectionIndex});
        }
        {
            std::lock_guard<std::mutex> lock(stateLock);
            connectionName = bag.getStrValue(UserInterface::PT_ACCOUNT_NAME);
        }
        // Set before the command, which blocks this thread: CancelConnect recognises a connect in
        // progress by this state and calls Cancel() for it.
        setState(Enums::STATE_CONNECTING);
        connectRequested = true;
        connectResult = runCommand(kCmdConnect, bag);
        // The secrets exist here in the bag and in two local strings, so each copy is overwritten
        // as soon as the command has returned.
        for (auto &p : bag.strings)
            scramble(p.value, scrambler);
        bag.strings.clear();
        scramble(secret, scrambler);
        scramble(pinCode, scrambler);
        // A connect handed over while this one ran keeps its secrets and
        // its turn: the next cycle sends it.
        std::lock_guard<std::mutex> lock(requestLock);
        // If request 4 was taken and ExecuteConnect has since made it 5, the stored password, PIN
        // and flag belong to request 5 and must stay. When the numbers match, the request is
        // finished and its secrets are wiped.
        if (connectRequests == taken) {
            password.wipe();
            pin.wipe();
            connectPending = false;
        }
    }

    if (disconnectPending) {
        setState(Enums::STATE_DISCONNECTING);
        std::list<std::string> servers;
        unsigned long taken = 0;
        {
            std::lock_guard<std::mutex> lock(requestLock);
            servers = disconnectList;
            // The list and the number are read together, so a disconnect handed over while the
            // commands run differs from this number and keeps its flag for the next cycle.
            taken = disconnectRequests;
        }
        if (servers.empty()) {
            vrt::log::debug("Send disconnect command");
            ParameterBag bag;
            runCommand(kCmdDisconnect, bag);
        } else {
            for (const auto &server : servers) {
                vrt::log::debug("Send disconnect command (disconnecting from \"%s\")") % server;
                ParameterBag bag;
                bag.strings.emplace_back(UserInterface::PT_SERVER_ADDRESS, server);
                runCommand(kCmdDisconnect, bag);
            }
        }
        std::lock_guard<std::mutex> lock(requestLock);
        if (disconnectRequests == taken)
            disconnectPending = false;
    }

    bool failed = false;
    std::string shownText;
    if (connectResult == kPrivateKeyExpired) {
        failed = true;
    } else if (connectResult < 0) {
        failed = true;
        shownText = vrt::messages::titled_error_string(connectResult);
        emit changeConnectMessage(QString::fromStdString(shownText), -1);
    }

    ParameterBag stats;
    int cycleHeartbeat = 0;
    std::set<int> states;
    // When this command fails, no session is known and the heartbeat stays 0, so the state below
    // becomes failed if the connect failed and free otherwise.
    if (runCommand(kCmdStatistics, stats) >= 0) {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            for (const auto &result : stats.numbers) {
                if (result.id != UserInterface::PT_RESULT || result.value == 0 || result.value == kPrivateKeyExpired)
                    continue;
                const std::string text = vrt::messages::error_string(result.value);
                // The same error can come back from the connect and again in the statistics;
                // comparing the texts keeps it from being shown twice in one cycle.
                if (text != shownText)
                    emit changeConnectMessage(QString::fromStdString(text), -1);
                if (result.value == kIntegrityBlock)
                    emit updateIcBlockStatus(kIntegrityBlock);
                failed = true;
            }
            // Statistics without any number also clear a failure taken from the connect result
            // above.
            if (stats.numbers.empty())
                failed = false;
            sessionCopy = stats.sessions;
        }
        const bool root = Personals::IsRoot();
        // For root the name stays empty because the comparison below is skipped: sessions of every
        // owner count.
        const std::string me = root ? std::string() : Personals().name;
        for (const auto &record : stats.sessions) {
            // By value: the record is packed, its status not aligned for a
            // reference.
            states.insert(int{record.status});
            if (record.status != Enums::STATE_CONNECTED)
                continue;
            // With several connected sessions the last one in the list decides the heartbeat.
            cycleHeartbeat = record.quality;
            std::lock_guard<std::mutex> lock(stateLock);
            for (const auto &mine : sessionCopy) {
                if (root || recordText(mine.ownerName, sizeof mine.ownerName) == me) {
                    currentSession = mine;
                    break;
                }
            }
        }
    }

    // One state has to stand for all sessions, so the transitional ones win over connected: with
    // one session connected and another reconnecting, reconnecting is shown. Failed and free are
    // considered when no session has one of these four states.
    if (states.count(Enums::STATE_DISCONNECTING)) {
        setState(Enums::STATE_DISCONNECTING);
    } else if (states.count(Enums::STATE_RECONNECTING)) {
        setState(Enums::STATE_RECONNECTING);
    } else if (states.count(Enums::STATE_CONNECTING)) {
        setState(Enums::STATE_CONNECTING);
    } else if (states.count(Enums::STATE_CONNECTED)) {
        // The name is taken from the session on the change to connected, which also covers a
        // connection this process did not start. Later cycles leave it alone.
        if (state.load() != Enums::STATE_CONNECTED) {
            {
                std::lock_guard<std::mutex> lock(stateLock);
                connectionName = recordText(currentSession.accountName, sizeof currentSession.accountName);
            }
            setState(Enums::STATE_CONNECTED);
        }
    } else if (failed) {
        setState(Enums::STATE_FAILED);
    } else if (state.load() != Enums::STATE_FREE) {
        connectRequested = false;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            connectionName.clear();
        }
        setState(Enums::STATE_FREE);
    }

    if (heartbeatValue.load() != cycleHeartbeat) {
        // Stored even when reporting is off, so switching reporting on sends nothing until the
        // value next changes.
        heartbeatValue = cycleHeartbeat;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (heartbeatReporting)
            emit changeHeartbeat(cycleHeartbeat);
    }
}

// ---- prompts ----

void Executor::clearAnswer()
{
    std::lock_guard<std::mutex> lock(answerLock);
    wipeString(answerText);
    answerGiven = false;
    answerRefused = false;
}

// Returns true when an answer was given, and false when it was refused or the wait was ended
// without one. The answer is moved out and its shared copy wiped under the lock, so it does not
// linger for the next prompt.
bool Executor::waitForAnswer(std::string &text)
{
    waitUntil([this] { return answerGiven.load() || answerRefused.load(); });
    std::lock_guard<std::mutex> lock(answerLock);
    const bool given = answerGiven.load();
    text = answerText;
    wipeString(answerText);
    answerGiven = false;
    answerRefused = false;
    return given;
}

// Keeps the typed password for ExecuteTestConnect to send again. One that does not fit is wiped as
// a whole, as a shortened password would be a wrong one.
void Executor::keepPassword(const std::string &value)
{
    std::lock_guard<std::mutex> lock(requestLock);
    if (!password.assign(reinterpret_cast<const uint8_t *>(value.data()), value.size()))
        password.wipe();
}

void Executor::keepPin(const std::string &value)
{
    std::lock_guard<std::mutex> lock(requestLock);
    if (!pin.assign(reinterpret_cast<const uint8_t *>(value.data()), value.size()))
        pin.wipe();
}

// The pattern of the text prompts: take the turn, clear the old answer, emit, wait. On refusal the
// result is kCancelled and out keeps its former value.
int Executor::askStringValue(std::string &out, const QString &title, const QString &prompt, bool hideValue,
                             bool emptyForbidden, const QString &defaultValue)
{
    PromptTurn turn(*this);
    clearAnswer();
    emit requireStringValue(title, prompt, hideValue, emptyForbidden, defaultValue);
    std::string text;
    if (!waitForAnswer(text))
        return kCancelled;
    out = text;
    wipeString(text);
    return 0;
}

int Executor::askPassword(std::string &value, const std::string &prompt, bool newPassword, bool emptyAllowed,
                          unsigned remainingTries)
{
    std::string text = prompt;
    if (text.empty())
        text = newPassword ? vrt::messages::set_password() : vrt::messages::enter_password(remainingTries);
    const int result = askStringValue(value, tr("Password"), QString::fromStdString(text), true, !emptyAllowed,
                                      QString());
    keepPassword(value);
    return result;
}

int Executor::askKeyPasswordQml(std::string &value, const QString &title, const QString &prompt,
                                bool emptyForbidden, const std::string &keyContainerName, int remainingTries)
{
    PromptTurn turn(*this);
    clearAnswer();
    emit requireKeyPassword(title, prompt, emptyForbidden, QString::fromStdString(keyContainerName), remainingTries);
    std::string text;
    if (!waitForAnswer(text))
        return kCancelled;
    value = text;
    wipeString(text);
    return 0;
}

// A new password and an existing one go through different dialogs. The helpers take a turn of
// their own while this one is held, so promptMutex must let its owner lock it again.
int Executor::askKeyPassword(std::string &value, bool &store, const std::string &keyContainerName, bool newPassword,
                             bool emptyAllowed, unsigned remainingTries, bool offerSaving)
{
    PromptTurn turn(*this);
    // Set for the time of this prompt and put back to true on both ways out, as a later prompt
    // would otherwise inherit the choice.
    offerSave = offerSaving;
    int result = 0;
    if (newPassword) {
        std::string fresh = askNewKeyPassword(keyContainerName, vrt::messages::set_password());
        // askNewKeyPassword has no result code, so an empty string is what tells of a refusal. An
        // empty new password therefore counts as cancelled too.
        if (fresh.empty()) {
            offerSave = true;
            return kCancelled;
        }
        value = fresh;
        wipeString(fresh);
        store = savePassword;
    } else {
        // The text is built with 0 while the real number of tries travels as its own argument of
        // the signal.
        result = askKeyPasswordQml(value, tr("Input password"), QString::fromStdString(vrt::messages::enter_password(0)),
                                   !emptyAllowed, keyContainerName, static_cast<int>(remainingTries));
        if (result == 0)
            store = storePassword;
    }
    offerSave = true;
    keepPassword(value);
    return result;
}

int Executor::askUserPasswordQml(std::string &value, const QString &title, const QString &prompt,
                                 bool emptyForbidden, const std::string &login, int remainingTries)
{
    PromptTurn turn(*this);
    clearAnswer();
    emit requireUserPassword(title, prompt, emptyForbidden, QString::fromStdString(login), remainingTries);
    std::string text;
    const bool given = waitForAnswer(text);
    // Unlike askStringValue, the value is overwritten on refusal as well, so the caller does not
    // keep an older password in it.
    value = text;
    wipeString(text);
    return given ? 0 : kCancelled;
}

int Executor::askUserPassword(std::string &value, bool &store, const std::string &login, bool newPassword,
                              bool emptyAllowed, unsigned remainingTries)
{
    const std::string prompt = newPassword ? vrt::messages::set_password() : vrt::messages::enter_password(0);
    const int result = askUserPasswordQml(value, tr("Input password"), QString::fromStdString(prompt), !emptyAllowed,
                                          login, static_cast<int>(remainingTries));
    store = storePassword;
    keepPassword(value);
    return result;
}

int Executor::askPinQml(std::string &value, const std::string &storageName)
{
    PromptTurn turn(*this);
    clearAnswer();
    emit requirePin(QString::fromStdString(storageName));
    std::string text;
    const bool given = waitForAnswer(text);
    value = text;
    wipeString(text);
    return given ? 0 : kCancelled;
}

int Executor::askPin(std::string &value, bool &store, const std::string &storageName)
{
    const int result = askPinQml(value, storageName);
    store = storePin;
    keepPin(value);
    return result;
}

std::string Executor::askNewKeyPassword(const std::string &keyContainerName, const std::string &prompt)
{
    PromptTurn turn(*this);
    clearAnswer();
    emit requireNewKeyPassword(QString::fromStdString(keyContainerName), QString::fromStdString(prompt));
    std::string text;
    waitForAnswer(text);
    // Taken while the turn is still held, so that the choice belongs to this dialog and not to the
    // next one.
    savePassword = storePassword.load();
    return text;
}

std::string Executor::askNewPassword()
{
    PromptTurn turn(*this);
    clearAnswer();
    emit requireNewPassword();
    std::string text;
    waitForAnswer(text);
    savePassword = storePassword.load();
    return text;
}

int Executor::askDeviceContainerQml()
{
    containerGiven = false;
    containerRefused = false;
    emit requireDeviceContainer();
    waitUntil([this] { return containerGiven.load() || containerRefused.load(); });
    return containerRefused ? kCancelled : 0;
}

int Executor::askDeviceContainer(std::string &deviceId, std::string &name, std::string &fullName, int &deviceType)
{
    PromptTurn turn(*this);
    const int result = askDeviceContainerQml();
    // The setters write these fields from another thread, so they are copied under the lock. After
    // a refusal they are empty and the type is 0.
    std::lock_guard<std::mutex> lock(answerLock);
    name = containerName;
    fullName = containerFullName;
    deviceId = containerDeviceId;
    deviceType = containerDeviceType;
    return result;
}

// Returns 1 for yes, 0 for any other answer, -1 when the dialog timed out and -2 when another one
// is already open. The exchange checks and claims waitUserAction in one step, so of two callers at
// once just one shows its question.
int Executor::askYesNo(const std::string &question, bool separateWindow)
{
    bool idle = false;
    if (!waitUserAction.compare_exchange_strong(idle, true))
        return -2;
    {
        std::lock_guard<std::mutex> lock(answerLock);
        yesNoAnswer.clear();
    }
    emit askYesNoShow(QString::fromStdString(question), separateWindow);
    waitUntil([this] { return !waitUserAction.load(); });
    std::lock_guard<std::mutex> lock(answerLock);
    if (yesNoAnswer == QLatin1String("timeout"))
        return -1;
    return yesNoAnswer == QLatin1String("yes") ? 1 : 0;
}

int Executor::displayMessage(const std::string &text, int level)
{
    if (level == 7) {
        // The text is passed as an argument and not as the format, so a percent sign in it is
        // printed as it is.
        vrt::log::debug(std::string("%s")) % text;
        return 0;
    }
    // The connect's password prompt shows the retry itself.
    if (state.load() == Enums::STATE_CONNECTING && (text == "Wrong password" || text == "Неверный пароль"))
        return 0;
    // Raised before the signal, because a slot may close the message during the emit; raised
    // afterwards, it would undo that and wait again.
    waitUserAction = true;
    emit showMessage(QString::fromStdString(text), level);
    waitUntil([this] { return !waitUserAction.load(); });
    return 0;
}

// Starts the mouse game in the window and waits for one of the four outcomes the setters report.
// The seed is filled on success alone; the other outcomes come back as their codes.
int Executor::generateEntropy(std::string &seed, int protocolVersion)
{
    PromptTurn turn(*this);
    entropyWait = kEntropyWaiting;
    emit getEntropy(protocolVersion);
    waitUntil([this] { return entropyWait.load() != kEntropyWaiting; });
    switch (entropyWait.load()) {
    case kEntropyCancelled:
        return kCancelled;
    case kEntropyFailed:
        return kEntropyFailedCode;
    case kEntropyImported:
        return kEntropyImportedCode;
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(answerLock);
    // Copied by length and not as a C string, since a seed is binary and may contain zero bytes.
    seed.assign(nextSeed.constData(), static_cast<size_t>(nextSeed.size()));
    return 0;
}

bool Executor::isIButtonReady()
{
    iButtonReady = false;
    waitUserAction = true;
    emit getiButton();
    waitUntil([this] { return !waitUserAction.load(); });
    return iButtonReady;
}

bool Executor::blockingConnect()
{
    emit blockConnect();
    return true;
}

// Lends the bag to the dialog through rootCertBag: setRootCert adds the chosen index to it, and
// the result is copied back. The answer is 0 even when no certificate was picked, in which case
// the bag returns unchanged.
int Executor::getRootCertForLogin(ParameterBag &bag)
{
    PromptTurn turn(*this);
    rootCertAnswered = false;
    {
        std::lock_guard<std::mutex> lock(answerLock);
        rootCertBag = bag;
    }
    emit requireRootCert();
    waitUntil([this] { return rootCertAnswered.load(); });
    std::lock_guard<std::mutex> lock(answerLock);
    bag = rootCertBag;
    return 0;
}

int Executor::fillImportedProfileParams(ParameterBag &bag, unsigned flags)
{
    PromptTurn turn(*this);
    // This bit asks for the key storage and its PIN, the one tested further down for the profile
    // name. With both set the storage comes first, and refusing it skips the name.
    if (flags & 0x1000000) {
        storageGiven = false;
        emit requireKeyStorage();
        waitUntil([this] { return storageGiven.load(); });
        const int typeOrResult = storageTypeOrResult.load();
        // The storage answer carries two meanings in one number: a negative value is an error to
        // pass on, anything else is the storage type.
        if (typeOrResult < 0)
            return typeOrResult;
        std::string deviceId;
        std::string pinCode;
        {
            std::lock_guard<std::mutex> lock(answerLock);
            deviceId = storageDeviceId;
            pinCode = storagePinAnswer;
            wipeString(storagePinAnswer);
        }
        keepPin(pinCode);
        bag.numbers.push_back({UserInterface::PT_KEY_STORAGE_TYPE, typeOrResult});
        bag.strings.emplace_back(UserInterface::PT_KEY_DEVICE, deviceId);
        bag.strings.emplace_back(UserInterface::PT_PIN, pinCode);
        wipeString(pinCode);
    }
    if (flags & 0x1000) {
        const std::string proposed = bag.getStrValue(UserInterface::PT_ACCOUNT_NAME);
        std::string name;
        const int result = askStringValue(name, tr("Profile Name"),
                                          QString::fromStdString(vrt::messages::enter_profile_name("")), false, true,
                                          QString::fromStdString(proposed));
        if (result != 0)
            return result;
        {
            std::lock_guard<std::mutex> lock(requestLock);
            profileName = name;
        }
        if (!name.empty()) {
            // The proposed name is removed first, so the bag holds a single account name and a
            // lookup cannot find the old one.
            bag.strings.remove_if([](const UserInterface::StringParameter &p) {
                return p.id == UserInterface::PT_ACCOUNT_NAME;
            });
            bag.strings.emplace_back(UserInterface::PT_ACCOUNT_NAME, name);
        }
    }
    return 0;
}

// ---- answers ----

void Executor::setProfilePassword(const std::string &value)
{
    std::lock_guard<std::mutex> lock(answerLock);
    answerText = value;
    answerGiven = true;
}

// The flag for a given answer is not touched; waitForAnswer reports refusal when no answer was
// given.
void Executor::rejectPassword()
{
    std::lock_guard<std::mutex> lock(answerLock);
    wipeString(answerText);
    answerRefused = true;
}

void Executor::setYesNoDlgResult(const QString &answer)
{
    {
        std::lock_guard<std::mutex> lock(answerLock);
        yesNoAnswer = answer;
    }
    // Cleared after the answer is stored, since askYesNo reads the answer as soon as it sees this
    // flag fall.
    waitUserAction = false;
}

void Executor::resetWaitUserAction()
{
    waitUserAction = false;
}

void Executor::setConnectionAccepted(bool value)
{
    accepted = value;
}

void Executor::setiButtonReadyness(bool ready)
{
    // Stored before the wait is ended, because isIButtonReady returns this value right after
    // waking.
    iButtonReady = ready;
    waitUserAction = false;
}

void Executor::setKeyStorageInfo(const std::string &deviceId, const std::string &pinCode, int typeOrResult)
{
    {
        std::lock_guard<std::mutex> lock(answerLock);
        storageDeviceId = deviceId;
        storagePinAnswer = pinCode;
    }
    storageTypeOrResult = typeOrResult;
    // Raised last: the waiting prompt reads the type, device and PIN as soon as it sees this flag.
    storageGiven = true;
}

void Executor::setDeviceContainer(const std::string &deviceId, int deviceType, const std::string &name,
                                  const std::string &fullName)
{
    {
        std::lock_guard<std::mutex> lock(answerLock);
        containerDeviceId = deviceId;
        containerDeviceType = deviceType;
        containerName = name;
        containerFullName = fullName;
    }
    containerRefused = false;
    containerGiven = true;
}

void Executor::rejectDeviceContainer()
{
    {
        std::lock_guard<std::mutex> lock(answerLock);
        containerDeviceId.clear();
        containerDeviceType = 0;
        containerName.clear();
        containerFullName.clear();
    }
    containerGiven = false;
    containerRefused = true;
}

void Executor::setRootCert(int index)
{
    {
        std::lock_guard<std::mutex> lock(answerLock);
        // An index of -1 means no certificate was chosen and adds nothing; an index of 3 adds the
        // text "3".
        if (index != -1)
            rootCertBag.strings.emplace_back(UserInterface::PT_ROOT_CERT_INDEX, std::to_string(index));
    }
    rootCertAnswered = true;
}

void Executor::setEntropyReady(const QByteArray &seed)
{
    {
        std::lock_guard<std::mutex> lock(answerLock);
        nextSeed = seed;
    }
    entropyWait = kEntropyReady;
}

void Executor::setEntropyCanceled()
{
    entropyWait = kEntropyCancelled;
}

void Executor::setEntropyFailed()
{
    entropyWait = kEntropyFailed;
}

void Executor::setEntropyImported()
{
    entropyWait = kEntropyImported;
}

// Gives every kind of prompt above a refusing or closing answer, so that a thread still waiting
// for the user comes back and can be joined. It runs when the application quits and again from the
// destructor, and repeating it does no harm as it just sets the same values.
void Executor::onApplicationAboutToQuit()
{
    tlsSessionCountWaiting = false;
    tlsSessionCount = -1;
    entropyWait = kEntropyCancelled;
    {
        std::lock_guard<std::mutex> lock(answerLock);
        // Neither "yes" nor "timeout", so askYesNo returns 0 for it, the same as for a no.
        yesNoAnswer = QStringLiteral("rejected");
    }
    waitUserAction = false;
    rejectPassword();
    containerRefused = true;
    rootCertAnswered = true;
    // Negative, so fillImportedProfileParams returns it as the result and asks nothing further. It
    // is set before storageGiven, which lets that method go on.
    storageTypeOrResult = -3000;
    storageGiven = true;
}
