// The TLS resources model over 1,000 resources: a reload, and one edit (the
// user file reloaded, changed and saved, the two items updated), each beside
// nlohmann json alone doing the file work of the same operation.
#include "models/TlsResourcesModel.h"

#include "test_util.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <string>

namespace {

// Writes two JSON files into the root user's .vrt directory and times TlsResourcesModel on them,
// beside nlohmann json doing the matching file work. main refuses to run without isolation, then
// writes the fixture and runs the benchmarks inside one isolated callback. The benchmarks share
// state through the disk: the edit pair rewrites the user file which the refresh pair reads,
// though an edit changes only a name, so the number of entries stays the same.
constexpr int kResources = 1000;
constexpr int kServers = 10;
// The service is not asked: only the model's own work is measured.
ResourcesRecognitionSource *const kNoSource = nullptr;

std::string vrtDir()
{
    // The home directory comes from the password database, not from HOME. main isolates the
    // directory it finds by the same expression, so the two must stay alike or the fixture would
    // land outside the isolated tree.
    const passwd *root = getpwuid(0);
    return std::string(root ? root->pw_dir : "/root") + "/.vrt";
}

std::string publicPath()
{
    return vrtDir() + "/settings-tlsPublic.json";
}

std::string userPath()
{
    return vrtDir() + "/settings-tlsUser.json";
}

// Ten servers; a tenth of the resources without one, the rest spread over
// them, proxies and tunnels alternating.
void writeFixture()
{
    // The result is ignored because an existing directory is fine. mkdir makes one level only, so
    // the home directory itself must exist.
    mkdir(vrtDir().c_str(), 0755);
    nlohmann::json servers = nlohmann::json::array();
    for (int id = 1; id <= kServers; ++id)
        servers.push_back({{"tlsServerId", id},
                           {"name", "server " + std::to_string(id)},
                           {"host", "s" + std::to_string(id) + ".example"},
                           {"isConfigActual", true}});
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next step.
    std::ofstream(publicPath()) << nlohmann::json{{"servers", servers}, {"logging", nlohmann::json::object()}}.dump(4);
    nlohmann::json resources = nlohmann::json::array();
    nlohmann::json tunnels = nlohmann::json::array();
    for (int id = 1; id <= kResources; ++id) {
        // Odd ids become type 1 in "resources" and even ids type 2 in "tunnels", 500 of each, so
        // the last tunnel is id 1000.
        const bool proxy = id % 2 == 1;
        // Id 20 gets server 0, meaning none, id 21 gets server 2 and id 29 gets server 10. The
        // local ports run from 10001 to 11000, so no two entries share one.
        const nlohmann::json entry{{"id", id},
                                   {"type", proxy ? 1 : 2},
                                   {"name", "resource " + std::to_string(id)},
                                   {"host", "r" + std::to_string(id) + ".example"},
                                   {"tlsServerId", id % 10 == 0 ? 0 : id % kServers + 1},
                                   {"hostForHandshake", "r" + std::to_string(id) + ".example"},
                                   {"remotePort", 443},
                                   {"localPort", 10000 + id},
                                   {"isStartPage", false},
                                   {"isFavourite", id % 7 == 0}};
        (proxy ? resources : tunnels).push_back(entry);
    }
    std::ofstream(userPath())
        << nlohmann::json{{"resources", resources}, {"tunnels", tunnels}, {"updateUserInfo", nlohmann::json::array()}}
               .dump(4);
}

std::string readAll(const std::string &path)
{
    // A file that cannot be opened gives an empty string, which the json parser then rejects with
    // an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_gui_resources_refresh_1k(benchmark::State &state)
{
    // The model is built once before the loop, so its construction is not part of the measured
    // time.
    TlsResourcesModel model(kNoSource);
    for (auto _ : state)
        model.refresh();
    state.SetItemsProcessed(state.iterations() * kResources);
}

void BM_ref_resources_refresh_1k(benchmark::State &state)
{
    for (auto _ : state) {
        // The parsed document is a temporary, so freeing it is timed along with reading and
        // parsing.
        benchmark::DoNotOptimize(nlohmann::json::parse(readAll(publicPath())));
        benchmark::DoNotOptimize(nlohmann::json::parse(readAll(userPath())));
    }
    state.SetItemsProcessed(state.iterations() * kResources);
}

void BM_gui_resources_edit_1k(benchmark::State &state)
{
    TlsResourcesModel model(kNoSource);
    model.switchToList();
    // The index is taken after the switch to the list and reused for each edit. A QModelIndex does
    // not follow its row, so this relies on an edit leaving the rows in place.
    const QModelIndex last = model.index(model.rowCount() - 1, 0);
    int n = 0;
    for (auto _ : state) {
        // The names alternate between "edit 1" and "edit 0", so within a run each pass really
        // changes the stored value.
        if (model.setResourceParams(last, {{"name", QStringLiteral("edit %1").arg(++n % 2)}}) !=
            TlsResourcesModel::InfoSaved)
            state.SkipWithError("the edit was not saved");
    }
}

// The same file work: reload, one entry renamed, written beside and renamed
// over the old file.
void BM_ref_resources_edit_1k(benchmark::State &state)
{
    const std::string path = userPath();
    int n = 0;
    for (auto _ : state) {
        nlohmann::json user = nlohmann::json::parse(readAll(path));
        // back() needs a non-empty array; the fixture's 500 tunnels provide it.
        user["tunnels"].back()["name"] = "edit " + std::to_string(++n % 2);
        const std::string temporary = path + ".new";
        // The stream is closed at the end of this statement, so the rename below moves a complete
        // file.
        std::ofstream(temporary) << user.dump(4);
        std::rename(temporary.c_str(), path.c_str());
    }
}

// By default benchmarks run in the order of registration, so the refresh pair reads the fixture
// before the edit pair changes it.
BENCHMARK(BM_gui_resources_refresh_1k);
BENCHMARK(BM_ref_resources_refresh_1k);
BENCHMARK(BM_gui_resources_edit_1k);
BENCHMARK(BM_ref_resources_edit_1k);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Without isolation the fixture would overwrite the real settings of the user, so the program
    // stops here with code 1.
    if (!vrt::test::canIsolate() || geteuid() != 0) {
        std::fprintf(stderr, "vrtgui_bench: needs root and mount namespaces (it works on the user's own files)\n");
        return 1;
    }
    const passwd *root = getpwuid(0);
    // The fixture has to be written inside the callback, where the listed directories are
    // isolated, and before the benchmarks that read it.
    const int rc = vrt::test::runIsolated({root ? root->pw_dir : "/root", "/etc/vrt"}, [] {
        writeFixture();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
    return rc;
}
