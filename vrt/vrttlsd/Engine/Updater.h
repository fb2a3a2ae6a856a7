// The two passes of a configuration update over all access servers of the
// user, on the engine's coroutine thread: the check pass asks every server
// in turn whether it holds a newer configuration and notes the servers to
// download from; the download pass, made by a later updater once the user
// accepted, downloads from each noted server and merges what it got into a
// copy of the engine state. A failing server never stops a pass.
#pragma once

#include "Engine/EngineState.h"
#include "Engine/UpdateScheduler.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace coro {
class CoroPool;
}

// What the engine records of its running update so that it can stop it.
class TerminatableProcess {
public:
    virtual ~TerminatableProcess() = default;
    virtual void terminate() = 0;
};

namespace engine {

class EngineBackend;

struct UpdaterTiming {
    // After the last download, before the pass ends: the download sessions
    // record the certificate they used in the meantime.
    std::chrono::milliseconds downloadWait = std::chrono::seconds(3);
};

class Updater : public TerminatableProcess, public ConfigUpdater {
public:
    // Copies the state; `updatePort` is the engine's local HTTP port, never 0.
    Updater(const EngineState &state, std::uint16_t updatePort, UpdaterTiming timing = {});
    ~Updater() override;

    // The check pass: kNewUpdateAvailable when a server is to be downloaded
    // from, else kUpdateError when a check failed, else kNotModified.
    int isNewConfigAvailable() override;
    // The download pass over the servers the last check pass noted; returns
    // the updated copy of the state, also when every server failed.
    EngineState downloadConfigUpdates() override;
    std::string getLastError() override { return _lastError; }
    // Cancels the download passes of this updater still running.
    void terminate() override;

    // True while a download pass runs anywhere in the process.
    static bool isConfigDownloadRunning();
    // The servers the last check pass noted (empty after a download pass).
    static std::vector<TlsServer> pendingServers();

    // The service's factory for the update scheduler.
    static ConfigUpdaterFactory factory(UpdaterTiming timing = {});

private:
    EngineState _state;
    std::uint16_t _updatePort;
    UpdaterTiming _timing;
    std::set<std::shared_ptr<coro::CoroPool>> _pools;
    std::string _lastError;
};

// The service's engine as the daemon runs it: fresh certificate utilities
// and the service's own services, whose update scheduler uses Updater.
std::shared_ptr<EngineBackend> serviceEngineWithUpdater();

} // namespace engine
