#include "Daemon/Logging.h"

#include "Daemon/Frame.h"
#include "Daemon/LogSink.h"

#include <logger.h>

#include <spdlog/logger.h>

#include <exception>

namespace vrtdaemon {

namespace {

// The process's one system-log target, so that every line to the system
// log counts with the others when the log does not read.
const std::shared_ptr<vrt::log::targets::System> &systemLog()
{
    static const auto target = std::make_shared<vrt::log::targets::System>();
    return target;
}

} // namespace

void toSystemLog(int priority, const std::string &text)
{
    systemLog()->write(priority, text, std::string());
}

LogTargets setupLogTargets(const LogNames &names)
{
    LogTargets kept;
    vrt::log::add_target(systemLog());
    kept.file = std::make_shared<vrt::log::targets::File>(names.logFile);
    vrt::log::add_target(kept.file);
    for (const std::string &note : take_start_notes())
        vrt::log::warning("%s") % note;
    kept.intake = std::make_shared<vrt::log::Intake>(kept.file);
    vrt::log::About::setIntake(kept.intake);
    kept.about = std::shared_ptr<void>(kept.intake.get(), [](void *intake) {
        vrt::log::About::dropIntake(static_cast<vrt::log::Intake *>(intake));
    });
    try {
        kept.server = std::make_unique<vrt::log::Server>(names.logSocket, kept.intake);
    } catch (const std::exception &e) {
        // Another process of the service's own account holds the name
        // (another account's is waited for): the service runs without the
        // records of other programs rather than not at all.
        vrt::log::error("The log server did not start, other programs' records are not kept: %s") % e.what();
    }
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
