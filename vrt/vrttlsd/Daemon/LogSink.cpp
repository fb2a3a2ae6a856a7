/*
 * Passes each spdlog message on as one record of the service's own log, its level turned into a
 * syslog priority number.
 */
#include "Daemon/LogSink.h"

#include "log/log.h"

#include <string>

namespace vrt::log {

int priorityOf(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::info:
        return 6;
    case spdlog::level::warn:
        return 4;
    case spdlog::level::err:
        return 3;
    case spdlog::level::critical:
        return 2;
    default:
        return 7;
    }
}

void Sink::log(const spdlog::details::log_msg &msg)
{
    // The payload is a view that need not end in a zero, so it is copied by its length.
    Writer::app().makeMessage(priorityOf(msg.level), kFacilityLibrary, "%s") %
        std::string(msg.payload.data(), msg.payload.size());
}

void Sink::flush() {}

void Sink::set_pattern(const std::string &) {}

void Sink::set_formatter(std::unique_ptr<spdlog::formatter>) {}

} // namespace vrt::log
