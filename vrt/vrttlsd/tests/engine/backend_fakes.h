// What the engine backend's tests put in place of the rest of the service:
// services that count passes and write down what the engine asked, packet
// filter commands that only record, and an engine run on its own thread.
#pragma once

#include "Coro/Application.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateUtils.h"
#include "Engine/EngineBackend.h"
#include "Engine/Event.h"

#include <gtest/gtest.h>

#include "entropy_seed.h"
#include "private_network.h"
#include "test_util.h"

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace backend_test {

class FakeServices : public engine::EngineServices {
public:
    // The ports are the acceptors' business, faked below.
    void holdPortsAtStart(engine::ListeningPorts &) override {}
    void followSessions(engine::ListeningPorts &) override {}
    void frontendGone(engine::ListeningPorts &) override {}
    void startAcceptors(engine::EngineBackend &, coro::CoroPool &pool) override
    {
        ++passes;
        if (failingPasses > 0) {
            --failingPasses;
            pool.exec([] {
                coro::reschedule();
                throw std::system_error(EBADF, std::system_category(), "accept");
            });
        }
    }
    void refreshRootCertificate() override { note("root"); }
    void refreshUserCertificate(const std::string &host) override
    {
        if (host == failingHost)
            throw std::runtime_error("cannot write the host certificate of " + host);
        note(host);
    }
    std::list<std::string> loadUserCdps() override
    {
        if (failCdps)
            throw std::runtime_error("the CDP list cannot be read");
        return {};
    }
    bool addKeyFolder(const std::string &folder) override
    {
        note("key folder " + folder);
        return acceptKeyFolder;
    }
    std::optional<uid_t> commandSenderUid() override
    {
        const long uid = senderUid.load();
        if (uid < 0)
            return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    engine::FilterCommands filterCommands() override
    {
        const auto yes = [this](const char *what) {
            return [this, what](auto &&...) {
                note(what);
                return true;
            };
        };
        engine::FilterCommands commands;
        commands.createNatChain = yes("createNatChain");
        commands.createFilterChain = yes("createFilterChain");
        commands.flushNatRules = yes("flushNatRules");
        commands.flushFilterRules = yes("flushFilterRules");
        commands.hasOutputJump = yes("hasOutputJump");
        commands.insertOutputJump = yes("insertOutputJump");
        commands.addRedirection = yes("addRedirection");
        commands.hasRedirection = yes("hasRedirection");
        commands.deleteRedirection = yes("deleteRedirection");
        commands.acceptDestination = yes("acceptDestination");
        commands.acceptSource = yes("acceptSource");
        return commands;
    }

    // The GUI's socket: root's unless a test says otherwise (-1: nobody's),
    // known by its inode. A listing may miss it (`listingsThatMiss`).
    std::optional<vrt::ipc::NameHolder> findFrontendSocket() override
    {
        ++listings;
        const long uid = guiSocketOwner.load();
        if (uid < 0)
            return std::nullopt;
        if (listingsThatMiss > 0) {
            --listingsThatMiss;
            return std::nullopt;
        }
        vrt::ipc::NameHolder gui;
        gui.inode = guiSocketInode;
        gui.uid = static_cast<uid_t>(uid);
        return gui;
    }
    vrt::ipc::Holding frontendSocketHeld(const vrt::ipc::NameHolder &gui) override
    {
        ++targetedLooks;
        return gui.inode == guiSocketInode && guiSocketOwner >= 0 ? vrt::ipc::Holding::held
                                                                  : vrt::ipc::Holding::gone;
    }
    bool frontendAnswers(const std::string &user) override
    {
        ++questions;
        return guiAnswers && user == "root";
    }
    // Another socket on the GUI's name, of `uid` (-1: none).
    void replaceGuiSocket(long uid)
    {
        guiSocketOwner = uid;
        ++guiSocketInode;
    }

    void note(const std::string &what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(what);
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }

    std::atomic<int> passes{0};
    std::atomic<long> senderUid{0};
    std::atomic<long> guiSocketOwner{0};
    std::atomic<std::uint32_t> guiSocketInode{1};
    std::atomic<int> listingsThatMiss{0};
    std::atomic<bool> guiAnswers{true};
    std::atomic<int> listings{0}, targetedLooks{0}, questions{0};
    // Passes whose acceptor fails soon after its start.
    std::atomic<int> failingPasses{0};
    bool acceptKeyFolder = true;
    bool failCdps = false;
    std::string failingHost;

private:
    std::mutex mutex;
    std::vector<std::string> notes;
};

// Writes down every event it receives.
struct Recorder : engine::EventListener {
    void onEvent(const engine::EventPtr &event) override
    {
        // Listeners run on the engine's strand.
        EXPECT_NO_THROW(coro::currentStrand());
        codes.push_back(event->code);
        if (const auto *error = dynamic_cast<const engine::EventError *>(event.get()))
            texts.push_back(error->message);
        if (const auto *added = dynamic_cast<const engine::EventResourceFilterAdded *>(event.get()))
            ids.push_back(added->id);
        if (const auto *failed = dynamic_cast<const engine::EventErrorAddServerFilter *>(event.get()))
            ids.push_back(failed->id);
    }
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
    std::vector<uint64_t> ids;
};

// Waits briefly in the engine's tests: every wait the engine makes is a
// parameter.
inline engine::EngineTiming shortTiming()
{
    using std::chrono::milliseconds;
    engine::EngineTiming timing;
    timing.restartPause = milliseconds(300);
    timing.downloadPoll = milliseconds(20);
    timing.seedRetry = milliseconds(60);
    timing.ruleDumpDelay = milliseconds(20);
    timing.frontendRetry = milliseconds(30);
    timing.stopPoll = milliseconds(20);
    return timing;
}

// Runs `body` with a fresh engine inside a coroutine application on the
// calling thread.
inline void withEngine(const std::shared_ptr<engine::EngineServices> &services, const engine::EngineTiming &timing,
                       const std::function<void(engine::EngineBackend &)> &body)
{
    coro::Application app([&] {
        engine::EngineBackend engine(std::make_shared<crypto_utils::CertificateUtils>(), services, timing);
        body(engine);
    });
    app.run();
}

// Polls `done` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()> &done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The engine's run on a thread of its own, as the daemon shell runs it. The
// destructor ends a run that has not returned as a shutdown would.
class RunningEngine {
public:
    explicit RunningEngine(std::shared_ptr<engine::EngineServices> services,
                           engine::EngineTiming timing = shortTiming())
    {
        thread = std::thread([this, services, timing] {
            withEngine(services, timing, [this](engine::EngineBackend &backend) {
                engine = &backend;
                backend.run();
                engine = nullptr;
                returned = true;
            });
        });
        EXPECT_TRUE(eventually([this] { return engine.load() != nullptr || returned; }));
    }
    ~RunningEngine()
    {
        if (!returned) {
            engine::processStopFlag() = true;
            ::unlink(engine::kVpnDaemonPidFile);
        }
        thread.join();
    }
    RunningEngine(const RunningEngine &) = delete;
    RunningEngine &operator=(const RunningEngine &) = delete;
    engine::EngineBackend &backend() { return *engine.load(); }
    // The update port while the run goes on; 0 once it has returned.
    std::uint16_t updatePort() const
    {
        engine::EngineBackend *running = engine.load();
        return running ? running->updateRequests().updatePort.load() : 0;
    }

    // Null once the run has returned.
    std::atomic<engine::EngineBackend *> engine{nullptr};
    std::atomic<bool> returned{false};

private:
    std::thread thread;
};

using vrt::test::privateResolver;

using vrt::test::writeSeed;

} // namespace backend_test
