/*
 * Keeps an editable copy of the integrity-check schedule. A refresh loads the stored settings and
 * passes them through the setters, so bound views hear about changes. A save checks the ranges,
 * turns the members into JSON and hands it to a pool thread; the watcher brings the command's
 * result back to saved(), which turns it into one of two signals. The worker calls into this
 * object, so destruction has to wait for it before the clients stop.
 */
#include "ICScheduleSettingsModel.h"

#include "hui/codes.h"
#include "settings/integrity_settings.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

constexpr int kDaysInWeek = 7;
constexpr int kMaxHour = 23;
constexpr int kMaxMinute = 59;
// What a save that could not be made reports.
constexpr int kNotSaved = -1;

} // namespace

ICScheduleSettingsModel::ICScheduleSettingsModel(QObject *parent) : ICScheduleSettingsModel(Options{}, parent) {}

ICScheduleSettingsModel::ICScheduleSettingsModel(const UserInterface::HUI::Options &options, QObject *parent)
    : QObject(parent), QuietFrontEnd(options)
{
    saving.setMaxThreadCount(1);
    // Connected before any future is set, so a save that ends at once is still reported.
    connect(&watcher, &QFutureWatcher<int>::finished, this, &ICScheduleSettingsModel::saved);
    onRefreshSchedule();
}

ICScheduleSettingsModel::~ICScheduleSettingsModel()
{
    // Keeps a result from reaching saved() once destruction has begun.
    watcher.disconnect();
    // A save uses the engine's configuration channel until it ends.
    saving.waitForDone();
    stopClients();
}

void ICScheduleSettingsModel::onRefreshSchedule()
{
    // The days bypass their setter, so their signal is sent on a refresh even when nothing
    // changed.
    days = QList<bool>();
    for (int i = 0; i < kDaysInWeek; ++i)
        days.append(false);
    IntegritySettings settings;
    settings.loadConfig();
    setHourICScheduleSettings(settings.schedule.hour);
    setMinuteICScheduleSettings(settings.schedule.minute);
    setEnableRegularIcControlSettings(settings.data.enabled);
    // Day 1 is Monday at index 0; 7 and 0 both stand for Sunday.
    for (const uint8_t day : settings.schedule.weekDays)
        days[(day + 6) % kDaysInWeek] = true;
    emit dowICScheduleChanged(days);
}

void ICScheduleSettingsModel::onSave()
{
    // The stored numbers are 8 bits wide: an hour of 300 would be sent as
    // 44 and the check would run at a time nobody chose.
    if (hour < 0 || hour > kMaxHour || minute < 0 || minute > kMaxMinute) {
        emit setScheduleError();
        return;
    }
    IntegritySettings settings;
    settings.data.enabled = enabled;
    settings.schedule.hour = uint8_t(hour);
    settings.schedule.minute = uint8_t(minute);
    settings.schedule.weekDays.clear();
    // Reverses the mapping of the refresh: index 1 becomes 2 (Tuesday) and index 6 becomes 7, so a
    // Sunday read as 0 is saved as 7.
    for (int i = 0; i < days.size() && i < kDaysInWeek; ++i)
        if (days[i])
            settings.schedule.weekDays.insert(uint8_t(i + 1));
    // Built before the worker starts and copied into it, so later edits in the panel cannot alter
    // a save under way.
    const nlohmann::json data = settings.toJson();
    watcher.setFuture(QtConcurrent::run(&saving, [this, data] {
        // An exception leaving the worker would be thrown again by watcher.result() in saved().
        try {
            return putConfigCommand(CFG_SET_INTEGRITY_SETTINGS, data);
        } catch (const std::exception &e) {
            qDebug() << "ERROR:" << e.what();
            return kNotSaved;
        }
    }));
}

void ICScheduleSettingsModel::saved()
{
    if (watcher.result() == 0)
        emit setScheduleDone();
    else
        emit setScheduleError();
}

void ICScheduleSettingsModel::setEnableRegularIcControlSettings(bool value)
{
    if (enabled == value)
        return;
    enabled = value;
    emit enableRegularIcControlChanged(enabled);
}

void ICScheduleSettingsModel::setHourICScheduleSettings(int value)
{
    if (hour == value)
        return;
    hour = value;
    emit hourICScheduleChanged(hour);
}

void ICScheduleSettingsModel::setMinuteICScheduleSettings(int value)
{
    if (minute == value)
        return;
    minute = value;
    emit minuteICScheduleChanged(minute);
}

void ICScheduleSettingsModel::setDowICScheduleSettings(QList<bool> value)
{
    if (days != value)
        days = value;
}
