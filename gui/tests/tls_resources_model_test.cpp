// The TLS servers and resources model over the GUI user's two settings
// files: loading, editing with byte-exact files, its signals and the
// recognition report. Every case runs as root in a mount namespace of its
// own with a tmpfs over root's home and /etc/vrt, so the files are the real
// per-user paths and the machine's own stay untouched.
#include "QmlExecutor.h"
#include "meta_conformance.h"
#include "models/ResourcesRecognitionSource.h"
#include "models/TlsResourcesModel.h"
#include "SystemTray.h"
#include "Executor.h"

#include "datagram_peer.h"
#include "hui/codes.h"

#include "log_capture.h"
#include "test_util.h"
#include "window_driver.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QMenu>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <set>
#include <thread>

namespace tls_resources_model_test {

namespace {

using Model = TlsResourcesModel;

// Counts the requests; answers only when a test makes it.
class RecognitionDouble final : public ResourcesRecognitionSource {
public:
    int requests = 0;
    void getResourcesAsRecognizedByService() override { ++requests; }
    // Emits from the calling thread and, when that is the model's own thread, the statuses have
    // changed by the time this returns: the report tests read them on the next line without
    // running the event loop. From another thread the caller has to let the loop run first.
    void reply(const QString &data) { emit listOfResourcesAsRecognizedByService(data); }
};

// Takes root's home from the password database, not from HOME, so a HOME inherited from the
// calling shell cannot move the paths. Without an entry for uid 0 it gives an empty string and the
// paths would start at "/.vrt"; isolationAvailable() rules that out before a test uses them.
std::string home()
{
    const passwd *root = getpwuid(0);
    return root ? root->pw_dir : "";
}

std::string publicPath()
{
    return home() + "/.vrt/settings-tlsPublic.json";
}

std::string userPath()
{
    return home() + "/.vrt/settings-tlsUser.json";
}

// Besides the ability to isolate, uid 0 must have an entry and its name must be "root", because
// inSession() sets USER to that literal name. On a system that names uid 0 otherwise, the tests
// are skipped.
bool isolationAvailable()
{
    const passwd *root = getpwuid(0);
    return vrt::test::canIsolate() && root && std::string(root->pw_name) == "root";
}

// Runs `body` as root's GUI session inside the test's own namespace, with
// every record down to DEBUG captured.
void inSession(const std::function<void(vrt::test::CaptureTarget &)> &body)
{
    // Both directories are covered for the length of the run, so the body starts with neither
    // settings file present and may write to the real paths. The lambda captures by reference,
    // which holds because `body` and the locals here outlive the call.
    const int rc = vrt::test::runIsolated({home(), "/etc/vrt"}, [&] {
        // sudo and pkexec leave the calling user's identity in the environment. These variables go
        // before USER is set, so that nothing in the session can take the settings of that user in
        // place of root's.
        for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "SUDO_USER"})
            unsetenv(name);
        setenv("USER", "root", 1);
        // The home directory is empty at this point, so the settings directory has to exist before
        // put() can write into it.
        mkdir((home() + "/.vrt").c_str(), 0755);
        // Log targets are global to the process. Earlier ones are dropped first so that the
        // capture is the sole receiver, and the capture is dropped again after the body, so that
        // it gets no records from code that runs later.
        vrt::log::drop_targets();
        // Severity 7 is debug, the least severe level. With a lower threshold the "Skip ..."
        // records that several tests compare word for word would not reach the capture.
        vrt::log::options().threshold = 7;
        auto capture = std::make_shared<vrt::test::CaptureTarget>("tls-resources-model");
        vrt::log::add_target(capture);
        body(*capture);
        vrt::log::drop_targets();
    });
    EXPECT_EQ(rc, 0);
}

// Tells an absent file (no value) from an empty one (an empty string), which the edit cases depend
// on. lstat does not follow links, so a dangling symlink counts as present. The content is read to
// its end, so a fifo must not be passed here.
std::optional<std::string> contentOf(const std::string &path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    const vrt::test::Bytes bytes = vrt::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void put(const std::string &path, const std::string &text)
{
    vrt::test::writeFile(path, vrt::test::Bytes(text.begin(), text.end()));
}

// The bytes the settings classes write for this JSON text.
std::string written(const std::string &json)
{
    // nlohmann::json keeps object keys sorted, so the key order in the helpers below does not
    // matter: a server built with "tlsServerId" first comes out as host, isConfigActual, name,
    // tlsServerId. The indent is four spaces and there is no newline at the end; both count, since
    // files are compared byte for byte.
    return nlohmann::json::parse(json).dump(4);
}

// The low three bits of a syslog priority are the severity and the higher ones the facility, so
// they are masked off: 15 (facility 1, severity 7) matches a search for 7. The text must be equal
// as a whole; a part of it is not enough.
bool logged(const vrt::test::CaptureTarget &capture, int priority, const std::string &text)
{
    for (const auto &record : capture.records())
        if ((record.priority & 7) == priority && record.text == text)
            return true;
    return false;
}

// Syslog severities, where a smaller number is more severe. That is why the edit test collects
// warnings with `<= kWarning`: errors and worse are caught along with them.
constexpr int kDebug = 7;
constexpr int kWarning = 4;

// An invalid parent, the default, stands for the top level. A row without a name still adds an
// empty string, so the result has one entry for each row and shows the order as well as the names.
QStringList namesUnder(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data(Model::NameRole).toString();
    return names;
}

// Gives the first match in row order and looks at one level only. A name that is not there yields
// an invalid index, which the model takes as a bad argument, so a mistyped name in a test shows up
// as a failed operation and not as a crash.
QModelIndex rowNamed(const QAbstractItemModel &model, const QString &name, const QModelIndex &parent = {})
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data(Model::NameRole).toString() == name)
            return index;
    }
    return {};
}

// Every resource item (both copies) by name, with its status.
std::map<QString, std::vector<int>> statuses(Model &model)
{
    // Each vector collects the tree copy first and the list copy second, so index 0 is the tree's
    // status. Names must be unique in a fixture: two resources of one name would share a vector of
    // four entries and fail the comparison with two.
    std::map<QString, std::vector<int>> result;
    // The walk below changes the presentation, so the mode is read first and set again at the end.
    // Persisting indexes across a call is still unwise, as the rows are switched twice or more.
    const bool tree = model.treeMode();
    model.switchToTree();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex server = model.index(row, 0);
        // Servers and the manual group stay ResourceIsOk whatever a report says about the
        // resources below them. Checking it here covers this after each report that a test sends.
        EXPECT_EQ(server.data(Model::StatusRole).toInt(), Model::ResourceIsOk) << server.data(Model::NameRole).toString().toStdString();
        for (int child = 0; child < model.rowCount(server); ++child) {
            const QModelIndex index = model.index(child, 0, server);
            result[index.data(Model::NameRole).toString()].push_back(index.data(Model::StatusRole).toInt());
        }
    }
    model.switchToList();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        result[index.data(Model::NameRole).toString()].push_back(index.data(Model::StatusRole).toInt());
    }
    model.setTreeMode(tree);
    return result;
}

// The edits are expected to carry this block over unchanged, so the same text goes into the
// fixtures and into the expected files. Its line break is harmless: written() parses the text
// first, and the unchanged cases compare with the very string that was put on disk.
const char kLogging[] = R"("logging": {"fileLoggingEnabled": false, "sessionLogsEnabled": false,
    "fileLoggingDirectory": "", "fileLogMaxSize": 0, "logLevel": 0})";

// `servers` is the inside of the array: the caller joins the objects with commas, and an empty
// string gives an empty array.
std::string publicFile(const std::string &servers)
{
    return std::string("{\"servers\": [") + servers + "], " + kLogging + "}";
}

// `actual` defaults to true, as for a server whose configuration is up to date, while the model
// writes false for a server it adds or edits; the expected files pass false for those. Names and
// hosts go in unescaped, so a quote or a backslash in them would break the JSON.
std::string server(int id, const std::string &name, const std::string &host, bool actual = true)
{
    return "{\"tlsServerId\": " + std::to_string(id) + ", \"name\": \"" + name + "\", \"host\": \"" + host +
           "\", \"isConfigActual\": " + (actual ? "true" : "false") + "}";
}

// A negative local port means the remote port plus 10000, so 443 gives 10443 and 22 gives 10022.
// An empty `handshake` means the host itself. Tests that add a resource pass a local port that
// fits this rule, or else spell it out here, as the twin case does with 18443.
std::string resource(int id, int type, const std::string &name, const std::string &host, int port, int serverId,
                     bool favourite = false, const std::string &handshake = "", int localPort = -1)
{
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"name\": \"" + name +
           "\", \"host\": \"" + host + "\", \"remotePort\": " + std::to_string(port) +
           ", \"localPort\": " + std::to_string(localPort < 0 ? port + 10000 : localPort) + ", \"tlsServerId\": " + std::to_string(serverId) +
           ", \"hostForHandshake\": \"" + (handshake.empty() ? host : handshake) +
           "\", \"isStartPage\": false, \"isFavourite\": " + (favourite ? "true" : "false") + "}";
}

// `resources` holds the proxies and `tunnels` the tunnels. The split matters more than the type
// field inside an entry, as AnEntryIsJudgedByTheListItSitsIn shows. Each argument is the
// comma-joined inside of its array.
std::string userFile(const std::string &resources, const std::string &tunnels, const std::string &updates = "")
{
    return "{\"resources\": [" + resources + "], \"tunnels\": [" + tunnels + "], \"updateUserInfo\": [" + updates +
           "]}";
}

std::string update(int serverId)
{
    return "{\"tlsServerId\": " + std::to_string(serverId) + ", \"updateCertName\": \"cert" +
           std::to_string(serverId) + "\", \"hashConfig\": \"AB0" + std::to_string(serverId) + "\"}";
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body; in a helper it would leave the helper and let the test run on against the machine's own
// files.
#define REQUIRE_ISOLATION()                                                                                          \
    if (!isolationAvailable())                                                                                       \
    GTEST_SKIP() << "needs root and mount namespaces"

TEST(TlsResourcesModelLoad, BothFilesAbsentGiveNoRowsAndNoGroup)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        RecognitionDouble source;
        Model model(&source);
        // The tester listens to the model's signals and checks after each change that rows,
        // parents and indexes agree. In Fatal mode a broken rule ends the process at once, so the
        // failing step is the one that was running.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(model.rowCount(), 0);
        model.switchToList();
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_TRUE(model.favourites().isEmpty());
        // Loading reads; it never creates the files.
        EXPECT_FALSE(contentOf(publicPath()));
        EXPECT_FALSE(contentOf(userPath()));
        // The one request comes from the constructor. Switching the presentation afterwards asks
        // for nothing more.
        EXPECT_EQ(source.requests, 1);
    });
}

TEST(TlsResourcesModelLoad, FixtureRowsDescriptionsItemsAndFavourites)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &capture) {
        // The servers cover the awkward shapes: id 0, which the model hides because 0 marks the
        // manual group; id 5 used twice; one with no host and one with no name.
        const std::string publicText = publicFile(server(0, "zero", "zero.example") + "," +
                                                  server(5, "first", "a.example") + "," + server(3, "named", "") +
                                                  "," + server(4, "", "only-host.example") + "," +
                                                  server(5, "second", "b.example"));
        // Resource 2 points at server 7, which is not in the public file, and is a favourite as
        // well, so it tests both the dropping and the favourites list. Resource 1 has server id 0
        // and belongs to the manual group. Ids 3 and 5 reach servers lacking a host or having a
        // duplicate.
        const std::string userText =
            userFile(resource(1, 1, "manual", "m.example", 443, 0, true) + "," +
                         resource(2, 1, "orphan", "o.example", 443, 7, true) + "," +
                         resource(4, 1, "by-name", "n.example", 80, 3) + "," +
                         resource(5, 1, "by-host", "h.example", 80, 4) + "," +
                         resource(6, 1, "on-five", "f.example", 8080, 5),
                     resource(3, 2, "tunnel", "t.example", 22, 5, true));
        put(publicPath(), publicText);
        put(userPath(), userText);

        RecognitionDouble source;
        Model model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

        const QHash<int, QByteArray> roles = model.roleNames();
        // Role numbers are pinned as literals because a renumbering would go unnoticed with the
        // enum on both sides. Qt::UserRole is 256, so 264 is eight past it. The visibility role is
        // left out of the names and so cannot be reached from QML.
        EXPECT_EQ(roles.size(), 13);
        EXPECT_EQ(roles.value(264), "tlsServerId");
        EXPECT_FALSE(roles.contains(Model::kVisibilityRole));

        // Tree: the servers in file order without id 0, then the group.
        EXPECT_EQ(namesUnder(model), (QStringList{"first", "named", "", "second", "Manually added"}));
        EXPECT_EQ(namesUnder(model, model.index(0, 0)), QStringList{});
        // With two servers of id 5 the resources hang under the last one, "second", and "first"
        // stays empty. The description further down is taken from the first one instead, so the
        // two lookups must not be merged into one.
        EXPECT_EQ(namesUnder(model, model.index(3, 0)), (QStringList{"on-five", "tunnel"}));
        EXPECT_EQ(namesUnder(model, model.index(1, 0)), QStringList{"by-name"});
        EXPECT_EQ(namesUnder(model, model.index(2, 0)), QStringList{"by-host"});
        EXPECT_EQ(namesUnder(model, model.index(4, 0)), QStringList{"manual"});

        // The description takes the first server of an id.
        const std::map<QString, QString> descriptions{{"manual", ""},
                                                      {"by-name", "named"},
                                                      {"by-host", "only-host.example"},
                                                      {"on-five", "first (a.example)"},
                                                      {"tunnel", "first (a.example)"}};
        model.switchToList();
        // The list follows the file: first the `resources` array, then `tunnels`, each in its own
        // order. The id plays no part, so "tunnel" with id 3 comes after "on-five" with id 6.
        EXPECT_EQ(namesUnder(model), (QStringList{"manual", "by-name", "by-host", "on-five", "tunnel"}));
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const QString name = index.data(Model::NameRole).toString();
            EXPECT_EQ(index.data(Model::ServerDescriptionRole).toString(), descriptions.at(name)) << name.toStdString();
            EXPECT_EQ(index.data(Model::StatusRole).toInt(), Model::ResourceIsOk);
            EXPECT_EQ(model.rowCount(index), 0);
        }

        EXPECT_TRUE(logged(capture, kDebug, "Skip resource (name: orphan, host: o.example, port: 443) with server id 7"));
        // The orphan is dropped from the model's rows only. Loading does not write the file back,
        // so the entry and the exact bytes stay.
        EXPECT_EQ(contentOf(userPath()), userText);

        // getItem: eleven keys for a resource, four for a server or the group.
        const QVariantMap tunnel = model.getItem(rowNamed(model, "tunnel"));
        // QVariantMap keeps its keys sorted, hence the alphabetical list. The map's keys are not
        // the file's: isFavourite is "isFavorite" here and isStartPage is "hasStartPage".
        EXPECT_EQ(tunnel.keys(), (QStringList{"description", "hasStartPage", "host", "hostForHandshake", "id",
                                              "isFavorite", "localPort", "name", "remotePort", "serverId", "type"}));
        EXPECT_EQ(tunnel.value("serverId").toULongLong(), 5u);
        EXPECT_EQ(tunnel.value("id").toULongLong(), 3u);
        EXPECT_EQ(tunnel.value("type").toInt(), Model::Tunnel);
        EXPECT_EQ(tunnel.value("remotePort").toInt(), 22);
        EXPECT_EQ(tunnel.value("localPort").toInt(), 10022);
        model.switchToTree();
        const QVariantMap second = model.getItem(model.index(3, 0));
        EXPECT_EQ(second, (QVariantMap{{"type", 3}, {"id", qulonglong(5)}, {"name", "second"}, {"host", "b.example"}}));
        const QVariantMap group = model.getItem(model.index(4, 0));
        EXPECT_EQ(group.size(), 4);
        EXPECT_EQ(group.value("type").toInt(), Model::Server);
        // The group answers with id 0, the value its resources carry as their server id.
        EXPECT_EQ(group.value("id").toULongLong(), 0u);
        // An invalid index gives an empty map and a warning, so a caller has to test for emptiness
        // before it reads a key.
        EXPECT_TRUE(model.getItem({}).isEmpty());
        EXPECT_TRUE(logged(capture, kWarning, "Cannot get tls resource: Model index is invalid"));

        // Favourites: proxies only, and nothing the load dropped.
        const QList<Resource> favourites = model.favourites();
        // Three entries carry the flag: "manual", "orphan" and "tunnel". The orphan was dropped at
        // loading and the tunnel is no proxy, which leaves one. The assertion keeps front() from
        // running on an empty list.
        ASSERT_EQ(favourites.size(), 1);
        EXPECT_EQ(favourites.front().name, "manual");
        // The tray's menu of them, straight from the model.
        SystemTray tray;
        tray.updateFavorites(&model);
        ASSERT_EQ(tray.favorites()->actions().size(), 1);
        EXPECT_EQ(tray.favorites()->actions().front()->text(), "manual");
        // The menu entry shows the name but carries "host:port" as its data, so two favourites of
        // one name still lead to different addresses.
        EXPECT_EQ(tray.favorites()->actions().front()->data().toString(), "m.example:443");
        EXPECT_TRUE(tray.favorites()->isEnabled());
        // A null model leaves the menu as it was and does not clear it. The cast gives the null
        // pointer the model's type, which a bare nullptr would not have.
        tray.updateFavorites(static_cast<TlsResourcesModel *>(nullptr));
        EXPECT_EQ(tray.favorites()->actions().size(), 1);
    });
}

TEST(TlsResourcesModelLoad, PresentationSwitches)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        put(publicPath(), publicFile(server(1, "s", "s.example")));
        put(userPath(), userFile(resource(1, 1, "p", "p.example", 443, 1), ""));
        RecognitionDouble source;
        Model model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy modeChanged(&model, &Model::treeModeChanged);
        model.switchToList();
        EXPECT_EQ(namesUnder(model), QStringList{"p"});
        model.switchToTree();
        EXPECT_EQ(namesUnder(model), QStringList{"s"});
        // Both switches have changed the rows by now and neither has told of it through
        // treeModeChanged. Setting the mode it already has is silent too; the signal comes with a
        // real change through the property.
        EXPECT_EQ(modeChanged.count(), 0);
        model.setTreeMode(true);
        EXPECT_EQ(modeChanged.count(), 0);
        // setProperty() returns true only for a property the class declares, so this also proves
        // that "treeMode" can be written from QML. For an unknown name Qt would create a dynamic
        // property and return false.
        EXPECT_TRUE(model.setProperty("treeMode", false));
        EXPECT_EQ(modeChanged.count(), 1);
        EXPECT_EQ(namesUnder(model), QStringList{"p"});
    });
}


// The resources page in a window of its own over `model`, and `controller`
// when one is given; the page goes before its window.
struct ResourcesPageWindow {
    // The engine is declared first so that it is destroyed last, after the items that run on it.
    // The window comes next and outlives the page for the same reason.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> created;
    // The same object that `created` owns, seen as an item; it must not be deleted through this
    // pointer and dangles once `created` is reset.
    QQuickItem *page = nullptr;

    // The assertions in here leave this function only, not the test that called it. A caller has
    // to check HasFatalFailure() before it uses `page`, which stays null if the component did not
    // load.
    void open(QObject *model, QObject *controller, int width)
    {
        engine.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Window/ResourcesPage.qml")));
        // Creation is split in two so that `resources` and `controller` are in place before the
        // page's completion handlers run. With a plain create() those handlers would see both
        // properties unset.
        created.reset(component.beginCreate(engine.rootContext()));
        ASSERT_TRUE(created) << component.errorString().toStdString();
        created->setProperty("resources", QVariant::fromValue(model));
        if (controller)
            created->setProperty("controller", QVariant::fromValue(controller));
        component.completeCreate();
        page = qobject_cast<QQuickItem *>(created.get());
        ASSERT_NE(page, nullptr);
        window.resize(width, 500);
        // This sets the visual parent, which decides where the page is drawn, and does not pass
        // ownership: `created` still deletes the page.
        page->setParentItem(window.contentItem());
        page->setSize(QSizeF(width, 500));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    }
    // Resetting here, before the members go, takes the page out of the window's item tree while
    // window and engine are both still whole.
    ~ResourcesPageWindow() { created.reset(); }
};

// The page the user opens to see the resources: whatever presentation the
// model was left in, each server is shown open with its resources, by name
// and address.
TEST(TlsResourcesPage, EachServerIsShownOpenWithItsResources)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        put(publicPath(), publicFile(server(1, "Head office", "head.example") + "," +
                                     server(2, "Branch", "branch.example")));
        put(userPath(), userFile(resource(1, 1, "wiki", "wiki.example", 443, 1) + "," +
                                     resource(2, 1, "mail", "mail.example", 443, 2),
                                 resource(3, 2, "ssh", "ssh.example", 22, 2)));
        using vrt::test::window::shownTexts;
        RecognitionDouble source;
        Model model(&source);
        // The model is put into the list on purpose: the check of treeMode() after opening then
        // shows that the page itself asked for the tree, and not that the tree was simply the
        // default.
        model.switchToList();

        ResourcesPageWindow shown;
        shown.open(&model, nullptr, 800);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        QQuickItem *page = shown.page;

        EXPECT_TRUE(model.treeMode());
        const QStringList expected{"Head office", "head.example", "wiki",        "wiki.example", "Branch",
                                   "branch.example", "mail",     "mail.example", "ssh",          "ssh.example"};
        // Tests that the ten texts are on screen, in any order and with other texts between them.
        // It is polled because the view creates and opens its rows over several turns of the event
        // loop, not within the call that opens the page.
        const auto allShown = [&] {
            const QStringList shown = shownTexts(page);
            return std::all_of(expected.begin(), expected.end(), [&](const QString &text) { return shown.contains(text); });
        };
        EXPECT_TRUE(QTest::qWaitFor(allShown, 20000)) << shownTexts(page).join(QLatin1Char('|')).toStdString();

        // A refresh rebuilds the rows; the servers are opened again.
        model.refresh();
        EXPECT_TRUE(QTest::qWaitFor(allShown, 20000)) << shownTexts(page).join(QLatin1Char('|')).toStdString();
    });
}


// The controller's side the resources page uses: the update check asked for
// after a server was saved. Held to the real controller below.
class UpdateCheckProbe : public QObject {
    Q_OBJECT
public:
    // Counts the calls from the page, one for each saved server. A refused save must leave it
    // alone, which the test checks after the duplicate address.
    int checks = 0;
public slots:
    void checkUpdateOnTlsServer(bool) { ++checks; }
};

// The resources page as the user works it, over the real model and the
// user's real files: a server is added (and refused when its address is
// taken), edited, a resource added to the manual group, edited, marked
// favourite, drawn with the alert mark when the service does not recognise
// it, and both removed, each by clicks on the page and its panels.
TEST(TlsResourcesPage, ServerAndResourceAddedEditedFavouredAndRemovedByClicks)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        using namespace vrt::test::window;
        EXPECT_EQ(guitest::standInMismatches(UpdateCheckProbe::staticMetaObject, QmlExecutor::staticMetaObject,
                                             {"checks"}),
                  QStringList());
        // The empty file the controller's start makes holds nothing to keep.
        put(userPath(), "");
        RecognitionDouble source;
        Model model(&source);
        UpdateCheckProbe controller;

        ResourcesPageWindow shown;
        shown.open(&model, &controller, 1100);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        QQuickItem *page = shown.page;

        // A row chosen by a click on its text, until the page shows it chosen
        // (rows move while a tree opens).
        const auto select = [&](const QString &name) {
            // Clicks only while the wanted row is not chosen yet, so a row already selected is not
            // clicked again. A click that finds no text, or lands on a row that has just moved,
            // makes the condition false and is tried again until the 20 seconds are over.
            return QTest::qWaitFor([&] {
                const auto chosen = [&] { return page->property("selected").toMap().value("name").toString() == name; };
                return chosen() || (clickText(page, name, 1) && chosen());
            }, 20000);
        };

        // A server: the panel's fields, "Save", the file, the update check.
        QObject *serverPanel = objectProperty(page, "serverPanel");
        ASSERT_TRUE(clickChild(page, "addServerButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(serverPanel); }, 20000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(serverPanel), 30000));
        ASSERT_TRUE(type(child(serverPanel, "serverNameField"), "Head office"));
        ASSERT_TRUE(type(child(serverPanel, "serverHostField"), "head.example"));
        ASSERT_TRUE(clickChild(serverPanel, "okButton"));
        EXPECT_FALSE(visible(serverPanel));
        EXPECT_EQ(controller.checks, 1);
        // If nothing was written, "{}" is parsed in place of the missing file and the size check
        // below fails cleanly with 0. From here on the local variable hides the helper function of
        // the same name.
        auto publicFile = nlohmann::json::parse(contentOf(publicPath()).value_or("{}"));
        ASSERT_EQ(publicFile["servers"].size(), 1u);
        EXPECT_EQ(publicFile["servers"][0]["host"], "head.example");

        // The same address again: refused with its message, nothing written.
        ASSERT_TRUE(clickChild(page, "addServerButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(serverPanel); }, 20000));
        ASSERT_TRUE(type(child(serverPanel, "serverNameField"), "Again"));
        ASSERT_TRUE(type(child(serverPanel, "serverHostField"), "head.example"));
        ASSERT_TRUE(clickChild(serverPanel, "okButton"));
        QObject *message = objectProperty(page, "messageDialog");
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(message); }, 20000));
        EXPECT_EQ(message->property("text").toString(),
                  "An access server with the address \"head.example\" already exists");
        // The refusal leaves the panel open behind the message, so both are finished by hand. The
        // same panel object is used again for the edit below and has to be closed before that.
        QMetaObject::invokeMethod(message, "finish");
        QMetaObject::invokeMethod(serverPanel, "finish");
        EXPECT_EQ(nlohmann::json::parse(*contentOf(publicPath()))["servers"].size(), 1u);
        // Still 1 from the first save: a refused address does not lead to an update check.
        EXPECT_EQ(controller.checks, 1);

        // Edited from its row.
        ASSERT_TRUE(select("Head office"));
        ASSERT_TRUE(clickChild(page, "editButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(serverPanel); }, 20000));
        // The panel that was used for adding is now filled from the chosen row. Typing then
        // replaces the content: the file ends up with "hq.example", not with the new text after
        // the old.
        EXPECT_EQ(child(serverPanel, "serverHostField")->property("text").toString(), "head.example");
        ASSERT_TRUE(type(child(serverPanel, "serverHostField"), "hq.example"));
        ASSERT_TRUE(clickChild(serverPanel, "okButton"));
        EXPECT_EQ(nlohmann::json::parse(*contentOf(publicPath()))["servers"][0]["host"], "hq.example");
        EXPECT_EQ(controller.checks, 2);

        // A resource of the user's own.
        QObject *resourcePanel = objectProperty(page, "resourcePanel");
        ASSERT_TRUE(clickChild(page, "addResourceButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(resourcePanel); }, 20000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windowOf(resourcePanel), 30000));
        ASSERT_TRUE(type(child(resourcePanel, "resourceNameField"), "wiki"));
        ASSERT_TRUE(type(child(resourcePanel, "resourceHostField"), "wiki.example"));
        ASSERT_TRUE(type(child(resourcePanel, "resourceRemotePortField"), "8443"));
        ASSERT_TRUE(clickChild(resourcePanel, "okButton"));
        EXPECT_FALSE(visible(resourcePanel));
        auto userFile = nlohmann::json::parse(contentOf(userPath()).value_or("{}"));
        ASSERT_EQ(userFile["resources"].size(), 1u);
        EXPECT_EQ(userFile["resources"][0]["host"], "wiki.example");
        // The field holds text, while the file must hold the number 8443; a string here would
        // compare unequal.
        EXPECT_EQ(userFile["resources"][0]["remotePort"], 8443);

        // Edited, then marked favourite.
        ASSERT_TRUE(select("wiki"));
        ASSERT_TRUE(clickChild(page, "editButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(resourcePanel); }, 20000));
        ASSERT_TRUE(type(child(resourcePanel, "resourceNameField"), "wiki pages"));
        ASSERT_TRUE(clickChild(resourcePanel, "okButton"));
        EXPECT_EQ(nlohmann::json::parse(*contentOf(userPath()))["resources"][0]["name"], "wiki pages");
        // The spy starts after the rename, so the count of one below belongs to the click on the
        // favourite button alone.
        QSignalSpy favourites(&model, &Model::favoritesUpdated);
        ASSERT_TRUE(select("wiki pages"));
        ASSERT_TRUE(clickChild(page, "favoriteButton"));
        EXPECT_EQ(favourites.size(), 1);
        EXPECT_EQ(nlohmann::json::parse(*contentOf(userPath()))["resources"][0]["isFavourite"], true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownNamed(page, "favoriteMark") == 1; }, 20000));

        // The service recognises another host only: the alert mark.
        EXPECT_EQ(shownNamed(page, "statusAlert"), 0);
        // The report names just other.example, so the one resource, wiki.example:8443, is no
        // longer recognised and gets the mark. The next report holds its exact kind, host and port
        // and takes the mark away again.
        source.reply(QStringLiteral("Proxy\\other.example:443;"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownNamed(page, "statusAlert") == 1; }, 20000));
        source.reply(QStringLiteral("Proxy\\wiki.example:8443"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownNamed(page, "statusAlert") == 0; }, 20000));

        // The list shows the resource alone; the tree again.
        ASSERT_TRUE(clickChild(page, "listModeButton"));
        EXPECT_FALSE(model.treeMode());
        // Both halves are needed: the resource's text is on screen in the tree as well, so only
        // the missing server name proves that the list has taken over.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownText(page, "wiki pages") && !shownText(page, "Head office"); },
                                    20000));
        ASSERT_TRUE(clickChild(page, "treeModeButton"));
        EXPECT_TRUE(model.treeMode());

        // Removed, each after its question.
        QObject *confirm = objectProperty(page, "confirmDialog");
        // The chain stops at the first step that fails. The question must be on screen before its
        // button is clicked, or the click would find no window. When it returns true the removal
        // has been done, and the file is read without another wait.
        const auto removeRow = [&](const QString &name) {
            return select(name) && clickChild(page, "deleteButton") &&
                   QTest::qWaitFor([&] { return visible(confirm); }, 20000) &&
                   QTest::qWaitForWindowExposed(windowOf(confirm), 30000) && clickChild(confirm, "okButton");
        };
        ASSERT_TRUE(removeRow("wiki pages"));
        EXPECT_TRUE(nlohmann::json::parse(*contentOf(userPath()))["resources"].empty());
        ASSERT_TRUE(removeRow("Head office"));
        EXPECT_TRUE(nlohmann::json::parse(*contentOf(publicPath()))["servers"].empty());
    });
}

// The row of a server (tree) or of a resource's list copy.
QModelIndex serverRow(Model &model, const QString &name)
{
    // The switch has to come before the lookup, since rows are numbered within the current
    // presentation. The model stays in the tree afterwards, and the index is meant for immediate
    // use: a reload or another switch makes it stale.
    model.switchToTree();
    return rowNamed(model, name);
}

QModelIndex resourceRow(Model &model, const QString &name)
{
    // Looks in the list, where a resource is a top-level row whatever server it belongs to. An
    // edit through this copy must show in the tree copy too. The model is left in the list.
    model.switchToList();
    return rowNamed(model, name);
}

// Neither marker is valid JSON, so it cannot be mistaken for an expected file, and written() is
// not reached with it.
const char kUnchanged[] = "<unchanged>";
const char kFifo[] = "<fifo>";

// No value means the file must not exist, kFifo that the fifo is still in place, kUnchanged that
// the bytes equal `original`, and other text is JSON as the settings classes format it. When
// `expected` is plain JSON, `original` is not looked at, which is why some callers pass an empty
// string.
void expectFile(const std::string &path, const std::optional<std::string> &expected, const std::string &original)
{
    // Handled before contentOf(), because opening a fifo that has no writer would block the test
    // for good. The type check also shows that a save did not replace the fifo with a regular
    // file.
    if (expected && *expected == kFifo) {
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << path;
        return;
    }
    const std::optional<std::string> content = contentOf(path);
    if (!expected) {
        EXPECT_FALSE(content) << path;
        return;
    }
    ASSERT_TRUE(content) << path;
    if (*expected == kUnchanged)
        EXPECT_EQ(*content, original) << path;
    else
        EXPECT_EQ(*content, written(*expected)) << path;
}

struct EditCase {
    const char *name;
    // Empty: no file.
    std::string publicText;
    std::string userText;
    // The operation; its SaveStatus, 0 for the operations without one.
    std::function<int(Model &)> act;
    // removeItem() and toggleResourceIsFavorite() return nothing, so their lambdas return 0 and
    // the case expects 0; files and warnings tell whether they worked.
    int status;
    // Read by expectFile(): no value for an absent file, kUnchanged for the same bytes, other text
    // as JSON. A case that starts without a file and must not create one therefore needs no value
    // here, since kUnchanged would demand that a file exists.
    std::optional<std::string> publicAfter;
    std::optional<std::string> userAfter;
    // Empty, or the one WARNING the operation logs.
    std::string warning;
    // The tree's top-level names after the operation, when given.
    std::optional<QStringList> treeAfter;
    // In file order, proxies before tunnels. Like treeAfter it is skipped when there is no value,
    // while an empty list demands that there be no rows.
    std::optional<QStringList> listAfter;
    // Runs after the two files are written and before the model is built, so the model's first
    // load already meets what it sets up. It may be empty.
    std::function<void()> prepare;
};

// These constants build on one another and rely on being initialised from top to bottom, so their
// order matters.
const std::string kPublic = publicFile(server(1, "one", "one.example") + "," + server(2, "two", "two.example"));
// The proxy sits on server 1 and is a favourite, the manual resource has server id 0, and the
// tunnel sits on server 2 with a handshake host different from its host. Removing server 1
// therefore touches one resource, and a lost handshake host becomes visible.
const std::string kProxy = resource(1, 1, "p1", "p.example", 443, 1, true);
const std::string kManual = resource(2, 1, "manual", "m.example", 8443, 0);
const std::string kTunnel = resource(3, 2, "t2", "t.example", 22, 2, true, "hs.example");
const std::string kUser = userFile(kProxy + "," + kManual, kTunnel, update(1) + "," + update(2));

std::vector<EditCase> editCases()
{
    // The names the common fixture shows, for cases that refuse the operation or change something
    // other than a name.
    const QStringList tree{"one", "two", "Manually added"};
    const QStringList list{"p1", "manual", "t2"};
    return {
        {"first resource gets id 1 and the group", "", "",
         [](Model &m) {
             // The ports come as strings, as a form would give them, and are stored as numbers.
             // With no server id given the resource gets 0, so the group appears. The description
             // is not in the expected file, and the public file is not created.
             return m.addResource({{"type", 1}, {"name", "web"}, {"host", "w.example"}, {"remotePort", "443"},
                                   {"localPort", "10443"}, {"description", "d"}, {"isFavorite", false}});
         },
         Model::InfoSaved, std::nullopt, userFile(resource(1, 1, "web", "w.example", 443, 0), ""), "",
         QStringList{"Manually added"}, QStringList{"web"}, {}},
        {"server goes just before the group", kPublic, kUser,
         [](Model &m) { return m.addServer({{"name", "three"}, {"host", "three.example"}}); }, Model::InfoSaved,
         publicFile(server(1, "one", "one.example") + "," + server(2, "two", "two.example") + "," +
                    server(3, "three", "three.example", false)),
         kUnchanged, "", QStringList{"one", "two", "three", "Manually added"}, list, {}},
        {"server goes last without the group", kPublic, "",
         [](Model &m) { return m.addServer({{"name", "three"}, {"host", "three.example"}}); }, Model::InfoSaved,
         publicFile(server(1, "one", "one.example") + "," + server(2, "two", "two.example") + "," +
                    server(3, "three", "three.example", false)),
         std::nullopt, "", QStringList{"one", "two", "three"}, QStringList{}, {}},
        {"same host and port of a resource of another type", kPublic, kUser,
         [](Model &m) {
             // For adding, host and port alone decide: p1 is a proxy on p.example:443, so a tunnel
             // to the same address is refused although its type and name differ.
             return m.addResource({{"type", 2}, {"name", "again"}, {"host", "p.example"}, {"remotePort", "443"}});
         },
         Model::AlreadyExists, kUnchanged, kUnchanged,
         "Cannot add tls resource info: Resource with address \"p.example\" and port \"443\" already exists", tree,
         list, {}},
        {"an id held by a dropped entry is not given again", kPublic,
         userFile(kProxy + "," + kManual + "," + resource(7, 1, "orphan", "o.example", 1, 9), kTunnel),
         [](Model &m) {
             // The next id is one above the highest in the file, counting entries the model does
             // not show: 1, 2, 3 and the orphan's 7 give 8. Counting the visible ones would give
             // 4. The orphan is also still there after the save, though the list does not name it.
             return m.addResource({{"type", 1}, {"name", "new"}, {"host", "n.example"}, {"remotePort", "5"},
                                   {"localPort", "10005"}});
         },
         Model::InfoSaved, kUnchanged,
         userFile(kProxy + "," + kManual + "," + resource(7, 1, "orphan", "o.example", 1, 9) + "," +
                      resource(8, 1, "new", "n.example", 5, 0),
                  kTunnel),
         "", tree, QStringList{"p1", "manual", "t2", "new"}, {}},
        {"resource of a server that does not exist", kPublic, kUser,
         [](Model &m) { return m.addResource({{"type", 1}, {"host", "x.example"}, {"serverId", 9}}); },
         Model::FailedToSave, kUnchanged, kUnchanged, "Cannot add tls resource info: Server with id \"9\" is not found",
         tree, list, {}},
        {"server host already used", kPublic, kUser,
         [](Model &m) { return m.addServer({{"name", "dup"}, {"host", "two.example"}}); }, Model::AlreadyExists,
         kUnchanged, kUnchanged, "Cannot add server info: Server with address \"two.example\" already exists", tree,
         list, {}},
        {"server edit clears isConfigActual", kPublic, kUser,
         [](Model &m) { return m.setServerParams(serverRow(m, "one"), {{"name", "uno"}, {"host", "one.example"}}); },
         Model::InfoSaved,
         publicFile(server(1, "uno", "one.example", false) + "," + server(2, "two", "two.example")), kUnchanged, "",
         QStringList{"uno", "two", "Manually added"}, list, {}},
        {"server edit to the host of another", kPublic, kUser,
         [](Model &m) { return m.setServerParams(serverRow(m, "one"), {{"host", "two.example"}}); },
         Model::AlreadyExists, kUnchanged, kUnchanged,
         "Cannot update server info: Server with address \"two.example\" already exists", tree, list, {}},
        {"server edit on a resource", kPublic, kUser,
         [](Model &m) { return m.setServerParams(resourceRow(m, "p1"), {{"name", "x"}}); }, Model::FailedToSave,
         kUnchanged, kUnchanged, "Cannot update server info: Item is not server", tree, list, {}},
        {"host edit resets the host for handshake", kPublic, kUser,
         [](Model &m) {
             // The changed host replaces the handshake host as well: "hs.example" becomes
             // "new.example". The local port is not in the map and keeps its 10022, and so do name
             // and server id.
             return m.setResourceParams(resourceRow(m, "t2"),
                                        {{"host", "new.example"}, {"remotePort", "22"}, {"isFavorite", true}});
         },
         Model::InfoSaved, kUnchanged,
         userFile(kProxy + "," + kManual, resource(3, 2, "t2", "new.example", 22, 2, true),
                  update(1) + "," + update(2)),
         "", tree, list, {}},
        {"an edit may make a twin that add refuses", kPublic, kUser,
         [](Model &m) {
             // Saved, although p1 has the same host and port, because p1 is a favourite and this
             // one is not. The local port stays at 18443 from the old remote port 8443, so the
             // expected entry has to state it; the helper's default would be 10443.
             return m.setResourceParams(resourceRow(m, "manual"), {{"host", "p.example"}, {"remotePort", 443}});
         },
         Model::InfoSaved, kUnchanged,
         userFile(kProxy + "," + resource(2, 1, "manual", "p.example", 443, 0, false, "", 18443), kTunnel,
                  update(1) + "," + update(2)),
         "", tree, list, {}},
        {"an edit to an exact twin", kPublic, kUser,
         [](Model &m) {
             // The favourite flag is what differs from the case before. With it the entry equals
             // p1 in type, host, port and flag and is refused, even though the names and the local
             // ports (18443 and 10443) are still different.
             return m.setResourceParams(resourceRow(m, "manual"),
                                        {{"host", "p.example"}, {"remotePort", 443}, {"isFavorite", true}});
         },
         Model::AlreadyExists, kUnchanged, kUnchanged,
         "Cannot update tls resource info: Resource with address \"p.example\" and port \"443\" already exists", tree,
         list, {}},
        {"remove a server with its resources and update record", kPublic, kUser,
         [](Model &m) {
             // Three things go together: the server, its proxy p1 and the update record for id 1.
             // The manual resource, the tunnel on server 2 and that server's record have to stay.
             m.removeItem(serverRow(m, "one"));
             return 0;
         },
         0, publicFile(server(2, "two", "two.example")), userFile(kManual, kTunnel, update(2)), "",
         QStringList{"two", "Manually added"}, QStringList{"manual", "t2"}, {}},
        {"remove the first of two servers of one id", publicFile(server(5, "first", "a.example") + "," +
                                                                 server(5, "second", "b.example")),
         userFile(resource(1, 1, "on-five", "f.example", 80, 5), ""),
         [](Model &m) {
             // The server entry is removed by position, so "second" survives with the same id. The
             // resource is removed by server id, so it goes too, although the tree showed it under
             // "second".
             m.removeItem(serverRow(m, "first"));
             return 0;
         },
         0, publicFile(server(5, "second", "b.example")), userFile("", ""), "", QStringList{"second"}, QStringList{},
         {}},
        {"remove a resource", kPublic, kUser,
         [](Model &m) {
             m.removeItem(resourceRow(m, "manual"));
             return 0;
         },
         0, kUnchanged, userFile(kProxy, kTunnel, update(1) + "," + update(2)), "", tree, QStringList{"p1", "t2"}, {}},
        {"the manual group is not removed", kPublic, kUser,
         [](Model &m) {
             // The group is a valid row in the tree but stands for no entry in a file. It is
             // refused with the same warning as an invalid index, and the manual resources stay.
             m.removeItem(serverRow(m, "Manually added"));
             return 0;
         },
         0, kUnchanged, kUnchanged, "Cannot remove tls resource: Model index is invalid", tree, list, {}},
        {"toggle a proxy's favourite flag", kPublic, kUser,
         [](Model &m) {
             // The flag starts as true in kProxy, so the toggle writes false. The rest of the
             // entry and the update records are carried over.
             m.toggleResourceIsFavorite(resourceRow(m, "p1"));
             return 0;
         },
         0, kUnchanged,
         userFile(resource(1, 1, "p1", "p.example", 443, 1, false) + "," + kManual, kTunnel,
                  update(1) + "," + update(2)),
         "", tree, list, {}},
        {"toggle on a tunnel", kPublic, kUser,
         [](Model &m) {
             // Favourites are for proxies. The tunnel's flag in the file is true and must stay so:
             // a refused toggle does not write.
             m.toggleResourceIsFavorite(resourceRow(m, "t2"));
             return 0;
         },
         0, kUnchanged, kUnchanged, "Cannot set \"IsFavorite\" flag: Model index is invalid", tree, list, {}},
        {"a user file that does not parse is left as it is", kPublic, "{\"resources\": [",
         [](Model &m) { return m.addResource({{"type", 1}, {"host", "x.example"}, {"remotePort", 1}}); },
         Model::FailedToSave, kUnchanged, kUnchanged,
         "Cannot change settings file \"/root/.vrt/settings-tlsUser.json\": it cannot be read, so it is left as it is",
         QStringList{"one", "two"}, QStringList{}, {}},
        {"a public file that does not parse is left as it is", "[]", kUser,
         [](Model &m) { return m.addServer({{"name", "n"}, {"host", "n.example"}}); }, Model::FailedToSave,
         kUnchanged, kUnchanged,
         "Cannot change settings file \"/root/.vrt/settings-tlsPublic.json\": it cannot be read, so it is left as it "
         "is",
         QStringList{"Manually added"}, QStringList{"manual"}, {}},
        {"a fifo where the user file should be", kPublic, "",
         [](Model &m) { return m.addResource({{"type", 1}, {"host", "x.example"}, {"remotePort", 1}}); },
         Model::FailedToSave, kUnchanged, std::string(kFifo),
         "Cannot change settings file \"/root/.vrt/settings-tlsUser.json\": it cannot be read, so it is left as it is",
         QStringList{"one", "two"}, QStringList{}, [] { ASSERT_EQ(mkfifo(userPath().c_str(), 0644), 0); }},
    };
}

TEST(TlsResourcesModelEdit, FilesAfterEachOperation)
{
    REQUIRE_ISOLATION();
    // The expected warnings spell out "/root/.vrt/...", so a different home would fail them for no
    // reason that matters. Stopping here makes the cause plain.
    ASSERT_EQ(home(), "/root");
    inSession([](vrt::test::CaptureTarget &capture) {
        for (const EditCase &c : editCases()) {
            SCOPED_TRACE(c.name);
            // The cases share one namespace, so each starts by removing what the last one left.
            // unlink also takes away a fifo, which writing over the path would not.
            unlink(publicPath().c_str());
            unlink(userPath().c_str());
            if (!c.publicText.empty())
                put(publicPath(), c.publicText);
            if (!c.userText.empty())
                put(userPath(), c.userText);
            if (c.prepare)
                c.prepare();
            RecognitionDouble source;
            Model model(&source);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
            // Counted after the model was built. Loading a file that does not parse may log on its
            // own, and those records must not be counted as the operation's.
            const size_t before = capture.records().size();

            EXPECT_EQ(c.act(model), c.status);

            expectFile(publicPath(), c.publicAfter, c.publicText);
            expectFile(userPath(), c.userAfter, c.userText);
            std::vector<std::string> warnings;
            const auto records = capture.records();
            // Compares the full list of warnings since the operation began, so an extra one fails
            // the case just as a missing one does.
            for (size_t i = before; i < records.size(); ++i)
                if ((records[i].priority & 7) <= kWarning)
                    warnings.push_back(records[i].text);
            EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
            if (c.treeAfter) {
                model.switchToTree();
                EXPECT_EQ(namesUnder(model), *c.treeAfter);
            }
            if (c.listAfter) {
                model.switchToList();
                EXPECT_EQ(namesUnder(model), *c.listAfter);
            }
        }
    });
}


TEST(TlsResourcesModelEdit, EntriesOfTheServiceSurviveAndDescriptionsLastUntilReload)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        put(publicPath(), kPublic);
        put(userPath(), kUser);
        RecognitionDouble source;
        Model model(&source);
        // Gets id 4, one above the tunnel's 3. The local port of 10080 is what the helper computes
        // for port 80, so the expected texts below need not name it.
        ASSERT_EQ(model.addResource({{"type", 1}, {"name", "web"}, {"host", "w.example"}, {"remotePort", 80},
                                     {"localPort", 10080}, {"description", "kept in memory"}}),
                  Model::InfoSaved);
        // The service merges a resource of its own between two edits.
        const std::string service = resource(9, 2, "from-service", "s.example", 25, 2);
        // Written behind the model's back: its items know nothing of entry 9. The following edit
        // has to read the file again and change its own entry there; writing out the items in
        // memory would lose the service's entry.
        put(userPath(), userFile(kProxy + "," + kManual + "," + resource(4, 1, "web", "w.example", 80, 0), kTunnel +
                                 "," + service, update(1) + "," + update(2)));
        ASSERT_EQ(model.setResourceParams(resourceRow(model, "web"), {{"name", "web2"}, {"host", "w.example"},
                                                                     {"remotePort", 80}}),
                  Model::InfoSaved);
        expectFile(userPath(),
                   userFile(kProxy + "," + kManual + "," + resource(4, 1, "web2", "w.example", 80, 0),
                            kTunnel + "," + service, update(1) + "," + update(2)),
                   "");
        // The description is kept in the model's item and not in the file. It outlasts an edit but
        // not a refresh, which builds new items from the file.
        EXPECT_EQ(model.getItem(resourceRow(model, "web2")).value("description").toString(), "kept in memory");
        model.refresh();
        EXPECT_EQ(model.getItem(resourceRow(model, "web2")).value("description").toString(), "");
        EXPECT_TRUE(resourceRow(model, "from-service").isValid());

        // A server the service added since the last reload keeps its id.
        put(publicPath(), publicFile(server(1, "one", "one.example") + "," + server(2, "two", "two.example") + "," +
                                     server(3, "synced", "synced.example")));
        // The model has loaded ids 1 and 2, while the file holds 3 as well. The new server must
        // get 4, so the id is chosen from the file as it is at the moment of saving; one chosen
        // from memory would collide with "synced".
        ASSERT_EQ(model.addServer({{"name", "mine"}, {"host", "mine.example"}}), Model::InfoSaved);
        expectFile(publicPath(),
                   publicFile(server(1, "one", "one.example") + "," + server(2, "two", "two.example") + "," +
                              server(3, "synced", "synced.example") + "," + server(4, "mine", "mine.example", false)),
                   "");
        EXPECT_EQ(model.getItem(serverRow(model, "mine")).value("id").toULongLong(), 4u);
    });
}

TEST(TlsResourcesModelEdit, FailedWriteReportsFailureAndReloads)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        put(publicPath(), kPublic);
        put(userPath(), kUser);
        RecognitionDouble source;
        Model model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Permission bits do not stop root, so a read-only remount is what makes the writes fail
        // while reading still works. It applies to the test's own mount and needs no undoing.
        ASSERT_EQ(mount(nullptr, home().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        QSignalSpy refreshed(&model, &Model::modelDataRefreshed);
        // The row lookups stand inside the lambdas on purpose. Every failed operation reloads the
        // model, so an index found beforehand would be stale by the time its turn came.
        const std::vector<std::function<int()>> operations{
            [&] { return model.addServer({{"name", "n"}, {"host", "n.example"}}); },
            [&] { return model.setServerParams(serverRow(model, "one"), {{"name", "uno"}}); },
            [&] { return model.addResource({{"type", 1}, {"host", "w.example"}, {"remotePort", 1}}); },
            [&] { return model.setResourceParams(resourceRow(model, "p1"), {{"name", "renamed"}}); },
        };
        for (size_t i = 0; i < operations.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(operations[i](), Model::FailedToSave);
            // One refresh for each failure: the items go back to what the file holds, so a change
            // that was not saved does not linger on screen.
            EXPECT_EQ(refreshed.count(), int(i + 1));
        }
        // removeItem() reports no status, so the refresh, and the server still being there
        // afterwards, are how its failure shows.
        model.removeItem(serverRow(model, "two"));
        EXPECT_EQ(refreshed.count(), int(operations.size() + 1));
        EXPECT_EQ(contentOf(publicPath()), kPublic);
        EXPECT_EQ(contentOf(userPath()), kUser);
        model.switchToTree();
        EXPECT_EQ(namesUnder(model), (QStringList{"one", "two", "Manually added"}));
        model.switchToList();
        EXPECT_EQ(namesUnder(model), (QStringList{"p1", "manual", "t2"}));
    });
}

TEST(TlsResourcesModelSignals, FavouritesAndRefreshBrackets)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        put(publicPath(), kPublic);
        put(userPath(), kUser);
        RecognitionDouble source;
        Model model(&source);
        QStringList order;
        QObject::connect(&model, &Model::modelDataAboutToBeRefreshed, [&] { order << "about"; });
        QObject::connect(&model, &Model::modelDataRefreshed, [&] { order << "refreshed"; });
        QObject::connect(&model, &Model::modelReset, [&] { order << "reset"; });
        QSignalSpy favourites(&model, &Model::favoritesUpdated);
        QSignalSpy added(&model, &Model::resourceAddedByUser);

        model.refresh();
        // The two refresh signals enclose the reset, so a view can store its state at the first
        // and restore it at the last.
        EXPECT_EQ(order, (QStringList{"about", "reset", "refreshed"}));
        order.clear();
        source.reply("Proxy\\p.example:443");
        // A report changes statuses on the existing items and resets nothing, so rows and the
        // indexes to them stay as they are; the same two signals still enclose it.
        EXPECT_EQ(order, (QStringList{"about", "refreshed"}));

        // Server two's tunnel is a favourite: removing the server says nothing.
        model.removeItem(serverRow(model, "two"));
        EXPECT_EQ(favourites.count(), 0);
        model.removeItem(resourceRow(model, "manual"));
        // "manual" does not carry the flag, so its removal does not concern the favourites.
        // Removing p1 next does, and brings the first signal.
        EXPECT_EQ(favourites.count(), 0);
        model.removeItem(resourceRow(model, "p1"));
        EXPECT_EQ(favourites.count(), 1);

        ASSERT_EQ(model.addResource({{"type", 2}, {"name", "fav"}, {"host", "f.example"}, {"isFavorite", true}}),
                  Model::InfoSaved);
        // The signal follows the flag and not the kind: a tunnel with the flag set raises it as
        // well, although favourites() lists proxies alone.
        EXPECT_EQ(favourites.count(), 2);
        ASSERT_EQ(added.count(), 1);
        const QModelIndex treeCopy = added.front().front().value<QModelIndex>();
        EXPECT_EQ(treeCopy.data(Model::NameRole).toString(), "fav");
        EXPECT_EQ(treeCopy.parent().data(Model::NameRole).toString(), "Manually added");
        // The index belongs to an inner model and not to the one that sent the signal. A receiver
        // must not hand it to the outer model's methods as it stands; name and parent can be read
        // from it directly.
        EXPECT_NE(treeCopy.model(), &model);
        ASSERT_EQ(model.setResourceParams(resourceRow(model, "fav"), {{"isFavorite", false}}), Model::InfoSaved);
        // The flag went from true to false, which counts. The next edit changes only the name, and
        // the count stays at 3.
        EXPECT_EQ(favourites.count(), 3);
        ASSERT_EQ(model.setResourceParams(resourceRow(model, "fav"), {{"name", "same flag"}}), Model::InfoSaved);
        EXPECT_EQ(favourites.count(), 3);
    });
}


struct ReportCase {
    const char *name;
    QString report;
    // Names of the resources marked 1 in both presentations; all others 2.
    std::set<QString> recognised;
    // The skipped entries as log texts in the order of the report. The comparison is exact, so an
    // entry that is ignored without a record has to be left out here.
    std::vector<std::string> skipped;
};

TEST(TlsResourcesModelReport, StatusesOfEachReport)
{
    REQUIRE_ISOLATION();
    const auto skip = [](const char *entry) {
        return std::string("onListOfResourcesAsRecognizedByService: Skip \"") + entry + "\"";
    };
    // Entries are "kind\host:port", joined by semicolons. Kind, host and remote port must all fit.
    // The host runs to the last colon, so "fd00::1:2222" is host "fd00::1" and port 2222. A port
    // with a sign, a trailing letter or a value such as 65536 is skipped with a record.
    // Well-formed entries that match nothing, "Config" ones among them, are not logged. Splitting
    // an empty text leaves one empty entry, hence the skip of "".
    const std::vector<ReportCase> cases{
        {"a tunnel and a proxy, each by its own port", "Tunnel\\t.example:22;Proxy\\p.example:443", {"t2", "p1"}, {}},
        {"kind and port must be the resource's",
         "Tunnel\\p.example:443;Proxy\\t.example:22;Proxy\\m.example:443;Config\\m.example:8443",
         {},
         {}},
        {"trailing separator", "Tunnel\\t.example:22;", {"t2"}, {skip("")}},
        {"entries without a backslash or a colon",
         "Proxyp.example:443;Proxy\\m.example;Tunnel\\t.example:22",
         {"t2"},
         {skip("Proxyp.example:443"), skip("Proxy\\m.example")}},
        {"unknown kinds, empty hosts and ports that are no port",
         "x:y\\m.example;Other\\m.example:8443;Proxy\\:8443;Proxy\\m.example:;Proxy\\m.example:+8443;"
         "Proxy\\m.example:65536;Proxy\\m.example:8443x;Proxy\\p.example:443",
         {"p1"},
         {skip("x:y\\m.example"), skip("Other\\m.example:8443"), skip("Proxy\\:8443"), skip("Proxy\\m.example:"),
          skip("Proxy\\m.example:+8443"), skip("Proxy\\m.example:65536"), skip("Proxy\\m.example:8443x")}},
        {"an address with colons runs to the last one", "Tunnel\\fd00::1:2222", {"v6"}, {}},
        {"host names compare exactly", "Proxy\\P.example:443;Proxy\\ p.example:443", {}, {}},
        {"only malformed entries", "nothing here", {}, {skip("nothing here")}},
        {"empty report", "", {}, {skip("")}},
    };
    inSession([&](vrt::test::CaptureTarget &capture) {
        put(publicPath(), kPublic);
        // "p1-alt" shares its host with p1 but not its port, and "manual" shares that port, 8443,
        // but not the host. A match on host or port alone would mark one of them as recognised and
        // fail.
        put(userPath(), userFile(kProxy + "," + kManual + "," + resource(4, 1, "p1-alt", "p.example", 8443, 1),
                                 kTunnel + "," + resource(5, 2, "v6", "fd00::1", 2222, 0)));
        RecognitionDouble source;
        Model model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        const std::vector<QString> all{"p1", "p1-alt", "manual", "t2", "v6"};
        for (const auto &[name, statusesBefore] : statuses(model)) {
            SCOPED_TRACE(name.toStdString());
            // Before any report both copies have status 1: without an answer from the service
            // nothing is shown as a problem.
            EXPECT_EQ(statusesBefore, (std::vector<int>{1, 1}));
        }
        for (const ReportCase &c : cases) {
            SCOPED_TRACE(c.name);
            // Taken just before the reply, so that the loading records and those of earlier cases
            // stay out of the comparison.
            const size_t before = capture.records().size();
            source.reply(c.report);
            const auto marked = statuses(model);
            EXPECT_EQ(marked.size(), all.size());
            for (const QString &resource : all) {
                const int expected = c.recognised.count(resource) ? Model::ResourceIsOk : Model::ProblemWithResource;
                EXPECT_EQ(marked.at(resource), (std::vector<int>{expected, expected})) << resource.toStdString();
            }
            std::vector<std::string> debug;
            const auto records = capture.records();
            for (size_t i = before; i < records.size(); ++i)
                if ((records[i].priority & 7) == kDebug)
                    debug.push_back(records[i].text);
            EXPECT_EQ(debug, c.skipped);
        }

        // An empty report holds for the items rebuilt from the files too.
        model.refresh();
        // The refresh asks the source again, but the double does not answer, so the marks can only
        // come from the last report. An empty report therefore has to be remembered as such and
        // kept apart from having none, which would give 1.
        for (const auto &[name, marks] : statuses(model))
            EXPECT_EQ(marks, (std::vector<int>{2, 2})) << name.toStdString();
        // A report keeps marking what is added afterwards.
        source.reply("Proxy\\p.example:443");
        ASSERT_EQ(model.addResource({{"type", 1}, {"name", "late"}, {"host", "late.example"}, {"remotePort", 1}}),
                  Model::InfoSaved);
        EXPECT_EQ(statuses(model).at("late"), (std::vector<int>{2, 2}));
        // The host edit does not recompute the status.
        ASSERT_EQ(model.setResourceParams(resourceRow(model, "late"), {{"host", "p.example"}, {"remotePort", 2}}),
                  Model::InfoSaved);
        EXPECT_EQ(statuses(model).at("late"), (std::vector<int>{2, 2}));
    });
}

// One step of the service's life as the resources page sees it: a report
// it sends (none: the model is rebuilt from the files, or the step only
// looks), and each resource's status after it, the same in both copies.
struct ServedStep {
    const char *name;
    // No value and an empty string are different steps: the empty string is a report in which
    // nothing is served, no value sends nothing.
    std::optional<QString> report;
    std::map<QString, int> expected;
};

// A tunnel on the host of a proxy resource and of its access server: the
// service leaves a tunnel out while another program holds its local port,
// and then the tunnel is not available whatever else that host serves.
TEST(TlsResourcesModelReport, ATunnelIsAvailableOnlyWhileTheServiceServesIt)
{
    REQUIRE_ISOLATION();
    constexpr int ok = Model::ResourceIsOk;
    constexpr int problem = Model::ProblemWithResource;
    // The "Config" entry stands for no resource here and must not make "db" available merely
    // because the host is the same.
    const QString full = "Proxy\\bank.example:443;Tunnel\\bank.example:5432;Tunnel\\ssh.example:22;"
                         "Config\\bank.example:80";
    const std::vector<ServedStep> steps{
        {"no report yet", std::nullopt, {{"web", ok}, {"db", ok}, {"ssh", ok}}},
        {"everything served", full, {{"web", ok}, {"db", ok}, {"ssh", ok}}},
        {"the tunnel's port held elsewhere, its host still served",
         "Proxy\\bank.example:443;Tunnel\\ssh.example:22;Config\\bank.example:80",
         {{"web", ok}, {"db", problem}, {"ssh", ok}}},
        {"an empty report after a full one", "", {{"web", problem}, {"db", problem}, {"ssh", problem}}},
        {"rebuilt from the files, the empty report holds", std::nullopt,
         {{"web", problem}, {"db", problem}, {"ssh", problem}}},
        {"the tunnel comes back", "Tunnel\\bank.example:5432", {{"web", problem}, {"db", ok}, {"ssh", problem}}},
        {"everything again", full, {{"web", ok}, {"db", ok}, {"ssh", ok}}},
    };
    inSession([&](vrt::test::CaptureTarget &) {
        put(publicPath(), publicFile(server(1, "bank", "bank.example")));
        // The report is matched by remote port. "ssh" has local port 2022, which occurs in no
        // report, so a match by local port would leave it marked as a problem even when everything
        // is served.
        put(userPath(), userFile(resource(1, 1, "web", "bank.example", 443, 1),
                                 resource(2, 2, "db", "bank.example", 5432, 1, false, "", 15432) + "," +
                                     resource(3, 2, "ssh", "ssh.example", 22, 0, false, "", 2022)));
        RecognitionDouble source;
        Model model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        for (const ServedStep &step : steps) {
            SCOPED_TRACE(step.name);
            // The first step has no report and looks at the model as loaded; a later step without
            // one refreshes it. The address comparison works because `step` is a reference into
            // `steps`; with a copy the first step would refresh too.
            if (step.report)
                source.reply(*step.report);
            else if (&step != &steps.front())
                model.refresh();
            const auto marked = statuses(model);
            ASSERT_EQ(marked.size(), step.expected.size());
            for (const auto &[name, status] : step.expected)
                EXPECT_EQ(marked.at(name), (std::vector<int>{status, status})) << name.toStdString();
        }

        // A second page opened now has no report of its own yet: nothing is
        // marked until the service answers it.
        source.reply("");
        // The last report is held by each model and not by the source. This one is built after the
        // empty reply, has received nothing and shows everything as available, while the older
        // model over the same source has all three marked.
        Model fresh(&source);
        for (const auto &[name, marks] : statuses(fresh))
            EXPECT_EQ(marks, (std::vector<int>{ok, ok})) << name.toStdString();
    });
}

// The service serves an entry by the list it sits in, whatever its type
// field says (an older file, or a fixture, leaves it 0): the page marks it
// by that list, lists only proxies as favourites, and an edit reaches the
// entry where it sits and writes the type the service writes.
TEST(TlsResourcesModelReport, AnEntryIsJudgedByTheListItSitsIn)
{
    REQUIRE_ISOLATION();
    constexpr int ok = Model::ResourceIsOk;
    constexpr int problem = Model::ProblemWithResource;
    // Every kind of type value is tried in both lists, apart from the unknown one, which is tried
    // among the resources. The entry's own type must not affect the result in any of them.
    const struct {
        const char *name;
        bool proxyList;
        int type;
    } cases[] = {
        {"resources, type 0", true, 0},       {"resources, the proxy type", true, Model::Proxy},
        {"resources, the tunnel type", true, Model::Tunnel}, {"resources, an unknown type", true, 7},
        {"tunnels, type 0", false, 0},        {"tunnels, the proxy type", false, Model::Proxy},
        {"tunnels, the tunnel type", false, Model::Tunnel},
    };
    inSession([&](vrt::test::CaptureTarget &) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const std::string entry = resource(1, c.type, "entry", "e.example", 443, 0, true);
            // Overwrites the file of the previous case. The entry has server id 0, so it needs no
            // public file and is not dropped.
            put(userPath(), c.proxyList ? userFile(entry, "") : userFile("", entry));
            RecognitionDouble source;
            Model model(&source);
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
            const QString served = c.proxyList ? "Proxy" : "Tunnel";
            const QString otherKind = c.proxyList ? "Tunnel" : "Proxy";
            source.reply(served + "\\e.example:443;Config\\one.example:80");
            EXPECT_EQ(statuses(model).at("entry"), (std::vector<int>{ok, ok}));
            // Same host and port under the other kind. An entry judged by its type field would be
            // taken as recognised here when that field contradicts its list.
            source.reply(otherKind + "\\e.example:443");
            EXPECT_EQ(statuses(model).at("entry"), (std::vector<int>{problem, problem}));

            const int expectedType = c.proxyList ? Model::Proxy : Model::Tunnel;
            EXPECT_EQ(resourceRow(model, "entry").data(Model::TypeRole).toInt(), expectedType);
            EXPECT_EQ(model.favourites().size(), c.proxyList ? 1 : 0);

            // Only the name is passed, yet the type is put right in the file as well: an entry
            // with type 0 in `tunnels` comes out as a tunnel. It stays in its list, and the other
            // list has to be empty.
            ASSERT_EQ(model.setResourceParams(resourceRow(model, "entry"), {{"name", "edited"}}), Model::InfoSaved);
            const nlohmann::json file = nlohmann::json::parse(contentOf(userPath()).value_or("{}"));
            const nlohmann::json &list = file[c.proxyList ? "resources" : "tunnels"];
            ASSERT_EQ(list.size(), 1u) << file.dump();
            EXPECT_EQ(list[0]["name"], "edited");
            EXPECT_EQ(list[0]["type"], expectedType);
            EXPECT_TRUE(file[c.proxyList ? "tunnels" : "resources"].empty()) << file.dump();
            // Read back, it is judged the same.
            model.refresh();
            source.reply(served + "\\e.example:443");
            EXPECT_EQ(statuses(model).at("edited"), (std::vector<int>{ok, ok}));
        }
    });
}

TEST(TlsResourcesModelReport, RequestsAfterRefreshAndAfterAnAddedResource)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        RecognitionDouble source;
        Model model(&source, nullptr, 1);
        EXPECT_EQ(source.requests, 1);
        model.refresh();
        EXPECT_EQ(source.requests, 2);
        ASSERT_EQ(model.addResource({{"type", 1}, {"name", "a"}, {"host", "a.example"}, {"remotePort", 1}}),
                  Model::InfoSaved);
        // Later, not within the call.
        EXPECT_EQ(source.requests, 2);
        // An accepted add asks the source again from the event loop, so the count moves only while
        // the loop runs. The wait ends as soon as the third request arrives; the minute is merely
        // the upper limit.
        EXPECT_TRUE(QTest::qWaitFor([&] { return source.requests == 3; }, 60000));
        // A refused add asks nothing.
        ASSERT_EQ(model.addResource({{"type", 1}, {"host", "a.example"}, {"remotePort", 1}}), Model::AlreadyExists);
        // Runs the event loop for a moment so that a request wrongly scheduled by the refused add
        // would have the chance to show up in the count.
        QTest::qWait(20);
        EXPECT_EQ(source.requests, 3);

        // The service's answer may arrive on the controller's receiving
        // thread: it is applied in the model's thread.
        QSignalSpy refreshed(&model, &Model::modelDataRefreshed);
        // The signal is raised in the second thread. After join() it has been sent but not
        // applied: the model's slot waits in this thread's queue until qWaitFor() runs the loop.
        std::thread receiver([&] { source.reply("Proxy\\b.example:1"); });
        receiver.join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !refreshed.isEmpty(); }, 60000));
        model.switchToList();
        // The resource is a.example:1 and the report names b.example:1, so the status must have
        // changed from its starting value; that shows the report arrived and was applied.
        EXPECT_EQ(model.index(0, 0).data(Model::StatusRole).toInt(), Model::ProblemWithResource);
    });
}

TEST(TlsResourcesModelReport, ASourceGoneBeforeTheDelayedRequestIsNotCalled)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        // The model does not own its source, so the source may go first. It is destroyed while the
        // request scheduled by the add is still pending; the wait lets that moment pass, and the
        // refresh is a second occasion to ask. A call through a dangling pointer would crash here.
        auto source = std::make_unique<RecognitionDouble>();
        Model model(source.get(), nullptr, 1);
        ASSERT_EQ(model.addResource({{"type", 1}, {"host", "a.example"}, {"remotePort", 1}}), Model::InfoSaved);
        source.reset();
        QTest::qWait(20);
        model.refresh();
        // One row in the tree: the manual group with the added resource in it. The model keeps
        // working without a source.
        EXPECT_EQ(model.rowCount(), 1);
    });
}

// The GUI engine as the source: the model's request goes to the TLS service
// over the engine's channel, and the service's answer, received on the
// channel's own thread, marks the model's items.
TEST(TlsResourcesModelReport, TheEngineAsksTheServiceAndRelaysItsAnswer)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        put(publicPath(), kPublic);
        put(userPath(), userFile(kProxy + "," + kManual, kTunnel));
        vrt::test::TempDir dir;
        vrt::test::DatagramPeer tlsService;
        vrt::test::DatagramPeer vpnService;
        // The length is given because the text ends with a zero byte that belongs to the message:
        // 19 characters and the zero make 20. Built from the literal alone, the string would stop
        // before it.
        tlsService.script(REPLY_GET_RESOURCES_LIST,
                          {{REPLY_GET_RESOURCES_LIST_RESULT, std::string("Proxy\\p.example:443\0", 20)}});
        Executor::Options options;
        options.engine.commandPeer = options.engine.configPeer = vpnService.name();
        // Named semaphores are visible to the whole system and the mount namespace does not hide
        // them, so the process id keeps parallel runs apart. The same name is built again for
        // sem_unlink at the end.
        options.engine.semaphore = "/vrt_gui_sem_model_" + std::to_string(getpid());
        options.engine.configPath = dir.file("cfg.xml");
        options.engine.logPath = dir.file("vrt.log");
        options.engine.loadCrypto = false;
        options.tlsPeer = tlsService.name();
        options.tlsOwn = "";
        options.flags = Executor::kNoWorker;
        {
            // The inner scope ends the model first and the engine after it, so the check behind it
            // can see that the engine has withdrawn itself as the source.
            Executor engine(options);
            // Must come before the model is built, because the model's constructor sends the
            // request and the answer could otherwise arrive with nobody listening.
            engine.listenToTls();
            ASSERT_EQ(ResourcesRecognitionSource::instance(), engine.recognitionSource());
            Model model(engine.recognitionSource());
            QSignalSpy refreshed(&model, &Model::modelDataRefreshed);
            ASSERT_TRUE(tlsService.waitForFrames(1));
            EXPECT_EQ(tlsService.frames()[0].code, REPLY_GET_RESOURCES_LIST);
            // Waits on "manual", which the scripted answer does not name, so its status changes
            // when the answer is applied. Waiting on p1 would prove nothing: it is ResourceIsOk
            // both before and after.
            EXPECT_TRUE(QTest::qWaitFor([&] { return statuses(model).at("manual")[0] != Model::ResourceIsOk; },
                                        60000));
            const auto marked = statuses(model);
            EXPECT_EQ(marked.at("p1"), (std::vector<int>{Model::ResourceIsOk, Model::ResourceIsOk}));
            EXPECT_EQ(marked.at("manual"),
                      (std::vector<int>{Model::ProblemWithResource, Model::ProblemWithResource}));
            EXPECT_EQ(marked.at("t2"), (std::vector<int>{Model::ProblemWithResource, Model::ProblemWithResource}));

            // The service tells unasked when a tunnel comes to be served, and
            // when nothing is served any more.
            const std::string engineName = tlsService.frames()[0].from;
            // The engine's address is taken from the request it sent, so the peer can send to it
            // unasked. The length is 39 characters and the closing zero, 40 in all.
            ASSERT_TRUE(tlsService.send(engineName, REPLY_GET_RESOURCES_LIST_RESULT,
                                        std::string("Proxy\\p.example:443;Tunnel\\t.example:22\0", 40)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return statuses(model).at("t2")[0] == Model::ResourceIsOk; }, 60000));
            EXPECT_EQ(statuses(model).at("p1"), (std::vector<int>{Model::ResourceIsOk, Model::ResourceIsOk}));
            // An empty message is a report too and withdraws everything. p1 was recognised until
            // now, so its change shows that this message has been applied.
            ASSERT_TRUE(tlsService.send(engineName, REPLY_GET_RESOURCES_LIST_RESULT, ""));
            EXPECT_TRUE(QTest::qWaitFor([&] { return statuses(model).at("p1")[0] != Model::ResourceIsOk; }, 60000));
            for (const auto &[name, marks] : statuses(model))
                EXPECT_EQ(marks, (std::vector<int>{Model::ProblemWithResource, Model::ProblemWithResource}))
                    << name.toStdString();
        }
        // A named semaphore outlives the processes that use it, so it is removed by name once the
        // engine no longer needs it.
        sem_unlink(("/vrt_gui_sem_model_" + std::to_string(getpid())).c_str());
        // The engine gone, the models ask nobody.
        EXPECT_EQ(ResourcesRecognitionSource::instance(), nullptr);
    });
}

} // namespace

// The file shares a translation unit with other test files.
#undef REQUIRE_ISOLATION

} // namespace tls_resources_model_test

#include "tls_resources_model_test.moc"
