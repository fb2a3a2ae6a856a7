// The TLS servers and resources model over the GUI user's two settings
// files: loading, editing with byte-exact files, its signals and the
// recognition report. Every case runs as root in a mount namespace of its
// own with a tmpfs over root's home and /etc/vrt, so the files are the real
// per-user paths and the machine's own stay untouched.
#include "models/ResourcesRecognitionSource.h"
#include "models/TlsResourcesModel.h"

#include "log_capture.h"
#include "test_util.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <thread>

namespace {

using Model = TlsResourcesModel;

// Counts the requests; answers only when a test makes it.
class RecognitionDouble final : public ResourcesRecognitionSource {
public:
    int requests = 0;
    void getResourcesAsRecognizedByService() override { ++requests; }
    void reply(const QString &data) { emit listOfResourcesAsRecognizedByService(data); }
};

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

bool isolationAvailable()
{
    const passwd *root = getpwuid(0);
    return vrt::test::canIsolate() && root && std::string(root->pw_name) == "root";
}

// Runs `body` as root's GUI session inside the test's own namespace, with
// every record down to DEBUG captured.
void inSession(const std::function<void(vrt::test::CaptureTarget &)> &body)
{
    const int rc = vrt::test::runIsolated({home(), "/etc/vrt"}, [&] {
        for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "SUDO_USER"})
            unsetenv(name);
        setenv("USER", "root", 1);
        mkdir((home() + "/.vrt").c_str(), 0755);
        vrt::log::drop_targets();
        vrt::log::options().threshold = 7;
        auto capture = std::make_shared<vrt::test::CaptureTarget>("tls-resources-model");
        vrt::log::add_target(capture);
        body(*capture);
        vrt::log::drop_targets();
    });
    EXPECT_EQ(rc, 0);
}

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
    return nlohmann::json::parse(json).dump(4);
}

bool logged(const vrt::test::CaptureTarget &capture, int priority, const std::string &text)
{
    for (const auto &record : capture.records())
        if ((record.priority & 7) == priority && record.text == text)
            return true;
    return false;
}

constexpr int kDebug = 7;
constexpr int kWarning = 4;

QStringList namesUnder(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data(Model::NameRole).toString();
    return names;
}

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
    std::map<QString, std::vector<int>> result;
    const bool tree = model.treeMode();
    model.switchToTree();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex server = model.index(row, 0);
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

const char kLogging[] = R"("logging": {"fileLoggingEnabled": false, "sessionLogsEnabled": false,
    "fileLoggingDirectory": "", "fileLogMaxSize": 0, "logLevel": 0})";

std::string publicFile(const std::string &servers)
{
    return std::string("{\"servers\": [") + servers + "], " + kLogging + "}";
}

std::string server(int id, const std::string &name, const std::string &host, bool actual = true)
{
    return "{\"tlsServerId\": " + std::to_string(id) + ", \"name\": \"" + name + "\", \"host\": \"" + host +
           "\", \"isConfigActual\": " + (actual ? "true" : "false") + "}";
}

std::string resource(int id, int type, const std::string &name, const std::string &host, int port, int serverId,
                     bool favourite = false, const std::string &handshake = "")
{
    return "{\"id\": " + std::to_string(id) + ", \"type\": " + std::to_string(type) + ", \"name\": \"" + name +
           "\", \"host\": \"" + host + "\", \"remotePort\": " + std::to_string(port) +
           ", \"localPort\": " + std::to_string(port + 10000) + ", \"tlsServerId\": " + std::to_string(serverId) +
           ", \"hostForHandshake\": \"" + (handshake.empty() ? host : handshake) +
           "\", \"isStartPage\": false, \"isFavourite\": " + (favourite ? "true" : "false") + "}";
}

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

#define REQUIRE_ISOLATION()                                                                                          \
    if (!isolationAvailable())                                                                                       \
    GTEST_SKIP() << "needs root and mount namespaces"

TEST(TlsResourcesModelLoad, BothFilesAbsentGiveNoRowsAndNoGroup)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &) {
        RecognitionDouble source;
        Model model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(model.rowCount(), 0);
        model.switchToList();
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_TRUE(model.favourites().isEmpty());
        // Loading reads; it never creates the files.
        EXPECT_FALSE(contentOf(publicPath()));
        EXPECT_FALSE(contentOf(userPath()));
        EXPECT_EQ(source.requests, 1);
    });
}

TEST(TlsResourcesModelLoad, FixtureRowsDescriptionsItemsAndFavourites)
{
    REQUIRE_ISOLATION();
    inSession([](vrt::test::CaptureTarget &capture) {
        const std::string publicText = publicFile(server(0, "zero", "zero.example") + "," +
                                                  server(5, "first", "a.example") + "," + server(3, "named", "") +
                                                  "," + server(4, "", "only-host.example") + "," +
                                                  server(5, "second", "b.example"));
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
        EXPECT_EQ(roles.size(), 13);
        EXPECT_EQ(roles.value(264), "tlsServerId");
        EXPECT_FALSE(roles.contains(Model::kVisibilityRole));

        // Tree: the servers in file order without id 0, then the group.
        EXPECT_EQ(namesUnder(model), (QStringList{"first", "named", "", "second", "Manually added"}));
        EXPECT_EQ(namesUnder(model, model.index(0, 0)), QStringList{});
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
        EXPECT_EQ(namesUnder(model), (QStringList{"manual", "by-name", "by-host", "on-five", "tunnel"}));
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const QString name = index.data(Model::NameRole).toString();
            EXPECT_EQ(index.data(Model::ServerDescriptionRole).toString(), descriptions.at(name)) << name.toStdString();
            EXPECT_EQ(index.data(Model::StatusRole).toInt(), Model::ResourceIsOk);
            EXPECT_EQ(model.rowCount(index), 0);
        }

        EXPECT_TRUE(logged(capture, kDebug, "Skip resource (name: orphan, host: o.example, port: 443) with server id 7"));
        EXPECT_EQ(contentOf(userPath()), userText);

        // getItem: eleven keys for a resource, four for a server or the group.
        const QVariantMap tunnel = model.getItem(rowNamed(model, "tunnel"));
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
        EXPECT_EQ(group.value("id").toULongLong(), 0u);
        EXPECT_TRUE(model.getItem({}).isEmpty());
        EXPECT_TRUE(logged(capture, kWarning, "Cannot get tls resource: Model index is invalid"));

        // Favourites: proxies only, and nothing the load dropped.
        const QList<Resource> favourites = model.favourites();
        ASSERT_EQ(favourites.size(), 1);
        EXPECT_EQ(favourites.front().name, "manual");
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
        EXPECT_EQ(modeChanged.count(), 0);
        model.setTreeMode(true);
        EXPECT_EQ(modeChanged.count(), 0);
        EXPECT_TRUE(model.setProperty("treeMode", false));
        EXPECT_EQ(modeChanged.count(), 1);
        EXPECT_EQ(namesUnder(model), QStringList{"p"});
    });
}

} // namespace
