// The older-protocol libraries log through the line logger `Log`; its lines
// are relayed into this logging so that they reach the same targets.
#include "log/log.h"

#include "log_impl.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vrt::log {
namespace {

// Where `Log` would write without a sink: "/tmp/" and the base name of the
// service's historical log file.
constexpr char kExternalLogFile[] = "/var/log/custom/vrt.log";

void plainLines(Log &log)
{
    log.m_sinkParams = Log::Params{false, false};
}

} // namespace

void reset_external_logger()
{
    // The reference held so far is given back; the last one ends the
    // instance, and the count starts again from zero in any case.
    Log::m_lock.lock();
    if (Log::m_count-- <= 1) {
        delete Log::m_instance;
        Log::m_instance = nullptr;
        Log::m_count = 0;
    }
    Log::m_lock.unlock();
    const char *base = std::strrchr(kExternalLogFile, '/');
    attachLog(base ? base + 1 : kExternalLogFile, plainLines);
    Log::m_lock.lock();
    Log::m_instance->m_sink = relay_external_line;
    Log::m_lock.unlock();
}

void relay_external_line(const char *line)
{
    if (!line)
        return;
    std::string s(line);
    if (s.size() <= 2)
        return;
    // A time stamp "[ hh:mm:ss.uuuuuu ]", and the process id before it.
    size_t open = s.find(" [ ");
    size_t close = s.find(" ] ");
    if (open != std::string::npos && close != std::string::npos && s.size() - close > 5)
        s.erase(0, close + 3);
    char kind = s[0];
    s.erase(0, std::min<size_t>(2, s.size()));
    if (s.empty())
        return;
    int priority = kind == 'D' ? 7 : kind == '!' ? 3 : 6;
    Writer::app().makeMessage(priority, kFacilityExternal, "%s") % s;
}

} // namespace vrt::log
