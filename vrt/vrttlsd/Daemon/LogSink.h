// The bridge through which the newer tunnel protocol library's spdlog
// messages reach the service's own logging.
#pragma once

#include <spdlog/sinks/sink.h>

namespace vrt::log {

// Facility of the bridged records (LOG_LOCAL4), apart from the service's own.
constexpr int kFacilityLibrary = 160;

// Every message the logger lets through becomes one record at the priority
// of its level; the text goes in as the argument of "%s", never as a format.
class Sink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg &msg) override;
    void flush() override;
    // The library's text is taken raw: no pattern applies.
    void set_pattern(const std::string &pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
};

// The priority of a spdlog level.
int priorityOf(spdlog::level::level_enum level);

} // namespace vrt::log
