#include "config/crypto_loader.h"

#include <v3proto_library.h>

#include <mutex>
#include <stdexcept>

namespace {

void startLibrary()
{
    if (!V3Proto::initialize())
        throw std::runtime_error("The older tunnel protocol library could not be started");
}

void stopLibrary() { V3Proto::deinitialize(); }

vrt::config::detail::CryptoLibrary library{startLibrary, stopLibrary};

// A once-guard that stays unset when its work throws, so the next caller
// tries again; callers that arrive meanwhile wait for the outcome.
struct Once {
    std::mutex mutex;
    bool done = false;

    template <class F>
    void run(F &&work)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (done)
            return;
        work();
        done = true;
    }
};

Once initOnce;
Once destroyOnce;

} // namespace

struct CryptoLoader::Holder {
    Holder() = default;
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    ~Holder() { library.deinitialize(); }
};

std::shared_ptr<CryptoLoader::Holder> CryptoLoader::detail;

void CryptoLoader::init()
{
    initOnce.run([] {
        // The holder exists only once the library runs: a failed start is
        // undone here, and nothing is left to undo it a second time.
        try {
            library.initialize();
        } catch (...) {
            library.deinitialize();
            throw;
        }
        detail = std::make_shared<Holder>();
    });
}

void CryptoLoader::destroy()
{
    destroyOnce.run([] { detail.reset(); });
}

void CryptoLoader::reinit()
{
    library.deinitialize();
    library.initialize();
}

namespace vrt::config::detail {

void setCryptoLibrary(const CryptoLibrary &replacement)
{
    std::lock_guard<std::mutex> initLock(initOnce.mutex);
    std::lock_guard<std::mutex> destroyLock(destroyOnce.mutex);
    CryptoLoader::detail.reset();
    library.initialize = replacement.initialize ? replacement.initialize : startLibrary;
    library.deinitialize = replacement.deinitialize ? replacement.deinitialize : stopLibrary;
    initOnce.done = false;
    destroyOnce.done = false;
}

} // namespace vrt::config::detail
