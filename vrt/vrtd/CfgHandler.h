// The VPN service's configuration socket "/tmp/vrtcfgs.soc": programs of
// the users send JSON commands ({"type", "user", "data"}) that change the
// system's settings files, certificate and CRL stores and distribution
// points, start a CRL update or run the one allowed query. Each command is
// answered by its texts and replies and one FINISH with its result, to the
// socket that sent it alone (its whole name).
//
// A command that may take long (the read of a file the sender names, the
// query tool) runs on a thread of its own, so that the other senders'
// commands are served meanwhile: one at a time per account, and at most
// kLongCommandsOfOthers for all accounts but root together; a further one
// is refused at once (kBusy). A command gives its account's turn back
// before its FINISH goes, so that the sender's next command, sent as soon
// as the FINISH came, finds it free. The service's stop ends them.
//
// Who may do what is decided on the kernel's word about the sender: the
// "user" of a command is the sender's own account unless root sends it, and
// what changes the whole system comes from root or the user who sits at the
// machine only (LocalSeat.h).
#pragma once

#include "SocketHandler/BaseHandler.h"
#include "certs/crl_manager.h"
#include "config/cfg_command.h"

#include <paths.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vrtd {

class CfgHandler : public BaseHandler {
public:
    using Callback = std::function<void(const CfgCommand &)>;

    struct Options {
        std::string path = "/tmp/vrtcfgs.soc";
        unsigned timeoutMs = 1000;
        // The session records that say who is logged in where logind does
        // not run.
        std::string utmpPath = _PATH_UTMP;
        // The longest run of the query tool and the longest read of a CRL
        // file that a user named.
        std::chrono::milliseconds queryTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds fileReadTimeout = std::chrono::seconds(30);
    };

    // Binds the socket and sets its time-out; throws when it cannot. The
    // receive thread starts with startThread.
    CfgHandler() : CfgHandler(Options{}) {}
    explicit CfgHandler(Options options);
    ~CfgHandler() override;

    // Replaces the callback of `type`: it runs on the receive thread after
    // a command of that type succeeded, before its FINISH.
    void setCallback(int type, Callback callback);

    // In a command (its callback included): an information text to the
    // socket that sent it.
    void replyText(const std::string &text);
    // The whole name of the socket that sent the command this thread
    // serves; empty outside a command.
    static std::string currentAsker();

    void ProcessMsg(const UserInterface::Message &msg, const Sender &sender, bool duringConnect) override;
    // One whole command: its notices, its callback, its FINISH; the result.
    int process(const UserInterface::Message &msg, const Sender &sender);

    // The command, once its sender may give it; 0 is success.
    int ProcessCmd(const CfgCommand &command, const Sender &sender);
    int ProcessCertCmd(const CfgCommand &command);

    // 0, or -13 (with an error text to the clients) when the sender may not
    // give the command.
    int authorize(const CfgCommand &command, const Sender &sender);

    // A JSON number as an int: a number outside the int range raises
    // std::out_of_range instead of wrapping to one that names something,
    // another JSON type the JSON library's type error.
    static int intOf(const nlohmann::json &value);

    static constexpr int32_t kAccessDenied = -13;
    // "Failed to process the command. Maybe another control program is
    // running": the sender's earlier long command still runs.
    static constexpr int32_t kBusy = -16;
    static constexpr size_t kLongCommandsOfOthers = 8;
    // Threads of one account that still send the FINISH of a command done:
    // a sender that does not read its socket holds each for the time a
    // send may wait, and gets no more than these meanwhile.
    static constexpr size_t kAnsweringPerAccount = 8;
    static constexpr int32_t kEntryNotFound = -1039;
    static constexpr int32_t kNoValue = 61;
    static constexpr char kEntropyMarker[] = "/etc/vrt/rng0";

private:
    int setProxySettings(const CfgCommand &command);
    int resetProxyPassword(const CfgCommand &command);
    int setGeneralSettings(const CfgCommand &command);
    int setIntegritySettings(const CfgCommand &command);
    int disableEntropy(const CfgCommand &command);
    int setTlsGlobalSettings(const CfgCommand &command);
    int runCommand(const CfgCommand &command, const Sender &sender);
    int importCrl(const CfgCommand &command, const Sender &sender);
    int deleteCrl(const CfgCommand &command);
    int addRootCert(const CfgCommand &command);
    int deleteCert(const CfgCommand &command, bool serverCert);
    int appendCdps(const CfgCommand &command);
    int removeCdps(const CfgCommand &command);
    int modifyCdps(const CfgCommand &command);
    // A reply of `code` that carries `text`, which also goes to the log.
    void replyLogged(int code, const std::string &text);
    // A frame to the socket that sent the command this thread serves
    // (nothing outside a command, or for a sender without a name).
    void reply(const UserInterface::Message &msg);
    void replyError(const std::string &text);
    void replySuccess(const std::string &text);
    void replyFinish(int32_t result);
    // The command and its callback, under the command lock but for what
    // may take long; the result.
    int run(const CfgCommand &command, const Sender &sender);
    // Hands a long command to a thread of its own, which sends its notices
    // and FINISH; false when the sender's account may not start one now.
    bool startLong(const CfgCommand &command, const Sender &sender);
    // Joins the threads of the long commands that ended (all: waits for
    // every one).
    void reapLong(bool all);

    // Running holds the account's turn; Answering sends the FINISH; Ended
    // may be joined.
    enum class LongState { Running, Answering, Ended };
    struct LongCommand {
        uid_t uid;
        std::thread thread;
        std::shared_ptr<std::atomic<LongState>> state;
    };

    Options options;
    // Readable once the handler stops: a long command's child ends then.
    int stopEvent = -1;
    // One command changes the stores and settings at a time.
    std::mutex commandLock;
    std::mutex longLock;
    std::list<LongCommand> longCommands;
    bool longStopped = false;
    std::mutex callbackLock;
    std::map<int, Callback> callbacks;
    CrlManager crlManager;
};

} // namespace vrtd
