// vrtg: the desktop client. One client per machine, the key storage, the
// application with its translations, signals and logging, the integrity
// check, then the main window with the tray or the attention window.
#pragma once

#include "InstanceLock.h"

#include <QStringList>
#include <QUrl>

#include <string>

class QQmlApplicationEngine;
class SystemTray;

namespace vrtg {

inline constexpr char kAlreadyRunning[] = "Клиентское приложение уже запущено";

struct ClientOptions {
    // Empty: the user's own (InstanceLock::userLockPath).
    std::string lockPath;
    // Tells the TLS service a client runs; not this user's to take when
    // another user's client holds it.
    std::string frontendMarkerPath = kLockFile;
    QUrl mainView = QUrl("qrc:/main.qml");
    QUrl attentionView = QUrl("qrc:/ICAttention.qml");
};

// True when an argument, without its leading "-" characters, is "debug".
bool debugRequested(int argc, char **argv);

// The QML types of each mode; the names registered, in order.
QStringList registerAttentionTypes();
// The main mode publishes `tray` (SystemTray::publish: the context property
// and the SIGUSR2 handler) first.
QStringList registerMainTypes(QQmlApplicationEngine &engine, SystemTray &tray);

// The whole program: the event loop's value, -1 for a start-up failure or
// an escaped exception, the signal's number after a termination signal.
int runClient(int &argc, char **argv, const ClientOptions &options = {});

} // namespace vrtg
