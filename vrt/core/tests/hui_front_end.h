// The command engine tests' fixture (a fresh semaphore, configuration and
// files per test, scripted peers for the services) and a scripted front
// end: every prompt answers what the test set and records how it was
// asked; the frames that reach the engine go to a hook of the test's.
#pragma once

#include "datagram_peer.h"
#include "log_capture.h"
#include "hui/cmd_issuer.h"
#include "hui/hui.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hui_test {

using namespace UserInterface;

// Gives the engine tests complete surroundings of their own. The fixture provides per-test paths,
// a semaphore name and two datagram peers, and options() ties them into the settings a FrontEnd is
// built from. A test then sets answers on the FrontEnd, runs an engine call and inspects the
// recorded prompts, messages or log lines. FakeClock can replace the system clock, and LogLines
// must be alive during the call whose lines are wanted.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the log lines of its lifetime.
class LogLines {
public:
    LogLines() { vrt::log::add_target(capture); }
    // drop_targets is given no particular target, so do not count on another capture surviving
    // this; keep lifetimes from overlapping.
    ~LogLines() { vrt::log::drop_targets(); }
    bool contains(const std::string &part) const { return text().find(part) != std::string::npos; }
    std::string text() const
    {
        std::string all;
        for (const auto &r : capture->records())
            all += r.text + "\n";
        return all;
    }

private:
    std::shared_ptr<vrt::test::CaptureTarget> capture = std::make_shared<vrt::test::CaptureTarget>("hui-lines");
};

inline std::string le32(int32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

// Whole seconds that move only when someone sleeps.
struct FakeClock {
    std::atomic<long> ms{1700000000L * 1000};
    // Both functions hold a pointer to this object, so it must outlive the engine; declare it
    // before the FrontEnd. A pause moves the time on without real waiting: four pauses of 250 ms
    // advance the seconds by 1.
    CmdIssuer::Clock clock()
    {
        return {[this] { return ms.load() / 1000; },
                [this](std::chrono::milliseconds pause) {
                    ms += pause.count();
                    std::this_thread::yield();
                }};
    }
};

struct Prompt {
    std::string subject; // container or login
    unsigned minimum = 0;
    bool offerSave = false;
};

class FrontEnd : public HUI {
public:
    explicit FrontEnd(const Options &o) : HUI(o) {}
    // Has to happen here rather than in the base destructor: by then the members below are gone
    // and the overrides no longer apply, so a late frame would find no hook.
    ~FrontEnd() override { stopClients(); }
    using HUI::loadAccount;

    int CallbackNotify(Message &m) override
    {
        std::function<void(Message &)> hook;
        {
            // Only the copy is made under the lock. Calling the hook while holding it would
            // deadlock as soon as the hook led to a password prompt or displayMessage on the same
            // thread, since those take the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex);
            hook = onFrame;
        }
        if (hook)
            hook(m);
        return 0;
    }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return -1; }
    int askPin(std::string &, bool &, const std::string &) override { return -1; }
    int askPassword(std::string &, const std::string &, bool, bool, unsigned) override { return -1; }
    int askKeyPassword(std::string &password, bool &save, const std::string &container, bool, bool, unsigned minimum,
                       bool offerSave) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        keyPrompts.push_back({container, minimum, offerSave});
        // The answers are filled in whatever answerCode says, so a refusal can be tested with a
        // password present.
        password = answerPassword;
        save = answerSave;
        return answerCode;
    }
    int askUserPassword(std::string &password, bool &save, const std::string &login, bool, bool,
                        unsigned minimum) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // This prompt has no offerSave parameter; false is only a filler in the record.
        userPrompts.push_back({login, minimum, false});
        password = answerPassword;
        save = answerSave;
        return answerCode;
    }
    int askYesNo(const std::string &, bool) override { return 0; }
    int displayMessage(const std::string &text, int priority) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        shown.emplace_back(priority, text);
        return 0;
    }
    int generateEntropy(std::string &entropy, int) override
    {
        // Counted before answering, so refusals count too. entropySeed is read without the mutex
        // and has to be set before the command that gathers.
        ++entropyAsked;
        entropy = entropySeed;
        return entropyResult;
    }
    bool isIButtonReady() override { return false; }
    bool blockingConnect() override
    {
        ++blockingConnects;
        return true;
    }

    using HUI::acceptServer;
    using HUI::cancelFlag;
    using HUI::commandClient;
    using HUI::configClient;
    using HUI::connectPassword;
    using HUI::connectPin;
    using HUI::entropyAnswer;
    using HUI::passwordAnswer;
    using HUI::pendingPassword;
    using HUI::pendingPin;
    using HUI::putConfigCommand;
    using HUI::pinAnswer;
    using HUI::refuseServer;
    using HUI::savePassword;
    using HUI::savePin;
    using HUI::storagePin;

    // Taken by the overrides around the hook, the records and the password answers; the counters
    // and entropyResult are atomic instead.
    std::mutex mutex;
    std::function<void(Message &)> onFrame;
    std::vector<Prompt> keyPrompts;
    std::vector<Prompt> userPrompts;
    std::vector<std::pair<int, std::string>> shown;
    std::string answerPassword;
    bool answerSave = false;
    int answerCode = 0;
    std::string entropySeed;
    std::atomic<int> entropyResult{0};
    std::atomic<int> entropyAsked{0};
    std::atomic<int> blockingConnects{0};
};

inline std::string plain(const VrtPasswd &secret)
{
    VrtSecContainer out;
    secret.getPasswdContainer(out);
    return std::string(out.begin(), out.end());
}

inline std::shared_ptr<VrtPasswd> secret(const std::string &text)
{
    auto s = std::make_shared<VrtPasswd>();
    s->assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return s;
}

// A fresh command lock name, configuration, seed file and marker per test;
// the services are scripted peers. A test that has another account make a
// named semaphore of the lock's name leaves it to the tear-down.
class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id separates parallel runs, the counter the tests within one run.
        semName = "/vrt_sem_fe_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        writeText(templatePath, "<CONFIG>\n</CONFIG>\n");
        writeText(cfgPath, "<CONFIG>\n</CONFIG>\n");
    }
    // The result is ignored, since a test may not have created the semaphore at all.
    void TearDown() override { sem_unlink(semName.c_str()); }

    HUI::Options options(const CmdIssuer::Clock &clock = CmdIssuer::Clock::system())
    {
        HUI::Options o;
        o.commandPeer = service.name();
        o.configPeer = configService.name();
        o.semaphore = semName;
        o.configPath = cfgPath;
        o.systemConfigPath = dir.file("system-cfg");
        o.configTemplatePath = templatePath;
        o.logPath = dir.file("vrt.log");
        o.clock = clock;
        o.loadCrypto = false;
        // Only names the marker; nothing here creates the file, so the module counts as on until a
        // test writes it.
        o.entropyMarkerPath = dir.file("rng0");
        o.entropySeedPath = dir.file("entropySeedConfig.json");
        o.defaultPasswordPath = dir.file("dp64");
        return o;
    }
    // The temporary stream is closed at the end of the statement, so the text has been written out
    // on return. Existing content is replaced.
    static void writeText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
    void writeAccounts(const std::string &params, const std::string &accounts)
    {
        writeText(cfgPath, "<CONFIG><PARAMETERS>" + params + "</PARAMETERS><ACCOUNTS>" + accounts +
                               "</ACCOUNTS></CONFIG>");
    }

    // Static because gtest builds a new fixture object for each test.
    static inline int counter = 0;
    // Must stay ahead of the paths below, whose initialisers call dir.file().
    vrt::test::TempDir dir;
    std::string cfgPath = dir.file("cfg");
    std::string templatePath = dir.file("defconfig");
    std::string semName;
    vrt::test::DatagramPeer service;
    vrt::test::DatagramPeer configService;
};

} // namespace hui_test
