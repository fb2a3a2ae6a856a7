// Reads a log file back into records (time, priority, user, text) and keeps
// those that pass a set of filters.
#pragma once

#include "vrtcore_export.h"

#include <ctime>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vrt::log {

class VRTCORE_API Reader {
public:
    struct VRTCORE_API Filters {
        std::string user;        // empty or "root": every user
        std::set<int> priorities; // empty: every priority
        time_t start = 0;
        time_t end = 2147483647;

        bool setStartTime(const std::string &text);
        bool setEndTime(const std::string &text);
        // "d.m.Y:H:M:S" in local time.
        static bool parseTime(const std::string &text, time_t &when);
        bool addPriority(const std::string &name);
    };

    struct VRTCORE_API Record {
        int priority = -1;
        time_t when = 0;
        std::string user;
        std::string text;

        std::string getDateTime() const;
    };

    // `in` must outlive the reader.
    Reader(std::istream &in, const Filters &filters);
    virtual ~Reader();

    std::vector<Record> getLogs() const;
    int output(std::ostream &out) const;
    bool filter(const Record &record) const;
    virtual bool parse(const std::string &line, Record &record) const;

protected:
    std::istream &in;
    Filters filters;
};

// The older line format: "d.m.Y H:M:S prefix: [ time ] kind <user> text".
class VRTCORE_API LegacyReader : public Reader {
public:
    using Reader::Reader;
    ~LegacyReader() override;
    bool parse(const std::string &line, Record &record) const override;
};

} // namespace vrt::log
