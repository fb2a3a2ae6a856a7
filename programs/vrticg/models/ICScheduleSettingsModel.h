// The schedule of the regular integrity check as the settings panel edits
// it: read from the VPN service's settings file, changed only through the
// service (configuration command 13), which alone writes that file.
#pragma once

#include "quiet_front_end.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QThreadPool>

class ICScheduleSettingsModel : public QObject, public vrt::programs::QuietFrontEnd {
    Q_OBJECT
    Q_PROPERTY(bool enableRegularIcControlSettings READ enableRegularIcControlSettings WRITE
                   setEnableRegularIcControlSettings NOTIFY enableRegularIcControlChanged)
    Q_PROPERTY(int hourICScheduleSettings READ hourICScheduleSettings WRITE setHourICScheduleSettings NOTIFY
                   hourICScheduleChanged)
    Q_PROPERTY(int minuteICScheduleSettings READ minuteICScheduleSettings WRITE setMinuteICScheduleSettings NOTIFY
                   minuteICScheduleChanged)
    Q_PROPERTY(QList<bool> dowICScheduleSettings READ dowICScheduleSettings WRITE setDowICScheduleSettings NOTIFY
                   dowICScheduleChanged)

public:
    explicit ICScheduleSettingsModel(QObject *parent = nullptr);
    ICScheduleSettingsModel(const UserInterface::HUI::Options &options, QObject *parent);
    ~ICScheduleSettingsModel() override;

    bool enableRegularIcControlSettings() const { return enabled; }
    int hourICScheduleSettings() const { return hour; }
    int minuteICScheduleSettings() const { return minute; }
    // Seven entries, Monday first.
    QList<bool> dowICScheduleSettings() const { return days; }

signals:
    void enableRegularIcControlChanged(bool enableRegularIcControlSettings);
    void hourICScheduleChanged(int hourICScheduleSettings);
    void minuteICScheduleChanged(int minuteICScheduleSettings);
    void dowICScheduleChanged(QList<bool> dowICSchedule);
    void setScheduleError();
    void setScheduleDone();

public slots:
    // Sends the schedule to the service. The answer may take up to five
    // minutes: it is awaited off the GUI thread and told by the two signals.
    void onSave();
    void onRefreshSchedule();
    void setEnableRegularIcControlSettings(bool value);
    void setHourICScheduleSettings(int value);
    void setMinuteICScheduleSettings(int value);
    void setDowICScheduleSettings(QList<bool> value);

private:
    void saved();

    bool enabled = false;
    int hour = 0;
    int minute = 0;
    QList<bool> days;
    // One save at a time: the service's replies are told apart by order.
    QThreadPool saving;
    QFutureWatcher<int> watcher;
};
