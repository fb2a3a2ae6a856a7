// When the engine checks the access servers for a new resource
// configuration, and what it does with one: a request of the user, the
// engine's start, a reload of its settings or the periodic timer leads to a
// check; a newer configuration is downloaded once the user accepts it, and
// saving it into the user's settings files is what makes it take effect
// (the engine's settings watcher restarts the pass).
//
// The updater that talks to the access servers through the engine's local
// update port belongs to the daemon shell; the scheduler reaches it through
// ConfigUpdater, made afresh for each check or download.
#pragma once

#include "Engine/EngineState.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace engine {

// The updater's answers to a check.
enum UpdateStatus : int {
    kNeverCheckedBefore = 0,
    kNotModified = 1,
    kNewUpdateAvailable = 2,
    kNotInstalled = 3,
    kUpdateError = 4,
};

// The name the logs show: "NeverCheckedBefore", "NotModified",
// "NewUpdateAvailable", "NotInstalled", "Error"; "Unknown" for any other.
const char *updateStatusName(int status);

// Why a check is pending.
enum UpdateRequest : std::int32_t {
    kNoUpdateRequest = 1,
    kRequestedByUser = 2,
    kFrontendStartup = 3,
    kEngineStateReload = 4,
    kPeriodicUpdate = 5,
};

class ConfigUpdater {
public:
    virtual ~ConfigUpdater() = default;
    // kNewUpdateAvailable when a server has a newer configuration, else
    // kUpdateError when a check failed, else kNotModified.
    virtual int isNewConfigAvailable() = 0;
    // The engine state it was made from with every changed configuration
    // merged in; a server's failure goes to getLastError, not out.
    virtual EngineState downloadConfigUpdates() = 0;
    virtual std::string getLastError() = 0;
};

// Makes an updater from a copy of the engine state and the update port.
using ConfigUpdaterFactory = std::function<std::unique_ptr<ConfigUpdater>(const EngineState &, std::uint16_t)>;

// Fields of the engine that outlive its passes. The command handlers write
// the request and the shift flag from their own thread.
struct UpdateRequests {
    // The local port the updater reaches the access servers through; 0 while
    // the acceptors have not set it.
    std::atomic<std::uint16_t> updatePort{0};
    std::atomic<std::int32_t> updateRequest{kNoUpdateRequest};
    std::atomic<bool> updateRequestedWithShift{false};
};

struct UpdateSchedulerTiming {
    // How often a pending request is looked at.
    std::chrono::milliseconds requestPoll = std::chrono::seconds(5);
    // One unit of the settings' check period.
    std::chrono::milliseconds periodUnit = std::chrono::hours(1);
};

class UpdateScheduler {
public:
    // `state` is the engine's snapshot, read at each step, never written.
    UpdateScheduler(const EngineState &state, UpdateRequests &requests, ConfigUpdaterFactory makeUpdater,
                    UpdateSchedulerTiming timing = {});

    // Runs the scheduler in a pool of the calling coroutine until the pass
    // cancels it.
    void runUpdateScheduler();
    // Waits for a request and serves it, for ever.
    void configUpdateScheduler();
    void checkNewConfig(bool userRequested);
    void downloadNewConfig();

    // True while a download runs anywhere in the process; the settings
    // watcher waits for it before it reloads.
    static bool isDownloadRunning();

private:
    void sleepFor(std::chrono::milliseconds duration);

    const EngineState &state;
    UpdateRequests &requests;
    ConfigUpdaterFactory makeUpdater;
    UpdateSchedulerTiming timing;
};

} // namespace engine
