// The client program itself (vrtg::runClient, its own windows) with the
// user's hands added: once its window has loaded, a hook clicks through it
// as the user would and saves a grab of each page it reaches, checking
// first that the page clicked to is the one shown.
//
// Arguments: <screenshot folder> <"main", "attention", "responsive" or
// "stalled-import"> [names...]: in the main window the resources page must
// show each of the names; for "stalled-import" the one name is the root
// certificate file to import. Exit status
// 0, or the step that failed (the step is also said on standard output).
#include "Executor.h"
#include "GuiClient.h"
#include "hui/seed_container.h"
#include "PinCodeBridge.h"
#include "models/ModelCommand.h"
#include "window_driver.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace vrt::test::window;

QString shots;
bool attentionMode = false;
// The window's answer to clicks while the VPN service takes requests and
// never answers them.
bool responsiveMode = false;
// A root certificate import that the configuration service takes and never
// answers.
bool stalledImportMode = false;
// When the application was made: the window must follow within a bound.
std::chrono::steady_clock::time_point started;
QStringList expectedResources;
// What the engine said of the user's entropy seed at the start: 0 when it
// is fresh.
int seedValidity = 0;
// The TLS service's last answer to the client's question which resources
// it recognises.
QString recognised;

// The run's end: the step's status through the client's own exit path.
void finish(int status, const std::string &why)
{
    say(why);
    std::fflush(nullptr);
    QCoreApplication::exit(status);
}

// The first visible descendant whose QML type is `type` (its class name
// starts with it) and, when `model` is given, whose "model" property is it.
QQuickItem *visibleOfType(QObject *root, const char *type, QObject *model = nullptr)
{
    for (QQuickItem *item : root->findChildren<QQuickItem *>()) {
        if (!QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type)))
            continue;
        if (model && item->property("model").value<QObject *>() != model)
            continue;
        if (item->isVisible())
            return item;
    }
    return nullptr;
}

// The button of a bar (page bar, tab bar) that shows `text`.
QObject *buttonWithText(QObject *bar, const QString &text)
{
    if (!bar)
        return nullptr;
    for (QQuickItem *item : bar->findChildren<QQuickItem *>())
        if (item->property("text").toString() == text && item->property("checkable").isValid())
            return item;
    return nullptr;
}

// A grab into the run's screenshot folder.
bool shoot(QObject *window, const char *name) { return grab(window, shots, QString::fromLatin1(name)); }

int attention()
{
    // The main window comes first; the check's answer puts the attention
    // window in its place.
    QObject *window = nullptr;
    const auto failureShown = [&] {
        for (QObject *root : applicationEngineGui->rootObjects())
            if (root->objectName() == QLatin1String("integrityFailureWindow"))
                window = root;
        return window != nullptr;
    };
    if (!spinUntil(failureShown, 120))
        return 10;
    if (!spinUntil([&] { return visible(window) && visible(child(window, QStringLiteral("attention"))); }, 120))
        return 11;
    return shoot(window, "vrtg-attention") ? 0 : 12;
}

// While the service stalls: the window is up, and a click on another page
// shows that page in a fresh frame, each within a bound far under the
// service's time-outs (a check of 9 tries of 10 s, statistics of 300 s).
int responsiveWindow()
{
    QObject *window = applicationEngineGui->rootObjects().first();
    if (window->objectName() != QLatin1String("clientWindow"))
        return 60;
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30))
        return 68;
    if (!spinUntil([&] { return window->property("initialized").toBool(); }, 30))
        return 61;
    // Started minimised to the tray: the user opens it there.
    QObject *tray = applicationEngineGui->rootContext()->contextProperty(QStringLiteral("systemTray")).value<QObject *>();
    if (!visible(window) && (!tray || !clickTrayIcon(tray) || !spinUntil([&] { return visible(window); }, 30)))
        return 67;
    say("window shown");
    QObject *pageBar = child(window, QStringLiteral("pageBar"));
    QObject *profiles = objectProperty(window, "profilesPage");
    for (int round = 0; round < 3; ++round) {
        if (!click(buttonWithText(pageBar, QStringLiteral("Resources"))))
            return 62;
        if (!spinUntil([&] { return visible(child(window, QStringLiteral("resourcesPage"))) && !visible(profiles); },
                       30))
            return 63;
        if (!click(buttonWithText(pageBar, QStringLiteral("Profiles"))))
            return 64;
        if (!spinUntil([&] { return visible(profiles); }, 30))
            return 65;
    }
    say("pages follow the clicks");
    return shoot(window, "vrtg-stalled-service") ? 0 : 66;
}

// While the configuration service takes a root certificate's import and
// never answers: the root tab shows the wait, the certificate tabs follow
// the clicks in fresh frames, and the import ends with the time-out's text,
// the tab usable again.
int stalledImport()
{
    QObject *window = applicationEngineGui->rootObjects().first();
    if (window->objectName() != QLatin1String("clientWindow") || expectedResources.size() != 1)
        return 70;
    if (!spinUntil([&] { return window->property("initialized").toBool(); }, 60))
        return 71;
    QObject *tray = applicationEngineGui->rootContext()->contextProperty(QStringLiteral("systemTray")).value<QObject *>();
    if (!visible(window) && (!tray || !clickTrayIcon(tray) || !spinUntil([&] { return visible(window); }, 30)))
        return 72;
    QObject *page = nullptr;
    if (!clickChild(window, QStringLiteral("certificatesPageButton")) ||
        !spinUntil([&] { return visible(page = child(window, QStringLiteral("certificatesPage"))); }, 60))
        return 73;
    QObject *rootTab = child(page, QStringLiteral("rootTab"));
    QObject *userTab = child(page, QStringLiteral("userTab"));
    if (!clickChild(page, QStringLiteral("rootTabButton")) || !spinUntil([&] { return visible(rootTab); }, 30))
        return 74;
    QObject *busy = child(rootTab, QStringLiteral("busyIndicator"));
    QObject *import = child(rootTab, QStringLiteral("importButton"));
    answerFileDialog(expectedResources.first());
    if (!click(import))
        return 75;
    if (!spinUntil([&] { return visible(busy); }, 30))
        return 76;
    say("the root tab shows the wait");
    // Click to repaint, while the command waits: each tab clicked to is
    // drawn in a fresh frame.
    for (int round = 0; round < 2; ++round) {
        if (!clickChild(page, QStringLiteral("userTabButton")) ||
            !spinUntil([&] { return visible(userTab) && !visible(rootTab); }, 30) ||
            !shoot(window, "vrtg-stalled-import-user-tab"))
            return 77;
        if (!clickChild(page, QStringLiteral("rootTabButton")) ||
            !spinUntil([&] { return visible(rootTab) && !visible(userTab); }, 30) ||
            !shoot(window, "vrtg-stalled-import-root-tab"))
            return 78;
    }
    if (!visible(busy))
        return 79;
    say("the tabs follow the clicks while the import waits");
    const QString timedOut = QStringLiteral("The service did not answer in time");
    QObject *told = nullptr;
    const auto toldTimeOut = [&] {
        for (QObject *dialog : page->findChildren<QObject *>(QStringLiteral("infoDialog")))
            if (visible(dialog) && dialog->property("text").toString() == timedOut)
                told = dialog;
        return told != nullptr;
    };
    if (!spinUntil(toldTimeOut, 120))
        return 80;
    say("the import ended with the time-out's text");
    if (visible(busy) || !import->property("enabled").toBool())
        return 81;
    return clickChild(told, QStringLiteral("okButton")) ? 0 : 82;
}

int mainWindow()
{
    QObject *window = applicationEngineGui->rootObjects().first();
    if (window->objectName() != QLatin1String("clientWindow"))
        return 20;
    QObject *tray = applicationEngineGui->rootContext()->contextProperty(QStringLiteral("systemTray")).value<QObject *>();
    say("main window loaded");
    if (!spinUntil([&] { return window->property("initialized").toBool(); }, 120))
        return 21;
    say("initialized");
    // The client starts minimised to the tray: the user opens it there.
    if (!visible(window)) {
        if (!tray || !clickTrayIcon(tray) || !spinUntil([&] { return visible(window); }, 60))
            return 22;
        say("opened from the tray");
    }
    QObject *profiles = objectProperty(window, "profilesPage");
    if (!spinUntil([&] { return visible(profiles) && visible(child(profiles, QStringLiteral("importButton"))); }, 60))
        return 23;
    if (!shoot(window, "vrtg-profiles"))
        return 24;

    QObject *pageBar = child(window, QStringLiteral("pageBar"));
    if (!click(buttonWithText(pageBar, QStringLiteral("Resources"))))
        return 30;
    if (!spinUntil([&] { return visible(child(window, QStringLiteral("resourcesPage"))) && !visible(profiles); }, 60))
        return 31;
    // The user's servers with their resources, by name, and the TLS
    // service's word on them once the user asks the page to refresh.
    auto *page = qobject_cast<QQuickItem *>(child(window, QStringLiteral("resourcesPage")));
    const auto allShown = [&] {
        const QStringList shown = shownTexts(page);
        for (const QString &name : expectedResources)
            if (!shown.contains(name))
                return false;
        return true;
    };
    const bool listed = spinUntil(allShown, 60);
    say("resources page shows: " + shownTexts(page).join(QLatin1Char('|')).toStdString());
    if (!listed)
        return 32;
    // Every host of the tree, the servers' and the resources', is one the
    // service names ("<kind>\\<host>:<port>;...").
    auto *resources = qobject_cast<QAbstractItemModel *>(objectProperty(window, "tlsResources"));
    const auto answered = [&] {
        if (!resources || resources->rowCount() == 0)
            return false;
        const int host = resources->roleNames().key("host", -1);
        QModelIndexList pending{QModelIndex()};
        while (!pending.isEmpty()) {
            const QModelIndex parent = pending.takeFirst();
            for (int row = 0; row < resources->rowCount(parent); ++row) {
                const QModelIndex index = resources->index(row, 0, parent);
                const QString name = index.data(host).toString();
                if (!recognised.contains(QLatin1Char('\\') + name + QLatin1Char(':')))
                    return false;
                pending << index;
            }
        }
        return true;
    };
    // The service names nothing until it has learnt whose client this is
    // (it asks every few seconds): the user refreshes again meanwhile.
    bool recognisedAll = false;
    for (int attempt = 0; attempt < 12 && !recognisedAll; ++attempt) {
        recognised.clear();
        if (!clickChild(page, QStringLiteral("refreshButton")))
            return 33;
        recognisedAll = spinUntil([&] { return answered() && allShown(); }, 5);
    }
    say("the TLS service recognises: " + recognised.toStdString());
    if (!recognisedAll)
        return 34;
    // What the service serves is not marked as a problem: an entry of its
    // "resources" list is a proxy to it, as to the page.
    {
        const int status = resources->roleNames().key("status", -1);
        const int name = resources->roleNames().key("name", -1);
        QStringList marked;
        QModelIndexList pending{QModelIndex()};
        while (!pending.isEmpty()) {
            const QModelIndex parent = pending.takeFirst();
            for (int row = 0; row < resources->rowCount(parent); ++row) {
                const QModelIndex index = resources->index(row, 0, parent);
                if (index.data(status).toInt() != 1)
                    marked << index.data(name).toString();
                pending << index;
            }
        }
        if (!marked.isEmpty()) {
            say("marked as a problem though served: " + marked.join(QLatin1Char('|')).toStdString());
            return 36;
        }
    }
    if (!shoot(window, "vrtg-tls-resources"))
        return 35;

    if (!clickChild(window, QStringLiteral("settingsButton")))
        return 40;
    QObject *settings = objectProperty(window, "settingsPanel");
    if (!spinUntil([&] { return visible(settings); }, 60))
        return 41;
    QObject *tabs = objectProperty(settings, "tabs");
    const struct {
        const char *tab, *model, *shot;
        int failure;
    } forms[] = {{"TLS", "tlsSettings", "vrtg-tls-settings", 42}, {"Proxy", "proxySettings", "vrtg-proxy-settings", 45}};
    for (const auto &form : forms) {
        QObject *model = objectProperty(window, form.model);
        if (!model || !click(buttonWithText(tabs, QString::fromLatin1(form.tab))))
            return form.failure;
        if (!spinUntil([&] { return visibleOfType(settings, "SettingsModelForm", model) != nullptr; }, 60))
            return form.failure + 1;
        if (!shoot(settings, form.shot))
            return form.failure + 2;
    }
    clickChild(settings, QStringLiteral("cancelButton"));

    // "Request" on the user certificates: with the entropy module on, the
    // window runs the integrity check first and opens the wizard once it
    // passed; a check that fails says why in a message instead.
    if (!click(buttonWithText(pageBar, QStringLiteral("Certificates"))))
        return 50;
    QObject *loader = child(window, QStringLiteral("certificatesLoader"));
    QObject *certificates = nullptr;
    if (!spinUntil([&] { return (certificates = objectProperty(loader, "item")) && visible(certificates) && !visible(profiles); }, 60))
        return 51;
    QObject *request = child(objectProperty(certificates, "userTab"), QStringLiteral("requestButton"));
    if (!spinUntil([&] { return visible(request); }, 60))
        return 52;
    if (!click(request))
        return 53;
    // The wizard is made after the window's first frame, or when it opens.
    QObject *wizard = nullptr;
    QObject *message = objectProperty(window, "messageDialog");
    if (!spinUntil([&] { return visible(wizard = objectProperty(window, "requestWizard")) || visible(message); }, 120))
        return 54;
    if (!visible(wizard)) {
        say("no wizard: " + message->property("text").toString().toStdString());
        return 55;
    }
    if (!spinUntil([&] { return visible(child(wizard, QStringLiteral("kindBox"))); }, 60) ||
        !shoot(wizard, "vrtg-request-wizard"))
        return 56;
    clickChild(wizard, QStringLiteral("cancelButton"));
    return 0;
}

// Runs on the client's thread once the application exists: the script
// starts when the client's window has been loaded.
void hook()
{
    started = std::chrono::steady_clock::now();
    if (!attentionMode)
        QObject::connect(Executor::instance(), &Executor::listOfResourcesAsRecognizedByService,
                         [](const QString &data) { recognised = data; });
    // The daemons' sandbox gives its user a fresh seed, as an earlier start
    // of the client leaves it: the client must not find it stale, or every
    // first frame there would show the seed question.
    if (!attentionMode && !responsiveMode && !stalledImportMode)
        seedValidity = Executor::instance()->checkEntropySeedValidity();
    // Against scripted services nobody left a seed: a fresh one, as an
    // earlier start of the client leaves it, since a first start's seed
    // question is not what these shots show.
    if (responsiveMode || stalledImportMode) {
        std::string seed(vrt::seed::kSeedLength, '\0');
        std::random_device random;
        for (char &c : seed)
            c = static_cast<char>(random());
        if (Executor::instance()->updateEntropySeed(seed) != 0)
            say("the entropy seed could not be written");
    }
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (!applicationEngineGui || applicationEngineGui->rootObjects().isEmpty())
            return;
        poll->stop();
        poll->deleteLater();
        if (seedValidity != 0) {
            finish(19, "the entropy seed wants an update first (" + std::to_string(seedValidity) + ")");
            return;
        }
        const int status = attentionMode      ? attention()
                           : responsiveMode   ? responsiveWindow()
                           : stalledImportMode ? stalledImport()
                                              : mainWindow();
        finish(status, status == 0 ? "done" : "failed at step " + std::to_string(status));
    });
    poll->start();
    // A step that never comes ends the run rather than the test's patience.
    QTimer::singleShot(std::chrono::minutes(5), [] {
        say("gave up waiting");
        std::fflush(nullptr);
        _exit(130);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(hook)

int main(int argc, char **argv)
{
    if (argc < 3)
        return 100;
    shots = QString::fromLocal8Bit(argv[1]);
    attentionMode = std::string(argv[2]) == "attention";
    responsiveMode = std::string(argv[2]) == "responsive";
    stalledImportMode = std::string(argv[2]) == "stalled-import";
    // The window gives up on the stalled command well within the test.
    if (stalledImportMode)
        ModelCommand::setTimeout(std::chrono::seconds(10));
    for (int i = 3; i < argc; ++i)
        expectedResources << QString::fromLocal8Bit(argv[i]);
    int clientArgc = 1;
    return vrtg::runClient(clientArgc, argv);
}
