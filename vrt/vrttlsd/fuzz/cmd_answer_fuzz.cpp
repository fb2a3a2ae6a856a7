// What the GUI and the VPN service answer the TLS service's questions: the
// first byte picks the question, the rest is the answer's payload, sent by
// a stand-in on the peer's socket as soon as the question arrives. Every
// answer is read without a read past its payload and gives a value of the
// question's kind; the VPN service's text also arrives as a broadcast.
//
// The handler binds the service's fixed socket name: the target runs in a
// network namespace of its own when it can (as root), so that the name is
// its own.
#include "SocketHandler/BaseHandler.h"
#include "SocketHandler/CmdHandler.h"
#include "hui/codes.h"

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using UserInterface::Message;

constexpr char kSelf[] = "/tmp/vrttlscmdm.soc";

// Answers each question with the payload of the current input.
class Peer final : public BaseHandler {
public:
    explicit Peer(const char *path) : BaseHandler(path)
    {
        getSocket().setTimeout(100);
        startThread();
    }
    ~Peer() override { stopThread(); }
    void set(int32_t question, int32_t answer, const std::string &payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->question = question;
        this->answer = answer;
        this->payload = payload;
    }
    void ProcessMsg(const Message &msg, const Sender &, bool) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (msg.code() == question)
            sendToClient(Message(answer, payload.data(), payload.size()), kSelf);
    }

private:
    std::mutex mutex;
    int32_t question = 0;
    int32_t answer = 0;
    std::string payload;
};

struct Setup {
    Setup()
    {
        using namespace std::chrono_literals;
        CmdHandler::Waits waits;
        waits.userName = waits.certificate = waits.secret = waits.entropy = 200ms;
        waits.proxyCredentials = waits.configUpdate = waits.integrity = 200ms;
        handler.setWaits(waits);
        handler.startThread();
    }
    CmdHandler &handler = CmdHandler::instance();
    Peer gui{"/tmp/vrtguicmdm.soc"};
    Peer vpn{"/tmp/vrtcmdm.soc"};
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    (void)unshare(CLONE_NEWNET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    if (size == 0)
        return 0;
    CmdHandler &handler = setup.handler;
    const std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    const auto guiAnswers = [&](int32_t question) { setup.gui.set(question, question + 1, payload); };
    switch (data[0] % 11) {
    case 0:
        guiAnswers(REPLY_NEED_USER_CERTIFICATE);
        (void)handler.getUserCertificateIndex("web");
        break;
    case 1: {
        guiAnswers(REPLY_NEED_KEY_PASSWORD);
        const auto secret = handler.getKeyContainerPassword("box");
        if (secret.second.size() > payload.size())
            std::abort();
        break;
    }
    case 2:
        guiAnswers(REPLY_NEED_STORAGE_PIN);
        (void)handler.getKeyStoragePin("token");
        break;
    case 3:
        guiAnswers(REPLY_NEED_KEY_PASSWORD_UPDATE);
        (void)handler.getUpdateContainerPassword("box", 1);
        break;
    case 4:
        guiAnswers(REPLY_NEED_TRY_UPDATE_ENTROPY);
        (void)handler.getUpdateContainerEntropy("box", 1);
        break;
    case 5: {
        guiAnswers(REPLY_NEED_PROXY_CREDENTIALS);
        const auto credentials = handler.getProxyCredentials();
        if (credentials.second.size() > payload.size())
            std::abort();
        break;
    }
    case 6:
        guiAnswers(REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE);
        if (handler.askUserToAcceptConfigUpdate() && payload != "accepted")
            std::abort();
        break;
    case 7:
        guiAnswers(REPLY_NEED_USER_NAME);
        handler.requestFrontendUserName();
        // Only root's own name can come from root.
        if (!handler.getFrontendUserName().empty() && handler.getFrontendUserName() != "root")
            std::abort();
        handler.resetFrontendUserName();
        break;
    case 8:
        setup.vpn.set(REPLY_NEED_INTEGRITY_STATUS, REPLY_FINISH_CHECK_CHECKSUMS, payload);
        handler.requestIntegrityStatus();
        break;
    case 9:
        setup.vpn.set(REPLY_NOBLOCK_NEED_INTEGRITY_STATUS, REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS, payload);
        handler.requestIntegrityStatusNonBlock();
        break;
    default:
        setup.vpn.sendToClient(Message(REPLY_FINISH_CHECK_CHECKSUMS, payload.data(), payload.size()), kSelf);
        break;
    }
    return 0;
}
