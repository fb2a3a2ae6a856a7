#include "settings/integrity_settings.h"

#include <cstdio>

std::string IntegritySettings::getScheduleTime() const
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u", unsigned(schedule.hour), unsigned(schedule.minute));
    return std::string(buffer).substr(0, 5);
}

std::string IntegritySettings::getScheduleWeekDays(const std::vector<std::string> &names,
                                                   const std::string &separator) const
{
    std::string text;
    // Without names there is nothing to show a day as (and no modulus).
    if (names.empty())
        return text;
    bool first = true;
    for (uint8_t day : schedule.weekDays) {
        if (!first)
            text += separator;
        first = false;
        text += names[day % names.size()];
    }
    return text;
}
