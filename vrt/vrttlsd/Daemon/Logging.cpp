#include "Daemon/Logging.h"

#include "Daemon/LogSink.h"

#include <logger.h>

#include <spdlog/logger.h>

namespace vrtdaemon {

LogTargets setupLogTargets(const LogNames &names)
{
    LogTargets kept;
    vrt::log::add_target(std::make_shared<vrt::log::targets::System>());
    kept.file = std::make_shared<vrt::log::targets::File>(names.logFile);
    vrt::log::add_target(kept.file);
    kept.server = std::make_unique<vrt::log::Server>(names.logSocket, kept.file);
    return kept;
}

void setupLibraryLogger(const std::string &name, bool debug)
{
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<vrt::log::Sink>());
    v4proto::set_logger(logger);
    // The library's threads may already be reading the level.
    v4proto::logger()->set_level(debug ? spdlog::level::debug : spdlog::level::info);
    if (debug)
        vrt::log::options().threshold = 7;
}

} // namespace vrtdaemon
