// The schedule of the regular integrity check as the settings panel edits
// it: read from the VPN service's settings file, changed only through the
// service (configuration command 13), which alone writes that file.
#pragma once

#include "hui/hui.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QThreadPool>

class ICScheduleSettingsModel : public QObject, public UserInterface::HUI {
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

    int CallbackNotify(UserInterface::Message &) override { return 0; }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return 0; }
    int askPin(std::string &, bool &, const std::string &) override { return 0; }
    int askPassword(std::string &, const std::string &, bool, bool, unsigned) override { return 0; }
    int askKeyPassword(std::string &, bool &, const std::string &, bool, bool, unsigned, bool) override { return 0; }
    int askUserPassword(std::string &, bool &, const std::string &, bool, bool, unsigned) override { return 0; }
    int askYesNo(const std::string &, bool) override { return false; }
    int displayMessage(const std::string &, int) override { return 0; }
    int generateEntropy(std::string &, int) override { return -1; }
    bool isIButtonReady() override { return true; }
    bool blockingConnect() override { return false; }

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
