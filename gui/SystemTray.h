// The client's icon in the desktop's notification area: its menu, the queue
// of short messages shown in the pop-up, and the request of a second start
// of the client (SIGUSR2) to show the window. It sends no command itself:
// every choice becomes a signal for the window.
#pragma once

#include "vrtgui_export.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

struct Resource;
class PopUp;
class QAbstractItemModel;
class QQmlContext;
class TlsResourcesModel;
class QAction;
class QActionGroup;
class QMenu;
class QSocketNotifier;

class VRTGUI_API SystemTray : public QObject {
    Q_OBJECT

public:
    struct Message {
        QString title;
        QString text;
        int type = 0;
        bool resizable = false;
        bool waitForHide = false;
    };

    // The clock and periods of the clicks and the message queue; tests run
    // them fast or on a clock of their own.
    struct Timing {
        int doubleClickMs = 400;
        int messageTickMs = 1000;
        // Milliseconds of the system clock.
        std::function<double()> now;
    };

    // The most notices that wait behind the shown one: a service that
    // sends faster than they are shown costs the oldest waiting ones,
    // never unbounded memory.
    static constexpr int kMaxQueuedMessages = 16;
    // A notice is a line or two; a longer text is cut to this many
    // characters before it is kept or shown.
    static constexpr int kMaxMessageLength = 2000;

    SystemTray();
    explicit SystemTray(Timing timing);
    ~SystemTray() override;

    // For SIGUSR2: writes one byte that wakes the GUI thread; nothing else
    // runs in signal context.
    static void usr2SignalHandler(int);

    Q_INVOKABLE void disableConnectionsMenu();
    Q_INVOKABLE void enableConnectionsMenu();

    // Favourite resources, in the order given: the menu names them, a
    // choice asks for "host:remotePort".
    void updateFavorites(const std::vector<Resource> &favourites);
    // The same from the resources model's favourites; nothing for null.
    Q_INVOKABLE void updateFavorites(TlsResourcesModel *model);

    // What the client program does with its one tray: publishes it to the
    // window as the context property "systemTray" of `context` and makes
    // SIGUSR2 (a second start of the client) ask for the window. False when
    // the handler could not be installed.
    static bool publish(SystemTray &tray, QQmlContext &context);

    QMenu *menu() const { return trayMenu.get(); }
    QMenu *connections() const { return connectionsMenu; }
    QMenu *favorites() const { return favoritesMenu; }
    QAction *defaultConnectAction() const { return defaultAction; }
    PopUp *popUp() const { return popup; }
    const QList<Message> &queue() const { return messageQueue; }
    const QTimer &messageClock() const { return messageTimer; }
    bool trayVisible() const;

signals:
    void signalShow();
    void signalQuit();
    void signalConnect(int index);
    void signalDefaultConnect();
    void signalTrayDoubleClicked();
    void signalGoToLink(QString link);
    void signalSettings();
    void signalResetConnections();

public slots:
    void updateDefaultActionText(const QString &text);
    void updateToolTip(const QString &text);
    void updateTrayIcon(const QString &path);
    // Rows of a profiles model: the name is role 258, the row the index.
    void updateConnections(QAbstractItemModel *model);
    void showMessage(const QString &title, const QString &text, int type = 0, bool resizable = false,
                     bool waitForHide = false);
    void hideMessage();
    void showTray();
    void hideTray();
    void handleSigUsr2();

private slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void connectProfile(QAction *action);
    void connectResource(QAction *action);
    void sendIconActivatedSignal();
    void onMessageTimerTimeout();

private:
    void present(const Message &message);

    Timing timing;
    std::unique_ptr<QMenu> trayMenu;
    QSystemTrayIcon *trayIcon;
    QAction *defaultAction;
    QMenu *connectionsMenu;
    QMenu *favoritesMenu;
    QActionGroup *connectionsGroup = nullptr;
    QActionGroup *favoritesGroup = nullptr;
    PopUp *popup;
    QTimer messageTimer;
    QTimer clickTimer;
    double lastClickTime = 0;
    int messageTicks = 0;
    QList<Message> messageQueue;
    QSocketNotifier *usr2Notifier = nullptr;
};
