/*
 * Builds the tray icon's menu, turns menu choices and clicks into signals, and shows notices one
 * at a time in a pop-up. Each menu entry carries its row or address as data, which the connect
 * slots read back. showMessage presents a notice at once or queues it, and onMessageTimerTimeout
 * counts ticks to decide when the shown one gives way or is hidden. SIGUSR2 travels from the
 * handler through a process-wide socket pair to a notifier on the GUI thread.
 */
#include "SystemTray.h"

#include "PopUp.h"
#include "models/TlsResourcesModel.h"
#include "settings/user_settings.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QActionGroup>
#include <QFont>
#include <QMenu>
#include <QQmlContext>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One pair per process: the signal handler has no object to reach.
int wakeupSockets[2] = {-1, -1};

// Returns true at once when the pair exists, so a second tray in the process reuses it. Element 0
// is the handler's writing end, element 1 the notifier's reading end; both stay at -1 on failure.
bool makeWakeupSockets()
{
    if (wakeupSockets[0] >= 0)
        return true;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    // A burst of signals never blocks the handler, and a spurious wake-up
    // never blocks the GUI thread.
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    wakeupSockets[0] = pair[0];
    wakeupSockets[1] = pair[1];
    return true;
}

double systemMilliseconds()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) / 1000000.0;
}

const int kNameRole = 258;

} // namespace

SystemTray::SystemTray() : SystemTray(Timing{}) {}

SystemTray::SystemTray(Timing timingIn) : QObject(nullptr), timing(std::move(timingIn))
{
    // A caller may set only the periods and leave the clock empty; calling an empty std::function
    // would throw in iconActivated.
    if (!timing.now)
        timing.now = systemMilliseconds;

    // The menu has no parent and the icon does not take ownership of it, so the unique_ptr frees
    // it.
    trayMenu = std::make_unique<QMenu>();
    defaultAction = new QAction(QStringLiteral("..."), this);
    defaultAction->setFont(QFont(QStringLiteral("OpenSans"), 10, QFont::Bold));
    connect(defaultAction, &QAction::triggered, this, &SystemTray::signalDefaultConnect);
    trayMenu->addAction(defaultAction);
    defaultAction->setVisible(false);

    connectionsMenu = trayMenu->addMenu(tr("Establish a connection"));
    favoritesMenu = trayMenu->addMenu(tr("Favorite resources"));
    favoritesMenu->setEnabled(false);

    QAction *reset = new QAction(tr("Reset connections"), this);
    connect(reset, &QAction::triggered, this, &SystemTray::signalResetConnections);
    QAction *settings = new QAction(tr("Settings"), this);
    connect(settings, &QAction::triggered, this, &SystemTray::signalSettings);
    QAction *quit = new QAction(tr("Quit"), this);
    connect(quit, &QAction::triggered, this, &SystemTray::signalQuit);
    trayMenu->addAction(reset);
    trayMenu->addAction(settings);
    trayMenu->addAction(quit);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu.get());
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/yq_discon.ico")));
    connect(trayIcon, &QSystemTrayIcon::activated, this, &SystemTray::iconActivated);

    // Created without a parent, so the destructor has to dispose of it.
    popup = new PopUp(nullptr);

    messageTimer.setInterval(timing.messageTickMs);
    connect(&messageTimer, &QTimer::timeout, this, &SystemTray::onMessageTimerTimeout);
    clickTimer.setSingleShot(true);
    connect(&clickTimer, &QTimer::timeout, this, &SystemTray::sendIconActivatedSignal);

    if (!makeWakeupSockets()) {
        std::printf("Couldn't create second app start handler\n");
        std::fflush(stdout);
    }
    if (wakeupSockets[1] >= 0) {
        usr2Notifier = new QSocketNotifier(wakeupSockets[1], QSocketNotifier::Read, this);
        connect(usr2Notifier, &QSocketNotifier::activated, this, &SystemTray::handleSigUsr2);
    }
}

SystemTray::~SystemTray()
{
    messageQueue.clear();
    popup->deleteLater();
}

void SystemTray::usr2SignalHandler(int)
{
    // The interrupted code may be about to read errno, which a failing write would change.
    const int saved = errno;
    const char one = 1;
    if (wakeupSockets[0] >= 0 && write(wakeupSockets[0], &one, 1) != 1) {
        // A full socket already holds a wake-up.
    }
    errno = saved;
}

void SystemTray::handleSigUsr2()
{
    usr2Notifier->setEnabled(false);
    char byte = 0;
    // Takes one byte per activation: three signals leave three bytes, and the notifier fires again
    // while any remain, so signalShow is emitted three times. A wake-up with nothing to read falls
    // through.
    if (read(wakeupSockets[1], &byte, 1) == 1)
        emit signalShow();
    usr2Notifier->setEnabled(true);
}

bool SystemTray::trayVisible() const
{
    return trayIcon->isVisible();
}

void SystemTray::disableConnectionsMenu()
{
    // Greys the entries, not the submenu itself. The group is null until updateConnections has
    // seen a model with rows.
    defaultAction->setEnabled(false);
    if (connectionsGroup)
        for (QAction *action : connectionsGroup->actions())
            action->setEnabled(false);
}

void SystemTray::enableConnectionsMenu()
{
    defaultAction->setEnabled(true);
    if (connectionsGroup)
        for (QAction *action : connectionsGroup->actions())
            action->setEnabled(true);
}

void SystemTray::updateDefaultActionText(const QString &text)
{
    defaultAction->setText(text.isEmpty() ? QStringLiteral("...") : text);
    defaultAction->setVisible(!text.isEmpty());
}

void SystemTray::updateToolTip(const QString &text)
{
    trayIcon->setToolTip(text);
}

void SystemTray::updateTrayIcon(const QString &path)
{
    trayIcon->setIcon(QIcon(path));
}

void SystemTray::updateConnections(QAbstractItemModel *model)
{
    connectionsMenu->clear();
    if (!model || model->rowCount() == 0) {
        connectionsMenu->setEnabled(false);
        return;
    }
    // A new group each time, so that the connect below is made once per group and a choice emits
    // signalConnect once.
    connectionsGroup = new QActionGroup(this);
    connectionsMenu->setEnabled(true);
    for (int row = 0; row < model->rowCount(); ++row) {
        QAction *action = connectionsMenu->addAction(model->data(model->index(row, 0), kNameRole).toString());
        action->setData(row);
        connectionsGroup->addAction(action);
    }
    connect(connectionsGroup, &QActionGroup::triggered, this, &SystemTray::connectProfile);
}

void SystemTray::updateFavorites(const std::vector<Resource> &favourites)
{
    favoritesGroup = new QActionGroup(this);
    connect(favoritesGroup, &QActionGroup::triggered, this, &SystemTray::connectResource);
    favoritesMenu->clear();
    favoritesMenu->setEnabled(!favourites.empty());
    for (const Resource &resource : favourites) {
        QAction *action = favoritesMenu->addAction(QString::fromStdString(resource.name));
        // Host "gw" and port 443 give "gw:443", which connectResource passes on unchanged.
        action->setData(QStringLiteral("%1:%2").arg(QString::fromStdString(resource.host)).arg(resource.remotePort));
        favoritesGroup->addAction(action);
    }
}

void SystemTray::updateFavorites(TlsResourcesModel *model)
{
    if (!model)
        return;
    const QList<Resource> favourites = model->favourites();
    updateFavorites(std::vector<Resource>(favourites.begin(), favourites.end()));
}

bool SystemTray::publish(SystemTray &tray, QQmlContext &context)
{
    // The context only borrows the tray, which must outlive its use from QML.
    context.setContextProperty(QStringLiteral("systemTray"), &tray);
    struct sigaction action {};
    action.sa_handler = &SystemTray::usr2SignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGUSR2, &action, nullptr) == 0;
}

void SystemTray::connectProfile(QAction *action)
{
    emit signalConnect(action->data().toInt());
}

void SystemTray::connectResource(QAction *action)
{
    emit signalGoToLink(action->data().toString());
}

void SystemTray::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        lastClickTime = 0;
        emit signalTrayDoubleClicked();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Two Trigger events closer than doubleClickMs also count as a double click. With 400 ms,
    // clicks at 1000 and 1300 emit signalTrayDoubleClicked and stop the pending single click; at
    // 1000 and 1500 each stays single. Zeroing lastClickTime keeps a third quick click from
    // pairing with the second.
    const double now = timing.now();
    if (now - lastClickTime < timing.doubleClickMs) {
        lastClickTime = 0;
        clickTimer.stop();
        emit signalTrayDoubleClicked();
        return;
    }
    lastClickTime = now;
    clickTimer.start(timing.doubleClickMs);
}

void SystemTray::sendIconActivatedSignal()
{
    emit signalShow();
}

void SystemTray::showMessage(const QString &title, const QString &textIn, int type, bool resizable, bool waitForHide)
{
    // The cut comes before the prefix is removed: a 3000-character text starting with "Error: "
    // ends up 1993 characters long. The comparisons below use this stripped text.
    QString text = textIn.left(kMaxMessageLength);
    if (text.startsWith(QLatin1String("Error: ")))
        text.remove(0, 7);
    const Message message{title.left(kMaxMessageLength), text, type, resizable, waitForHide};
    if (!popup->isVisible()) {
        present(message);
        return;
    }
    if (popup->currentText() == text) {
        messageTicks = waitForHide ? -45 : 0;
        return;
    }
    // A notice already waiting is not queued twice: it keeps its place and
    // takes the newer one's kind.
    auto waiting = std::find_if(messageQueue.begin(), messageQueue.end(),
                                [&](const Message &queued) { return queued.text == text; });
    if (waiting != messageQueue.end()) {
        if (!waitForHide)
            return;
        *waiting = message;
    } else {
        // Makes room before appending: with 16 waiting the oldest goes, and the queue is back at
        // 16 afterwards.
        while (messageQueue.size() >= kMaxQueuedMessages)
            messageQueue.removeFirst();
        messageQueue.append(message);
    }
    // Starting from 2, the direct call below counts to 3, passes the test for more than 1 and
    // presents the head of the queue without waiting for a tick. From 0 the shown notice yields on
    // the second tick.
    messageTicks = waitForHide ? 2 : 0;
    if (waitForHide)
        onMessageTimerTimeout();
}

void SystemTray::present(const Message &message)
{
    QString header = tr("Varmonde VQR Client");
    if (!message.title.isEmpty())
        header += QStringLiteral(". ") + message.title;
    popup->setPopupText(message.waitForHide ? 5 : message.type, header, message.text);
    popup->allowTextResizing(message.resizable);
    popup->show();
    // Starting at -45 puts off the hiding: with an empty queue it takes 50 ticks to reach 5,
    // against 5 ticks from 0. At the default period that is about 50 and 5 seconds.
    messageTicks = message.waitForHide ? -45 : 0;
    messageTimer.start();
}

// Leaves the queue as it is: with the timer stopped, waiting notices stay until the next
// showMessage presents its own and starts the timer again.
void SystemTray::hideMessage()
{
    popup->stopTimer();
    popup->hide();
    messageTimer.stop();
}

void SystemTray::onMessageTimerTimeout()
{
    ++messageTicks;
    if (messageQueue.isEmpty()) {
        if (messageTicks > 4)
            hideMessage();
    } else if (messageTicks > 1) {
        const Message next = messageQueue.takeFirst();
        popup->stopTimer();
        present(next);
    }
}

void SystemTray::showTray()
{
    trayIcon->show();
}

void SystemTray::hideTray()
{
    trayIcon->hide();
}
