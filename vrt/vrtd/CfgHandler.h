// The VPN service's configuration socket "/tmp/vrtcfgs.soc": programs of
// the users send JSON commands ({"type", "user", "data"}) that change the
// system's settings files, certificate and CRL stores and distribution
// points, start a CRL update or run the one allowed query. Each command is
// answered to every client by its notices and one FINISH with its result.
//
// Who may do what is decided on the kernel's word about the sender: the
// "user" of a command is the sender's own account unless root sends it, and
// what changes the whole system comes from root or the logged-in user only.
#pragma once

#include "SocketHandler/BaseHandler.h"
#include "certs/crl_manager.h"
#include "config/cfg_command.h"

#include <paths.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vrtd {

class CfgHandler : public BaseHandler {
public:
    using Callback = std::function<void(const CfgCommand &)>;

    struct Options {
        std::string path = "/tmp/vrtcfgs.soc";
        unsigned timeoutMs = 1000;
        // The session records that say who is logged in.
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
    bool isLoggedInUser(const std::string &account) const;

    Options options;
    std::mutex callbackLock;
    std::map<int, Callback> callbacks;
    CrlManager crlManager;
};

} // namespace vrtd
