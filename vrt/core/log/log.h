// The logging of every program: a record is a Message (a Boost.Format
// string fed with `%`) delivered when it dies to the process's Writer, which
// filters by priority, keeps each record to one line, puts the fixed-column
// header in front and hands it to each Target.
#pragma once

#include "vrtcore_export.h"

#include <boost/format.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrt::log {

// Facilities: the system-log values (number << 3).
constexpr int kFacilityDefault = 128;  // LOCAL0
constexpr int kFacilityMarked = 136;   // LOCAL1
constexpr int kFacilityExternal = 152; // LOCAL3: lines relayed from `Log`
constexpr int kPriorityMask = 0x7;
constexpr int kFacilityMask = 0x3f8;

// A destination of records. Owned through shared pointers that know the
// concrete type, hence no virtual destructor; concrete targets are final.
// `write` runs under the writer's lock, which every thread that logs
// needs, the service's commands and its stop among them: it never waits
// on anything outside the process (a reader, a lock another process may
// hold), and drops and counts a record that cannot go at once instead.
class VRTCORE_API Target {
public:
    virtual std::string id() const = 0;
    virtual void write(int priority, const std::string &text, const std::string &header) = 0;

protected:
    Target() = default;
    Target(const Target &) = default;
    Target &operator=(const Target &) = default;
    ~Target() = default;
};

// One record, alive for one statement; delivered by its destructor. A
// message made without a sink (below the writer's threshold) goes nowhere:
// its format is never parsed and its arguments are never formatted.
class VRTCORE_API Message {
public:
    using Sink = std::function<void(int, int, std::string &&)>;

    Message(int priority, int facility, const char *format, Sink sink);
    Message(int priority, int facility, const std::string &format, Sink sink);
    ~Message();
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    template <class T>
    Message &operator%(const T &arg)
    {
        if (!sink)
            return *this;
        try {
            format % arg;
        } catch (const std::exception &e) {
            except(e);
        }
        return *this;
    }

    Message &priority(int value);
    Message &facility(int value);
    // Reports a formatting failure through the message's own sink.
    void except(const std::exception &e) const;

    // Public: callers read the text to show the user the same words. Empty
    // in a message that goes nowhere.
    boost::format format;

private:
    int level; // priority | facility
    Sink sink;
};

class VRTCORE_API Writer {
public:
    bool header = true;
    // Raised by a debug start while other threads log already.
    std::atomic<int> threshold{6};
    int facility = kFacilityDefault;

    // The process's writer, made at first use, released at exit.
    static Writer &app();
    Writer &setOptions() { return *this; }

    // A target whose id is already present is not added again.
    void addTarget(std::shared_ptr<Target> target);
    void dropTargets();

    // Below the threshold the message has no sink and costs no formatting.
    Message makeMessage(int priority, int facility, const char *format) const;
    Message makeMessage(int priority, int facility, const std::string &format) const;
    Message makeMessage(int priority, const char *format) const;
    Message makeMessage(int priority, const std::string &format) const;

    void writeTargets(int priority, int facility, std::string &&text) const;
    void writeNowhere(int priority, int facility, std::string &&text) const;

    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // In the order of adding; guarded by the mutex.
    std::vector<std::shared_ptr<Target>> targets;
    mutable std::mutex mutex;
};

VRTCORE_API Message emergency(const char *format);
VRTCORE_API Message emergency(const std::string &format);
VRTCORE_API Message alert(const char *format);
VRTCORE_API Message alert(const std::string &format);
VRTCORE_API Message critical(const char *format);
VRTCORE_API Message critical(const std::string &format);
VRTCORE_API Message error(const char *format);
VRTCORE_API Message error(const std::string &format);
VRTCORE_API Message warning(const char *format);
VRTCORE_API Message warning(const std::string &format);
VRTCORE_API Message notice(const char *format);
VRTCORE_API Message notice(const std::string &format);
VRTCORE_API Message info(const char *format);
VRTCORE_API Message info(const std::string &format);
VRTCORE_API Message debug(const char *format);
VRTCORE_API Message debug(const std::string &format);

// The name of `priority & 7`; any int gives one of the eight names.
VRTCORE_API const char *get_priority_name(int priority);
// The value named exactly `name` (case-sensitive), or -1.
VRTCORE_API int get_priority_code(const char *name);

VRTCORE_API void add_target(std::shared_ptr<Target> target);
VRTCORE_API void drop_targets();
VRTCORE_API Writer &options();

// Sends the lines of the older-protocol line logger `Log` into this logging.
VRTCORE_API void reset_external_logger();
// Relays one `Log` line ("%c %s": kind mark, text).
VRTCORE_API void relay_external_line(const char *line);

} // namespace vrt::log
