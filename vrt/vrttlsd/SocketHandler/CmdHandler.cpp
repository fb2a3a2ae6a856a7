// The TLS service's command socket: the questions to the GUI and the
// integrity requests to the VPN service, one at a time, each waiting for its
// own answer code; every other frame runs the handlers the engine
// registered. An answer counts only when the kernel names its sender: the
// GUI's socket with root or the GUI's user, the VPN service's socket with
// root. Anyone can send to a local socket, and these answers carry
// passwords and decide whether the service runs. Nor does a question go to
// the VPN service's name unless the kernel names root's socket there: any
// account may bind it while that service is down.
//
// The questions take their turn through a lock of this process alone: a
// named semaphore could be opened, and held, by any local account. A
// session that asks waits in its own coroutine: the engine's thread goes on
// serving every other session while the user thinks.
#include "SocketHandler/CmdHandler.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/Coro.h"
#include "SocketHandler/BaseHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/UserAccount.h"
#include "hui/codes.h"
#include "ipc/name_owner.h"
#include "vrtcore_settings.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using UserInterface::Message;

namespace {

constexpr const char *kSocketPath = vrt::settings::kTlsCommandSocket;
constexpr const char *kGuiSocket = vrt::settings::kGuiCommandSocket;
constexpr const char *kVpnSocket = vrt::settings::kVpnCommandSocket;
constexpr unsigned kSocketTimeoutMs = 60000;

// While the VPN service's name is not root's, how often a question for it
// looks again.
constexpr std::chrono::milliseconds kVpnNameLook{200};

constexpr int kNoAnswer = 1902;
constexpr int kUnreadableAnswer = 1032;

// Whom an awaited answer must come from.
enum class Answerer {
    Gui,          // the GUI socket, root or the frontend user
    GuiUserName,  // the GUI socket, and the name it gives is the sender's own
    VpnService,   // the VPN service's socket, root
};

std::string payloadText(const Message &msg)
{
    return std::string(reinterpret_cast<const char *>(msg.payload()), msg.payloadSize());
}

// The VPN service's status text: a decimal int32 after optional blanks,
// whatever follows ignored; anything else is unreadable.
int parseStatus(const Message &msg)
{
    const std::string text = payloadText(msg);
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return kUnreadableAnswer;
    return static_cast<int>(value);
}

using Clock = std::chrono::steady_clock;

// Something a request waits for and another thread hands over: an answer,
// or its turn to ask. A plain thread blocks on a condition variable. A
// coroutine is suspended instead, and whoever wakes it posts its
// resumption on its strand: the other coroutines of that thread run
// meanwhile.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    virtual ~Waiter() = default;

    // Any thread: the waiting side looks at what changed under `mutex`.
    void wake()
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
        if (strand) {
            boost::asio::io_context::strand *on = strand;
            boost::asio::post(*on, [self = shared_from_this(), on] { self->resumeOnStrand(*on); });
        }
    }

    // Waits until `ready` (called under `mutex`) holds or `deadline`
    // passes; true when it holds. A coroutine's cancellation comes out of
    // it as thrown into the coroutine.
    template <class Ready>
    bool waitUntil(Clock::time_point deadline, Ready ready)
    {
        coro::Coro *self = nullptr;
        boost::asio::io_context::strand *own = nullptr;
        try {
            self = coro::Coro::current();
            own = &coro::currentStrand();
        } catch (const std::logic_error &) {
            self = nullptr;
        }
        if (!self) {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_until(lock, deadline, [&] { return ready(); });
        }
        return waitInCoroutine(*self, *own, deadline, ready);
    }

    std::mutex mutex;

private:
    template <class Ready>
    bool waitInCoroutine(coro::Coro &self, boost::asio::io_context::strand &own, Clock::time_point deadline,
                         Ready ready)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ready())
                return true;
            coroutine = &self;
            strand = &own;
        }
        // Whatever way the wait ends, nobody posts for this coroutine
        // afterwards: the strand may be gone by then.
        struct Leave {
            Waiter &waiter;
            ~Leave()
            {
                std::lock_guard<std::mutex> lock(waiter.mutex);
                waiter.coroutine = nullptr;
                waiter.strand = nullptr;
            }
        } leave{*this};
        coro::Timer timer;
        timer.expires_at(deadline);
        timer.async_wait(boost::asio::bind_executor(
            own, [self = shared_from_this(), on = &own](const boost::system::error_code &) {
                self->resumeOnStrand(*on);
            }));
        struct StopTimer {
            coro::Timer &timer;
            ~StopTimer()
            {
                boost::system::error_code ignored;
                timer.cancel(ignored);
            }
        } stopTimer{timer};
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (ready())
                    return true;
            }
            if (Clock::now() >= deadline)
                return false;
            // A wake-up posted between the test above and this yield runs
            // only after it: the strand runs one handler at a time.
            self.yield({token(), coro::Coro::ExceptionToken});
        }
    }

    // On the strand: resumes the coroutine if it still waits here.
    void resumeOnStrand(boost::asio::io_context::strand &on)
    {
        coro::Coro *waiting = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting = coroutine;
        }
        if (!waiting)
            return;
        coro::detail::StrandScope scope(on);
        waiting->resume(token());
    }

    std::size_t token() const { return reinterpret_cast<std::size_t>(this); }

    std::condition_variable changed;
    // Set while a coroutine waits; changed only on its strand.
    coro::Coro *coroutine = nullptr;
    boost::asio::io_context::strand *strand = nullptr;
};

// The one-shot slot through which the receive thread hands a request its
// answer.
struct Slot : Waiter {
    explicit Slot(Answerer from) : from(from) {}

    // The answer, or none when the wait ended without one.
    std::optional<Message> wait(std::chrono::milliseconds limit)
    {
        waitUntil(Clock::now() + limit, [this] { return answer.has_value() || closing; });
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(answer);
    }
    // The first answer counts; a second one of the same code is dropped.
    void fill(const Message &msg)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (answer || closing)
                return;
            answer = msg;
        }
        wake();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        wake();
    }
    bool isClosing()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closing;
    }

    const Answerer from;
    std::optional<Message> answer;
    bool closing = false;
};

// One question at a time: the GUI tells its answers apart by their codes
// alone, and the user sees one dialog at a time. Those who wait for their
// turn are served in order.
class QuestionTurn {
public:
    // Throws "Semaphore busy..." when the turn did not come within `limit`
    // (the text the service has always logged for it).
    void take(std::chrono::milliseconds limit)
    {
        auto ticket = std::make_shared<Ticket>();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!held) {
                held = true;
                return;
            }
            queue.push_back(ticket);
        }
        const auto start = Clock::now();
        const auto granted = [&ticket] { return ticket->granted; };
        try {
            if (!ticket->waitUntil(start + limit / 2, granted)) {
                VRTTLS_LOG(info, "Waiting for the semaphore...");
                if (!ticket->waitUntil(start + limit, granted))
                    VRTTLS_LOG(info, "Waiting for the semaphore...");
            }
        } catch (...) {
            if (leave(ticket))
                give();
            throw;
        }
        if (!leave(ticket))
            throw utils::LogException<std::runtime_error>(__FILE__, "lockSem", __LINE__, "Semaphore busy...");
    }

    // To the first in the queue, or free.
    void give()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) {
            held = false;
            return;
        }
        const std::shared_ptr<Ticket> next = queue.front();
        queue.pop_front();
        {
            std::lock_guard<std::mutex> ticketLock(next->mutex);
            next->granted = true;
        }
        next->wake();
    }

private:
    struct Ticket : Waiter {
        bool granted = false;
    };

    // Out of the queue; true when the turn had been given to it meanwhile.
    bool leave(const std::shared_ptr<Ticket> &ticket)
    {
        std::lock_guard<std::mutex> lock(mutex);
        {
            std::lock_guard<std::mutex> ticketLock(ticket->mutex);
            if (ticket->granted)
                return true;
        }
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (*it == ticket) {
                queue.erase(it);
                break;
            }
        }
        return false;
    }

    std::mutex mutex;
    bool held = false;
    std::deque<std::shared_ptr<Ticket>> queue;
};

// Overwrites the payload of an answer that carried a secret.
void wipe(Message &msg)
{
    if (msg.payloadSize() > 0)
        std::memset(const_cast<uint8_t *>(msg.payload()), 0, msg.payloadSize());
}

// The sender of the message whose handlers run on this thread, and whether
// it came from the GUI's whole name.
thread_local std::optional<uid_t> handlerSender;
thread_local bool handlerSenderIsGui = false;

class SenderScope {
public:
    SenderScope(std::optional<uid_t> uid, bool fromGui)
        : previous(handlerSender), previousFromGui(handlerSenderIsGui)
    {
        handlerSender = uid;
        handlerSenderIsGui = fromGui;
    }
    ~SenderScope()
    {
        handlerSender = previous;
        handlerSenderIsGui = previousFromGui;
    }
    SenderScope(const SenderScope &) = delete;
    SenderScope &operator=(const SenderScope &) = delete;

private:
    std::optional<uid_t> previous;
    bool previousFromGui;
};

void runAll(const std::vector<std::function<void()>> &handlers, std::optional<uid_t> sender, bool fromGui)
{
    SenderScope scope(sender, fromGui);
    for (const auto &handler : handlers) {
        try {
            handler();
        } catch (const std::exception &e) {
            VRTTLS_LOG_ABOUT(sender, error, "Command handler failed: %s") % e.what();
        } catch (...) {
            VRTTLS_LOG_ABOUT(sender, error, "Command handler failed");
        }
    }
}

Message frameOf(int32_t code, const std::string &text = {})
{
    return Message(code, text.data(), text.size());
}

Message frameOf(int32_t code, const std::string &name, int32_t index)
{
    Message msg = frameOf(code, name);
    msg.Add(&index, sizeof index);
    return msg;
}

class CommandSocket final : public BaseHandler {
public:
    CommandSocket() : BaseHandler(kSocketPath) { getSocket().setTimeout(kSocketTimeoutMs); }

    ~CommandSocket() override
    {
        // The receive thread and the background requests use the members:
        // both end before anything goes.
        stopThread();
        endWaits();
    }

    void ProcessMsg(const Message &msg, const Sender &sender, bool) override
    {
        const int32_t code = msg.code();
        std::shared_ptr<Slot> slot;
        std::vector<std::function<void()>> toRun;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto waiter = waiters.find(code);
            if (waiter != waiters.end())
                slot = waiter->second;
            else if (auto list = handlers.find(code); list != handlers.end())
                toRun = list->second;
        }
        const std::optional<uid_t> senderUid =
            sender.credentials.known() ? std::optional<uid_t>(sender.credentials.uid) : std::nullopt;
        if (slot) {
            if (!mayAnswer(slot->from, msg, sender)) {
                VRTTLS_LOG_ABOUT(senderUid, warning,
                                 "Answer %d from \"%s\" (uid %d) ignored: not the expected sender") %
                    code % UnixSocket::printableName(sender.path) % (senderUid ? static_cast<long>(*senderUid) : -1L);
                return;
            }
            slot->fill(msg);
        }
        if (code == REPLY_FINISH_CHECK_CHECKSUMS && mayAnswer(Answerer::VpnService, msg, sender)) {
            const int status = parseStatus(msg);
            integrityStatus = status;
            if (status != 0) {
                std::lock_guard<std::mutex> lock(mutex);
                if (auto list = handlers.find(REPLY_RESET_CONNECTIONS); list != handlers.end())
                    toRun.insert(toRun.end(), list->second.begin(), list->second.end());
            }
        }
        runAll(toRun, senderUid, sender.path == kGuiSocket);
    }

    bool mayAnswer(Answerer from, const Message &msg, const Sender &sender)
    {
        if (!sender.credentials.known())
            return false;
        const uid_t uid = sender.credentials.uid;
        switch (from) {
        case Answerer::VpnService:
            return sender.path == kVpnSocket && uid == 0;
        case Answerer::GuiUserName:
            if (sender.path != kGuiSocket)
                return false;
            if (msg.payloadSize() == 0)
                return uid == 0 || utils::uidOfUser(frontendName()) == uid;
            // A zero byte would make the account looked up differ from the
            // name kept.
            if (payloadText(msg).find('\0') != std::string::npos)
                return false;
            return utils::uidOfUser(payloadText(msg)) == uid;
        case Answerer::Gui:
            return sender.path == kGuiSocket && (uid == 0 || utils::uidOfUser(frontendName()) == uid);
        }
        return false;
    }

    std::string frontendName()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frontendUser;
    }

    void setFrontendName(std::string name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        frontendUser = std::move(name);
    }

    // Ends every wait for an answer, the background ones included, and
    // returns once no background request runs: their handlers may reach
    // objects that go next.
    void endWaits()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (auto &waiter : waiters)
            waiter.second->close();
        backgroundDone.wait(lock, [this] { return backgroundThreads == 0; });
    }

    std::shared_ptr<Slot> addWaiter(int32_t code, Answerer from)
    {
        auto slot = std::make_shared<Slot>(from);
        std::lock_guard<std::mutex> lock(mutex);
        waiters[code] = slot;
        return slot;
    }

    void removeWaiter(int32_t code, const std::shared_ptr<Slot> &slot)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto waiter = waiters.find(code);
        if (waiter != waiters.end() && waiter->second == slot)
            waiters.erase(waiter);
    }

    void addHandler(int32_t code, std::function<void()> handler)
    {
        std::lock_guard<std::mutex> lock(mutex);
        handlers[code].push_back(std::move(handler));
    }

    CmdHandler::Waits currentWaits()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waits;
    }

    void setWaits(const CmdHandler::Waits &value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        waits = value;
    }

    void lockSem()
    {
        const CmdHandler::Waits w = currentWaits();
        turn.take(w.semaphorePause * w.semaphoreAttempts);
    }

    void unlockSem() { turn.give(); }

    // Whether a socket of root's holds the VPN service's name now. Another
    // account's socket there is sent nothing (its answers would not count
    // either), nor is a name whose holder the kernel did not show: a
    // listing may leave out any one socket. Each new holder that is not
    // root's is logged once, with that account's records.
    bool vpnServiceHoldsName()
    {
        const std::optional<vrt::ipc::NameHolder> holder = vpnName.holder();
        const long seen = holder ? static_cast<long>(holder->uid) : -1L;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (seen == 0) {
                vpnNameReported.reset();
                return true;
            }
            if (vpnNameReported == seen)
                return false;
            vpnNameReported = seen;
        }
        if (holder)
            VRTTLS_LOG_ABOUT(std::optional<uid_t>(holder->uid), warning,
                             "The socket on \"%s\" is not the VPN service's (uid %u): nothing sent; asked again "
                             "once the service holds it") %
                kVpnSocket % static_cast<unsigned>(holder->uid);
        else
            VRTTLS_LOG(info, "No socket of the VPN service on \"%s\" found: asked once it holds it") % kVpnSocket;
        return false;
    }

    // Sends `question` to the VPN service once a socket of root's holds its
    // name (looked at again every kVpnNameLook), then waits for the answer
    // in `slot`, all until `deadline`. An answer that comes meanwhile (to
    // an earlier question) counts; a slot that closes ends the wait.
    std::optional<Message> askVpnService(const Message &question, Slot &slot, Clock::time_point deadline)
    {
        const auto left = [deadline] {
            return std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        };
        while (!vpnServiceHoldsName()) {
            if (left().count() == 0)
                return std::nullopt;
            std::optional<Message> answer = slot.wait(std::min(kVpnNameLook, left()));
            if (answer || slot.isClosing())
                return answer;
        }
        sendToClient(question, kVpnSocket);
        return slot.wait(left());
    }

    // The background integrity request: the thread owns its slot and is
    // counted, so that the handler outlives it.
    void startBackgroundWait(std::shared_ptr<Slot> slot, std::chrono::milliseconds limit)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++backgroundThreads;
        }
        std::thread([this, slot, limit] {
            // No answer is no verdict: the request goes out again until
            // the VPN service answers or the handler stops. Meanwhile the
            // status says "no answer", so no session passes the check.
            for (;;) {
                std::optional<Message> answer =
                    askVpnService(frameOf(REPLY_NOBLOCK_NEED_INTEGRITY_STATUS), *slot, Clock::now() + limit);
                if (answer) {
                    integrityStatus = parseStatus(*answer);
                    break;
                }
                if (slot->isClosing())
                    break;
                integrityStatus = kNoAnswer;
                VRTTLS_LOG(warning, "No answer to the integrity request; asking again");
            }
            backgroundPending = false;
            removeWaiter(REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS, slot);
            std::lock_guard<std::mutex> lock(mutex);
            --backgroundThreads;
            backgroundDone.notify_all();
        }).detach();
    }

    std::atomic<int> integrityStatus{kNoAnswer};
    std::atomic<bool> backgroundPending{false};

private:
    QuestionTurn turn;
    std::mutex mutex;
    std::map<int32_t, std::shared_ptr<Slot>> waiters;
    std::map<int32_t, std::vector<std::function<void()>>> handlers;
    std::string frontendUser;
    CmdHandler::Waits waits;
    int backgroundThreads = 0;
    std::condition_variable backgroundDone;
    vrt::ipc::NameWatch vpnName{kVpnSocket};
    // The uid of the last holder of the VPN service's name logged as not
    // root's (-1: none found); none while root's socket holds it.
    std::optional<long> vpnNameReported;
};

CommandSocket &commandSocket()
{
    static CommandSocket handler;
    return handler;
}

// One question and its answer: holds the turn and the waiter from
// before the send until after the answer has been read.
class Exchange {
public:
    Exchange(int32_t answerCode, Answerer from) : socket(commandSocket()), code(answerCode)
    {
        socket.lockSem();
        slot = socket.addWaiter(code, from);
    }
    ~Exchange()
    {
        socket.removeWaiter(code, slot);
        socket.unlockSem();
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // A failed send is not an error of its own: the wait runs out. One that
    // no socket could take (nobody holds the name) waits `unheldLimit` when
    // given: nothing can answer it.
    std::optional<Message> ask(const Message &question, const char *to, std::chrono::milliseconds limit,
                               std::optional<std::chrono::milliseconds> unheldLimit = std::nullopt)
    {
        if (socket.deliver(question, to) == BaseHandler::Delivery::noHolder && unheldLimit)
            limit = std::min(limit, *unheldLimit);
        return slot->wait(limit);
    }
    // The question to the VPN service: sent only once root's socket holds
    // its name, within the same `limit`.
    std::optional<Message> askVpnService(const Message &question, std::chrono::milliseconds limit)
    {
        return socket.askVpnService(question, *slot, Clock::now() + limit);
    }

private:
    CommandSocket &socket;
    int32_t code;
    std::shared_ptr<Slot> slot;
};

// {store flag, secret}: the secret's bytes, then one flag byte. Without a
// byte there is neither.
std::pair<bool, VrtSecContainer> secretOf(std::optional<Message> &answer)
{
    std::pair<bool, VrtSecContainer> result{false, {}};
    if (!answer || answer->payloadSize() == 0)
        return result;
    const size_t size = answer->payloadSize();
    result.first = answer->payload()[size - 1] != 0;
    result.second.assign(answer->payload(), size - 1);
    wipe(*answer);
    return result;
}

} // namespace

CmdHandler::CmdHandler() = default;
CmdHandler::~CmdHandler() = default;

CmdHandler &CmdHandler::instance()
{
    commandSocket();
    static CmdHandler handler;
    return handler;
}

void CmdHandler::setWaits(const Waits &waits)
{
    commandSocket().setWaits(waits);
}

void CmdHandler::startThread()
{
    commandSocket().startThread();
}

void CmdHandler::stopThread()
{
    commandSocket().stopThread();
    // No answer can come now: the requests still waiting end as if their
    // time had run out.
    commandSocket().endWaits();
}

bool CmdHandler::holdsName()
{
    return commandSocket().nameHeld();
}

void CmdHandler::lockSem()
{
    commandSocket().lockSem();
}

void CmdHandler::unlockSem()
{
    commandSocket().unlockSem();
}

std::string CmdHandler::getFrontendUserName()
{
    return commandSocket().frontendName();
}

void CmdHandler::resetFrontendUserName()
{
    commandSocket().setFrontendName({});
}

bool CmdHandler::isFrontendOnline()
{
    return !getFrontendUserName().empty();
}

bool CmdHandler::requestFrontendUserName()
{
    const CmdHandler::Waits waits = commandSocket().currentWaits();
    Exchange exchange(REPLY_FINISH_USER_NAME, Answerer::GuiUserName);
    auto answer = exchange.ask(frameOf(REPLY_NEED_USER_NAME), kGuiSocket, waits.userName, waits.userNameUnheld);
    if (!answer)
        return false;
    commandSocket().setFrontendName(payloadText(*answer));
    return true;
}

int CmdHandler::getIntegrityStatus()
{
    return commandSocket().integrityStatus;
}

void CmdHandler::requestIntegrityStatus()
{
    const auto limit = commandSocket().currentWaits().integrity;
    Exchange exchange(REPLY_FINISH_CHECK_CHECKSUMS, Answerer::VpnService);
    auto answer = exchange.askVpnService(frameOf(REPLY_NEED_INTEGRITY_STATUS), limit);
    commandSocket().integrityStatus = answer ? parseStatus(*answer) : kNoAnswer;
}

void CmdHandler::requestIntegrityStatusNonBlock()
{
    CommandSocket &socket = commandSocket();
    const auto limit = socket.currentWaits().integrity;
    socket.lockSem();
    if (socket.backgroundPending.exchange(true)) {
        socket.unlockSem();
        return;
    }
    auto slot = socket.addWaiter(REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS, Answerer::VpnService);
    // The question goes out from the background thread, which looks first
    // at who holds the VPN service's name: the caller waits for neither.
    try {
        socket.startBackgroundWait(slot, limit);
    } catch (...) {
        socket.removeWaiter(REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS, slot);
        socket.backgroundPending = false;
        socket.unlockSem();
        throw;
    }
    socket.unlockSem();
}

void CmdHandler::addHandler(int32_t code, std::function<void()> handler)
{
    commandSocket().addHandler(code, std::move(handler));
}

std::optional<uid_t> CmdHandler::commandSenderUid()
{
    return handlerSender;
}

bool CmdHandler::commandFromGui()
{
    return handlerSenderIsGui;
}

void CmdHandler::sendToClient(const UserInterface::Message &frame, const std::string &path)
{
    commandSocket().sendToClient(frame, path);
}

void CmdHandler::sendErrorMessage(const std::string &text, int32_t code)
{
    VRTTLS_LOG(error, "Send error message: %s") % text;
    commandSocket().sendToClient(frameOf(code, text), kGuiSocket);
}

void CmdHandler::sendSuccessMessage(const std::string &text, int32_t code)
{
    VRTTLS_LOG(debug, "Send success message: %s") % text;
    commandSocket().sendToClient(frameOf(code, text), kGuiSocket);
}

bool CmdHandler::askUserToAcceptConfigUpdate()
{
    const auto limit = commandSocket().currentWaits().configUpdate;
    Exchange exchange(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_RESULT, Answerer::Gui);
    VRTTLS_LOG(info, "Ask user to accept configuration update");
    auto answer = exchange.ask(frameOf(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE), kGuiSocket, limit);
    if (!answer) {
        VRTTLS_LOG(info, "Configuration update: timeout");
        commandSocket().sendToClient(frameOf(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_TIMEOUT),
                                     kGuiSocket);
        return false;
    }
    const std::string text = payloadText(*answer);
    VRTTLS_LOG(info, "Configuration update: %s") % text;
    return text == "accepted";
}

int CmdHandler::getUserCertificateIndex(const std::string &resourceName)
{
    const auto limit = commandSocket().currentWaits().certificate;
    Exchange exchange(REPLY_FINISH_USER_CERTIFICATE, Answerer::Gui);
    VRTTLS_LOG(info, "Ask user for certificate to access resource \"%s\"") % resourceName;
    auto answer = exchange.ask(frameOf(REPLY_NEED_USER_CERTIFICATE, resourceName), kGuiSocket, limit);
    if (!answer) {
        VRTTLS_LOG(info, "Certificate to access resource \"%s\": timeout") % resourceName;
        return -1;
    }
    int32_t index = -1;
    if (answer->payloadSize() >= sizeof index)
        std::memcpy(&index, answer->payload(), sizeof index);
    VRTTLS_LOG(info, "Certificate to access resource \"%s\": %d") % resourceName % index;
    return index;
}

std::pair<bool, VrtSecContainer> CmdHandler::getKeyContainerPassword(const std::string &containerName)
{
    const auto limit = commandSocket().currentWaits().secret;
    Exchange exchange(REPLY_FINISH_KEY_PASSWORD, Answerer::Gui);
    VRTTLS_LOG(info, "Ask user to provide password for key container \"%s\"") % containerName;
    auto answer = exchange.ask(frameOf(REPLY_NEED_KEY_PASSWORD, containerName), kGuiSocket, limit);
    if (answer)
        VRTTLS_LOG(info, "Password for key container \"%s\": Ready") % containerName;
    else
        VRTTLS_LOG(info, "Password for key container \"%s\": timeout") % containerName;
    return secretOf(answer);
}

std::pair<bool, VrtSecContainer> CmdHandler::getKeyStoragePin(const std::string &storageName)
{
    const auto limit = commandSocket().currentWaits().secret;
    Exchange exchange(REPLY_FINISH_STORAGE_PIN, Answerer::Gui);
    VRTTLS_LOG(info, "Ask user to provide pin for key storage \"%s\"") % storageName;
    auto answer = exchange.ask(frameOf(REPLY_NEED_STORAGE_PIN, storageName), kGuiSocket, limit);
    if (answer)
        VRTTLS_LOG(info, "Pin for key storage \"%s\": Ready") % storageName;
    else
        VRTTLS_LOG(info, "Pin for key storage \"%s\": timeout") % storageName;
    return secretOf(answer);
}

std::pair<bool, VrtSecContainer> CmdHandler::getUpdateContainerPassword(const std::string &containerName, int index)
{
    const auto limit = commandSocket().currentWaits().secret;
    Exchange exchange(REPLY_FINISH_KEY_PASSWORD_UPDATE, Answerer::Gui);
    VRTTLS_LOG(info, "Ask user to update password for key container \"%s\"") % containerName;
    auto answer = exchange.ask(frameOf(REPLY_NEED_KEY_PASSWORD_UPDATE, containerName, index),
                               kGuiSocket, limit);
    if (answer)
        VRTTLS_LOG(info, "Updated password for key container \"%s\": Ready") % containerName;
    else
        VRTTLS_LOG(info, "Updated password for key container \"%s\": timeout") % containerName;
    return secretOf(answer);
}

bool CmdHandler::getUpdateContainerEntropy(const std::string &containerName, int index)
{
    const auto limit = commandSocket().currentWaits().entropy;
    Exchange exchange(REPLY_FINISH_TRY_UPDATE_ENTROPY, Answerer::Gui);
    auto answer = exchange.ask(frameOf(REPLY_NEED_TRY_UPDATE_ENTROPY, containerName, index),
                               kGuiSocket, limit);
    if (!answer) {
        VRTTLS_LOG(info, "Updated entropy for key container \"%s\": timeout") % containerName;
        return false;
    }
    VRTTLS_LOG(info, "Updated entropy for key container \"%s\": Ready") % containerName;
    return answer->payloadSize() > 0 && answer->payload()[0] != 0;
}

std::pair<bool, std::string> CmdHandler::getProxyCredentials()
{
    const auto limit = commandSocket().currentWaits().proxyCredentials;
    Exchange exchange(REPLY_FINISH_PROXY_CREDENTIALS, Answerer::Gui);
    auto answer = exchange.ask(frameOf(REPLY_NEED_PROXY_CREDENTIALS), kGuiSocket, limit);
    auto secret = secretOf(answer);
    std::pair<bool, std::string> result{secret.first,
                                        std::string(secret.second.begin(), secret.second.end())};
    return result;
}
