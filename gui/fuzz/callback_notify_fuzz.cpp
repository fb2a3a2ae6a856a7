// Frames of both channels through the GUI engine's handler, the TLS
// channel's questions included, with a window that answers every prompt at
// once. Input: one byte of routing (bit 0 the TLS channel, bit 1 the kernel
// vouched for the sender, bit 2 the window accepts), the int32 code, then
// the payload. Beyond not crashing: every prompt ends, so each input
// returns.
#include "fuzz_app.h"
#include "Executor.h"

#include "hui/message.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class StubEngine final : public Executor {
public:
    explicit StubEngine(const Options &o) : Executor(o) { listenToTls(); }
    ~StubEngine() override { stopClients(); }
    using Executor::handleFrame;

    // Read by the thread that runs the TLS channel's questions, which may
    // still be answering the previous input's.
    std::atomic<bool> accept{false};

protected:
    // No key is touched: the update is reported as declined.
    void keyPasswordUpdateRequested(const QString &, int) override { passwordAnswer = 0; }
    void keyEntropyUpdateRequested(const QString &, int) override { entropyAnswer = 0; }
};

StubEngine &engine()
{
    static StubEngine *made = [] {
        startFuzzApplication("callback_notify_fuzz");
        Executor::Options o;
        // Names nobody binds: every answer is sent into the void.
        o.engine.commandPeer = o.engine.configPeer = "/tmp/vrt_fuzz_no_service";
        o.engine.semaphore = "/vrt_fuzz_sem";
        o.engine.loadCrypto = false;
        o.tlsPeer = "/tmp/vrt_fuzz_no_tls_service";
        o.tlsOwn = "";
        o.flags = Executor::kNoWorker;
        o.promptPoll = std::chrono::milliseconds(0);
        auto *e = new StubEngine(o);
        // The window: every prompt is answered inside its own signal.
        QObject::connect(e, &Executor::changeConnectMessage, e, [e](QString, int) {
            e->setConnectionAccepted(e->accept);
            e->resetWaitUserAction();
        }, Qt::DirectConnection);
        QObject::connect(e, &Executor::showMessage, e, [e](QString, int) { e->resetWaitUserAction(); },
                         Qt::DirectConnection);
        QObject::connect(e, &Executor::askYesNoShow, e,
                         [e](QString, bool) { e->setYesNoDlgResult(e->accept ? "yes" : "no"); },
                         Qt::DirectConnection);
        const auto typed = [e] {
            if (e->accept)
                e->setProfilePassword("typed");
            else
                e->rejectPassword();
        };
        QObject::connect(e, &Executor::requireKeyPassword, e, typed, Qt::DirectConnection);
        QObject::connect(e, &Executor::requirePin, e, typed, Qt::DirectConnection);
        QObject::connect(e, &Executor::requireUserPassword, e, typed, Qt::DirectConnection);
        return e;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    StubEngine &e = engine();
    const uint8_t routing = data[0];
    int32_t code;
    std::memcpy(&code, data + 1, sizeof code);
    UserInterface::Message frame(code, data + 5, size - 5);
    e.accept = routing & 4;
    e.handleFrame(frame, routing & 1, routing & 2);
    return 0;
}
