// The user's side of the window's end-to-end test, run as the sandbox's
// user on the sandbox's own X display: the client window as the client
// program loads it ("qrc:/main.qml", the real controller and models), a
// sealed newer-format profile naming the access-server stand-in imported
// through the profiles page, then "Connect" clicked, the state column seen
// connected, and "Disconnect". The questions the service asks on the way
// (profile password, key container, key password, the server) are answered
// in their dialogs. Then the resources page: a server and a resource added,
// edited, marked favourite and removed, and the proxy settings tab: a change
// saved through the service and the saved password reset; last a connect
// with a wrong key password, whose failure the window shows. Exit status 0,
// or the step that failed.
//
// Arguments: <stand-in port> <screenshot folder> [settings mode]. With
// "settings-save" (as root, who may change the system-wide settings) the
// run only changes a field of the certificates tab and one of the TLS tab,
// saving each through the service; with "settings-show" a fresh window
// only checks that the two tabs show the saved values.
#include "Executor.h"
#include "QmlExecutor.h"
#include "SystemTray.h"

#include "certs/cert_storage.h"
#include "gui_frame.h"
#include "hui/hui.h"
#include "hui/seed_container.h"
#include "keystorage/key_storage.h"
#include "profile_writers.h"
#include "vrtd_sandbox.h"
#include "window_driver.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>

namespace {

using namespace vrt::test::window;

constexpr char kProfileName[] = "imported";
constexpr char kProfilePassword[] = "Profile-Passw0rd";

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

// A JSON file as it is now; an empty object when it cannot be read.
nlohmann::json readJson(const std::string &path)
{
    std::ifstream in(path);
    nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
    return value.is_discarded() ? nlohmann::json::object() : value;
}

// The two settings the settings modes change, their fields and files.
struct SavedSetting {
    const char *tab;
    const char *field;
    const char *file;
    const char *key;
    int value;
};
constexpr SavedSetting kSavedSettings[] = {
    {"certificatesTab", "crlUpdatePeriodField", "/etc/vrt/settings-general.json", "crl_update_period", 24},
    {"tlsTab", "timeoutConnectionField", "/etc/vrt/settings-tlsGlobal.json", "timeout_connection", 45},
};

// The settings modes: each tab's field changed and saved, or, in a window
// started afresh, shown. 0 or the step that failed.
int settingsRun(QObject *window, const QString &shots, bool save)
{
    for (const SavedSetting &setting : kSavedSettings) {
        const QString tab = QString::fromLatin1(setting.tab);
        if (!clickChild(window, QStringLiteral("settingsButton")))
            return 160;
        // The window makes its panel after its first frame, or on this
        // click when it has not yet.
        QObject *settings = objectProperty(window, "settingsPanel");
        QObject *message = objectProperty(settings, "messageDialog");
        if (!spinUntil([&] { return visible(settings); }, 60) || !clickChild(settings, tab))
            return 160;
        QObject *field = child(settings, QString::fromLatin1(setting.field));
        const QString wanted = QString::number(setting.value);
        if (!save) {
            if (!spinUntil([&] { return field && field->property("text").toString() == wanted; }, 60)) {
                say(std::string(setting.field) + " shows \"" +
                    (field ? field->property("text").toString().toStdString() : std::string("nothing")) + "\"");
                return 161;
            }
            say(std::string(setting.field) + " shows the saved " + wanted.toStdString());
            clickChild(settings, QStringLiteral("cancelButton"));
            continue;
        }
        if (field && field->property("text").toString() == wanted) {
            say(std::string(setting.field) + " already shows " + wanted.toStdString());
            return 162;
        }
        if (!type(field, wanted))
            return 163;
        grab(settings, shots, QStringLiteral("e2e-settings-") + tab);
        if (!clickChild(settings, QStringLiteral("saveButton")))
            return 164;
        if (!spinUntil([&] { return !visible(settings) || visible(message); }, 120))
            return 165;
        if (visible(message)) {
            say("save refused: " + message->property("text").toString().toStdString());
            return 166;
        }
        if (readJson(setting.file).value(setting.key, -1) != setting.value)
            return 167;
        say(std::string(setting.file) + " holds " + setting.key + " " + wanted.toStdString());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 100;
    const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
    const QString shots = QString::fromLocal8Bit(argv[2]);
    const std::string settingsMode = argc > 3 ? argv[3] : "";
    // A run stuck outside the event loop ends by the alarm's signal.
    alarm(1500);
    QApplication app(argc, argv);
    // A step that never comes ends the run rather than the test's patience.
    QTimer::singleShot(std::chrono::minutes(20), [] {
        say("gave up waiting");
        std::fflush(nullptr);
        _exit(130);
    });

    // As the client program starts: the storage library with the user's key
    // folder, where the key container window lists the user's key.
    if (!vrt::programs::openKeyStorage())
        return 120;
    Executor::Options options;
    options.engine.semaphore = "/vrt_sem_window_e2e_" + std::to_string(getpid());
    // No TLS channel: the TLS service's GUI is root's in its sandbox.
    options.tlsOwn = "";
    Executor &engine = *Executor::instance(options);
    struct Unlink {
        std::string name;
        ~Unlink() { sem_unlink(name.c_str()); }
    } unlink{options.engine.semaphore};
    // As the client program ends: the controller's threads stop before the
    // window's objects and the program's static ones go (after the window,
    // which is made below and so destroyed first).
    struct DeleteController {
        ~DeleteController() { Executor::deleteInstance(); }
    } deleteController;

    // A fresh entropy seed, as an earlier start of the window leaves it.
    std::string seed(vrt::seed::kSeedLength, '\0');
    std::random_device random;
    for (char &c : seed)
        c = static_cast<char>(random());
    if (engine.updateEntropySeed(seed) != 0)
        return 101;
    const std::string profilePath = settingsMode.empty() ? writeProfile(engine, port) : "-";
    if (profilePath.empty())
        return 102;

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
    if (!settingsMode.empty())
        return settingsRun(window, shots, settingsMode == "settings-save");
    QObject *page = objectProperty(window, "profilesPage");
    QObject *dialogs = objectProperty(window, "dialogs");
    QObject *controller = objectProperty(window, "controller");
    QObject *profiles = objectProperty(page, "profiles");
    if (!page || !dialogs || !controller || !profiles)
        return 106;

    // Every window that shows is named in the log, so that a run that
    // waits names what it waits on.
    QSet<QWindow *> shownBefore;
    const auto logWindows = [&] {
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (!w->isVisible()) {
                shownBefore.remove(w);
                continue;
            }
            if (shownBefore.contains(w))
                continue;
            shownBefore.insert(w);
            say("shown: " + w->objectName().toStdString() + " \"" + w->title().toStdString() + "\" " +
                w->property("heading").toString().toStdString() + " " + w->property("text").toString().toStdString());
        }
    };
    if (auto *qmlExecutor = qobject_cast<QmlExecutor *>(controller))
        QObject::connect(qmlExecutor, &QmlExecutor::profileImportStatus,
                         [](int status) { say("import status " + std::to_string(status)); });
    QString lastMessage, lastContainers;
    bool wrongPassword = false;
    QTimer answers;
    answers.setInterval(50);
    // The service's questions, answered in their windows as the user does:
    // the value typed, the button clicked.
    const auto typeAndAccept = [](QObject *dialog, const char *field, const QString &value) {
        return type(child(dialog, QString::fromLatin1(field)), value) && clickChild(dialog, QStringLiteral("okButton"));
    };
    QObject::connect(&answers, &QTimer::timeout, [&] {
        logWindows();
        // The text window asks for the profile's password, then for its
        // name (the proposed one taken, or typed where none is proposed).
        QObject *text = objectProperty(dialogs, "textValueDialog");
        if (visible(text)) {
            QObject *field = child(text, QStringLiteral("valueField"));
            const bool name = text->property("label").toString() == QStringLiteral("Profile Name");
            const QString value = !name ? QString::fromLatin1(kProfilePassword)
                                  : field && !field->property("text").toString().isEmpty()
                                      ? field->property("text").toString()
                                      : QString::fromLatin1(kProfileName);
            if (typeAndAccept(text, "valueField", value))
                say(name ? "profile name \"" + value.toStdString() + "\" taken" : std::string("profile password typed"));
        }
        QObject *password = objectProperty(dialogs, "passwordDialog");
        if (visible(password) &&
            typeAndAccept(password, "passwordField",
                          wrongPassword ? QStringLiteral("not-the-key-password")
                                        : QString::fromLatin1(vrt::test::VrtdSandbox::kKeyPassword)))
            say(wrongPassword ? "a wrong key password typed" : "key password typed");
        // The key container: the user's folder storage (the only one), its
        // one container, "Ok" once the list has come.
        QObject *container = objectProperty(dialogs, "keyContainerDialog");
        if (visible(container) && !container->property("loading").toBool()) {
            const QVariantList keys = container->property("keys").toList();
            QStringList names;
            for (const QVariant &k : keys)
                names << k.toMap().value(QStringLiteral("name")).toString();
            QObject *storageBox = child(container, QStringLiteral("storageBox"));
            const QString seen = QStringLiteral("storage %1: %2")
                                     .arg(storageBox ? storageBox->property("currentText").toString() : QString(),
                                          names.join(QLatin1Char(',')));
            if (seen != lastContainers) {
                lastContainers = seen;
                say("key container window lists " + seen.toStdString());
            }
            if (keys.size() == 1 && clickRow(child(container, QStringLiteral("keyList")), 0) &&
                clickChild(container, QStringLiteral("okButton")))
                say("key container chosen");
        }
        QObject *shown = objectProperty(window, "messageDialog");
        if (visible(shown) && shown->property("text").toString() != lastMessage) {
            lastMessage = shown->property("text").toString();
            say("message: " + lastMessage.toStdString());
        }
        QObject *question = objectProperty(window, "connectionQuestion");
        if (visible(question) && !wrongPassword && clickChild(question, QStringLiteral("okButton")))
            say("server accepted");
        // After a wrong password the user gives up when asked again.
        if (visible(question) && wrongPassword && clickChild(question, QStringLiteral("cancelButton")))
            say("question refused: " + question->property("text").toString().toStdString());
    });
    answers.start();

    // The client starts minimised to the tray: the user opens it there.
    if (!visible(window)) {
        if (!clickTrayIcon(&tray) || !spinUntil([&] { return visible(window); }, 60))
            return 119;
        say("opened from the tray");
    }
    // "Import profile", the sealed file chosen in the file dialog.
    answerFileDialog(QString::fromStdString(profilePath));
    if (!clickChild(page, QStringLiteral("importButton")))
        return 113;
    say("import asked");
    QObject *message = objectProperty(window, "messageDialog");
    if (!spinUntil([&] { return visible(message); }, 240))
        return 107;
    const QString imported = message->property("text").toString();
    say("import: " + imported.toStdString());
    grab(window, shots, QStringLiteral("e2e-profiles-page-import-message"));
    if (!clickChild(message, QStringLiteral("closeButton")))
        return 114;
    if (imported == QStringLiteral("Profile has been imported")) {
        // A complete import offers a test connection: skipped, the page's
        // button connects.
        QObject *offer = nullptr;
        if (!spinUntil([&] { return visible(offer = objectProperty(dialogs, "testConnectionDialog")); }, 60) ||
            !clickChild(offer, QStringLiteral("cancelButton")))
            return 115;
    } else if (imported == QStringLiteral("You must fill key information in profile")) {
        // A profile that names its certificate but carries no key: the
        // panel opens on it, showing the container chosen during the import.
        QObject *panel = nullptr;
        if (!spinUntil([&] { return visible(panel = objectProperty(page, "profilePanel")); }, 60))
            return 115;
        const QString key = child(panel, QStringLiteral("keyField"))->property("text").toString();
        say("profile panel open, key container \"" + key.toStdString() + "\"");
        grab(panel, shots, QStringLiteral("e2e-profile-panel-imported"));
        if (!clickChild(panel, QStringLiteral("cancelButton")) || !spinUntil([&] { return !visible(panel); }, 60))
            return 121;
    } else {
        return 108;
    }

    // The imported profile's row, by the name its login proposed.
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
        }, 60))
        return 109;
    const QString rowName = QStringLiteral("profileRow_%1").arg(row);
    if (!spinUntil([&] { return visible(child(page, rowName)); }, 30) || !clickChild(page, rowName))
        return 116;
    QObject *connect = objectProperty(page, "connectButton");
    if (!spinUntil([&] { return connect->property("enabled").toBool(); }, 30))
        return 110;
    grab(window, shots, QStringLiteral("e2e-profiles-page-imported"));
    if (!click(connect))
        return 117;
    say("Connect clicked");
    const auto rowShowsConnected = [&] {
        QObject *item = child(page, rowName);
        return item && item->property("current").toBool() && item->property("connectedNow").toBool();
    };
    if (!spinUntil([&] { return controller->property("connectionState").toInt() == 2 && rowShowsConnected(); }, 240))
        return 111;
    say("connected, the state column says so");
    grab(window, shots, QStringLiteral("e2e-profiles-page-connected"));
    if (!click(objectProperty(page, "disconnectButton")))
        return 118;
    say("Disconnect clicked");
    // The confirmation, where the settings ask for one.
    QObject *confirm = objectProperty(page, "confirmDialog");
    if (spinUntil([&] { return visible(confirm) || controller->property("connectionState").toInt() != 2; }, 30) &&
        visible(confirm) && clickChild(confirm, QStringLiteral("okButton")))
        say("disconnect confirmed");
    if (!spinUntil([&] { return controller->property("connectionState").toInt() == 0 && !rowShowsConnected(); }, 240))
        return 112;
    say("free again");

    // The resources page: a server and a resource of the user's own added,
    // edited, marked favourite and removed by clicks, each reaching the
    // user's settings files.
    if (!clickChild(window, QStringLiteral("resourcesPageButton")))
        return 130;
    QObject *loader = objectProperty(window, "resourcesLoader");
    QQuickItem *resources = nullptr;
    if (!spinUntil([&] {
            resources = qobject_cast<QQuickItem *>(objectProperty(loader, "item"));
            return resources && visible(resources);
        }, 60))
        return 131;
    const auto userFile = [] { return readJson(QDir::homePath().toStdString() + "/.vrt/settings-tlsUser.json"); };
    const auto publicFile = [] { return readJson(QDir::homePath().toStdString() + "/.vrt/settings-tlsPublic.json"); };
    // A row chosen by a click on its text, until the page shows it chosen.
    const auto select = [&](const char *name) {
        const QString text = QString::fromUtf8(name);
        return spinUntil([&] {
            const auto chosen = [&] { return resources->property("selected").toMap().value("name").toString() == text; };
            return chosen() || (clickText(resources, text, 1) && chosen());
        }, 60);
    };
    QObject *serverPanel = objectProperty(resources, "serverPanel");
    QObject *resourcePanel = objectProperty(resources, "resourcePanel");
    if (!clickChild(resources, QStringLiteral("addServerButton")) || !spinUntil([&] { return visible(serverPanel); }, 60) ||
        !type(child(serverPanel, QStringLiteral("serverNameField")), QStringLiteral("Head office")) ||
        !type(child(serverPanel, QStringLiteral("serverHostField")), QStringLiteral("head.example.org")))
        return 132;
    grab(serverPanel, shots, QStringLiteral("e2e-server-panel"));
    if (!clickChild(serverPanel, QStringLiteral("okButton")) || !spinUntil([&] { return !visible(serverPanel); }, 60) ||
        publicFile()["servers"].size() != 1)
        return 133;
    say("server added");
    if (!clickChild(resources, QStringLiteral("addResourceButton")) ||
        !spinUntil([&] { return visible(resourcePanel); }, 60) ||
        !type(child(resourcePanel, QStringLiteral("resourceNameField")), QStringLiteral("Wiki")) ||
        !type(child(resourcePanel, QStringLiteral("resourceHostField")), QStringLiteral("wiki.example.org")) ||
        !type(child(resourcePanel, QStringLiteral("resourceRemotePortField")), QStringLiteral("8443")))
        return 134;
    grab(resourcePanel, shots, QStringLiteral("e2e-resource-panel"));
    if (!clickChild(resourcePanel, QStringLiteral("okButton")) ||
        !spinUntil([&] { return !visible(resourcePanel); }, 60) || userFile()["resources"].size() != 1)
        return 135;
    say("resource added");
    if (!select("Wiki") || !clickChild(resources, QStringLiteral("editButton")) ||
        !spinUntil([&] { return visible(resourcePanel); }, 60) ||
        !type(child(resourcePanel, QStringLiteral("resourceNameField")), QStringLiteral("Wiki pages")) ||
        !clickChild(resourcePanel, QStringLiteral("okButton")) ||
        userFile()["resources"][0]["name"] != "Wiki pages")
        return 136;
    say("resource edited");
    if (!select("Wiki pages") || !clickChild(resources, QStringLiteral("favoriteButton")) ||
        userFile()["resources"][0]["isFavourite"] != true ||
        !spinUntil([&] { return shownNamed(resources, QStringLiteral("favoriteMark")) == 1; }, 60))
        return 137;
    say("resource marked favourite");
    // Both themes (as the user's stored choice sets them).
    for (const bool dark : {false, true}) {
        controller->setProperty("colorTheme", dark ? 1 : 0);
        grab(window, shots, QStringLiteral("e2e-resources-page-%1").arg(dark ? "dark" : "light"));
    }
    controller->setProperty("colorTheme", 0);
    QObject *resourcesConfirm = objectProperty(resources, "confirmDialog");
    for (const char *row : {"Wiki pages", "Head office"}) {
        if (!select(row) || !clickChild(resources, QStringLiteral("deleteButton")) ||
            !spinUntil([&] { return visible(resourcesConfirm); }, 60) ||
            !clickChild(resourcesConfirm, QStringLiteral("okButton")))
            return 139;
    }
    if (!userFile()["resources"].empty() || !publicFile()["servers"].empty())
        return 140;
    say("resource and server removed");

    // The proxy tab: a change saved through the real configuration service
    // reaches its file, which the reopened panel reads back; the password
    // reset reaches the service.
    QObject *settings = nullptr;
    const auto openProxyTab = [&] {
        return clickChild(window, QStringLiteral("settingsButton")) &&
               (settings = objectProperty(window, "settingsPanel")) && spinUntil([&] { return visible(settings); }, 60) &&
               clickChild(settings, QStringLiteral("proxyTab"));
    };
    if (!openProxyTab() || !type(child(settings, QStringLiteral("proxyAddressField")), QStringLiteral("proxy.lan")) ||
        !type(child(settings, QStringLiteral("proxyPortField")), QStringLiteral("3128")))
        return 141;
    grab(settings, shots, QStringLiteral("e2e-settings-proxy"));
    if (!clickChild(settings, QStringLiteral("saveButton")))
        return 142;
    QObject *settingsMessage = objectProperty(settings, "messageDialog");
    if (!spinUntil([&] { return !visible(settings) || visible(settingsMessage); }, 120))
        return 143;
    if (visible(settingsMessage)) {
        say("proxy save refused: " + settingsMessage->property("text").toString().toStdString());
        return 144;
    }
    if (readJson("/etc/vrt/settings-proxy-vqr.json").value("address", "") != "proxy.lan")
        return 145;
    say("proxy settings saved");
    if (!openProxyTab())
        return 146;
    QObject *addressField = child(settings, QStringLiteral("proxyAddressField"));
    if (!spinUntil([&] { return addressField->property("text").toString() == QStringLiteral("proxy.lan"); }, 60)) {
        say("the reopened proxy tab shows \"" + addressField->property("text").toString().toStdString() + "\"");
        return 149;
    }
    QObject *resetLabel = child(settings, QStringLiteral("proxyResetLabel"));
    if (!clickChild(settings, QStringLiteral("resetProxyPasswordButton")) ||
        !spinUntil([&] { return !resetLabel->property("text").toString().isEmpty(); }, 120))
        return 147;
    say("proxy password reset: " + resetLabel->property("text").toString().toStdString());
    if (resetLabel->property("text").toString() != QStringLiteral("The saved proxy password was deleted"))
        return 148;
    clickChild(settings, QStringLiteral("cancelButton"));

    // A connect with a wrong key password fails, and the window says why
    // (not only the tray).
    wrongPassword = true;
    if (!clickChild(window, QStringLiteral("profilesPageButton")) ||
        !spinUntil([&] { return visible(child(page, rowName)); }, 30) || !clickChild(page, rowName) ||
        !spinUntil([&] { return connect->property("enabled").toBool(); }, 60) || !click(connect))
        return 150;
    say("Connect clicked with a wrong key password ahead");
    QObject *errorLabel = child(page, QStringLiteral("connectErrorLabel"));
    if (!spinUntil([&] { return visible(errorLabel) && !errorLabel->property("text").toString().isEmpty(); }, 240))
        return 151;
    say("the window says: " + errorLabel->property("text").toString().toStdString());
    grab(window, shots, QStringLiteral("e2e-profiles-page-failed-connect"));
    if (!spinUntil([&] { return connect->property("enabled").toBool(); }, 240))
        return 152;
    answers.stop();
    return 0;
}
