#include "GuiClient.h"

#include "ConsoleTarget.h"
#include "TerminationSignals.h"
#include "gui_frame.h"

#include "EntropyModel.h"
#include "Enums.h"
#include "Executor.h"
#include "MyDevice.h"
#include "PinCodeBridge.h"
#include "QmlExecutor.h"
#include "SystemTray.h"
#include "models/CdpModel.h"
#include "models/CertificateModel.h"
#include "models/ProfilesModel.h"
#include "models/StoragesModel.h"
#include "models/TlsResourcesModel.h"
#include "models/GeneralSettingsModel.h"
#include "models/ProxySettingsModel.h"
#include "models/RequestModel.h"
#include "models/TlsSettingsModel.h"

#include "log/log.h"
#include "messages/catalogue.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QEventLoop>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <QtQml>

#include <spdlog/logger.h>

#include <chrono>
#include <clocale>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace vrtg {

namespace {

// How long the start waits for the integrity check's answer before the
// main window comes anyway.
constexpr std::chrono::milliseconds kIntegrityGrace{2000};

// Live until the process ends; unlocked by the exit clean-up.
std::unique_ptr<InstanceLock> pidFile;
std::unique_ptr<InstanceLock> frontendMarker;

template <class T>
void creatable(QStringList &names, const char *name)
{
    qmlRegisterType<T>(name, 1, 0, name);
    names << name;
}

// The controller goes first: its destructor also gives back the command
// lock when this process holds it. A lock another front end holds is
// theirs and is left alone.
void exitCleanUp()
{
    Executor::deleteInstance();
    UnloadStorageLibrary();
    if (frontendMarker)
        frontendMarker->release();
    if (pidFile)
        pidFile->release();
}

void setUpLogging(bool debug)
{
    vrt::log::reset_external_logger();
    std::shared_ptr<spdlog::logger> logger = vrt::programs::setUpLogging("vrt_cli");
    if (debug) {
        logger->set_level(spdlog::level::debug);
        vrt::log::options().threshold = 7;
        vrt::log::add_target(std::make_shared<vrt::log::targets::Console>());
    }
}

// Every window but `keep` hidden and gone; hidden before it goes, so that
// its end is not taken for the user closing the last window.
void retireAllBut(QQmlApplicationEngine &engine, QObject *keep)
{
    for (QObject *window : engine.rootObjects()) {
        if (window == keep)
            continue;
        if (auto *shown = qobject_cast<QWindow *>(window))
            shown->hide();
        window->deleteLater();
    }
}

// The integrity check failed after the main window came: the attention
// window takes its place, and the tray goes. The attention window, or null
// when it cannot be shown.
QObject *showAttention(QQmlApplicationEngine &engine, SystemTray *tray, const QUrl &view)
{
    const QList<QObject *> before = engine.rootObjects();
    engine.rootContext()->setContextProperty(QStringLiteral("systemTray"), QVariant());
    engine.load(view);
    QObject *attention = nullptr;
    for (QObject *window : engine.rootObjects())
        if (!before.contains(window))
            attention = window;
    if (!attention)
        return nullptr;
    retireAllBut(engine, attention);
    if (tray)
        tray->hideTray();
    return attention;
}

// Steps from the application to the end of its event loop: its value, or
// nothing when no window could be made. `endedBy` is the termination
// signal that ended the loop, 0 for none.
std::optional<int> runApplication(int &argc, char **argv, const ClientOptions &options, int &endedBy)
{
    if (QStyle *style = QStyleFactory::create("gtk"))
        QApplication::setStyle(style);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setDesktopSettingsAware(false);
    QApplication app(argc, argv);

    const QLocale locale = QLocale::system();
    vrt::programs::Translators translators(locale, "vrtg_");

    // Set while the controller lives; the signals' reading thread reaches
    // it under the lock.
    std::mutex controllerLock;
    Executor *controller = nullptr;
    TerminationSignals terminations(
        [&endedBy](int sig) {
            endedBy = sig;
            QCoreApplication::exit(sig);
        },
        // Whatever holds the main thread ends at once: a command to a
        // stalled service, the integrity check, a question of the engine
        // in a wait of its own that no event loop's end reaches.
        [&controllerLock, &controller](int) {
            std::lock_guard<std::mutex> lock(controllerLock);
            if (controller)
                controller->stopAllWaits();
        });

    setUpLogging(debugRequested(argc, argv));
    vrt::log::info("Varmonde VQR GUI Client is starting, version: %s, mode: %s") % vrt::messages::version() %
        (Personals::IsRoot() ? "administrator" : "user");
    if (frontendMarker && !frontendMarker->held())
        vrt::log::warning("\"%s\" belongs to another client: the TLS service is not told of this one") %
            options.frontendMarkerPath;

    auto engine = std::make_unique<QQmlApplicationEngine>();
    applicationEngineGui = engine.get();
    vrt::programs::addKitImportPath(*engine);

    {
        std::lock_guard<std::mutex> lock(controllerLock);
        controller = Executor::instance();
    }
    // The check is asked off this thread. A service that answers at once
    // chooses the window as before; one that does not answer within a
    // moment does not hold the window back: the main window comes, and a
    // failure answered later puts the attention window in its place.
    controller->startIntegrityCheck();
    std::optional<int> early;
    {
        QEventLoop wait;
        QObject::connect(controller, &Executor::integrityChecked, &wait, [&](int result) {
            early = result;
            wait.quit();
        });
        QTimer::singleShot(kIntegrityGrace, &wait, &QEventLoop::quit);
        if (controller->integrityCheckRunning() && endedBy == 0)
            wait.exec();
    }
    std::unique_ptr<SystemTray> tray;
    QUrl view = options.attentionView;
    QObject *attentionWindow = nullptr;
    if (early && *early != 0) {
        registerAttentionTypes();
    } else {
        tray = std::make_unique<SystemTray>();
        registerMainTypes(*engine, *tray);
        view = options.mainView;
        if (!early) {
            QObject::connect(controller, &Executor::integrityChecked, engine.get(), [&](int result) {
                if (result == 0 || attentionWindow)
                    return;
                vrt::log::error("Application file integrity check failed (%d)") % result;
                // What the main window asks the user waits no more.
                controller->onApplicationAboutToQuit();
                attentionWindow = showAttention(*engine, tray.get(), options.attentionView);
                if (!attentionWindow) {
                    vrt::log::error("Cannot load application main view");
                    QCoreApplication::exit(-1);
                }
            });
        }
    }
    if (!vrt::programs::loadMainView(*engine, locale, view)) {
        vrt::log::error("Cannot load application main view");
        UnloadStorageLibrary();
        // The controller's threads must not outlive the program's objects.
        {
            std::lock_guard<std::mutex> lock(controllerLock);
            controller = nullptr;
        }
        Executor::deleteInstance();
        tray.reset();
        applicationEngineGui = nullptr;
        engine.reset();
        return std::nullopt;
    }
    // An answer that came while the main window was still loading (its
    // start may ask the user) found it not yet made: it goes now.
    if (attentionWindow)
        retireAllBut(*engine, attentionWindow);
    vrt::programs::setWindowIcon(Personals::IsRoot(), ":/images/vqradm.ico", ":/images/vqr.ico");

    const int result = endedBy != 0 ? endedBy : app.exec();
    tray.reset();
    applicationEngineGui = nullptr;
    engine.reset();
    {
        std::lock_guard<std::mutex> lock(controllerLock);
        controller = nullptr;
    }
    return result;
}

} // namespace

bool debugRequested(int argc, char **argv)
{
    for (int i = 0; i < argc && argv[i]; ++i) {
        const char *word = argv[i];
        while (*word == '-')
            ++word;
        if (std::string(word) == "debug")
            return true;
    }
    return false;
}

QStringList registerAttentionTypes()
{
    QStringList names;
    creatable<MyDevice>(names, "MyDevice");
    qmlRegisterSingletonType<QmlExecutor>("QmlExecutor", 1, 0, "Executor", &QmlExecutor::instance);
    names << "Executor";
    return names;
}

QStringList registerMainTypes(QQmlApplicationEngine &engine, SystemTray &tray)
{
    QStringList names;
    // From here on a second start's SIGUSR2 is queued for the tray, which
    // reads it on this thread once the event loop runs: a request that
    // comes while the window loads is kept, not dropped.
    if (!SystemTray::publish(tray, *engine.rootContext()))
        vrt::log::warning("The request of a second start to show the window cannot be handled");
    names << "systemTray";
    creatable<MyDevice>(names, "MyDevice");
    qmlRegisterUncreatableMetaObject(Enums::staticMetaObject, "Enums", 1, 0, "Enums",
                                     "You cannot create an instance of the Enums.");
    names << "Enums";
    qRegisterMetaType<Enums::ConnectionState>("Enums::ConnectionState");
    names << "Enums::ConnectionState";
    creatable<CdpModel>(names, "CdpModel");
    creatable<CertificateModel>(names, "CertificateModel");
    creatable<EntropyModel>(names, "EntropyModel");
    creatable<GeneralSettingsModel>(names, "GeneralSettingsModel");
    creatable<ProfilesModel>(names, "ProfilesModel");
    creatable<ProxySettingsModel>(names, "ProxySettingsModel");
    qmlRegisterSingletonType<QmlExecutor>("QmlExecutor", 1, 0, "Executor", &QmlExecutor::instance);
    names << "Executor";
    creatable<RequestModel>(names, "RequestModel");
    creatable<StoragesModel>(names, "StoragesModel");
    creatable<TlsSettingsModel>(names, "TlsSettingsModel");
    creatable<TlsResourcesModel>(names, "TlsResourcesModel");
    return names;
}

int runClient(int &argc, char **argv, const ClientOptions &options)
{
    int endedBy = 0;
    try {
        pidFile = std::make_unique<InstanceLock>(options.lockPath.empty() ? InstanceLock::userLockPath()
                                                                          : options.lockPath);
        std::setlocale(LC_TIME, "en_US");
        // Written into the lock, so that a later start knows a live client
        // from another program that took over a dead client's pid.
        QCoreApplication::setApplicationName(kProgramName);
        if (!pidFile->acquire()) {
            std::cout << kAlreadyRunning << std::endl;
            return -1;
        }
        // Another account's file at the name of this user's lock takes
        // nothing from this user: its clients find each other in /proc.
        if (pidFile->foreign()) {
            if (const long long earlier = InstanceLock::earlierClientOfThisUser()) {
                InstanceLock::askToShow(earlier);
                std::cout << kAlreadyRunning << std::endl;
                return -1;
            }
        }
        // One client runs on the machine: another account's client that
        // runs keeps this one from starting. A file with no client behind
        // it keeps only the TLS service's notice from this one. A client of
        // this user that holds it keeps its own lock where this start did
        // not look (its runtime folder came or went since, or the host was
        // renamed): it was asked to show its window.
        frontendMarker = std::make_unique<InstanceLock>(options.frontendMarkerPath);
        if (!frontendMarker->acquire() ||
            (frontendMarker->foreign() && frontendMarker->anotherAccountsClient() != 0)) {
            std::cout << kAlreadyRunning << std::endl;
            pidFile->release();
            return -1;
        }
        if (!vrt::programs::openKeyStorage()) {
            vrt::log::error("Failed to load Storage library");
            return -1;
        }
        const std::optional<int> result = runApplication(argc, argv, options, endedBy);
        if (!result)
            return -1;
        if (endedBy != 0) {
            vrt::log::info("Varmonde VQR GUI Client terminated on signal %d") % endedBy;
            exitCleanUp();
            return endedBy;
        }
        vrt::log::info("Varmonde VQR GUI Client terminated");
        exitCleanUp();
        return *result;
    } catch (const std::exception &error) {
        vrt::log::error("Runtime exception detected: %s") % error.what();
    } catch (...) {
        vrt::log::error("Runtime exception detected");
    }
    vrt::log::info("Varmonde VQR GUI Client terminated");
    exitCleanUp();
    return -1;
}

} // namespace vrtg
