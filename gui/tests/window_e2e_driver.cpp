// The user's side of the window's end-to-end test, run as the sandbox's
// user on the sandbox's own X display: the client window as the client
// program loads it ("qrc:/main.qml", the real controller and models), a
// sealed newer-format profile naming the access-server stand-in imported
// through the profiles page, then "Connect" clicked, the state column seen
// connected, and "Disconnect". The questions the service asks on the way
// (profile password, key container, key password, the server) are answered
// in their dialogs. Exit status 0, or the step that failed.
//
// Arguments: <stand-in port> <screenshot folder>.
#include "Executor.h"
#include "QmlExecutor.h"
#include "SystemTray.h"

#include "certs/cert_storage.h"
#include "hui/hui.h"
#include "hui/seed_container.h"
#include "keystorage/key_storage.h"
#include "profile_writers.h"
#include "vrtd_sandbox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr char kProfileName[] = "imported";
constexpr char kProfilePassword[] = "Profile-Passw0rd";

void say(const std::string &text)
{
    std::printf("  window: %s\n", text.c_str());
    std::fflush(stdout);
}

// Waits with the event loop running; false when `done` never held.
bool spinUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000LL)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QObject *child(QObject *root, const char *name)
{
    return root ? root->findChild<QObject *>(QLatin1String(name)) : nullptr;
}

QObject *objectProperty(QObject *object, const char *name)
{
    return object ? object->property(name).value<QObject *>() : nullptr;
}

bool visible(QObject *window)
{
    return window && window->property("visible").toBool();
}

// Presses a dialog's button (a QML Button's clicked signal).
bool press(QObject *dialog, const char *button)
{
    auto *item = dialog ? dialog->property("contentItem").value<QObject *>() : nullptr;
    QObject *found = child(item, button);
    return found && QMetaObject::invokeMethod(found, "clicked");
}

// A sealed newer-format profile with the user's certificate from the
// store, its one server the stand-in.
std::string writeProfile(Executor &engine, uint16_t port)
{
    PContext ctx(&engine);
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> users(CertStorage::Open(ctx, CertStorage::CT_USER),
                                                                CertStorage::Close);
    std::list<int> indexes;
    SecContainer der;
    if (!users || users->List(indexes) < 0 || indexes.size() != 1 || users->getContainer(der, indexes.front()) < 0)
        return {};
    const nlohmann::json profile = {
        {"version", 2},
        {"user", {{{"cert", v4test::base64(std::string(der.begin(), der.end()))}, {"uuid", "u"}, {"key_uuid", "k"}}}},
        {"profiles",
         {{{"cert_uuid", "c"},
           {"login", kProfileName},
           {"connections", {{{"name", "stand-in"}, {"host", vrt::test::VrtdSandbox::kStandInAddress},
                             {"tcpPort", port}, {"udpPort", port}}}}}}},
    };
    const std::string path = QDir::homePath().toStdString() + "/office.ts4";
    const auto sealed = v4test::sealedProfile(profile.dump(), kProfilePassword);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(sealed.data()),
                                               static_cast<std::streamsize>(sealed.size()));
    return path;
}

// The key slot of the user's one key in the folder storage.
std::string keySlot(Executor &engine)
{
    PContext ctx(&engine);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH),
                                                             KeyStorage::Close);
    std::list<int> indexes;
    if (!keys || keys->List(indexes) < 0 || indexes.size() != 1)
        return {};
    return std::to_string(indexes.front());
}

void grab(QObject *window, const QString &folder, const char *name)
{
    if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
        QDir().mkpath(folder);
        quick->grabWindow().save(folder + QStringLiteral("/%1.png").arg(QLatin1String(name)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 100;
    const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
    const QString shots = QString::fromLocal8Bit(argv[2]);
    // A run stuck outside the event loop ends by the alarm's signal.
    alarm(420);
    QApplication app(argc, argv);
    // A step that never comes ends the run rather than the test's patience.
    QTimer::singleShot(std::chrono::minutes(5), [] {
        say("gave up waiting");
        std::fflush(nullptr);
        _exit(130);
    });

    Executor::Options options;
    options.engine.semaphore = "/vrt_sem_window_e2e_" + std::to_string(getpid());
    // No TLS channel: the TLS service's GUI is root's in its sandbox.
    options.tlsOwn = "";
    Executor &engine = *Executor::instance(options);
    struct Unlink {
        std::string name;
        ~Unlink() { sem_unlink(name.c_str()); }
    } unlink{options.engine.semaphore};

    // A fresh entropy seed, as an earlier start of the window leaves it.
    std::string seed(vrt::seed::kSeedLength, '\0');
    std::random_device random;
    for (char &c : seed)
        c = static_cast<char>(random());
    if (engine.updateEntropySeed(seed) != 0)
        return 101;
    const std::string profilePath = writeProfile(engine, port);
    if (profilePath.empty())
        return 102;
    const std::string slot = keySlot(engine);
    if (slot.empty())
        return 103;

    QmlExecutor::registerQmlTypes();
    SystemTray tray;
    QQmlApplicationEngine qml;
    qml.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    qml.rootContext()->setContextProperty(QStringLiteral("systemTray"), &tray);
    qml.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (qml.rootObjects().isEmpty())
        return 104;
    QObject *window = qml.rootObjects().first();
    if (!spinUntil([&] { return window->property("initialized").toBool(); }, 60))
        return 105;
    say("started");
    QObject *page = objectProperty(window, "profilesPage");
    QObject *dialogs = objectProperty(window, "dialogs");
    QObject *controller = objectProperty(window, "controller");
    QObject *profiles = objectProperty(page, "profiles");
    if (!page || !dialogs || !controller || !profiles)
        return 106;

    // The service's questions, answered in their dialogs whenever one shows.
    if (auto *qmlExecutor = qobject_cast<QmlExecutor *>(controller)) {
        QObject::connect(qmlExecutor, &QmlExecutor::profileImportStatus,
                         [](int status) { say("import status " + std::to_string(status)); });
        QObject::connect(qmlExecutor, &QmlExecutor::getPassword, [](QString title, QString prompt) {
            say("asked: " + title.toStdString() + " / " + prompt.toStdString());
        });
    }
    QString lastMessage;
    QTimer answers;
    answers.setInterval(50);
    // Each answer goes the way the dialog's own button sends it: the
    // prompt host's answer to the controller, then the dialog closes.
    const auto answer = [&](QObject *dialog, const char *slot, const QVariant &value) {
        QMetaObject::invokeMethod(dialog, "finish");
        QMetaObject::invokeMethod(dialogs, "answer", Q_ARG(QVariant, QString::fromLatin1(slot)), Q_ARG(QVariant, value));
    };
    QObject::connect(&answers, &QTimer::timeout, [&] {
        QObject *text = objectProperty(dialogs, "textValueDialog");
        if (visible(text)) {
            say("profile password typed");
            answer(text, "setImportConfigPassword", QString::fromLatin1(kProfilePassword));
        }
        QObject *password = objectProperty(dialogs, "passwordDialog");
        if (visible(password)) {
            say("key password typed");
            answer(password, "setImportConfigPassword", QString::fromLatin1(vrt::test::VrtdSandbox::kKeyPassword));
        }
        QObject *container = objectProperty(dialogs, "keyContainerDialog");
        if (visible(container)) {
            say("key container chosen");
            QMetaObject::invokeMethod(container, "finish");
            QMetaObject::invokeMethod(dialogs, "answer", Q_ARG(QVariant, QStringLiteral("setDeviceContainer")),
                                      Q_ARG(QVariant, QByteArray()), Q_ARG(QVariant, int(DEVICE_PATH)),
                                      Q_ARG(QVariant, QStringLiteral("worker key")),
                                      Q_ARG(QVariant, QString::fromStdString(slot)));
        }
        QObject *shown = objectProperty(window, "messageDialog");
        if (visible(shown) && shown->property("text").toString() != lastMessage) {
            lastMessage = shown->property("text").toString();
            say("message: " + lastMessage.toStdString());
        }
        QObject *question = objectProperty(window, "connectionQuestion");
        if (visible(question)) {
            say("server accepted");
            press(question, "okButton");
        }
    });
    answers.start();

    // Import through the page, as its button does with the chosen file.
    if (!QMetaObject::invokeMethod(page, "importPath", Q_ARG(QVariant, QString::fromStdString(profilePath))))
        return 113;
    say("import asked");
    QObject *message = objectProperty(window, "messageDialog");
    if (!spinUntil([&] { return visible(message); }, 120))
        return 107;
    say("import: " + message->property("text").toString().toStdString());
    if (message->property("text").toString() != QStringLiteral("Profile has been imported"))
        return 108;
    press(message, "closeButton");
    QObject *offer = objectProperty(dialogs, "testConnectionDialog");
    if (visible(offer))
        press(offer, "cancelButton");

    int row = -1;
    if (!spinUntil([&] {
            int count = 0;
            QMetaObject::invokeMethod(profiles, "count", Q_RETURN_ARG(int, count));
            for (int i = 0; i < count && row < 0; ++i) {
                QString name;
                QMetaObject::invokeMethod(profiles, "getProfileName", Q_RETURN_ARG(QString, name), Q_ARG(int, i));
                if (name == QLatin1String(kProfileName))
                    row = i;
            }
            return row >= 0;
        }, 30))
        return 109;
    page->setProperty("selectedRow", row);
    QObject *connect = objectProperty(page, "connectButton");
    if (!spinUntil([&] { return connect->property("enabled").toBool(); }, 30))
        return 110;
    grab(window, shots, "e2e-profiles-page-imported");
    QMetaObject::invokeMethod(connect, "clicked");
    say("Connect clicked");
    const auto rowShowsConnected = [&] {
        QObject *item = page->findChild<QObject *>(QStringLiteral("profileRow_%1").arg(row));
        return item && item->property("current").toBool() && item->property("connectedNow").toBool();
    };
    if (!spinUntil([&] { return controller->property("connectionState").toInt() == 2 && rowShowsConnected(); }, 180))
        return 111;
    say("connected, the state column says so");
    grab(window, shots, "e2e-profiles-page-connected");
    QObject *disconnect = objectProperty(page, "disconnectButton");
    controller->setProperty("confirmConnectionReset", false);
    QMetaObject::invokeMethod(disconnect, "clicked");
    say("Disconnect clicked");
    if (!spinUntil([&] { return controller->property("connectionState").toInt() == 0 && !rowShowsConnected(); }, 120))
        return 112;
    say("free again");
    answers.stop();
    return 0;
}
