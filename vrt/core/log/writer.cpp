/*
 * Builds log records and hands them to a set of targets. A Message collects a record's format and
 * level, and its destructor passes the finished text to a sink. Writer decides when it makes the
 * Message whether that sink exists, so a record above the threshold ends without output. Otherwise
 * the sink leads to writeTargets, which turns the text into one line, adds the optional header and
 * calls the targets in turn under the mutex that also guards their list. The free functions at the
 * end use the one Writer that app() returns.
 */
#include "log/log.h"
#include "log/record_format.h"

#include <unistd.h>

#include <cstring>

namespace vrt::log {
namespace detail {

// Keeps a record on one line: "a\r\nb" becomes "a; b". Text without line breaks returns early,
// with no copy made.
void normaliseText(std::string &text)
{
    if (text.find_first_of("\r\n") == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            out += "; ";
        else if (c != '\r')
            out += c;
    }
    text.swap(out);
}

std::string makeHeader(const timespec &now, long pid, int priority)
{
    char stamp[64] = "";
    struct tm local;
    time_t seconds = now.tv_sec;
    if (!localtime_r(&seconds, &local) || strftime(stamp, sizeof stamp, "%F %T", &local) == 0)
        stamp[0] = '\0';
    // Nanoseconds become whole microseconds: 123456789 gives 123456.
    unsigned long micros = static_cast<unsigned long>(now.tv_nsec / 1000) % 1000000UL;
    // The log server's userFieldStart counts the three "|" written here to find where the text
    // begins, so their number must stay. Column 27 fits the 19 characters of the stamp, the dot,
    // six digits and a blank.
    return (boost::format("%s.%lu %|27t|| %d %|36t|| %s %|48t|| ") % stamp % micros % pid %
            get_priority_name(priority))
        .str();
}

} // namespace detail

namespace {

// The position is the priority, 0 being the most severe; both lookups below rely on this order.
constexpr const char *kPriorityNames[] = {"EMERGENCY", "ALERT",  "CRITICAL", "ERROR",
                                          "WARNING",   "NOTICE", "INFO",     "DEBUG"};

} // namespace

const char *get_priority_name(int priority)
{
    return kPriorityNames[priority & kPriorityMask];
}

// The match is exact, case included: "ERROR" gives 3, while "error", an unknown name or null gives
// -1.
int get_priority_code(const char *name)
{
    if (!name)
        return -1;
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(name, kPriorityNames[i]) == 0)
            return i;
    return -1;
}

Message::Message(int priority, int facility, const char *fmt, Sink s)
    : format(s ? fmt : nullptr), level(priority | facility), sink(std::move(s))
{
}

Message::Message(int priority, int facility, const std::string &fmt, Sink s)
    : Message(priority, facility, fmt.c_str(), std::move(s))
{
}

Message::~Message()
{
    if (!sink)
        return;
    // An exception that left a destructor would end the program, so a failure in formatting or in
    // the sink is reported through the same sink instead.
    try {
        sink(level & kPriorityMask, level & kFacilityMask, format.str());
    } catch (const std::exception &e) {
        try {
            except(e);
        } catch (const std::exception &) {
            // A sink that fails twice has nowhere left to report to.
        }
    }
}

Message &Message::priority(int value)
{
    // Only the level passed on changes: the threshold was applied when the message was made and is
    // not applied again.
    level = (level & ~kPriorityMask) | (value & kPriorityMask);
    return *this;
}

Message &Message::facility(int value)
{
    level = (level & kPriorityMask) | (value & kFacilityMask);
    return *this;
}

void Message::except(const std::exception &e) const
{
    if (!sink)
        return;
    sink(1, level & kFacilityMask, std::string("Log exception: ") + e.what());
}

Writer &Writer::app()
{
    static Writer writer;
    return writer;
}

void Writer::addTarget(std::shared_ptr<Target> target)
{
    if (!target)
        return;
    // The first target with an id stays. A second File for the same path is discarded even if its
    // mode differs, since its id holds only the path.
    std::string id = target->id();
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &t : targets)
        if (t->id() == id)
            return;
    targets.push_back(std::move(target));
}

void Writer::dropTargets()
{
    std::lock_guard<std::mutex> lock(mutex);
    targets.clear();
}

Message Writer::makeMessage(int priority, int fac, const char *fmt) const
{
    // Lower numbers are more severe: a threshold of 4 lets 0 to 4 through and stops 5.
    if (threshold < priority)
        return Message(priority, fac, fmt, Message::Sink());
    // The sink keeps a plain pointer to this Writer, which must therefore outlive the Message.
    return Message(priority, fac, fmt, [this](int p, int f, std::string &&text) { writeTargets(p, f, std::move(text)); });
}

Message Writer::makeMessage(int priority, int fac, const std::string &fmt) const
{
    return makeMessage(priority, fac, fmt.c_str());
}

Message Writer::makeMessage(int priority, const char *fmt) const
{
    return makeMessage(priority, facility, fmt);
}

Message Writer::makeMessage(int priority, const std::string &fmt) const
{
    return makeMessage(priority, facility, fmt.c_str());
}

void Writer::writeTargets(int priority, int fac, std::string &&text) const
{
    detail::normaliseText(text);
    std::string head;
    if (header) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        head = detail::makeHeader(now, static_cast<long>(getpid()), priority);
    }
    // Held during the writes, so a target must not log through this same Writer from its write:
    // the mutex is not recursive. The header is made before the lock, so records of two threads
    // can arrive out of time order.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &t : targets)
        t->write(priority | fac, text, head);
}

void Writer::writeNowhere(int, int, std::string &&) const {}

Message emergency(const char *f) { return Writer::app().makeMessage(0, f); }
Message emergency(const std::string &f) { return Writer::app().makeMessage(0, f.c_str()); }
Message alert(const char *f) { return Writer::app().makeMessage(1, f); }
Message alert(const std::string &f) { return Writer::app().makeMessage(1, f.c_str()); }
Message critical(const char *f) { return Writer::app().makeMessage(2, f); }
Message critical(const std::string &f) { return Writer::app().makeMessage(2, f.c_str()); }
Message error(const char *f) { return Writer::app().makeMessage(3, f); }
Message error(const std::string &f) { return Writer::app().makeMessage(3, f.c_str()); }
Message warning(const char *f) { return Writer::app().makeMessage(4, f); }
Message warning(const std::string &f) { return Writer::app().makeMessage(4, f.c_str()); }
Message notice(const char *f) { return Writer::app().makeMessage(5, f); }
Message notice(const std::string &f) { return Writer::app().makeMessage(5, f.c_str()); }
Message info(const char *f) { return Writer::app().makeMessage(6, f); }
Message info(const std::string &f) { return Writer::app().makeMessage(6, f.c_str()); }
Message debug(const char *f) { return Writer::app().makeMessage(7, f); }
Message debug(const std::string &f) { return Writer::app().makeMessage(7, f.c_str()); }

void add_target(std::shared_ptr<Target> target) { Writer::app().addTarget(std::move(target)); }
void drop_targets() { Writer::app().dropTargets(); }
Writer &options() { return Writer::app().setOptions(); }

} // namespace vrt::log
