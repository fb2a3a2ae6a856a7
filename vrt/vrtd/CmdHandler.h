// The VPN service's command socket "/tmp/vrtcmdm.soc": connect,
// disconnect, statistics, parameter updates, log records, the user's
// answers during a connect, integrity recomputation and checks, and the TLS
// service's integrity-status requests. Every notification of the service to
// its clients leaves through the send operations here.
#pragma once

#include "SocketHandler/BaseHandler.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vrt::log {
class Intake;
}

namespace vrtd {

class ConnectionControl;

class CmdHandler : public BaseHandler {
public:
    struct Options {
        std::string path = "/tmp/vrtcmdm.soc";
        // Where the integrity-status answers 66 and 74 go.
        std::string tlsServicePath = "/tmp/vrttlscmdm.soc";
        unsigned timeoutMs = 60000;
        // The installation check (0 intact, else its error code) and the
        // recomputation of the reference checksums.
        std::function<int()> checkIntegrity;
        std::function<bool()> computeChecksums;
        // How often a command that waits for a running check looks again.
        std::chrono::milliseconds integrityPoll = std::chrono::seconds(1);
        // The connection control, looked up for each command: it may be
        // made later or released before this handler.
        std::function<std::shared_ptr<ConnectionControl>()> connectionControl;
        // Where the log records of another account's commands go (the log
        // server's intake): marked, kept apart and budgeted as the records
        // its programs send the log server. Without it they are refused.
        std::shared_ptr<vrt::log::Intake> otherRecords;
    };

    // Binds the socket; throws when it cannot. The receive thread starts
    // with startThread.
    explicit CmdHandler(Options options);
    ~CmdHandler() override;

    void ProcessMsg(const UserInterface::Message &msg, const Sender &sender, bool duringConnect) override;
    // 0 after a handled command, 11 when the calling thread does not take
    // the command, -1 when it was refused (block error, sender's rights),
    // the connect's error when a connect failed, -1035 without a
    // connection control.
    int process(const UserInterface::Message &msg, const Sender &sender, bool duringConnect);
    // Runs `work` on this thread as a command of `sender` runs: what it
    // sends answers that sender (see the send operations). With `connect`
    // the sender becomes the asker of the connect, as an accepted connect
    // request makes it: its questions go there, and the finish the
    // connection still owes it.
    void serveAs(const Sender &sender, bool connect, const std::function<void()> &work);
    // The socket that asked for the connect in progress (or for the
    // connection it made): its questions go there; while `owed`, so does
    // the frame that ends its wait. An accepted connect request sets it.
    void setConnectAsker(const Sender &sender, bool owed);

    // Send operations: one frame to the clients it concerns, those with a
    // result give the number reached.
    //
    // A command's answer (the frame that ends its sender's wait: the finish,
    // the success text) goes only to the socket that sent the command, by
    // its whole name. Sent outside a command (the clients' callbacks, the
    // supervision), it answers the connect whose answer is still owed, if
    // any; a finish that answers nobody goes nowhere, and a success text
    // that answers nobody goes as connection information. The questions of
    // a connect go to the socket that asked for the connect.
    //
    // Notices (state, connection information, progress and warning texts)
    // go to root's clients and to the clients of one other user: the
    // sender of the command this thread serves, else the connection's
    // owner; never about another user's connection.
    void SendSuccess(const std::string &text);
    int SendError(const std::string &text);
    int SendWarning(const std::string &text);
    int SendInfo(const std::string &text);
    void SendFinish(int32_t result);
    // The block error when it is negative, else the last result.
    void SendResult();
    // The block error when it is negative, else -1034: a client that failed.
    void SendFailure();
    // `record` holds the 376-byte state record.
    int SendState(const void *record);
    int SendConnectionInfo(const std::string &text);
    int SendConnectingServer(const std::string &text);
    int SendUserAction(const std::string &text, int code);
    void SendPinCorrection(const std::string &text, int code);
    void SendPasswordCorrection(const std::string &text, int code, int32_t value);
    void LockUserActions();
    void UnlockUserActions();

    void SetError(int32_t code);
    void ClearResult();
    void SetBlockError(int32_t code);
    int32_t lastResult() const { return last_result.load(); }
    // From the start of a connect until its connect-time thread has ended.
    bool connecting() const { return connect_busy.load(); }
    int32_t blockError() const { return block_error.load(); }

    void StartIntegrityCheck();
    void StartIntegrityCheckIfIdle();
    // Waits while a check runs; 1032 when the block error is 1032 or -1032.
    int WaitIntegrityCheck();

    static constexpr size_t kStateRecordSize = 376;

private:
    void IntegrityCheckThread();
    // Under the integrity lock.
    void startIntegrityThread();
    void ConnectTimeThread();
    int connect(const UserInterface::Message &msg, const Sender &sender);
    int disconnect(const UserInterface::Message &msg, const Sender &sender);
    int computeChecksums(const Sender &sender);
    int dispatch(const UserInterface::Message &msg, const Sender &sender, bool duringConnect);
    int appendLog(const UserInterface::Message &msg, const Sender &sender);
    // Whether `sender` may answer the questions of the connect.
    bool mayAnswer(const Sender &sender) const;
    int sendText(int code, const std::string &text);
    std::shared_ptr<ConnectionControl> control() const;
    // A notice to the clients it concerns (see the send operations), save
    // the socket named `except`.
    int deliver(const UserInterface::Message &msg, const std::string &except = {});
    // Where an answer sent now goes (see the send operations), nothing when
    // it answers no one; an answer to the connect's asker settles what the
    // connect is owed.
    std::optional<std::string> answerPath();
    // A question of the connect, to the socket that asked for it: 1 when it
    // went, else 0.
    int askConnectAsker(const UserInterface::Message &msg);
    // The user besides root whom the frames sent now concern: the sender of
    // the command this thread serves, else the owner of the connection.
    std::optional<uid_t> audience() const;
    void rememberClient(const Sender &sender);

    Options options;
    std::atomic<int32_t> last_result{0};
    std::atomic<int32_t> block_error{0};
    std::thread connect_thread;
    std::atomic<bool> connect_in_progress{false};
    std::atomic<bool> connect_busy{false};
    std::thread integrity_thread;
    std::atomic<bool> integrity_running{false};
    std::mutex integrity_lock;
    // Who asked for the last connect: its answers count from this user or
    // root alone. No connect yet: root alone.
    std::atomic<uid_t> connect_uid{0};
    // The whole name of the socket that asked for the connect in progress
    // (or for the connection it made): its questions go there, and so does
    // the frame that ends its wait while `connect_answer_owed`.
    std::mutex asker_lock;
    std::string connect_asker;
    bool connect_answer_owed = false;
    // Each client's uid, from the kernel's word on its last frame.
    std::mutex client_uid_lock;
    std::map<std::string, uid_t> client_uids;
};

// The account name of `uid`; empty when the database names none.
std::string accountName(uid_t uid);

} // namespace vrtd
