#include "CmdHandler.h"

#include "ConnectRequest.h"
#include "ConnectionControl.h"

#include "hui/codes.h"
#include "integrity/installation.h"
#include "log/log.h"
#include "log/server.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <libintl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <exception>
#include <vector>

namespace vrtd {

using UserInterface::Message;

namespace {

constexpr int32_t kNoControl = -1035;
constexpr int32_t kAccessDenied = -1;
constexpr int32_t kInvalidParameters = -22;
constexpr int32_t kIntegrityBlock = -1032;
constexpr int32_t kChecksumsNotComputed = 1035;
constexpr int32_t kConnectionFailed = -1034;
constexpr int kNotTaken = 11;
constexpr size_t kUserFieldSize = 65;
constexpr size_t kLogHeaderSize = sizeof(int32_t) + kUserFieldSize;

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

// Which thread takes a command of the second pass.
enum class Taker { Receive, ConnectTime, Both };

// How the session block of a request is carried: none (every connection),
// a block, or something else.
enum class Shape { None, Block, Malformed };

Shape sessionBlock(const Message &msg, _session_params &params)
{
    if (msg.payloadSize() == 0)
        return Shape::None;
    if (msg.payloadSize() < sizeof params)
        return Shape::Malformed;
    std::memcpy(&params, msg.payload(), sizeof params);
    return Shape::Block;
}

// The secret of an answer and its store flag (the last byte). An empty
// payload carries neither: it counts as declined.
struct SecretAnswer {
    bool accepted = false;
    VrtSecContainer secret;
    bool store = false;
};

SecretAnswer secretAnswer(const Message &msg)
{
    SecretAnswer answer;
    if (msg.payloadSize() == 0)
        return answer;
    answer.accepted = true;
    answer.secret.assign(msg.payload(), msg.payloadSize() - 1);
    answer.store = msg.payload()[msg.payloadSize() - 1] != 0;
    return answer;
}

void copyField(char *field, size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// The sender of the command that this thread serves, -1 outside a command:
// what the thread sends meanwhile goes to that user (and root).
thread_local long t_requester = -1;

class RequesterScope {
public:
    explicit RequesterScope(uid_t uid) : previous(t_requester) { t_requester = static_cast<long>(uid); }
    ~RequesterScope() { t_requester = previous; }
    RequesterScope(const RequesterScope &) = delete;
    RequesterScope &operator=(const RequesterScope &) = delete;

private:
    long previous;
};

// Where the answer of the command this thread serves goes: the whole name
// of the socket that sent it ("" for a sender that cannot be answered and
// for the service's own commands, which nobody waits for). The answers to
// a connect's questions end no wait of their own: what they cause answers
// the connect.
struct CommandAnswer {
    std::string path;
    bool forConnect = false;
};

thread_local const CommandAnswer *t_answer = nullptr;

class AnswerScope {
public:
    explicit AnswerScope(const CommandAnswer &answer) : previous(t_answer) { t_answer = &answer; }
    ~AnswerScope() { t_answer = previous; }
    AnswerScope(const AnswerScope &) = delete;
    AnswerScope &operator=(const AnswerScope &) = delete;

private:
    const CommandAnswer *previous;
};

bool isConnectAnswer(int32_t code)
{
    return code >= COMMAND_ACCEPT_SERVER_TYPE && code <= COMMAND_STORAGE_PIN_DECLINED_TYPE;
}

// The service's lines about the command this thread serves: another
// account's go with its records (see vrt::log::About); outside a command,
// as any other line.
vrt::log::About aboutRequester(const std::shared_ptr<vrt::log::Intake> &records)
{
    return vrt::log::About(t_requester < 0 ? uid_t{0} : static_cast<uid_t>(t_requester), records);
}

std::optional<uid_t> uidOfAccount(const std::string &name)
{
    if (name.empty())
        return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

// How the connection control names the sender of a command: "root" for
// root, else the account name (empty for a uid without one, which commands
// nothing).
std::string commanderOf(const BaseHandler::Sender &sender)
{
    return sender.credentials.uid == 0 ? std::string("root") : accountName(sender.credentials.uid);
}

} // namespace

std::string accountName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

CmdHandler::CmdHandler(Options opts) : BaseHandler(opts.path), options(std::move(opts))
{
    if (!options.checkIntegrity)
        options.checkIntegrity = [] { return vrt::integrity::check(); };
    if (!options.computeChecksums)
        options.computeChecksums = [] { return vrt::integrity::compute(); };
    getSocket().setTimeout(options.timeoutMs);
}

CmdHandler::~CmdHandler()
{
    // Stopped in the middle of a connect: the connect-time thread ends at
    // once; the receive thread with the connect it runs.
    connect_in_progress = false;
    stopThread();
    if (connect_thread.joinable())
        connect_thread.join();
    std::lock_guard<std::mutex> lock(integrity_lock);
    if (integrity_thread.joinable())
        integrity_thread.join();
}

std::shared_ptr<ConnectionControl> CmdHandler::control() const
{
    return options.connectionControl ? options.connectionControl() : nullptr;
}

void CmdHandler::ProcessMsg(const Message &msg, const Sender &sender, bool duringConnect)
{
    process(msg, sender, duringConnect);
}

int CmdHandler::process(const Message &msg, const Sender &sender, bool duringConnect)
{
    const int32_t code = msg.code();
    rememberClient(sender);
    RequesterScope requester(sender.credentials.uid);
    const CommandAnswer answer{sender.path, isConnectAnswer(code)};
    AnswerScope answering(answer);
    try {
        if (code == COMMAND_STATS_TYPE) {
            if (duringConnect)
                return kNotTaken;
            last_result = 0;
            _session_params params;
            Shape shape = sessionBlock(msg, params);
            std::shared_ptr<ConnectionControl> cc = control();
            if (!cc || shape == Shape::Malformed) {
                SendFinish(kNoControl);
            } else {
                cc->SendStatistics(shape == Shape::Block ? &params : nullptr, commanderOf(sender));
                SendFinish(0);
            }
            last_result = 0;
            return 0;
        }

        aboutRequester(options.otherRecords).debug("Thread %d received message {type %d, size %d}") %
            static_cast<int>(gettid()) % code % static_cast<int>(msg.size());

        switch (code) {
        case COMMAND_CONNECT_TYPE:
            StartIntegrityCheckIfIdle();
            break;
        case COMMAND_DISCONNECT_TYPE:
            // Ends here: its finish code comes from the connection control.
            return disconnect(msg, sender);
        case COMMAND_COMPUTE_CHECKSUMS_TYPE:
            if (duringConnect)
                return kNotTaken;
            return computeChecksums(sender);
        case COMMAND_CHECK_INTEGRITY_TYPE:
            StartIntegrityCheckIfIdle();
            SendSuccess(tr("Integrity check started"));
            return 0;
        default:
            break;
        }

        WaitIntegrityCheck();

        if (code == REPLY_NEED_INTEGRITY_STATUS || code == REPLY_NOBLOCK_NEED_INTEGRITY_STATUS) {
            // The answer goes to the TLS service, which ends every connection
            // of the GUI's user on a status other than 0: only that service
            // (root, on its own name) may ask, or anyone could have those
            // connections dropped whenever the installation is blocked.
            if (sender.path != options.tlsServicePath || !sender.credentials.known() ||
                sender.credentials.uid != 0) {
                vrt::log::debug("Integrity status question %d refused: not the TLS service's") % code;
                return 0;
            }
            const std::string status = std::to_string(block_error.load());
            const int answer =
                code == REPLY_NEED_INTEGRITY_STATUS ? REPLY_FINISH_CHECK_CHECKSUMS : REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS;
            sendToClient(Message(answer, status.data(), status.size()), options.tlsServicePath);
            return 0;
        }

        if (const int32_t blocked = block_error.load()) {
            aboutRequester(options.otherRecords).debug("Refuse to process command %d because of block error: %s") %
                code % vrt::messages::error_string(blocked);
            SendResult();
            return -1;
        }

        return dispatch(msg, sender, duringConnect);
    } catch (const std::exception &e) {
        aboutRequester(options.otherRecords).debug("exception while processing command: %s") % e.what();
    } catch (...) {
        aboutRequester(options.otherRecords).debug("exception while processing command");
    }
    SetError(kNoControl);
    SendResult();
    return 0;
}

bool CmdHandler::mayAnswer(const Sender &sender) const
{
    const uid_t uid = sender.credentials.uid;
    if (uid == 0)
        return true;
    // A connect's questions are its asker's. Outside one, the questions of
    // the supervision and the clients concern the connection: its owner's,
    // whoever asked for a connect since.
    std::optional<uid_t> owner;
    if (!connect_busy.load())
        if (std::shared_ptr<ConnectionControl> cc = control())
            owner = uidOfAccount(cc->connectionOwner());
    if (owner ? uid == *owner : uid == connect_uid.load())
        return true;
    aboutRequester(options.otherRecords).debug("Answer from uid %u refused: not the connecting user") % uid;
    return false;
}

int CmdHandler::dispatch(const Message &msg, const Sender &sender, bool duringConnect)
{
    const int32_t code = msg.code();
    Taker taker = Taker::Receive;
    switch (code) {
    case COMMAND_KEY_PASSWORD_UPDATED_TYPE:
    case COMMAND_ENTROPY_CORRECTED_TYPE:
    case COMMAND_KEY_PASSWORD_DECLINED_TYPE:
    case COMMAND_ENTROPY_DECLINED_TYPE:
    case COMMAND_KEY_PASSWORD_CORRECTED_TYPE:
    case COMMAND_STORAGE_PIN_CORRECTED_TYPE:
        taker = Taker::ConnectTime;
        break;
    case COMMAND_USER_PASSWORD_DECLINED_TYPE:
    case COMMAND_STORAGE_PIN_DECLINED_TYPE:
        taker = Taker::Both;
        break;
    default:
        break;
    }
    if ((taker == Taker::Receive && duringConnect) || (taker == Taker::ConnectTime && !duringConnect))
        return kNotTaken;

    if (isConnectAnswer(code) && !mayAnswer(sender))
        return -1;
    // A command's result is its own, never what an earlier one (another
    // client's) left.
    last_result = 0;

    switch (code) {
    case COMMAND_CONNECT_TYPE:
        return connect(msg, sender);
    case COMMAND_APPEND_LOG_TYPE:
        return appendLog(msg, sender);
    case COMMAND_NOP_TYPE:
        SendResult();
        return 0;
    case COMMAND_UPDATE_PARAMS_TYPE:
    case COMMAND_ACCEPT_SERVER_TYPE:
    case COMMAND_REJECT_SERVER_TYPE:
    case COMMAND_KEY_PASSWORD_UPDATED_TYPE:
    case COMMAND_ENTROPY_CORRECTED_TYPE:
    case COMMAND_KEY_PASSWORD_DECLINED_TYPE:
    case COMMAND_ENTROPY_DECLINED_TYPE:
    case COMMAND_KEY_PASSWORD_CORRECTED_TYPE:
    case COMMAND_USER_PASSWORD_CORRECTED_TYPE:
    case COMMAND_STORAGE_PIN_CORRECTED_TYPE:
    case COMMAND_USER_PASSWORD_DECLINED_TYPE:
    case COMMAND_STORAGE_PIN_DECLINED_TYPE:
        break;
    default:
        aboutRequester(options.otherRecords).debug("unsupported command");
        SetError(kNoControl);
        SendResult();
        return 0;
    }

    std::shared_ptr<ConnectionControl> cc = control();
    if (!cc) {
        SetError(kNoControl);
        SendResult();
        return kNoControl;
    }

    if (code == COMMAND_UPDATE_PARAMS_TYPE) {
        _session_params params;
        Shape shape = sessionBlock(msg, params);
        if (shape == Shape::Malformed) {
            SetError(kNoControl);
        } else {
            cc->UpdateParams(shape == Shape::Block ? &params : nullptr, commanderOf(sender));
        }
        SendResult();
        return 0;
    }

    last_result = 0;
    switch (code) {
    case COMMAND_ACCEPT_SERVER_TYPE:
    case COMMAND_REJECT_SERVER_TYPE:
        cc->SetServerAnswer(msg, code == COMMAND_ACCEPT_SERVER_TYPE);
        break;
    case COMMAND_KEY_PASSWORD_UPDATED_TYPE:
    case COMMAND_KEY_PASSWORD_CORRECTED_TYPE:
    case COMMAND_USER_PASSWORD_CORRECTED_TYPE: {
        SecretAnswer a = secretAnswer(msg);
        cc->setNewPasswdAnswer(a.accepted, a.secret, a.store);
        break;
    }
    case COMMAND_STORAGE_PIN_CORRECTED_TYPE: {
        SecretAnswer a = secretAnswer(msg);
        cc->setNewPinAnswer(a.accepted, a.secret, a.store);
        break;
    }
    case COMMAND_ENTROPY_CORRECTED_TYPE:
    case COMMAND_ENTROPY_DECLINED_TYPE:
        cc->setNewEntropyAnswer(code == COMMAND_ENTROPY_CORRECTED_TYPE);
        break;
    case COMMAND_KEY_PASSWORD_DECLINED_TYPE:
    case COMMAND_USER_PASSWORD_DECLINED_TYPE:
        cc->setNewPasswdAnswer(false, VrtSecContainer(), false);
        break;
    case COMMAND_STORAGE_PIN_DECLINED_TYPE:
        cc->setNewPinAnswer(false, VrtSecContainer(), false);
        break;
    default:
        break;
    }
    last_result = 0;
    return 0;
}

int CmdHandler::connect(const Message &msg, const Sender &sender)
{
    std::shared_ptr<ConnectionControl> cc = control();
    if (!cc) {
        vrt::log::debug("gConnectionControl is NULL");
        SetError(kNoControl);
        SendResult();
        return kNoControl;
    }
    {
        std::optional<ConnectRequest> request = parseConnectRequest(msg.payload(), msg.payloadSize());
        if (!request) {
            aboutRequester(options.otherRecords).debug("Malformed connect request of %d bytes") %
                static_cast<int>(msg.payloadSize());
            SetError(kInvalidParameters);
            SendResult();
            return kInvalidParameters;
        }
        const uid_t uid = sender.credentials.uid;
        if (uid != 0 && request->userName != accountName(uid)) {
            aboutRequester(options.otherRecords).debug("Connect for user %s refused: requested by uid %u") %
                request->userName % uid;
            SetError(kAccessDenied);
            SendFinish(kAccessDenied);
            return kAccessDenied;
        }
        connect_uid = uid;
        setConnectAsker(sender, true);
    }

    connect_busy = true;
    connect_in_progress = true;
    cc->clearStop();
    connect_thread = std::thread([this] { ConnectTimeThread(); });
    int32_t result = kNoControl;
    try {
        result = cc->OnCmdConnect(msg);
    } catch (...) {
        connect_in_progress = false;
        connect_thread.join();
        connect_busy = false;
        throw;
    }
    connect_in_progress = false;
    connect_thread.join();
    connect_busy = false;

    if (result == 0) {
        last_result = 0;
        return 0;
    }
    last_result = result;
    vrt::log::debug("OnCmdConnect() error %d") % result;
    SendResult();
    return result;
}

void CmdHandler::ConnectTimeThread()
{
    Message frame;
    Sender from;
    while (connect_in_progress && !stopping()) {
        // A short wait, so that the end of the connect ends this thread soon
        // after; frames that come later are the receive thread's.
        if (getSocket().waitForData(0, 100000) <= 0 || !connect_in_progress)
            continue;
        if (receive(frame, from) >= 0)
            process(frame, from, true);
    }
}

int CmdHandler::disconnect(const Message &msg, const Sender &sender)
{
    std::shared_ptr<ConnectionControl> cc = control();
    if (!cc) {
        SetError(kNoControl);
        SendResult();
        return kNoControl;
    }
    const uid_t uid = sender.credentials.uid;
    const std::string commander = commanderOf(sender);

    _session_params params;
    _user_params user;
    std::string named;
    if (msg.payloadSize() == sizeof params + sizeof user) {
        std::memcpy(&params, msg.payload(), sizeof params);
        std::memcpy(&user, msg.payload() + sizeof params, sizeof user);
        named.assign(user.userName, strnlen(user.userName, sizeof user.userName));
        // Nothing reads them: no secret travels further than this frame.
        std::memset(user.password, 0, sizeof user.password);
        std::memset(user.pin, 0, sizeof user.pin);
    } else {
        // A cancel of a pending connect carries a copy of its request.
        std::optional<ConnectRequest> request = parseConnectRequest(msg.payload(), msg.payloadSize());
        named = request ? request->userName : commander;
        copyField(user.userName, sizeof user.userName, named);
    }
    if (uid != 0 && named != commander) {
        aboutRequester(options.otherRecords).debug("Disconnect for user %s refused: requested by uid %u") % named % uid;
        SetError(kAccessDenied);
        SendFinish(kAccessDenied);
        return kAccessDenied;
    }

    // The connect in progress and its question belong to whoever asked for
    // it (or root): another user's disconnect leaves them alone.
    const bool ownsConnect =
        uid == 0 || uid == connect_uid.load() || (!commander.empty() && commander == cc->connectionOwner());
    if (ownsConnect && cc->waitingForAnswer())
        cc->setNewPasswdAnswer(false, VrtSecContainer(), false);
    last_result = 0;
    cc->Disconnect(params, user);
    if (ownsConnect)
        connect_in_progress = false;
    return 0;
}

int CmdHandler::computeChecksums(const Sender &sender)
{
    if (sender.credentials.uid != 0) {
        aboutRequester(options.otherRecords).debug("Checksum recomputation refused: requested by uid %u") %
            sender.credentials.uid;
        SetError(kAccessDenied);
        SendFinish(kAccessDenied);
        return kAccessDenied;
    }
    last_result = 0;
    if (options.computeChecksums())
        SendSuccess(tr("Integrity checksums recalculated"));
    else
        SendFinish(kChecksumsNotComputed);
    return 0;
}

int CmdHandler::appendLog(const Message &msg, const Sender &sender)
{
    if (msg.payloadSize() < kLogHeaderSize) {
        SetError(kNoControl);
        SendResult();
        return 0;
    }
    int32_t level;
    std::memcpy(&level, msg.payload(), sizeof level);
    level = std::clamp<int32_t>(level, 0, 7);
    const char *text = reinterpret_cast<const char *>(msg.payload() + kLogHeaderSize);
    const size_t size = msg.payloadSize() - kLogHeaderSize;
    const UnixSocket::Credentials &who = sender.credentials;
    if (who.known() && (who.uid == 0 || who.uid == geteuid())) {
        // The client's text is an argument, never a format.
        vrt::log::Writer::app().makeMessage(level, "%s") % std::string(text, strnlen(text, size));
    } else if (options.otherRecords) {
        // Another account's text is its own record, as if its program had
        // sent it to the log server: marked with its uid, in its own file,
        // within its budget.
        if (level <= vrt::log::options().threshold)
            options.otherRecords->deliverText(level | vrt::log::options().facility,
                                              std::string(text, strnlen(text, size)), who.pid, who.uid);
    } else {
        // Nowhere to keep it apart; no line of the service's for it either.
        SendFinish(kAccessDenied);
        return 0;
    }
    SendResult();
    return 0;
}

void CmdHandler::SetError(int32_t code)
{
    aboutRequester(options.otherRecords).error("%s") % vrt::messages::titled_error_string(code);
    last_result = code;
}

void CmdHandler::ClearResult()
{
    last_result = 0;
}

void CmdHandler::SetBlockError(int32_t code)
{
    const int32_t previous = block_error.exchange(code);
    if (previous == code)
        return;
    if (code != 0)
        vrt::log::critical(tr("Command proccessing was blocked because of error: %s")) %
            vrt::messages::error_string(code);
    else
        vrt::log::info("%s") % tr("Command processing was enabled since block error has gone");
}

void CmdHandler::StartIntegrityCheck()
{
    std::lock_guard<std::mutex> lock(integrity_lock);
    startIntegrityThread();
}

void CmdHandler::StartIntegrityCheckIfIdle()
{
    // Judged under the lock: two threads that both find no check running
    // must not start two.
    std::lock_guard<std::mutex> lock(integrity_lock);
    if (!integrity_running.load())
        startIntegrityThread();
}

void CmdHandler::startIntegrityThread()
{
    if (integrity_thread.joinable())
        integrity_thread.join();
    integrity_running = true;
    integrity_thread = std::thread([this] { IntegrityCheckThread(); });
}

int CmdHandler::WaitIntegrityCheck()
{
    vrt::log::debug("Wait integrity check result...");
    while (integrity_running.load())
        std::this_thread::sleep_for(options.integrityPoll);
    const int32_t blocked = block_error.load();
    return blocked == 1032 || blocked == kIntegrityBlock ? 1032 : 0;
}

void CmdHandler::IntegrityCheckThread()
{
    vrt::log::info("%s") % tr("Start integrity check");
    int result = kChecksumsNotComputed;
    try {
        result = options.checkIntegrity();
    } catch (const std::exception &e) {
        vrt::log::error("Integrity check failed: %s") % e.what();
    }
    if (result != 0)
        SetBlockError(kIntegrityBlock);
    else if (block_error.load() == kIntegrityBlock)
        SetBlockError(0);
    const std::string text = std::to_string(result);
    // Over before it is told: a client that asks for the next check the
    // moment this one's finish reaches it must start a new one, not find
    // this one still running and wait for a finish that never comes.
    integrity_running = false;
    broadcast(Message(REPLY_FINISH_CHECK_CHECKSUMS, text.data(), text.size()));
    if (result != 0) {
        // Closes every connection of the service.
        std::vector<uint8_t> payload(sizeof(_session_params) + sizeof(_user_params));
        _session_params params;
        _user_params user;
        copyField(user.userName, sizeof user.userName, "root");
        std::memcpy(payload.data(), &params, sizeof params);
        std::memcpy(payload.data() + sizeof params, &user, sizeof user);
        Sender self;
        self.credentials.uid = 0;
        self.credentials.gid = 0;
        self.credentials.pid = getpid();
        process(Message(COMMAND_DISCONNECT_TYPE, payload.data(), payload.size()), self, false);
    }
}

void CmdHandler::rememberClient(const Sender &sender)
{
    if (sender.path.empty())
        return;
    std::lock_guard<std::mutex> lock(client_uid_lock);
    client_uids[sender.path] = sender.credentials.uid;
}

std::optional<uid_t> CmdHandler::audience() const
{
    if (t_requester > 0)
        return static_cast<uid_t>(t_requester);
    // Root's commands and the other threads (the supervision, the
    // clients' callbacks) speak of the connection and reach its owner.
    std::shared_ptr<ConnectionControl> cc = control();
    return cc ? uidOfAccount(cc->connectionOwner()) : std::nullopt;
}

int CmdHandler::deliver(const Message &msg, const std::string &except)
{
    const std::optional<uid_t> to = audience();
    const std::set<std::string> clients = copyClients();
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(client_uid_lock);
        // Clients the base forgot are forgotten here too.
        for (auto it = client_uids.begin(); it != client_uids.end();)
            it = clients.count(it->first) ? std::next(it) : client_uids.erase(it);
        for (const auto &[path, uid] : client_uids)
            if ((uid == 0 || (to && uid == *to)) && path != except)
                paths.push_back(path);
    }
    int reached = 0;
    for (const std::string &path : paths)
        if (sendToClient(msg, path))
            ++reached;
    return reached;
}

int CmdHandler::sendText(int code, const std::string &text)
{
    return deliver(Message(code, text.c_str(), text.size() + 1));
}

void CmdHandler::setConnectAsker(const Sender &sender, bool owed)
{
    std::lock_guard<std::mutex> lock(asker_lock);
    connect_asker = sender.path;
    connect_answer_owed = owed && !sender.path.empty();
}

void CmdHandler::serveAs(const Sender &sender, bool connect, const std::function<void()> &work)
{
    RequesterScope requester(sender.credentials.uid);
    const CommandAnswer answer{sender.path, false};
    AnswerScope answering(answer);
    if (connect)
        setConnectAsker(sender, true);
    work();
}

std::optional<std::string> CmdHandler::answerPath()
{
    // Outside a command (the clients' callbacks, the supervision), what is
    // told concerns the connection: it answers the connect that waits only
    // when that connect is its owner's (or root's). Another account's
    // connection neither answers nor reaches that connect's asker.
    bool concernsAsker = true;
    if (!t_answer) {
        const uid_t asker = connect_uid.load();
        const std::optional<uid_t> about = audience();
        concernsAsker = asker == 0 || (about && *about == asker);
    }
    std::lock_guard<std::mutex> lock(asker_lock);
    std::string path;
    if (t_answer && !t_answer->forConnect)
        path = t_answer->path;
    else if (connect_answer_owed && concernsAsker)
        path = connect_asker;
    if (path.empty())
        return std::nullopt;
    // Whatever reached the asker's socket ended the wait of its connect.
    if (path == connect_asker)
        connect_answer_owed = false;
    return path;
}

int CmdHandler::askConnectAsker(const Message &msg)
{
    std::string to;
    {
        std::lock_guard<std::mutex> lock(asker_lock);
        to = connect_asker;
    }
    return !to.empty() && sendToClient(msg, to) ? 1 : 0;
}

void CmdHandler::SendSuccess(const std::string &text)
{
    vrt::log::debug("SUCCESS %s") % text;
    // The clients' callbacks tell the state of the connection with it: to
    // whoever is not answered by it, that is a notice (so it is when the
    // command it ends is the service's own, which nobody waits for).
    const bool ofCommand = t_answer && !t_answer->forConnect;
    const std::optional<std::string> to = answerPath();
    if (to)
        sendToClient(Message(REPLY_SUCCESS_TYPE, text.c_str(), text.size() + 1), *to);
    if (!ofCommand || !to)
        deliver(Message(REPLY_CONNECTION_INFO_TYPE, text.c_str(), text.size() + 1), to.value_or(std::string()));
}

int CmdHandler::SendError(const std::string &text)
{
    vrt::log::error("%s") % text;
    int reached = sendText(REPLY_ERROR_TYPE, text);
    last_result = -1034;
    return reached;
}

int CmdHandler::SendWarning(const std::string &text)
{
    return sendText(REPLY_WARNING_TYPE, text);
}

int CmdHandler::SendInfo(const std::string &text)
{
    return sendText(REPLY_INFO_TYPE, text);
}

void CmdHandler::SendFinish(int32_t result)
{
    if (const std::optional<std::string> to = answerPath())
        sendToClient(Message(REPLY_FINISH_TYPE, &result, sizeof result), *to);
}

void CmdHandler::SendResult()
{
    const int32_t blocked = block_error.load();
    SendFinish(blocked < 0 ? blocked : last_result.load());
}

void CmdHandler::SendFailure()
{
    const int32_t blocked = block_error.load();
    SendFinish(blocked < 0 ? blocked : kConnectionFailed);
}

int CmdHandler::SendState(const void *record)
{
    return deliver(Message(REPLY_STATE_TYPE, record, kStateRecordSize));
}

int CmdHandler::SendConnectionInfo(const std::string &text)
{
    return sendText(REPLY_CONNECTION_INFO_TYPE, text);
}

int CmdHandler::SendConnectingServer(const std::string &text)
{
    return sendText(REPLY_CONNECTING_ACCESS_SERVER, text);
}

int CmdHandler::SendUserAction(const std::string &text, int code)
{
    if (code != REPLY_NEED_AS_CERT_ACT_TYPE && code != REPLY_NEED_KEYPASS_UPD_ACT_TYPE &&
        code != REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE)
        code = REPLY_NEED_USER_ACT_TYPE;
    return askConnectAsker(Message(code, text.c_str(), text.size() + 1));
}

void CmdHandler::SendPinCorrection(const std::string &text, int code)
{
    if (code == REPLY_INCORRECT_STORAGEPIN_ACT_TYPE)
        askConnectAsker(Message(code, text.data(), text.size()));
}

void CmdHandler::SendPasswordCorrection(const std::string &text, int code, int32_t value)
{
    if (code != REPLY_INCORRECT_KEYPASS_ACT_TYPE && code != REPLY_INCORRECT_USERPASS_ACT_TYPE)
        return;
    Message frame(code);
    const int32_t length = static_cast<int32_t>(text.size());
    frame.Add(&value, sizeof value);
    frame.Add(&length, sizeof length);
    frame.Add(text.c_str(), static_cast<unsigned>(text.size() + 1));
    askConnectAsker(frame);
}

void CmdHandler::LockUserActions()
{
    deliver(Message(REPLY_USER_ACTION_LOCK_TYPE));
}

void CmdHandler::UnlockUserActions()
{
    deliver(Message(REPLY_USER_ACTION_UNLOCK_TYPE));
}

} // namespace vrtd
