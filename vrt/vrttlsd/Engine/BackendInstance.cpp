#include "Engine/BackendInstance.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateUtils.h"
#include "Engine/EngineBackend.h"
#include "Utils/Log.h"

#include <boost/system/system_error.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>

namespace engine {

BackendInstance::BackendInstance(EngineFactory factory)
    : makeEngine(std::move(factory)), released(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!released.ok())
        throw boost::system::system_error(errno, boost::system::system_category(), "eventfd");
}

BackendInstance::~BackendInstance()
{
    if (application)
        application->stop();
    backend.reset();
    // Joins the engine thread; the engine goes with the coroutine that made it.
    application.reset();
}

namespace {

// How the engine thread tells create() that no engine was made. Only text
// crosses the threads: an exception object handed over would be freed by
// whichever thread lets go of it last.
struct StartFailure {
    bool failed = false;
    bool described = false;
    std::string text;
};

// An engine that failed without a standard exception: create() throws
// something that is not one either, as the engine did.
struct UndescribedStartFailure {};

} // namespace

void BackendInstance::create()
{
    std::promise<StartFailure> handOver;
    std::function<void()> start = [this, &handOver, event = released.get()] {
        // The promise belongs to create(), which returns once it is
        // satisfied: it is touched only before then.
        bool handedOver = false;
        StartFailure failure;
        failure.failed = true;
        try {
            std::shared_ptr<EngineBackend> made =
                makeEngine ? makeEngine()
                           : std::make_shared<EngineBackend>(std::make_shared<crypto_utils::CertificateUtils>());
            // Held before the start is reported: nobody who comes after
            // the service finds its ports free.
            made->holdPortsAtStart();
            backend = made;
            handedOver = true;
            handOver.set_value(StartFailure());
            // The accounts' ports follow their sessions for the engine's
            // life, from before it may serve.
            coro::CoroPool following;
            following.exec([&made] { made->followSessions(); });
            {
                // Until the service may serve (its socket name had and the
                // integrity answer in), the ports are its own and serve
                // nobody: their connections are accepted and closed.
                coro::CoroPool refusing;
                refusing.exec([&made] { made->listeningPorts().refuse(); });
                // Readable once run() was called.
                coro::waitReadable(event);
            }
            if (!processStopFlag())
                made->run();
            // A run that returns ends the service.
            processStopFlag() = true;
        } catch (const coro::CancelError &) {
            if (!processStopFlag()) {
                VRTTLS_LOG(info, "coro::Application: Exception: coro::CancelError");
                processStopFlag() = true;
            }
            failure.described = true;
            failure.text = "the engine was cancelled while it was made";
        } catch (const std::exception &e) {
            VRTTLS_LOG(info, "coro::Application: Exception: %s") % e.what();
            processStopFlag() = true;
            failure.described = true;
            failure.text = e.what();
        } catch (...) {
            VRTTLS_LOG(info, "coro::Application: Exception");
            processStopFlag() = true;
        }
        if (!handedOver)
            handOver.set_value(std::move(failure));
    };
    std::future<StartFailure> made = handOver.get_future();
    application.reset();
    application = std::make_unique<coro::Application>(std::move(start));
    application->runAsync(1);
    const StartFailure failure = made.get();
    if (failure.failed && failure.described)
        throw std::runtime_error(failure.text);
    if (failure.failed)
        throw UndescribedStartFailure();
}

void BackendInstance::run()
{
    const std::uint64_t one = 1;
    if (::write(released.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        throw boost::system::system_error(errno, boost::system::system_category(), "eventfd write");
}

} // namespace engine
