/*
 * Stands in for the real command handler when tests are linked: it opens no socket and starts no
 * thread. A test sets answers through the free functions in vrt::test, the code under test calls
 * the CmdHandler methods, and these answer at once from the shared state while noting most
 * questions and sent messages as frames. The test then reads the frames back. Handlers registered
 * through addHandler run when a test delivers a message code, on the thread that delivers it. The
 * state outlives a single test, so a test that depends on it has to set or clear it first.
 */
#include "cmd_handler_double.h"

#include "SocketHandler/CmdHandler.h"
#include "vrtcore_settings.h"

#include <map>
#include <mutex>

namespace {

constexpr const char *kGuiSocket = vrt::settings::kGuiCommandSocket;
constexpr const char *kVpnSocket = vrt::settings::kVpnCommandSocket;

// Guards the variables below. It is not recursive, so code that holds it must not call another
// function here that locks it.
std::mutex stateMutex;
std::string frontendUserName;
std::pair<bool, std::string> proxyCredentials{false, {}};
int proxyQuestions = 0;
vrt::test::GuiAnswers answers;
// What getIntegrityStatus returns. Changing the answers does not touch it: the new value arrives
// with a status request or with message 66.
int integrityStatus = 0;
std::vector<vrt::test::SentFrame> frames;
std::map<int32_t, std::vector<std::function<void()>>> handlers;

// Called with the lock held.
void record(const std::string &path, int32_t code, std::string payload = {})
{
    frames.push_back({path, code, std::move(payload)});
}

// Shared by the three secret questions, which differ in their code. It takes the lock itself, so
// callers must not hold it.
std::pair<bool, VrtSecContainer> secretAnswer(int32_t code, const std::string &name)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, code, name);
    std::string text = answers.secret;
    // Only code 46 uses up the PIN list. With pins {"1", "2"} and secret "3", three PIN questions
    // get "1", "2" and "3", and later ones get "3" again.
    if (code == 46 && !answers.pins.empty()) {
        text = answers.pins.front();
        answers.pins.erase(answers.pins.begin());
    }
    VrtSecContainer secret;
    secret.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return {answers.saveSecret, secret};
}

} // namespace

namespace vrt::test {

void setFrontendUserName(const std::string &name)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    frontendUserName = name;
}

void setProxyCredentials(bool remember, const std::string &json)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    proxyCredentials = {remember, json};
}

// The count is separate from the frames, so clearSentFrames does not reset it. Compare it with a
// value taken earlier in the test.
int proxyCredentialsQuestions()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return proxyQuestions;
}

void setGuiAnswers(const GuiAnswers &value)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    answers = value;
}

std::vector<SentFrame> sentFrames()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return frames;
}

void clearSentFrames()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    frames.clear();
}

void deliverMessage(int32_t code)
{
    // The handlers are copied under the lock and run after it is released, because a handler may
    // call back into CmdHandler, which would deadlock on the mutex.
    std::vector<std::function<void()>> toRun;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        toRun = handlers[code];
        // Message 66 also brings in a non-zero status and then runs the handlers of code 68 after
        // its own. With a status of 0 the old status stays and the handlers of 68 are not run.
        if (code == 66 && answers.integrityStatus != 0) {
            integrityStatus = answers.integrityStatus;
            const auto &reset = handlers[68];
            toRun.insert(toRun.end(), reset.begin(), reset.end());
        }
    }
    for (const auto &handler : toRun)
        handler();
}

void clearHandlers()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    handlers.clear();
}

} // namespace vrt::test

CmdHandler::CmdHandler() = default;
CmdHandler::~CmdHandler() = default;

CmdHandler &CmdHandler::instance()
{
    static CmdHandler handler;
    return handler;
}

void CmdHandler::setWaits(const Waits &) {}
void CmdHandler::startThread() {}
void CmdHandler::stopThread() {}
void CmdHandler::lockSem() {}
void CmdHandler::unlockSem() {}

std::optional<uid_t> CmdHandler::commandSenderUid()
{
    return std::nullopt;
}

// The messages delivered here stand for the GUI's.
bool CmdHandler::commandFromGui()
{
    return true;
}

// Unlike message 66, a request also takes over a status of 0, and it runs no handlers.
void CmdHandler::requestIntegrityStatus()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kVpnSocket, 72);
    integrityStatus = answers.integrityStatus;
}

std::string CmdHandler::getFrontendUserName()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return frontendUserName;
}

void CmdHandler::resetFrontendUserName()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    frontendUserName.clear();
}

bool CmdHandler::isFrontendOnline()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return !frontendUserName.empty();
}

// The configured name replaces the current one even when it is empty, so a request can also take
// the user offline and return false.
bool CmdHandler::requestFrontendUserName()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, 34);
    frontendUserName = answers.userNameOnRequest;
    return !frontendUserName.empty();
}

int CmdHandler::getIntegrityStatus()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return integrityStatus;
}

void CmdHandler::requestIntegrityStatusNonBlock()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kVpnSocket, 73);
    integrityStatus = answers.integrityStatus;
}

void CmdHandler::addHandler(int32_t code, std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    handlers[code].push_back(std::move(handler));
}

void CmdHandler::sendToClient(const UserInterface::Message &frame, const std::string &path)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // The size is passed explicitly, so a payload with zero bytes in it is recorded whole.
    record(path, frame.code(), std::string(reinterpret_cast<const char *>(frame.payload()), frame.payloadSize()));
}

void CmdHandler::sendErrorMessage(const std::string &text, int32_t code)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, code, text);
}

void CmdHandler::sendSuccessMessage(const std::string &text, int32_t code)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, code, text);
}

bool CmdHandler::askUserToAcceptConfigUpdate()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, 51);
    return answers.acceptConfigUpdate;
}

int CmdHandler::getUserCertificateIndex(const std::string &resourceName)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, 26, resourceName);
    return answers.certificateIndex;
}

std::pair<bool, VrtSecContainer> CmdHandler::getKeyContainerPassword(const std::string &containerName)
{
    return secretAnswer(28, containerName);
}

std::pair<bool, VrtSecContainer> CmdHandler::getKeyStoragePin(const std::string &storageName)
{
    return secretAnswer(46, storageName);
}

std::pair<bool, VrtSecContainer> CmdHandler::getUpdateContainerPassword(const std::string &containerName, int)
{
    return secretAnswer(63, containerName);
}

bool CmdHandler::getUpdateContainerEntropy(const std::string &containerName, int)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    record(kGuiSocket, 30, containerName);
    return answers.entropyUpdated;
}

// Counted but not recorded as a frame, so tests look at proxyCredentialsQuestions instead of
// sentFrames.
std::pair<bool, std::string> CmdHandler::getProxyCredentials()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    ++proxyQuestions;
    return proxyCredentials;
}
