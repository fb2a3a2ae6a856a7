// A GUI engine whose numbered commands are recorded and answered from a
// table instead of run: for the controller's commands whose real handlers
// need the whole system, and for what exactly the GUI hands them.
#pragma once

#include "Executor.h"
#include "executor_test_util.h"

#include "test_util.h"

#include <QCoreApplication>

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace guitest {

struct Command {
    int number;
    UserInterface::HUI::ParameterBag bag;

    std::string text(int id) const { return bag.getStrValue(id); }
    bool hasText(int id) const { return bag.isParamExists(id); }
    // The numeric parameter `id`, or `missing`.
    int number_of(int id, int missing = -999) const
    {
        for (const auto &p : bag.numbers)
            if (p.id == id)
                return p.value;
        return missing;
    }
};

class RecordingEngine : public Executor {
public:
    explicit RecordingEngine(Options o) : Executor(o) { listenToTls(); }
    ~RecordingEngine() override
    {
        stopProcThread();
        stopClients();
        sem_unlink(options.semaphore.c_str());
    }

    // The result of command `number` (0 when not set); `fill` may add to
    // the bag what the command would answer.
    void answer(int number, int result, std::function<void(ParameterBag &)> fill = {})
    {
        std::lock_guard<std::mutex> lock(seenLock);
        results[number] = {result, std::move(fill)};
    }
    // Every command, in the order they came.
    std::vector<Command> all() const
    {
        std::lock_guard<std::mutex> lock(seenLock);
        return seen;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(seenLock);
        seen.clear();
    }
    std::vector<Command> commands(int number) const
    {
        std::lock_guard<std::mutex> lock(seenLock);
        std::vector<Command> out;
        for (const auto &c : seen)
            if (c.number == number)
                out.push_back(c);
        return out;
    }

    // The engine's slots for the secrets and answers of the key updates.
    void setConnectSecrets(const std::string &password, const std::string &pinCode)
    {
        std::atomic_store(&connectPassword, secret(password));
        std::atomic_store(&connectPin, secret(pinCode));
    }
    static std::shared_ptr<VrtPasswd> secret(const std::string &text)
    {
        if (text.empty())
            return nullptr;
        auto p = std::make_shared<VrtPasswd>();
        p->assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        return p;
    }
    std::string pending() const
    {
        auto p = std::atomic_load(&pendingPassword);
        if (!p)
            return "<none>";
        VrtSecContainer plain;
        p->getPasswdContainer(plain);
        return std::string(plain.begin(), plain.end());
    }
    int passwordAnswerValue() const { return passwordAnswer.load(); }
    int entropyAnswerValue() const { return entropyAnswer.load(); }
    void setSavePassword(bool value) { savePassword = value; }

    // Every command also runs for real (end-to-end tests); set once the
    // engine already hears the services, so its threads read it atomically.
    std::atomic<bool> realCommands{false};

    using Executor::storedPasswordSize;
    using Executor::storedPinSize;
    using Executor::storedProfileName;

protected:
    int runCommand(int number, ParameterBag &bag) override
    {
        if (realCommands) {
            {
                std::lock_guard<std::mutex> lock(seenLock);
                seen.push_back({number, bag});
            }
            return Executor::runCommand(number, bag);
        }
        std::pair<int, std::function<void(ParameterBag &)>> result{0, {}};
        {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.push_back({number, bag});
            auto it = results.find(number);
            if (it != results.end())
                result = it->second;
        }
        // Outside the lock: a filler may change the table.
        if (result.second)
            result.second(bag);
        return result.first;
    }

private:
    mutable std::mutex seenLock;
    std::vector<Command> seen;
    std::map<int, std::pair<int, std::function<void(ParameterBag &)>>> results;
};

// Options that reach nothing of the machine's: scripted or absent peers
// (`service` and `tls` name them when given), a semaphore and files of the
// test's own, quick pauses.
inline Executor::Options quickOptions(const vrt::test::TempDir &dir, unsigned flags, std::string service = {},
                                      std::string tls = {})
{
    static int counter = 0;
    Executor::Options o;
    o.engine.commandPeer = service.empty() ? dir.file("no-service") : service;
    o.engine.configPeer = dir.file("no-config-service");
    o.engine.semaphore = "/vrt_gui_req_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    o.engine.logPath = dir.file("vrt.log");
    o.engine.configPath = dir.file("cfg.xml");
    o.engine.systemConfigPath = dir.file("system-cfg.xml");
    o.engine.configTemplatePath = dir.file("defconfig.xml");
    o.engine.loadCrypto = false;
    o.tlsPeer = tls.empty() ? dir.file("no-tls-service") : tls;
    o.tlsOwn = "";
    o.flags = flags;
    o.cyclePause = std::chrono::milliseconds(20);
    o.handOverStep = std::chrono::milliseconds(5);
    o.promptPoll = std::chrono::milliseconds(1);
    return o;
}

using executor_test::spinUntil;

} // namespace guitest
