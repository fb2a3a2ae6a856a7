// What the engine-start tests and their service program share: how the
// test chooses the engine the program starts, and the sign that the
// engine's pass runs.
#pragma once

#include "Engine/EngineBackend.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace engine_service {

// The engine the program starts, by this variable's value.
inline constexpr char kModeVariable[] = "ENGINE_SERVICE_MODE";
// The real engine pass around the engine tests' fakes (the default).
inline constexpr char kFaked[] = "faked";
// As kFaked; once the pass runs, the service asks the VPN service for its
// integrity status in the background.
inline constexpr char kBackgroundRequest[] = "background-request";
// An engine whose construction throws "no engine today".
inline constexpr char kThrowing[] = "throwing";

// The pass has reached its wait for settings changes (false after a
// minute).
inline bool passRuns()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(engine::kResetConnectionsFile, F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace engine_service
