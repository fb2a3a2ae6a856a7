// The certificate and CRL options of "/etc/vrt/settings-general.json" for
// the certificate settings screen and the screens that hide revoked
// certificates. The main window keeps the one instance for the whole run.
// The model reads the file; save() goes through the command engine off the
// GUI thread, and a save the service refuses brings the stored values back.
#pragma once

#include "vrtgui_export.h"

#include <QObject>
#include <QPointer>

class Executor;
class ModelCommand;

class VRTGUI_API GeneralSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int keysWarningExpirationDays READ keysWarningExpirationDays WRITE setKeysWarningExpirationDays
                   NOTIFY keysWarningExpirationDaysChanged)
    Q_PROPERTY(int certWarningExpirationDays READ certWarningExpirationDays WRITE setCertWarningExpirationDays
                   NOTIFY certWarningExpirationDaysChanged)
    Q_PROPERTY(bool certAskForAdding READ certAskForAdding WRITE setCertAskForAdding NOTIFY certAskForAddingChanged)
    Q_PROPERTY(bool certCheckAgainstCrl READ certCheckAgainstCrl WRITE setCertCheckAgainstCrl
                   NOTIFY certCheckAgainstCrlChanged)
    Q_PROPERTY(int crlAllowedExpirationDays READ crlAllowedExpirationDays WRITE setCrlAllowedExpirationDays
                   NOTIFY crlAllowedExpirationDaysChanged)
    Q_PROPERTY(bool crlAutoUpdate READ crlAutoUpdate WRITE setCrlAutoUpdate NOTIFY setCrlAutoUpdateChanged)
    Q_PROPERTY(int crlUpdatePeriod READ crlUpdatePeriod WRITE setCrlUpdatePeriod NOTIFY setCrlUpdatePeriodChanged)
    Q_PROPERTY(bool readOnly MEMBER readOnly NOTIFY readOnlyModeChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    // Saves through the program's command engine (Executor::instance()).
    explicit GeneralSettingsModel(QObject *parent = nullptr);
    // Saves through `engine`; none: every save is refused.
    explicit GeneralSettingsModel(Executor *engine, QObject *parent = nullptr);

    int keysWarningExpirationDays() const { return keysWarningDays; }
    int certWarningExpirationDays() const { return certWarningDays; }
    bool certAskForAdding() const { return askForAdding; }
    bool certCheckAgainstCrl() const { return checkAgainstCrl; }
    int crlAllowedExpirationDays() const { return crlAllowedDays; }
    bool crlAutoUpdate() const { return autoUpdate; }
    // Hours.
    int crlUpdatePeriod() const { return updatePeriod; }

    // Stored, not announced; the screen checks the ranges.
    void setKeysWarningExpirationDays(const int &value) { keysWarningDays = value; }
    void setCertWarningExpirationDays(const int &value) { certWarningDays = value; }
    void setCertAskForAdding(const bool &value) { askForAdding = value; }
    // Announced with the new value: the certificate lists follow it.
    void setCertCheckAgainstCrl(bool value);
    void setCrlAllowedExpirationDays(const int &value) { crlAllowedDays = value; }
    void setCrlAutoUpdate(const bool &value) { autoUpdate = value; }
    void setCrlUpdatePeriod(int value) { updatePeriod = value; }

    // Reloads the file; a file that cannot be loaded gives the defaults.
    Q_INVOKABLE void refresh();
    // Sends the seven values; saveFinished tells the result. Refused, the
    // stored ones come back. Either way the engine then tells the GUI the
    // CRL checking mode.
    Q_INVOKABLE void save();
    // While a save waits for the service.
    bool saving() const;

    // Advisory: the screen disables its controls for a user who is not root.
    bool readOnly = true;

public slots:
    // The same as save().
    void onSave();

signals:
    void keysWarningExpirationDaysChanged();
    void certWarningExpirationDaysChanged();
    void certAskForAddingChanged();
    void certCheckAgainstCrlChanged(bool check);
    void crlAllowedExpirationDaysChanged();
    void setCrlAutoUpdateChanged();
    void setCrlUpdatePeriodChanged();
    void readOnlyModeChanged();
    void savingChanged();
    // `error`: the user's text of why the save failed, empty on success.
    void saveFinished(bool ok, QString error);

private:
    QPointer<Executor> engine;
    ModelCommand *command;
    int keysWarningDays = 14;
    int certWarningDays = 14;
    bool askForAdding = true;
    bool checkAgainstCrl = true;
    int crlAllowedDays = 0;
    bool autoUpdate = true;
    int updatePeriod = 12;
};
