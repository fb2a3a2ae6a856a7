/*
 * Takes each configuration message from JSON text to its final result code. ProcessMsg passes it
 * to process, which parses it, lets authorize decide, and then either calls run directly or has
 * startLong call it on a new thread. Inside run, ProcessCmd picks the handler, and a result of 0
 * triggers the callback registered for that type. Replies need no address argument, because a
 * thread-local pointer holds the socket being served. Three mutexes split the shared state:
 * commandLock for stores and settings, longLock for the list of long commands, callbackLock for
 * the callbacks.
 */
#include "CfgHandler.h"

#include "CmdHandler.h"
#include "LocalSeat.h"
#include "QueryCommand.h"

#include "hui/codes.h"
#include "log/log.h"
#include "log/server.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/integrity_settings.h"
#include "settings/proxy_settings.h"

#include <fcntl.h>
#include <libintl.h>
#include <sys/eventfd.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <iterator>
#include <stdexcept>
#include <vector>

namespace vrtd {

using UserInterface::Message;
using nlohmann::json;

namespace {

const char *tr(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

// Commands that change what every user of the workstation relies on.
bool isSystemWide(int type)
{
    // authorize asks this to decide whether a sender other than root must also be the active local
    // user. A type not listed needs only the sender's own account name, so a new command that
    // changes shared state has to be added here.
    switch (type) {
    case CFG_ADD_ROOT_CERT:
    case CFG_DELETE_ROOT_CERT:
    case CFG_IMPORT_CRL:
    case CFG_DELETE_CRL:
    case CFG_APPEND_CDPS:
    case CFG_REMOVE_CDPS:
    case CFG_MODIFY_CDPS:
    case CFG_SET_PROXY_SETTINGS:
    case CFG_RESET_PROXY_PASSWORD:
    case CFG_SET_GENERAL_SETTINGS:
    case CFG_SET_INTEGRITY_SETTINGS:
    case CFG_DISABLE_ENTROPY:
    case CFG_SET_TLS_GLOBAL_SETTINGS:
        return true;
    default:
        return false;
    }
}

// Commands whose work waits on what the sender controls (a file it names,
// which may be a FIFO or on a mount of its own) or on a tool.
bool takesLong(int type)
{
    // A type listed here is run without commandLock, so its handler must take the lock itself
    // around whatever it changes, as importCrl does.
    return type == CFG_IMPORT_CRL || type == CFG_RUN_COMMAND;
}

// The whole name of the socket whose command this thread serves.
thread_local const std::string *t_asker = nullptr;

// Sets the reply address of the current thread for the lifetime of the scope and then puts the
// former one back. It keeps a pointer and not a copy, so the string must outlive the scope; a
// second scope on the same string's thread may nest inside the first.
class AskerScope {
public:
    explicit AskerScope(const std::string &path) : previous(t_asker) { t_asker = &path; }
    ~AskerScope() { t_asker = previous; }
    AskerScope(const AskerScope &) = delete;
    AskerScope &operator=(const AskerScope &) = delete;

private:
    const std::string *previous;
};

bool accountExists(const std::string &name)
{
    passwd entry;
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    // getpwnam_r also returns 0 when there is no such entry, so `found` has to be tested as well.
    // A lookup that fails counts as no account, which makes authorize refuse.
    return !name.empty() && getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// Deeper JSON than any command carries is refused before it is parsed:
// copying and printing a value recurse once per level.
constexpr int kMaxJsonDepth = 64;

// Counts open brackets in one pass without recursion: 64 levels pass, the 65th throws. Brackets
// inside strings do not count, and the escape flag keeps an escaped quote from ending a string
// early. Whether the brackets match is left to json::parse.
void checkDepth(const std::string &text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > kMaxJsonDepth)
            throw std::invalid_argument("JSON nested too deeply");
        else if (c == ']' || c == '}')
            --depth;
    }
}

} // namespace

// The base class is initialised before the members, so opts.path is read before opts is moved
// from.
CfgHandler::CfgHandler(Options opts) : BaseHandler(opts.path), options(std::move(opts))
{
    // Close-on-exec keeps the descriptor out of programs that children execute, and non-blocking
    // mode keeps the destructor's write from hanging.
    stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent < 0)
        throw std::runtime_error("failed to create the configuration handler's stop event");
    getSocket().setTimeout(options.timeoutMs);
}

// The order matters. The flag is set under longLock, so a startLong running at that moment has
// either listed its thread already or will refuse. The event then wakes the waiting commands, the
// receive thread ends, and the remaining threads are joined. The descriptor is closed last because
// those threads use it until they end.
CfgHandler::~CfgHandler()
{
    // The long commands' children end now; no new one starts.
    {
        std::lock_guard<std::mutex> lock(longLock);
        longStopped = true;
    }
    const uint64_t one = 1;
    (void)!write(stopEvent, &one, sizeof one);
    // The receive thread calls into this object: it ends before the members go.
    stopThread();
    reapLong(true);
    close(stopEvent);
}

// The entries are moved out under longLock but joined after it is released, so a slow join does
// not block others on the lock.
void CfgHandler::reapLong(bool all)
{
    std::list<LongCommand> ended;
    {
        std::lock_guard<std::mutex> lock(longLock);
        for (auto it = longCommands.begin(); it != longCommands.end();) {
            // Taken before the splice: afterwards `it` belongs to `ended`, and stepping on from it
            // would walk the wrong list.
            auto next = std::next(it);
            if (all || it->state->load() == LongState::Ended)
                ended.splice(ended.end(), longCommands, it);
            it = next;
        }
    }
    for (LongCommand &command : ended)
        command.thread.join();
}

// Decides under longLock, and holds it until the new thread is listed, so that two starts cannot
// both find the turn free and the destructor cannot miss a thread. If the thread cannot be
// created, the exception reaches process, which answers the sender.
bool CfgHandler::startLong(const CfgCommand &command, const Sender &sender)
{
    reapLong(false);
    const uid_t uid = sender.credentials.uid;
    std::lock_guard<std::mutex> lock(longLock);
    if (longStopped)
        return false;
    size_t others = 0;
    size_t answering = 0;
    for (const LongCommand &entry : longCommands) {
        const LongState state = entry.state->load();
        if (state == LongState::Running) {
            if (entry.uid == uid)
                return false;
            // Adds 1 for an account other than root and 0 for root. The sender's own running
            // command has already returned above, so only other accounts are counted.
            others += entry.uid != 0;
        } else if (state == LongState::Answering && entry.uid == uid) {
            ++answering;
        }
    }
    // With eight other accounts running a command each, a ninth is refused while root may still
    // start one. The limit on answering threads applies to root as well.
    if ((uid != 0 && others >= kLongCommandsOfOthers) || answering >= kAnsweringPerAccount)
        return false;
    auto state = std::make_shared<std::atomic<LongState>>(LongState::Running);
    // The command and the sender are captured by copy, since the references end when process
    // returns, while `this` stays valid because the destructor joins the thread. Both catches are
    // needed: an exception that left the thread function would terminate the service.
    std::thread thread([this, command, sender, state] {
        const AskerScope asking(sender.path);
        int result = -1;
        try {
            result = run(command, sender);
        } catch (const std::exception &e) {
            replyError(e.what());
        } catch (...) {
            replyError(tr("Unknown error"));
        }
        // The turn is free before the sender hears that the command ended.
        state->store(LongState::Answering);
        replyFinish(result);
        // The thread's last step: reapLong joins on this state without waiting for a send that may
        // still be blocked.
        state->store(LongState::Ended);
    });
    longCommands.push_back(LongCommand{uid, std::move(thread), std::move(state)});
    return true;
}

// For a short command the lock is held through the callback too, so a callback must not process
// another short command on the same thread: the mutex is not recursive.
int CfgHandler::run(const CfgCommand &command, const Sender &sender)
{
    std::unique_lock<std::mutex> lock(commandLock, std::defer_lock);
    // A long command takes the lock itself for its change alone.
    if (!takesLong(command.type))
        lock.lock();
    int result = ProcessCmd(command, sender);
    // Only exactly 0 counts as success here; a positive result is reported in the FINISH but
    // triggers no callback.
    if (result == 0) {
        Callback callback;
        {
            std::lock_guard<std::mutex> guard(callbackLock);
            auto it = callbacks.find(command.type);
            if (it != callbacks.end())
                callback = it->second;
        }
        // A copy is called after callbackLock is released, so the callback may itself call
        // setCallback without a deadlock.
        if (callback)
            callback(command);
    }
    return result;
}

void CfgHandler::setCallback(int type, Callback callback)
{
    std::lock_guard<std::mutex> lock(callbackLock);
    callbacks[type] = std::move(callback);
}

void CfgHandler::ProcessMsg(const Message &msg, const Sender &sender, bool)
{
    // The result is not needed here, as the sender gets it in the FINISH.
    process(msg, sender);
}

std::string CfgHandler::currentAsker()
{
    return t_asker ? *t_asker : std::string();
}

void CfgHandler::reply(const Message &msg)
{
    if (t_asker && !t_asker->empty())
        sendToClient(msg, *t_asker);
}

void CfgHandler::replyError(const std::string &text)
{
    // The extra byte sends the terminating null along with the text, as in the other text replies.
    reply(Message(REPLY_ERROR_TYPE, text.c_str(), text.size() + 1));
}

void CfgHandler::replySuccess(const std::string &text)
{
    reply(Message(REPLY_SUCCESS_TYPE, text.c_str(), text.size() + 1));
}

void CfgHandler::replyText(const std::string &text)
{
    reply(Message(REPLY_INFO_TYPE, text.c_str(), text.size() + 1));
}

void CfgHandler::replyFinish(int32_t result)
{
    // The payload is the four raw bytes of the integer in the machine's own byte order.
    reply(Message(REPLY_FINISH_TYPE, &result, sizeof result));
}

int CfgHandler::process(const Message &msg, const Sender &sender)
{
    // Set before parsing, so that even a malformed message gets its error text and FINISH.
    const AskerScope asking(sender.path);
    int result = -1;
    try {
        const std::string payload(reinterpret_cast<const char *>(msg.payload()), msg.payloadSize());
        checkDepth(payload);
        const json request = json::parse(payload);
        // A missing key or a wrong type throws here, before any rights are checked or anything is
        // changed.
        const CfgCommand command(intOf(request.at("type")), request.at("user").get<std::string>(),
                                 request.at("data"));
        result = authorize(command, sender);
        if (result == 0 && takesLong(command.type)) {
            // Answered by its own thread.
            if (startLong(command, sender))
                return 0;
            vrt::log::About(sender.credentials.known() ? std::optional<uid_t>(sender.credentials.uid) : std::nullopt)
                    .info("Configuration command %d refused: another long command of uid %u runs") %
                command.type % sender.credentials.uid;
            replyError(vrt::messages::error_string(kBusy));
            result = kBusy;
        } else if (result == 0) {
            result = run(command, sender);
        }
    } catch (const std::exception &e) {
        replyError(e.what());
        result = -1;
    } catch (...) {
        // The receive thread serves every later command too.
        replyError(tr("Unknown error"));
        result = -1;
    }
    replyFinish(result);
    return result;
}

int CfgHandler::authorize(const CfgCommand &command, const Sender &sender)
{
    // An unidentified sender gets the highest uid value, which is not 0, so it can never pass as
    // root.
    const uid_t uid = sender.credentials.known() ? sender.credentials.uid : static_cast<uid_t>(-1);
    const std::string account = uid == 0 ? std::string("root") : accountName(uid);
    std::string refusal;
    // The first check that fails gives the refusal. Root may name any account, but it has to
    // exist. For example, uid 1000 with the account "user1" that names "root" is stopped by the
    // second check and gets -13; the third is reached only with its own name.
    if (!accountExists(command.user)) {
        refusal = (boost::format(tr("Unknown user \"%s\"")) % command.user).str();
    } else if (uid != 0 && command.user != account) {
        refusal = (boost::format(tr("User \"%s\" may not send commands for user \"%s\"")) % account % command.user).str();
    } else if (uid != 0 && isSystemWide(command.type) && !isLocalActiveUser(uid, account, options.utmpPath)) {
        refusal = (boost::format(tr("Only root or the logged-in user may change system-wide settings"))).str();
    }
    if (refusal.empty())
        return 0;
    // Kept with the sender's records unless it is root's: another account's
    // refused commands push out none of the service's lines.
    vrt::log::About(sender.credentials.known() ? std::optional<uid_t>(uid) : std::nullopt)
            .warning("Configuration command %d from uid %u refused: %s") %
        command.type % uid % refusal;
    replyError(refusal);
    return kAccessDenied;
}

int CfgHandler::ProcessCmd(const CfgCommand &command, const Sender &sender)
{
    switch (command.type) {
    case CFG_IMPORT_CRL:
        return importCrl(command, sender);
    case CFG_DELETE_CRL:
        return deleteCrl(command);
    // Does no work itself: returning 0 makes run call the registered callback, which does the
    // update. The guard ends with this return, before run takes callbackLock again.
    case CFG_UPDATE_CRLS: {
        std::lock_guard<std::mutex> lock(callbackLock);
        if (callbacks.count(CFG_UPDATE_CRLS))
            return 0;
        replyError("No callback for CRL update");
        return -1;
    }
    case CFG_SET_PROXY_SETTINGS:
        return setProxySettings(command);
    case CFG_RESET_PROXY_PASSWORD:
        return resetProxyPassword(command);
    case CFG_SET_GENERAL_SETTINGS:
        return setGeneralSettings(command);
    case CFG_SET_INTEGRITY_SETTINGS:
        return setIntegritySettings(command);
    case CFG_DISABLE_ENTROPY:
        return disableEntropy(command);
    case CFG_SET_TLS_GLOBAL_SETTINGS:
        return setTlsGlobalSettings(command);
    case CFG_RUN_COMMAND:
        return runCommand(command, sender);
    default:
        return ProcessCertCmd(command);
    }
}

int CfgHandler::setProxySettings(const CfgCommand &command)
{
    ProxySettings settings("");
    if (!settings.fromJson(command.data)) {
        vrt::log::warning("User \"%s\" failed to save external proxy settings") % command.user;
        replyError(tr("Failed to save external proxy settings"));
        return -1;
    }
    // The front ends cannot read the stored password: settings without one
    // keep it.
    const json *password = command.data.is_object() && command.data.contains("auth_password")
                               ? &command.data["auth_password"]
                               : nullptr;
    // A missing or null password keeps the stored one, while an empty string is taken as given.
    // The presence test above also matters because the const operator[] of the JSON library may
    // not be used with an absent key.
    if (!password || password->is_null()) {
        ProxySettings stored("");
        stored.loadConfig();
        settings.data.auth_password = stored.data.auth_password;
    }
    if (!settings.saveConfig()) {
        vrt::log::warning("User \"%s\" failed to save external proxy settings") % command.user;
        replyError(tr("Failed to save external proxy settings"));
        return -1;
    }
    // The password is taken out of this copy only, so it reaches the settings file but not the log
    // line below.
    json shown = settings.toJson();
    if (shown.is_object())
        shown.erase("auth_password");
    vrt::log::info("User \"%s\" modified external proxy settings to %s") % command.user % shown.dump();
    replySuccess(tr("External proxy settings saved"));
    return 0;
}

int CfgHandler::resetProxyPassword(const CfgCommand &command)
{
    ProxySettings settings("");
    // Loaded first so that saving changes the password and keeps the other settings. A failed load
    // or a failed save both end in the error below.
    if (settings.loadConfig()) {
        settings.data.auth_password.clear();
        if (settings.saveConfig()) {
            vrt::log::info("User \"%s\" reset external proxy password") % command.user;
            replySuccess(tr("External proxy password was reset"));
            return 0;
        }
    }
    vrt::log::warning("User \"%s\" failed to reset external proxy password") % command.user;
    replyError(tr("Failed to reset external proxy password"));
    return -1;
}

int CfgHandler::setGeneralSettings(const CfgCommand &command)
{
    GeneralSettings old;
    // Read before the save overwrites it, and used only for the log entry. Its result is not
    // checked, so unreadable old settings do not prevent new ones.
    old.loadConfig();
    GeneralSettings settings;
    if (settings.fromJson(command.data) && settings.saveConfig()) {
        vrt::log::info(tr("User %s modified general settings: from %s to %s")) % command.user % old.toJson().dump() %
            settings.toJson().dump();
        replySuccess(tr("General settings saved"));
        return 0;
    }
    vrt::log::warning("Failed to save general settings");
    replyError(tr("Failed to save general settings"));
    return -1;
}

int CfgHandler::setIntegritySettings(const CfgCommand &command)
{
    // Refused settings end the command without a text: the sender shows
    // its own.
    IntegritySettings settings;
    try {
        // Nothing is saved when fromJson refuses. Exceptions are caught here because process would
        // otherwise send their text to the sender.
        return settings.fromJson(command.data) && settings.saveConfig() ? 0 : -1;
    } catch (const std::exception &) {
        return -1;
    }
}

int CfgHandler::disableEntropy(const CfgCommand &command)
{
    // Logged before the marker is created, so the record exists even if the open below fails.
    vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % vrt::messages::repeated_low_entropy_quality();
    vrt::log::error(tr("Entropy collecting module has been disabled in a moment of user <%s> activity")) %
        command.user;
    // The marker is left empty: nothing is written and an existing file is truncated. O_NOFOLLOW
    // makes the open fail if the last part of the path is a symbolic link.
    int fd = open(kEntropyMarker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        vrt::log::warning("Cannot create \"%s\"") % kEntropyMarker;
        return -1;
    }
    close(fd);
    return 0;
}

int CfgHandler::setTlsGlobalSettings(const CfgCommand &command)
{
    GlobalSettings settings;
    const std::string path = settings.getPath();
    // Refused data ends the command before saveConfig, so the file stays as it was. On success no
    // text is sent; the sender learns it from the FINISH with 0.
    if (!settings.fromJson(command.data)) {
        vrt::log::warning("Error occurred while saving settings to \"%s\"") % path;
        replyError((boost::format(tr("Error occurred while saving settings to \"%s\"")) % path).str());
        return -1;
    }
    if (settings.saveConfig()) {
        vrt::log::info("Settings saved to \"%s\"") % path;
        return 0;
    }
    vrt::log::warning("Error occurred while saving settings to \"%s\"") % path;
    return -1;
}

int CfgHandler::runCommand(const CfgCommand &command, const Sender &sender)
{
    // Runs on a long command's thread without commandLock, so a slow query holds up no settings
    // change. The value returned becomes the sender's FINISH result. A sender whose credentials
    // are unknown is passed on as no uid at all, not as a number that could name an account.
    return runQuery(command.data.get<std::string>(), options.queryTimeout,
                    sender.credentials.known() ? std::optional<uid_t>(sender.credentials.uid) : std::nullopt,
                    stopEvent);
}

} // namespace vrtd
