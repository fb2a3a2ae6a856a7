// The library's logger: every part of libv4proto writes through the spdlog
// logger held here; the host program hands in its own at start-up.
#pragma once

#include "v4proto_export.h"

#include <functional>
#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace v4proto {

// The default logger's only sink: passes each formatted line to the on-log
// callback. The base sink's mutex serialises the formatter, which keeps
// per-call state, so the callback may also be reached from several threads.
class V4PROTO_API LogSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    ~LogSink() override;

    static void setOnLog(std::function<void(const char *)> f);

    static std::shared_ptr<spdlog::logger> _logger;
    static std::function<void(const char *)> _on_log;
    static std::mutex _mutex;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;
};

// Its one static instance sets up the default logger "v4proto" at load.
class V4PROTO_API LogInitializer {
public:
    LogInitializer();
};

V4PROTO_API std::shared_ptr<spdlog::logger> logger();
// Installs the host's logger (must not be empty) and sets its level to debug.
V4PROTO_API void set_logger(const std::shared_ptr<spdlog::logger> &l);
V4PROTO_API void set_on_log(std::function<void(const char *)> f);

} // namespace v4proto
