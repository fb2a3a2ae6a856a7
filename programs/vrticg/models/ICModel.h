// The integrity-check GUI's file table: every file of the reference list
// with the state the last check gave it. It asks the VPN service for checks
// and recalculations and tells their outcome in pop-up notices at the lower
// right of the desktop and in a message box.
#pragma once

#include "quiet_front_end.h"
#include "integrity/container.h"

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QList>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

class PopUp;

class ICModel : public QAbstractTableModel, public vrt::programs::QuietFrontEnd {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool modifyEnableMode READ modifyEnableMode CONSTANT)
    Q_PROPERTY(int colorTheme READ colorTheme CONSTANT)
    Q_PROPERTY(bool icError READ icError NOTIFY icErrorChanged)
    Q_PROPERTY(bool isRoot READ isRoot NOTIFY isRootChanged)

public:
    enum ICRole { Name = Qt::UserRole + 1, State, FileType };
    Q_ENUM(ICRole)
    enum ICStatus { StatusUnknown = 0, StatusMissing = 1, StatusInvalid = 2, StatusTrusted = 3 };
    Q_ENUM(ICStatus)
    enum ICType { VQR = 0, System = 1 };
    Q_ENUM(ICType)

    // The engine's services and files, and the notices' pace.
    struct Options {
        UserInterface::HUI::Options engine;
        std::chrono::milliseconds tick{1000};
    };

    explicit ICModel(QObject *parent = nullptr);
    ICModel(const Options &options, QObject *parent);
    ~ICModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString version() const;
    bool modifyEnableMode() const { return root; }
    int colorTheme() const { return theme; }
    bool icError() const { return error; }
    bool isRoot() const { return root; }

    // The notice widget, for the tests.
    PopUp *popup() const { return notice; }
    int pendingNotices() const { return queue.size(); }

    // Runs on the command channel's receiving thread: the work goes to the
    // GUI thread, where the table and the notices live.
    int CallbackNotify(UserInterface::Message &message) override;

signals:
    void showMessageBox(QString messageTitle, QString message);
    void icStart();
    void icComplete();
    void computeStart();
    void computeComplete();
    void icErrorChanged();
    void isRootChanged();

public slots:
    void refresh();
    void compute();

private slots:
    void showPopup(QString title, QString text, int type);
    void onMessageTimerTimeout();
    void onIntegrityCheckFinished();
    void onComputeFinished();
    void updateIntegrityStatus(int result);

private:
    struct Notice {
        int type;
        QString text;
        QString title;
    };
    // The notification of a finished check, on the GUI thread.
    void integrityChecked(const QByteArray &payload);
    void showNow(const Notice &notice);

    int theme = 0;
    bool error = false;
    bool root = false;
    PopUp *notice = nullptr;
    QTimer timer;
    int ticks = 0;
    QList<Notice> queue;
    vrt::integrity::Container container;
    // The checks and recalculations of this model, waited for when it goes.
    QThreadPool tasks;
    QFutureWatcher<int> checkWatcher;
    QFutureWatcher<int> computeWatcher;
};
