// The TLS service's command-socket handler: the link between the service and
// the GUI of the user who is logged in. Only what the runtime's helpers and
// the engine ask of it is declared here; the daemon defines it, and tests
// link a double.
#pragma once

#include "hui/message.h"
#include "secrets/sec_container.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CmdHandler {
public:
    // How long each request waits for its answer, and for its turn to ask
    // (semaphoreAttempts times semaphorePause); the defaults are the
    // service's.
    struct Waits {
        std::chrono::milliseconds userName = std::chrono::seconds(15);
        // A user-name question that no socket could take (nobody holds the
        // GUI's name) ends unanswered after this, so that a GUI that comes
        // meanwhile is asked at once.
        std::chrono::milliseconds userNameUnheld = std::chrono::milliseconds(500);
        std::chrono::milliseconds certificate = std::chrono::seconds(30);
        // Passwords, PINs and new passwords.
        std::chrono::milliseconds secret = std::chrono::seconds(45);
        std::chrono::milliseconds entropy = std::chrono::seconds(120);
        std::chrono::milliseconds proxyCredentials = std::chrono::seconds(30);
        std::chrono::milliseconds configUpdate = std::chrono::seconds(30);
        // Both integrity requests, blocking and in the background.
        std::chrono::milliseconds integrity = std::chrono::seconds(60);
        int semaphoreAttempts = 10;
        std::chrono::milliseconds semaphorePause = std::chrono::seconds(1);
    };

    // The process-wide handler, made on first use; its socket is
    // "/tmp/vrttlscmdm.soc". Throws when the socket cannot be had; the next
    // call tries again.
    //
    // Every question below waits for its answer without holding up the
    // engine: called in a coroutine, it suspends that coroutine alone (the
    // receive thread resumes it on its strand); called on a plain thread, it
    // blocks that thread.
    static CmdHandler &instance();

    // For the requests that start afterwards.
    void setWaits(const Waits &waits);
    // The receive thread, on which answers complete requests and the
    // handlers run.
    void startThread();
    // Requests still waiting then end as unanswered.
    void stopThread();
    // Whether the socket holds its name: while another account's socket
    // holds it, the receive thread waits for it and nothing is sent.
    bool holdsName();

    // The turn that lets one request at a time out, a lock of this process
    // alone (no other account can hold it); lockSem waits in order and
    // throws "Semaphore busy..." when the wait runs out.
    void lockSem();
    void unlockSem();

    // The name of the user whose GUI is online; empty while none is.
    std::string getFrontendUserName();
    void resetFrontendUserName();
    bool isFrontendOnline();
    // Sends code 34 to the GUI in its turn and waits up to 15 s for
    // the answer 35, whose payload becomes the frontend user name. The answer
    // counts only from a process of that user (SCM_CREDENTIALS). True when
    // it came. When no socket holds the GUI's name the question cannot go
    // out: the wait is then Waits::userNameUnheld only.
    bool requestFrontendUserName();

    // The stored integrity status (0 = intact).
    int getIntegrityStatus();
    // Sends code 72 to the VPN service and waits up to 60 s for its answer
    // 66: its decimal text becomes the status, 1032 when it is none, 1902
    // when no answer came.
    void requestIntegrityStatus();
    // Sends code 73 to the VPN service from a thread of its own; its answer
    // 74 updates the status later. No answer within 60 s: status 1902 and
    // the request goes out again, until an answer comes or the handler
    // stops. A missing answer never stops the service.
    // The VPN service's answers count only from root on "/tmp/vrtcmdm.soc",
    // and its questions go there only while the kernel names root's socket
    // as the name's holder (looked at again within the same wait).
    void requestIntegrityStatusNonBlock();

    // Runs `handler` on the receive thread for each message of `code` that
    // no pending request awaits, after the handlers registered before it. A
    // message 66 with a non-zero status also runs the handlers of 68.
    void addHandler(int32_t code, std::function<void()> handler);
    // In a handler: the uid the kernel named as the sender of the message
    // being handled, 0 when the handler itself runs them (75 after an
    // unanswered 73); none elsewhere.
    std::optional<uid_t> commandSenderUid();
    // In a handler: whether the message being handled came from the GUI's
    // socket, its whole name (another name may start with the same text);
    // false elsewhere.
    bool commandFromGui();

    // Sends the frame to the socket at `path`; a short send forgets that client.
    void sendToClient(const UserInterface::Message &frame, const std::string &path);
    // One frame [code][length][text] to the GUI socket, no answer awaited;
    // logged "Send error message: %s" / "Send success message: %s".
    void sendErrorMessage(const std::string &text, int32_t code);
    void sendSuccessMessage(const std::string &text, int32_t code);

    // Code 51 to the GUI, then up to 30 s for 52: true only for "accepted".
    // On time-out sends 53 and answers false.
    bool askUserToAcceptConfigUpdate();
    // Request 26 with the resource name, answer 27 within 30 s; negative when
    // the user chose none or no answer came.
    int getUserCertificateIndex(const std::string &resourceName);
    // {save request, secret}: requests 28, 46 and 63 with answers 29, 47 and
    // 64 within 45 s; an empty secret on time-out. The answers count only
    // from the GUI user's process.
    std::pair<bool, VrtSecContainer> getKeyContainerPassword(const std::string &containerName);
    std::pair<bool, VrtSecContainer> getKeyStoragePin(const std::string &storageName);
    std::pair<bool, VrtSecContainer> getUpdateContainerPassword(const std::string &containerName, int index);
    // Request 30, answer 31 within 120 s.
    bool getUpdateContainerEntropy(const std::string &containerName, int index);

    // Asks the GUI for the upstream proxy's credentials and waits until it
    // answers or the wait times out. `first`: the user chose
    // to remember them; `second`: the JSON text with "auth_login",
    // "auth_domain" and "auth_password" (empty on time-out). The answer counts
    // only when the kernel names the GUI user's process as its sender
    // (SCM_CREDENTIALS): it carries a password the service will use.
    std::pair<bool, std::string> getProxyCredentials();

    CmdHandler(const CmdHandler &) = delete;
    CmdHandler &operator=(const CmdHandler &) = delete;

private:
    CmdHandler();
    ~CmdHandler();
};
