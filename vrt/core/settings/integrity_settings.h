// The integrity check's settings: at which time on which week days the
// regular check of the installed files runs.
#pragma once

#include "vrtcore_export.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class VRTCORE_API IntegritySettings {
public:
    // Day numbers count from Sunday (0) to Saturday (6); 7 is Sunday again.
    struct Schedule {
        uint8_t hour = 17;
        uint8_t minute = 0;
        std::set<uint8_t> weekDays{1, 2, 3, 4, 5, 6, 7};
    };
    Schedule schedule;

    // "hh:mm", at most five characters.
    std::string getScheduleTime() const;
    // The name at each day number modulo the names' count, in ascending
    // order of the days, joined by `separator`; "" without days or names.
    std::string getScheduleWeekDays(const std::vector<std::string> &names, const std::string &separator) const;
};
