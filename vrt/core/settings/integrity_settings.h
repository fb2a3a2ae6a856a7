// "/etc/vrt/settings-integrity-control.json": whether the regular integrity
// check of the installed files runs, and at which time on which week days.
#pragma once

#include "settings/settings.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct IntegritySettingsData {
    // Day numbers count from Sunday (0) to Saturday (6); 7 is Sunday again.
    struct Schedule {
        uint8_t hour = 17;
        uint8_t minute = 0;
        std::set<uint8_t> weekDays{1, 2, 3, 4, 5, 6, 7};
    };
    bool enabled = true;
    Schedule schedule; // the object "schedule" of the file; required there
};

class VRTCORE_API IntegritySettings : public ISettings<IntegritySettingsData> {
public:
    using Schedule = IntegritySettingsData::Schedule;

    // Without a name the file keeps the owner the writing process gives it.
    IntegritySettings() = default;
    explicit IntegritySettings(const std::string &user) : ISettings(user) {}
    IntegritySettings(const IntegritySettings &other) : ISettings(other) {}
    IntegritySettings &operator=(const IntegritySettings &other)
    {
        ISettings::operator=(other);
        return *this;
    }

    // data.schedule, under the name the schedule's readers use.
    Schedule &schedule = data.schedule;

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    bool fromJson(const nlohmann::json &value) override;
    int getAccess() const override;

    // "%hhu:%hhu": each number read is kept modulo 256, what is not read
    // keeps its value; nothing is checked or reported.
    void setScheduleTime(const std::string &time);
    // "hh:mm", at most five characters.
    std::string getScheduleTime() const;
    // The days are the digits 0 to 7 of the text; anything else is skipped.
    void setScheduleWeekDays(const std::string &days);
    // The name at each day number modulo the names' count, in ascending
    // order of the days, joined by `separator`; "" without days or names.
    std::string getScheduleWeekDays(const std::vector<std::string> &names, const std::string &separator) const;

    static constexpr char kPath[] = "/etc/vrt/settings-integrity-control.json";
};
