// The configuration update scheduler with a scripted updater and the
// scripted GUI of the command-handler double, with its waits shortened to
// milliseconds. Saving runs as root in private mounts over root's home.
#include "Engine/UpdateScheduler.h"

#include "Coro/CoroPool.h"
#include "Coro/FileWatcher.h"
#include "cmd_handler_double.h"
#include "net_util.h"
#include "record_log.h"
#include "run_main.h"
#include "test_util.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace update_scheduler_test {

namespace {

using namespace std::chrono_literals;
using engine::EngineState;
using engine::UpdateRequests;
using engine::UpdateScheduler;
using testing_coro::runMain;
using testing_net::sleepFor;
using testing_net::waitUntil;

// What the updater answers, and what was asked of it.
struct Script {
    int status = engine::kNotModified;
    std::string lastError;
    EngineState downloaded;
    std::function<void()> duringDownload; // runs inside downloadConfigUpdates
    bool throwOnDownload = false;
    int made = 0, checks = 0, downloads = 0;
    uint16_t port = 0;
};

class FakeUpdater : public engine::ConfigUpdater {
public:
    explicit FakeUpdater(Script &script) : script(script) {}
    int isNewConfigAvailable() override
    {
        ++script.checks;
        return script.status;
    }
    EngineState downloadConfigUpdates() override
    {
        ++script.downloads;
        if (script.duringDownload)
            script.duringDownload();
        if (script.throwOnDownload)
            throw std::runtime_error("as.example: connection refused");
        return script.downloaded;
    }
    std::string getLastError() override { return script.lastError; }

private:
    Script &script;
};

engine::ConfigUpdaterFactory factoryOf(Script &script)
{
    return [&script](const EngineState &, uint16_t port) {
        ++script.made;
        script.port = port;
        return std::make_unique<FakeUpdater>(script);
    };
}

constexpr engine::UpdateSchedulerTiming kFast{20ms, 15ms};

EngineState stateWithServer()
{
    EngineState s;
    s.publicSettings.servers = {TlsServer{1, "main", "as.example", true}};
    Resource r;
    r.id = 1;
    r.type = 1;
    r.name = r.host = r.hostForHandshake = "portal.example";
    r.remotePort = r.localPort = 443;
    r.tlsServerId = 1;
    s.userSettings.resources = {r};
    s.userSettings.updateUserInfo = {{1, "CN=mine", "h1"}};
    s.globalSettings.auto_update = false;
    return s;
}

// Codes of the frames the GUI got, in order.
std::vector<int32_t> codesSent()
{
    std::vector<int32_t> codes;
    for (const auto &f : vrt::test::sentFrames())
        codes.push_back(f.code);
    return codes;
}

std::string payloadOf(int32_t code)
{
    for (const auto &f : vrt::test::sentFrames())
        if (f.code == code)
            return f.payload;
    return "(none)";
}

// Runs the scheduler in a pool until `done` holds (or, when it never does,
// twenty seconds: a loaded machine may need far more than the usual
// milliseconds), then cancels it as the end of a pass does.
void runScheduler(UpdateScheduler &scheduler, const std::function<bool()> &done)
{
    runMain([&] {
        coro::CoroPool pool;
        pool.exec([&] { scheduler.runUpdateScheduler(); });
        EXPECT_TRUE(waitUntil(done, 20s));
        pool.cancelAll();
        pool.waitAll(true);
    });
}

TEST(UpdateSchedulerTest, UserRequestIsServedAfterOnePoll)
{
    vrt::test::clearSentFrames();
    Script script;
    const EngineState state = stateWithServer();
    UpdateRequests requests;
    requests.updatePort = 40123;
    requests.updateRequestedWithShift = true;
    UpdateScheduler scheduler(state, requests, factoryOf(script), kFast);
    vrt::test::RecordLog log;
    std::chrono::steady_clock::time_point asked, served;
    runScheduler(scheduler, [&] {
        if (asked == std::chrono::steady_clock::time_point()) {
            asked = std::chrono::steady_clock::now();
            // As the command handler does, from its own thread.
            std::thread([&] { requests.updateRequest = engine::kRequestedByUser; }).join();
        }
        if (script.checks && served == std::chrono::steady_clock::time_point())
            served = std::chrono::steady_clock::now();
        return script.checks > 0 && requests.updateRequest == engine::kNoUpdateRequest;
    });
    EXPECT_EQ(script.checks, 1);
    EXPECT_EQ(script.port, 40123);
    // Served by a look of the poller, not by a periodic check (there is
    // none: automatic updates are off). The bound only says that the
    // request did not wait for anything else; it holds at ten times the
    // usual two polls, as a loaded machine (sanitizers, other builds) may
    // take that long.
    EXPECT_LE(served - asked, 10 * (2 * kFast.requestPoll + 50ms));
    EXPECT_FALSE(requests.updateRequestedWithShift);
    EXPECT_TRUE(log.has(6, "\trunUpdateScheduler:\t"));
    EXPECT_TRUE(log.has(6, "Config update scheduler is up"));
    EXPECT_TRUE(log.has(6, "Requested by user"));
    EXPECT_TRUE(log.has(6, "Checking..."));
    // Asked by the user and nothing new: the GUI hears it.
    EXPECT_EQ(codesSent(), (std::vector<int32_t>{6}));
    EXPECT_EQ(payloadOf(6), std::string("Resource list is up to date") + '\0');
    // To the GUI that asked, not to every client of the socket.
    for (const auto &f : vrt::test::sentFrames())
        EXPECT_EQ(f.path, "/tmp/vrtguicmdm.soc");
}

// The one test at the real pace: a request waiting at the start is looked
// at after the first 5 s, and not before; by that first look, not the
// next one 5 s later (a margin a loaded machine cannot eat up).
TEST(UpdateSchedulerTest, RealPollServesAStartupRequestAfterFiveSeconds)
{
    vrt::test::clearSentFrames();
    Script script;
    const EngineState state = stateWithServer();
    UpdateRequests requests;
    requests.updatePort = 1;
    requests.updateRequest = engine::kFrontendStartup;
    UpdateScheduler scheduler(state, requests, factoryOf(script));
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration served{};
    runMain([&] {
        coro::CoroPool pool;
        pool.exec([&] { scheduler.runUpdateScheduler(); });
        EXPECT_TRUE(waitUntil([&] { return script.checks > 0; }, 30s));
        served = std::chrono::steady_clock::now() - start;
        pool.cancelAll();
        pool.waitAll(true);
    });
    EXPECT_GE(served, 5s);
    EXPECT_LT(served, 10s);
}

TEST(UpdateSchedulerTest, RequestsThatLeadToNoCheck)
{
    struct Case {
        const char *name;
        int32_t request;
        uint16_t port;
        bool servers;
        const char *line;
    };
    for (const Case &c : {Case{"reload, same servers", engine::kEngineStateReload, 1, true, "Restart scheduler"},
                          Case{"no servers", engine::kFrontendStartup, 1, false, "List of servers is empty"}}) {
        SCOPED_TRACE(c.name);
        vrt::test::clearSentFrames();
        Script script;
        EngineState state = stateWithServer();
        if (!c.servers)
            state.publicSettings.servers.clear();
        UpdateRequests requests;
        requests.updatePort = c.port;
        requests.updateRequest = c.request;
        UpdateScheduler scheduler(state, requests, factoryOf(script), kFast);
        vrt::test::RecordLog log;
        runScheduler(scheduler, [&] { return requests.updateRequest == engine::kNoUpdateRequest; });
        EXPECT_TRUE(log.has(6, c.line));
        EXPECT_EQ(script.made, 0);
        EXPECT_TRUE(vrt::test::sentFrames().empty());
    }
}

// The acceptor that sets the update port starts beside the scheduler: a
// request that comes first is said to wait and is served once the port is
// there, not dropped until the next period.
TEST(UpdateSchedulerTest, ARequestBeforeTheUpdatePortWaitsForIt)
{
    vrt::test::clearSentFrames();
    Script script;
    const EngineState state = stateWithServer();
    UpdateRequests requests;
    requests.updatePort = 0;
    requests.updateRequest = engine::kFrontendStartup;
    UpdateScheduler scheduler(state, requests, factoryOf(script), kFast);
    vrt::test::RecordLog log;
    runMain([&] {
        coro::CoroPool pool;
        pool.exec([&] { scheduler.runUpdateScheduler(); });
        EXPECT_TRUE(waitUntil([&] { return log.has(6, "Update port is not set"); }, 30s));
        sleepFor(10 * kFast.requestPoll);
        EXPECT_EQ(script.made, 0);
        EXPECT_EQ(requests.updateRequest.load(), engine::kFrontendStartup);
        requests.updatePort = 1;
        EXPECT_TRUE(waitUntil([&] { return script.checks > 0; }, 30s));
        pool.cancelAll();
        pool.waitAll(true);
    });
    size_t said = 0;
    for (const auto &record : log.records())
        said += record.second.find("Update port is not set") != std::string::npos;
    EXPECT_EQ(said, 1u);
}

TEST(UpdateSchedulerTest, PeriodicChecksOnlyWithAutomaticUpdates)
{
    vrt::test::clearSentFrames();
    Script script;
    EngineState state = stateWithServer();
    state.globalSettings.auto_update = true;
    state.globalSettings.check_update_period = 2;
    UpdateRequests requests;
    requests.updatePort = 1;
    UpdateScheduler scheduler(state, requests, factoryOf(script), kFast);
    {
        vrt::test::RecordLog log;
        runScheduler(scheduler, [&] { return script.checks >= 2; });
        EXPECT_TRUE(log.has(6, "Periodic update"));
        // Not asked by the user: nothing new is not announced.
        EXPECT_TRUE(vrt::test::sentFrames().empty());
    }

    // Without automatic updates, or with a period of 0, no timer runs.
    for (const auto &[automatic, period] : {std::pair<bool, uint16_t>{false, 1}, {true, 0}}) {
        state.globalSettings.auto_update = automatic;
        state.globalSettings.check_update_period = period;
        script = Script();
        UpdateScheduler quiet(state, requests, factoryOf(script), kFast);
        runMain([&] {
            coro::CoroPool pool;
            pool.exec([&] { quiet.runUpdateScheduler(); });
            sleepFor(10 * kFast.periodUnit);
            pool.cancelAll();
            pool.waitAll(true);
        });
        EXPECT_EQ(script.checks, 0);
    }
}

TEST(UpdateSchedulerTest, FailedCheckReportsTheError)
{
    const EngineState state = stateWithServer();
    UpdateRequests requests;
    for (const auto &[error, shown] : std::vector<std::pair<std::string, std::string>>{
             {"", "Unknown error while checking for configuration update"},
             {"Error loading list from server: main", "Error loading list from server: main"}}) {
        vrt::test::clearSentFrames();
        Script script;
        script.status = engine::kUpdateError;
        script.lastError = error;
        UpdateScheduler scheduler(state, requests, factoryOf(script), kFast);
        runMain([&] { scheduler.checkNewConfig(false); });
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{33}));
        EXPECT_EQ(payloadOf(33), shown);
    }
}

// The download cases need the settings files: root's home on a private tmpfs.
void runWithHome(const std::function<void()> &body)
{
    const passwd *root = ::getpwuid(0);
    if (!vrt::test::canIsolate() || !root)
        GTEST_SKIP() << "needs root and mount namespaces";
    const std::string home = root->pw_dir;
    EXPECT_EQ(0, vrt::test::runIsolated({home, "/etc/vrt"}, [&] {
                  ::mkdir((home + "/.vrt").c_str(), 0755);
                  vrt::test::setFrontendUserName("root");
                  vrt::test::clearSentFrames();
                  body();
              }, 0755));
}

std::string userFile()
{
    return UserSettings("root").getPath();
}

std::string publicFile()
{
    return PublicSettings("root").getPath();
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A user check that finds something new, as the scheduler runs it.
void checkWithNewConfig(const EngineState &state, Script &script)
{
    script.status = engine::kNewUpdateAvailable;
    UpdateRequests requests;
    requests.updatePort = 1;
    UpdateScheduler scheduler(state, requests, factoryOf(script), kFast);
    runMain([&] { scheduler.checkNewConfig(true); });
}

TEST(UpdateSchedulerTest, RefusedUpdateWritesNothing)
{
    runWithHome([] {
        vrt::test::setGuiAnswers({});
        Script script;
        script.downloaded = stateWithServer();
        script.downloaded.userSettings.resources.clear();
        checkWithNewConfig(stateWithServer(), script);
        // The question went out; no download, no file, no other message.
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{51}));
        EXPECT_EQ(script.downloads, 0);
        EXPECT_FALSE(exists(userFile()));
        EXPECT_FALSE(exists(publicFile()));
    });
}

TEST(UpdateSchedulerTest, AcceptedUpdateSavesWhatChanged)
{
    runWithHome([] {
        vrt::test::GuiAnswers answers;
        answers.acceptConfigUpdate = true;
        vrt::test::setGuiAnswers(answers);

        // New resources: the user file is written, with the user's update
        // certificate kept; the server list is the same, so the public
        // file is not.
        const EngineState current = stateWithServer();
        Script script;
        script.downloaded = current;
        Resource added = current.userSettings.resources[0];
        added.id = 2;
        added.host = added.name = "mail.example";
        script.downloaded.userSettings.resources.push_back(added);
        script.downloaded.userSettings.updateUserInfo = {{1, "", "h2"}};
        UserSettings old("root");
        old.data = current.userSettings;
        ASSERT_TRUE(old.saveConfig());
        vrt::test::RecordLog log;
        // The engine's settings watcher sees the save: that restarts the pass.
        bool seen = false;
        script.status = engine::kNewUpdateAvailable;
        UpdateRequests requests;
        requests.updatePort = 1;
        UpdateScheduler scheduler(current, requests, factoryOf(script), kFast);
        runMain([&] {
            FileWatcher watcher;
            watcher.addPath(userFile(), [&] { seen = true; });
            coro::CoroPool pool;
            pool.exec([&] { watcher.wait(); });
            scheduler.checkNewConfig(true);
            EXPECT_TRUE(waitUntil([&] { return seen; }, 20s));
            pool.cancelAll();
            pool.waitAll(true);
        });
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{51, 39}));
        EXPECT_EQ(payloadOf(39), "Resource list updated");
        EXPECT_TRUE(log.has(6, "Downloading..."));
        UserSettings saved("root");
        ASSERT_TRUE(saved.loadConfig());
        EXPECT_EQ(saved.data.resources, script.downloaded.userSettings.resources);
        ASSERT_EQ(saved.data.updateUserInfo.size(), 1u);
        EXPECT_EQ(saved.data.updateUserInfo[0].updateCertName, "CN=mine");
        EXPECT_EQ(saved.data.updateUserInfo[0].hashConfig, "h2");
        EXPECT_FALSE(exists(publicFile()));
        EXPECT_FALSE(UpdateScheduler::isDownloadRunning());

        // Only the server list changed: the public file alone, and the
        // resources are "not updated" (or the updater's error).
        ::unlink(userFile().c_str());
        for (const std::string error : {"", "Error loading list from server: backup"}) {
            vrt::test::clearSentFrames();
            Script servers;
            servers.downloaded = current;
            servers.downloaded.publicSettings.servers[0].isConfigActual = false;
            servers.lastError = error;
            checkWithNewConfig(current, servers);
            EXPECT_FALSE(exists(userFile()));
            PublicSettings pub("root");
            ASSERT_TRUE(pub.loadConfig());
            EXPECT_EQ(pub.data.servers, servers.downloaded.publicSettings.servers);
            if (error.empty()) {
                EXPECT_EQ(codesSent(), (std::vector<int32_t>{51, 39}));
                EXPECT_EQ(payloadOf(39), "Resource list has not been updated");
            } else {
                EXPECT_EQ(codesSent(), (std::vector<int32_t>{51, 33}));
                EXPECT_EQ(payloadOf(33), error);
            }
        }
    });
}

// The same lists with a new hash (or a first record): the user file still
// takes the record, or every later check would ask for the download again.
TEST(UpdateSchedulerTest, AcceptedUpdateSavesANewRecordAlone)
{
    runWithHome([] {
        vrt::test::GuiAnswers answers;
        answers.acceptConfigUpdate = true;
        vrt::test::setGuiAnswers(answers);
        EngineState current = stateWithServer();
        current.userSettings.updateUserInfo.clear();
        Script script;
        script.downloaded = current;
        script.downloaded.userSettings.updateUserInfo = {{1, "", "h2"}};
        checkWithNewConfig(current, script);
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{51, 39}));
        EXPECT_EQ(payloadOf(39), "Resource list has not been updated");
        UserSettings saved("root");
        ASSERT_TRUE(saved.loadConfig());
        EXPECT_EQ(saved.data.resources, current.userSettings.resources);
        ASSERT_EQ(saved.data.updateUserInfo.size(), 1u);
        EXPECT_EQ(saved.data.updateUserInfo[0].hashConfig, "h2");
    });
}

TEST(UpdateSchedulerTest, FailedDownloadOrSaveKeepsTheOldFile)
{
    runWithHome([] {
        vrt::test::GuiAnswers answers;
        answers.acceptConfigUpdate = true;
        vrt::test::setGuiAnswers(answers);
        const EngineState current = stateWithServer();
        UserSettings old("root");
        old.data = current.userSettings;
        ASSERT_TRUE(old.saveConfig());
        const std::string before = readText(userFile());

        // The updater throws: its default state must not replace the file.
        Script failing;
        failing.throwOnDownload = true;
        vrt::test::RecordLog log;
        checkWithNewConfig(current, failing);
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{51, 33}));
        EXPECT_EQ(payloadOf(33), "Error loading list from server: as.example: connection refused");
        EXPECT_TRUE(log.has(7, "Exception: as.example: connection refused"));
        EXPECT_EQ(readText(userFile()), before);

        // The new file cannot be written whole (a file size limit below its
        // length): 33 goes out instead of 39 and the old file stays whole.
        vrt::test::clearSentFrames();
        Script changed;
        changed.downloaded = current;
        for (int i = 0; i < 20; ++i)
            changed.downloaded.userSettings.resources.push_back(current.userSettings.resources[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{before.size() + 16, RLIM_INFINITY};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        checkWithNewConfig(current, changed);
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{51, 33}));
        EXPECT_EQ(payloadOf(33), "Failed to save the resource list");
        EXPECT_EQ(readText(userFile()), before);
        EXPECT_FALSE(UpdateScheduler::isDownloadRunning());
    });
}

TEST(UpdateSchedulerTest, SecondDownloadWhileOneRunsReturnsAtOnce)
{
    runWithHome([] {
        const EngineState current = stateWithServer();
        Script script;
        script.downloaded = current;
        UpdateRequests requests;
        requests.updatePort = 1;
        UpdateScheduler scheduler(current, requests, factoryOf(script), kFast);
        vrt::test::RecordLog log;
        script.duringDownload = [&] {
            EXPECT_TRUE(UpdateScheduler::isDownloadRunning());
            scheduler.downloadNewConfig();
        };
        runMain([&] { scheduler.downloadNewConfig(); });
        EXPECT_EQ(script.downloads, 1);
        EXPECT_TRUE(log.has(6, "Already downloading..."));
        // Nothing changed: nothing written, "not updated" once.
        EXPECT_EQ(codesSent(), (std::vector<int32_t>{39}));
        EXPECT_FALSE(exists(userFile()));
        EXPECT_FALSE(UpdateScheduler::isDownloadRunning());
    });
}

} // namespace

} // namespace update_scheduler_test
