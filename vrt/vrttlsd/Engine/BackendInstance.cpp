#include "Engine/BackendInstance.h"

#include "Coro/Application.h"
#include "CryptoUtils/CertificateUtils.h"
#include "Engine/EngineBackend.h"
#include "Utils/Log.h"

#include <exception>
#include <future>
#include <stdexcept>

namespace engine {

BackendInstance::BackendInstance(EngineFactory factory) : makeEngine(std::move(factory)) {}

BackendInstance::~BackendInstance()
{
    if (application)
        application->stop();
    backend.reset();
    // Joins the engine thread; the engine goes with the coroutine that made it.
    application.reset();
}

void BackendInstance::create()
{
    std::promise<std::shared_ptr<EngineBackend>> handOver;
    std::function<void()> start = [this, &handOver] {
        // The promise belongs to create(), which returns once it is
        // satisfied: it is touched only before then.
        bool handedOver = false;
        try {
            std::shared_ptr<EngineBackend> made =
                makeEngine ? makeEngine()
                           : std::make_shared<EngineBackend>(std::make_shared<crypto_utils::CertificateUtils>());
            backend = made;
            handedOver = true;
            handOver.set_value(made);
            made->run();
            // A run that returns ends the service.
            processStopFlag() = true;
        } catch (const coro::CancelError &) {
            if (!processStopFlag()) {
                VRTTLS_LOG(info, "coro::Application: Exception: coro::CancelError");
                processStopFlag() = true;
            }
            if (!handedOver)
                handOver.set_exception(
                    std::make_exception_ptr(std::runtime_error("the engine was cancelled while it was made")));
        } catch (const std::exception &e) {
            VRTTLS_LOG(info, "coro::Application: Exception: %s") % e.what();
            processStopFlag() = true;
            if (!handedOver)
                handOver.set_exception(std::current_exception());
        } catch (...) {
            VRTTLS_LOG(info, "coro::Application: Exception");
            processStopFlag() = true;
            if (!handedOver)
                handOver.set_exception(std::current_exception());
        }
    };
    std::future<std::shared_ptr<EngineBackend>> made = handOver.get_future();
    application.reset();
    application = std::make_unique<coro::Application>(std::move(start));
    application->runAsync(1);
    made.get();
}

} // namespace engine
