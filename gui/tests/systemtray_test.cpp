// The tray without a tray host (the offscreen platform has none): menus,
// click timing on a clock of the test's own, the message queue on a short
// tick, and SIGUSR2 reaching the GUI thread.
#include "MyDevice.h"
#include "PopUp.h"
#include "SystemTray.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace systemtray_test {

namespace {

struct FakeClock {
    double now = 1000000;
};

SystemTray::Timing fastTiming(FakeClock &clock, int tickMs = 1000)
{
    SystemTray::Timing timing;
    timing.doubleClickMs = 400;
    timing.messageTickMs = tickMs;
    timing.now = [&clock] { return clock.now; };
    return timing;
}

void click(SystemTray &tray, QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&tray, "iconActivated", Q_ARG(QSystemTrayIcon::ActivationReason, reason)));
}

void tick(SystemTray &tray, int times = 1)
{
    for (int i = 0; i < times; ++i)
        ASSERT_TRUE(QMetaObject::invokeMethod(&tray, "onMessageTimerTimeout"));
}

} // namespace

TEST(SystemTray, MenusWithoutATrayHost)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock));
    tray.showTray();
    tray.hideTray();

    const QList<QAction *> entries = tray.menu()->actions();
    ASSERT_EQ(6, entries.size());
    EXPECT_EQ(tray.defaultConnectAction(), entries[0]);
    EXPECT_FALSE(entries[0]->isVisible());
    EXPECT_EQ(tray.connections()->menuAction(), entries[1]);
    EXPECT_EQ(tray.favorites()->menuAction(), entries[2]);
    EXPECT_FALSE(tray.favorites()->isEnabled());

    QSignalSpy reset(&tray, &SystemTray::signalResetConnections);
    QSignalSpy settings(&tray, &SystemTray::signalSettings);
    QSignalSpy quit(&tray, &SystemTray::signalQuit);
    entries[3]->trigger();
    entries[4]->trigger();
    entries[5]->trigger();
    EXPECT_EQ(1, reset.count());
    EXPECT_EQ(1, settings.count());
    EXPECT_EQ(1, quit.count());

    tray.updateDefaultActionText("Connect to office");
    EXPECT_TRUE(entries[0]->isVisible());
    EXPECT_EQ("Connect to office", entries[0]->text());
    tray.updateDefaultActionText("");
    EXPECT_FALSE(entries[0]->isVisible());
    EXPECT_EQ("...", entries[0]->text());

    // Before any profiles only the default action is affected (a hidden
    // action always reads as disabled, so it is shown first).
    tray.updateDefaultActionText("Connect to office");
    tray.disableConnectionsMenu();
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(tray.connections()->isEnabled());

    QStandardItemModel profiles;
    for (const char *name : {"office", "home"}) {
        auto *item = new QStandardItem;
        item->setData(QString(name), 258);
        profiles.appendRow(item);
    }
    tray.updateConnections(&profiles);
    const QList<QAction *> connections = tray.connections()->actions();
    ASSERT_EQ(2, connections.size());
    EXPECT_EQ("home", connections[1]->text());
    QSignalSpy connect(&tray, &SystemTray::signalConnect);
    connections[1]->trigger();
    ASSERT_EQ(1, connect.count());
    EXPECT_EQ(1, connect.takeFirst().at(0).toInt());
    tray.disableConnectionsMenu();
    EXPECT_FALSE(connections[0]->isEnabled());
    tray.enableConnectionsMenu();
    EXPECT_TRUE(connections[0]->isEnabled());
    EXPECT_TRUE(entries[0]->isEnabled());

    QStandardItemModel empty;
    tray.updateConnections(&empty);
    EXPECT_FALSE(tray.connections()->isEnabled());
    EXPECT_TRUE(tray.connections()->actions().isEmpty());

    Resource portal;
    portal.name = "Portal";
    portal.host = "portal.example.ru";
    portal.remotePort = 8443;
    tray.updateFavorites({portal});
    EXPECT_TRUE(tray.favorites()->isEnabled());
    ASSERT_EQ(1, tray.favorites()->actions().size());
    QSignalSpy link(&tray, &SystemTray::signalGoToLink);
    tray.favorites()->actions()[0]->trigger();
    ASSERT_EQ(1, link.count());
    EXPECT_EQ("portal.example.ru:8443", link.takeFirst().at(0).toString());
    tray.updateFavorites(std::vector<Resource>{});
    EXPECT_FALSE(tray.favorites()->isEnabled());
}

TEST(SystemTray, ClickTiming)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock));
    QSignalSpy show(&tray, &SystemTray::signalShow);
    QSignalSpy doubled(&tray, &SystemTray::signalTrayDoubleClicked);

    // Two clicks 300 ms apart: one double click, no show.
    click(tray);
    clock.now += 300;
    click(tray);
    EXPECT_EQ(1, doubled.count());
    QTest::qWait(600);
    EXPECT_EQ(0, show.count());

    // One click: the window is shown once the double-click time is over.
    clock.now += 5000;
    click(tray);
    EXPECT_TRUE(show.wait(20000));
    EXPECT_EQ(1, show.count());
    EXPECT_EQ(1, doubled.count());

    // 400 ms apart are two single clicks.
    clock.now += 5000;
    click(tray);
    clock.now += 400;
    click(tray);
    EXPECT_EQ(1, doubled.count());

    click(tray, QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(2, doubled.count());
    click(tray, QSystemTrayIcon::Context);
    click(tray, QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(2, doubled.count());
}

// The tray's pop-up is laid out at the display scale that MyDevice reports
// for the screen (the offscreen screen's 100 dpi: not 1).
TEST(SystemTray, PopUpAtTheScreensScale)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock));
    const double dp = MyDevice().dp();
    EXPECT_NE(dp, 1.0) << "a screen of 96 dpi cannot tell the scale from none";
    EXPECT_EQ(tray.popUp()->titleWidget()->size(), QSize(int(282 * dp), int(50 * dp)));
}

TEST(SystemTray, MessageQueue)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock));
    PopUp *popup = tray.popUp();

    tray.showMessage("Keys", "Error: key expires soon", 2);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ("key expires soon", popup->currentText());
    EXPECT_EQ("Varmonde VQR Client. Keys", popup->currentTitle());
    EXPECT_TRUE(tray.messageClock().isActive());

    // The same text again keeps it up instead of queueing it.
    tick(tray, 3);
    tray.showMessage("", "key expires soon");
    EXPECT_TRUE(tray.queue().isEmpty());
    tick(tray, 4);
    EXPECT_TRUE(popup->isVisible());
    tick(tray);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(tray.messageClock().isActive());

    // Queued messages follow two ticks apart, in order; a repeat of the
    // last queued one is dropped.
    tray.showMessage("", "first");
    tray.showMessage("", "second");
    tray.showMessage("", "second");
    tray.showMessage("", "third");
    ASSERT_EQ(2, tray.queue().size());
    tick(tray);
    EXPECT_EQ("first", popup->currentText());
    tick(tray);
    EXPECT_EQ("second", popup->currentText());
    tick(tray);
    EXPECT_EQ("second", popup->currentText());
    tick(tray);
    EXPECT_EQ("third", popup->currentText());
    EXPECT_EQ("Varmonde VQR Client", popup->currentTitle());
    tick(tray, 4);
    EXPECT_TRUE(popup->isVisible());
    tick(tray);
    EXPECT_FALSE(popup->isVisible());

    // A waiting message animates and stays 50 ticks.
    tray.showMessage("", "Connecting", 1, false, true);
    EXPECT_TRUE(popup->isPersistent());
    EXPECT_TRUE(popup->dotsTimer().isActive());
    tick(tray, 49);
    EXPECT_TRUE(popup->isVisible());
    tick(tray);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->dotsTimer().isActive());

    // A waiting message queued behind a shown one replaces it at once.
    tray.showMessage("", "shown");
    tray.showMessage("", "Connecting", 1, false, true);
    EXPECT_EQ("Connecting", popup->currentText());
    EXPECT_TRUE(tray.queue().isEmpty());
    tray.hideMessage();
    EXPECT_FALSE(popup->isVisible());
}

// A service that floods notices while one is shown: the queue keeps the
// newest few, each text once, and a huge text is cut before it is kept.
TEST(SystemTray, FloodOfNoticesKeepsABoundedQueue)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock));
    tray.showMessage("", "shown");
    for (int i = 0; i < 3000; ++i)
        tray.showMessage("", QString::number(i));
    ASSERT_EQ(SystemTray::kMaxQueuedMessages, tray.queue().size());
    EXPECT_EQ(QString::number(3000 - SystemTray::kMaxQueuedMessages), tray.queue().first().text);
    // Huge ones, more than the queue holds: each kept cut. (A few suffice:
    // thousands of megabyte texts cost minutes under a sanitizer and show
    // nothing more.)
    const QString huge(1 << 20, QLatin1Char('x'));
    for (int i = 0; i < SystemTray::kMaxQueuedMessages + 4; ++i)
        tray.showMessage("", QString::number(i) + huge);
    ASSERT_EQ(SystemTray::kMaxQueuedMessages, tray.queue().size());
    for (const SystemTray::Message &queued : tray.queue())
        EXPECT_LE(queued.text.size(), SystemTray::kMaxMessageLength);

    // Equal notices wait once, wherever they wait, in their first place.
    SystemTray calm(fastTiming(clock));
    calm.showMessage("", "shown");
    calm.showMessage("", "a");
    calm.showMessage("", "b");
    for (int i = 0; i < 100; ++i) {
        calm.showMessage("", "a");
        calm.showMessage("", "b");
    }
    ASSERT_EQ(2, calm.queue().size());
    EXPECT_EQ("a", calm.queue()[0].text);
    EXPECT_EQ("b", calm.queue()[1].text);
    // The oldest waiting one goes first when the queue is full.
    for (int i = 0; i < SystemTray::kMaxQueuedMessages; ++i)
        calm.showMessage("", QString("n%1").arg(i));
    ASSERT_EQ(SystemTray::kMaxQueuedMessages, calm.queue().size());
    EXPECT_EQ("n0", calm.queue().first().text);
    EXPECT_EQ(QString("n%1").arg(SystemTray::kMaxQueuedMessages - 1), calm.queue().last().text);
    tick(calm, 2);
    EXPECT_EQ("n0", calm.popUp()->currentText());
}

TEST(SystemTray, MessageTimerRunsOnItsTick)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock, 10));
    tray.showMessage("", "short");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.popUp()->isVisible(); }, 20000));
}

TEST(SystemTray, SecondStartSignalShowsTheWindowOnTheGuiThread)
{
    FakeClock clock;
    SystemTray tray(fastTiming(clock));
    struct sigaction previous {};
    ASSERT_EQ(0, sigaction(SIGUSR2, nullptr, &previous));
    // As the client program publishes it to its window.
    QQmlEngine qml;
    ASSERT_TRUE(SystemTray::publish(tray, *qml.rootContext()));
    EXPECT_EQ(qml.rootContext()->contextProperty("systemTray").value<QObject *>(), &tray);

    QThread *emittedOn = nullptr;
    QObject::connect(&tray, &SystemTray::signalShow, &tray, [&] { emittedOn = QThread::currentThread(); },
                     Qt::DirectConnection);
    QSignalSpy show(&tray, &SystemTray::signalShow);
    ASSERT_EQ(0, kill(getpid(), SIGUSR2));
    EXPECT_TRUE(show.wait(20000));
    EXPECT_EQ(1, show.count());
    EXPECT_EQ(QThread::currentThread(), emittedOn);

    // A burst gives one show per signal, none lost, none blocked.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, kill(getpid(), SIGUSR2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return show.count() == 4; }, 20000));
    sigaction(SIGUSR2, &previous, nullptr);
}

} // namespace systemtray_test
