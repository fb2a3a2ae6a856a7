/*
 * Converts the integrity check's settings between the record in `data`, its JSON form and short
 * texts for the time and the week days. toJson and fromJson spell the same keys, so a renamed key
 * has to change in both. The setters here change only the record in memory; none of them writes
 * the file.
 */
#include "settings/integrity_settings.h"

#include <nlohmann/json.hpp>

#include <cstdio>

std::string IntegritySettings::getPath() const
{
    return kPath;
}

int IntegritySettings::getAccess() const
{
    return 0644;
}

nlohmann::json IntegritySettings::toJson() const
{
    return {
        {"enabled", data.enabled},
        {"schedule",
         {{"hour", data.schedule.hour}, {"minute", data.schedule.minute}, {"week_days", data.schedule.weekDays}}},
    };
}

bool IntegritySettings::fromJson(const nlohmann::json &value)
{
    unjson(value, "enabled", data.enabled);
    // Required: a file without it is not an integrity settings file.
    const nlohmann::json &schedule = value.at("schedule");
    unjson(schedule, "hour", data.schedule.hour);
    unjson(schedule, "minute", data.schedule.minute);
    unjson(schedule, "week_days", data.schedule.weekDays);
    // A missing "schedule" leaves through the exception of at(), not through a false result.
    return true;
}

void IntegritySettings::setScheduleTime(const std::string &time)
{
    // Starting from the current values lets "9" set the hour and keep the minute; "" or "ab"
    // converts nothing and changes neither.
    unsigned char hour = data.schedule.hour;
    unsigned char minute = data.schedule.minute;
    if (std::sscanf(time.c_str(), "%hhu:%hhu", &hour, &minute) >= 1) {
        data.schedule.hour = hour;
        data.schedule.minute = minute;
    }
}

std::string IntegritySettings::getScheduleTime() const
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u", unsigned(data.schedule.hour), unsigned(data.schedule.minute));
    return std::string(buffer).substr(0, 5);
}

void IntegritySettings::setScheduleWeekDays(const std::string &days)
{
    // The new days replace the old ones: "1,3,3" leaves {1, 3}, and "" leaves no day at all.
    data.schedule.weekDays.clear();
    for (char c : days)
        if (c >= '0' && c <= '7')
            data.schedule.weekDays.insert(static_cast<uint8_t>(c - '0'));
}

std::string IntegritySettings::getScheduleWeekDays(const std::vector<std::string> &names,
                                                   const std::string &separator) const
{
    std::string text;
    // Without names there is nothing to show a day as (and no modulus).
    if (names.empty())
        return text;
    bool first = true;
    // The set is in ascending order: with seven names, the default days 1 to 7 give names[1] to
    // names[6], then names[0].
    for (uint8_t day : data.schedule.weekDays) {
        if (!first)
            text += separator;
        first = false;
        text += names[day % names.size()];
    }
    return text;
}
