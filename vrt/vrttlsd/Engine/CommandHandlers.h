// The GUI's requests the engine serves on the command socket: an update
// check (38, 67), the number of active TLS sessions (58 → 59), the resource
// list as the service sees it (60 → 61), a reset of all connections (68) and
// a shutdown (75). The handlers run on the command handler's receive thread.
#pragma once

#include "Engine/EngineState.h"
#include "hui/codes.h"
#include "vrtcore_settings.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace engine {

inline constexpr int32_t kCheckResourcesDownload = REPLY_CHECK_RESOURCES_DOWNLOAD;
inline constexpr int32_t kCheckResourcesDownloadWithShift = REPLY_CHECK_RESOURCES_DOWNLOAD_WITH_SHIFT;
inline constexpr int32_t kGetActiveTlsSessionCount = REPLY_GET_ACTIVE_TLS_SESSION_CNT;
inline constexpr int32_t kGetActiveTlsSessionCountResult = REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT;
inline constexpr int32_t kGetResourcesList = REPLY_GET_RESOURCES_LIST;
inline constexpr int32_t kGetResourcesListResult = REPLY_GET_RESOURCES_LIST_RESULT;
inline constexpr int32_t kResetConnections = REPLY_RESET_CONNECTIONS;
inline constexpr int32_t kShutdown = REPLY_SHUTDOWN;

inline constexpr const char *kGuiSocket = vrt::settings::kGuiCommandSocket;

// The TLS sessions whose handshake with the access server succeeded and
// that have not ended yet: the sessions count them (engine thread), the
// command thread reads them for code 58.
std::atomic<int32_t> &activeTlsSessionCounter();

// "Proxy\h:p", "Tunnel\h:p" (of the tunnels served) and "Config\h:80"
// items of the hosts that resolve, joined with ";", in the order the resolutions finish. Runs its
// own coroutine application on the calling thread.
std::string resourceListText(const ResourceLists &lists);
// The same in the calling coroutine of the engine thread, through the
// engine's resolver cache: what the GUI is sent unasked when a tunnel
// comes to be served or not.
std::string servedResourceListText(const ResourceLists &lists);

} // namespace engine
