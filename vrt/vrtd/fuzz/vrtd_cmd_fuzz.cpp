// Frames of any code and payload into the VPN service's command dispatch,
// against a connection control that takes everything and answers at once.
#include "CmdHandler.h"
#include "ConnectRequest.h"
#include "ConnectionControl.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Stands in for the real connection control so that the dispatch under test neither waits nor
// opens a tunnel. Its methods read what they are handed, which lets a memory checker see a record
// that is too short.
class TakingControl final : public vrtd::ConnectionControl {
public:
    void Tick() override {}
    int OnCmdConnect(const UserInterface::Message &frame) override
    {
        return vrtd::parseConnectRequest(frame.payload(), frame.payloadSize()) ? 0 : -1004;
    }
    void clearStop() override {}
    bool waitingForAnswer() const override { return true; }
    int SendStatistics(const _session_params *params, const std::string &) override
    {
        // A null pointer is accepted; otherwise byte 127 of the address is touched, far into the
        // record.
        return params ? params->serverAddress[127] : 0;
    }
    void UpdateParams(const _session_params *, const std::string &) override {}
    void requestStop() override {}
    std::string connectionOwner() const override { return "root"; }
    void Disconnect(const _session_params &params, const _user_params &user) override
    {
        // Both records are read whole, as the real one reads them.
        volatile char sink = params.serverAddress[127] ^ user.userName[64] ^ user.pin[32];
        (void)sink;
    }
    void SetServerAnswer(const UserInterface::Message &request, bool) override
    {
        (void)vrtd::parseConnectRequest(request.payload(), request.payloadSize());
    }
    void setNewEntropyAnswer(bool) override {}
    void setNewPasswdAnswer(bool, const VrtSecContainer &password, bool) override { touch(password); }
    void setNewPinAnswer(bool, const VrtSecContainer &pin, bool) override { touch(pin); }

private:
    static void touch(const VrtSecContainer &secret)
    {
        // The volatile sink keeps the compiler from dropping the loop, whose result nobody uses.
        volatile uint8_t sink = 0;
        for (uint8_t b : secret)
            sink ^= b;
        (void)sink;
    }
};

// Set for each input before its frame is processed and read by the handler's checkIntegrity
// callback; atomic, so that a check on another thread may read it meanwhile.
std::atomic<int> checkResult{0};

// Built at first use and kept for all inputs, so the handler's state carries over from one input
// to the next. The process id in the socket paths keeps parallel runs apart.
vrtd::CmdHandler &handler()
{
    static std::shared_ptr<vrtd::ConnectionControl> control = std::make_shared<TakingControl>();
    static vrtd::CmdHandler instance([] {
        vrtd::CmdHandler::Options options;
        options.path = "/tmp/vrtd-cmd-fuzz-" + std::to_string(getpid()) + ".soc";
        options.tlsServicePath = "/tmp/vrtd-cmd-fuzz-tls-" + std::to_string(getpid()) + ".soc";
        options.timeoutMs = 10;
        options.integrityPoll = std::chrono::milliseconds(1);
        options.checkIntegrity = [] { return checkResult.load(); };
        options.computeChecksums = [] { return true; };
        options.connectionControl = [] { return control; };
        return options;
    }());
    return instance;
}

} // namespace

// The input is four bytes of frame code, one byte of flags, then the payload. Flag bit 0 is passed
// to process, bit 1 sends as uid 1000 instead of root, bit 2 makes the integrity check return
// 1032; flags of 6 thus mean an ordinary user with a failing check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    int32_t code;
    // Copied, not cast, since the input need not be aligned for an int32_t.
    std::memcpy(&code, data, sizeof code);
    const uint8_t flags = data[4];
    BaseHandler::Sender sender;
    sender.credentials.pid = getpid();
    sender.credentials.uid = flags & 2 ? 1000 : 0;
    sender.credentials.gid = sender.credentials.uid;
    // The checks that the frame starts pass or fail.
    checkResult = flags & 4 ? 1032 : 0;
    UserInterface::Message frame(code, data + 5, size - 5);
    handler().process(frame, sender, flags & 1);
    return 0;
}
