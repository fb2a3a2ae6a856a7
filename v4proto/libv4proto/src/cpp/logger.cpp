/*
 * Keeps one logger and one callback for the whole library in LogSink's static members. At load,
 * g_logInitializer installs a do-nothing callback and then a default logger, whose lines reach
 * that callback through sink_it_. A host can replace the logger with set_logger, or keep it and
 * change only the callback with set_on_log.
 */
#include "logger.h"

#include <cassert>

namespace v4proto {

// Order matters: the members are set up before the initialiser below uses them.
std::shared_ptr<spdlog::logger> LogSink::_logger;
std::function<void(const char *)> LogSink::_on_log;
std::mutex LogSink::_mutex;

LogSink::~LogSink() = default;

void LogSink::setOnLog(std::function<void(const char *)> f)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::swap(_on_log, f);
}

void LogSink::sink_it_(const spdlog::details::log_msg &msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    _on_log(line.c_str());
}

void LogSink::flush_() {}

void set_logger(const std::shared_ptr<spdlog::logger> &l)
{
    assert(l && "set_logger needs a logger");
    // With NDEBUG the assert is gone; this test then keeps the current logger.
    if (!l)
        return;
    std::lock_guard<std::mutex> lock(LogSink::_mutex);
    LogSink::_logger = l;
    // Debug and above pass, whatever level the host's logger had.
    LogSink::_logger->set_level(spdlog::level::debug);
}

void set_on_log(std::function<void(const char *)> f)
{
    LogSink::setOnLog(std::move(f));
}

std::shared_ptr<spdlog::logger> logger()
{
    return LogSink::_logger;
}

LogInitializer::LogInitializer()
{
    // Set before the logger exists, because calling an empty std::function throws.
    LogSink::setOnLog([](const char *) {});
    auto sink = std::make_shared<LogSink>();
    sink->set_level(spdlog::level::trace);
    auto l = std::make_shared<spdlog::logger>("v4proto", sink);
    set_logger(l);
}

static LogInitializer g_logInitializer;

} // namespace v4proto
