// The command engine against the real VPN service, as root in the daemons'
// sandbox (vrtd_sandbox.h): own mount and network namespaces (the socket
// names are abstract), fresh tmpfs over /tmp, /etc/vrt, /var/run, /var/log
// and /home.
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/hui.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace UserInterface;
using vrt::test::readText;

namespace {


void put(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

class Console : public HUI {
public:
    explicit Console(const Options &o) : HUI(o) {}
    ~Console() override { stopClients(); }
    int CallbackNotify(Message &m) override
    {
        if (auto result = finishResult(m)) {
            std::lock_guard<std::mutex> lock(engineLock);
            results.push_back({PT_RESULT, *result});
        }
        return 0;
    }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return -1; }
    int askPin(std::string &, bool &, const std::string &) override { return -1; }
    int askPassword(std::string &, const std::string &, bool, bool, unsigned) override { return -1; }
    int askKeyPassword(std::string &, bool &, const std::string &, bool, bool, unsigned, bool) override { return -1; }
    int askUserPassword(std::string &, bool &, const std::string &, bool, bool, unsigned) override { return -1; }
    int askYesNo(const std::string &, bool) override { return 0; }
    int displayMessage(const std::string &, int) override { return 0; }
    int generateEntropy(std::string &, int) override { return -1; }
    bool isIButtonReady() override { return false; }
    bool blockingConnect() override { return true; }
};

} // namespace

TEST(EngineWithService, CommandsAreAnsweredByTheRealService)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  vrt::test::VrtdSandbox service;
                  ASSERT_NO_FATAL_FAILURE(service.installClient());
                  ASSERT_TRUE(service.startVrtd({"debug"})) << service.vrtdOutput() << service.log();

                  // The user's configuration sits on the sandbox's /tmp.
                  put("/tmp/cfg", "<CONFIG><ACCOUNTS><ACCOUNT><NAME>work</NAME>"
                                  "<SERVER_ADDRESS>as.work</SERVER_ADDRESS></ACCOUNT></ACCOUNTS></CONFIG>");
                  HUI::Options options;
                  options.configPath = "/tmp/cfg";
                  options.systemConfigPath = "/tmp/system-cfg";
                  options.configTemplatePath = "/etc/vrt/defconfig";
                  options.loadCrypto = false;
                  Console engine(options);

                  // 4: the service's finishing reply lands in the bag.
                  HUI::ParameterBag stats;
                  stats.strings.emplace_back(PT_SERVER_ADDRESS, "as.work");
                  EXPECT_EQ(engine.SendCommand(4, stats), 0);
                  ASSERT_FALSE(stats.numbers.empty());
                  EXPECT_EQ(stats.numbers.back().id, PT_RESULT);

                  // 12 and 13: the parameters reach the service (each frame
                  // finished by it), and the file holds them.
                  HUI::ParameterBag set;
                  set.strings.emplace_back(PT_ACCOUNT_NAME, "work");
                  set.numbers.push_back({PT_MTU, 1300});
                  EXPECT_EQ(engine.SendCommand(12, set), 0);
                  EXPECT_NE(readText("/tmp/cfg").find("<DEF_ACCOUNT>work</DEF_ACCOUNT>"), std::string::npos)
                      << readText("/tmp/cfg");
                  HUI::ParameterBag reset;
                  EXPECT_EQ(engine.SendCommand(13, reset), 0);
                  _session_params params;
                  EXPECT_EQ(engine.UpdateParameters(params), 0);

                  // A log line through the service, then 5 reads it back.
                  EXPECT_EQ(engine.AppendLog(6, "engine says hello"), 0);
                  ASSERT_TRUE(service.waitForLog("engine says hello")) << service.log();
                  HUI::ParameterBag events;
                  testing::internal::CaptureStdout();
                  EXPECT_EQ(engine.SendCommand(5, events), 0);
                  const std::string out = testing::internal::GetCapturedStdout();
                  EXPECT_NE(out.find("engine says hello"), std::string::npos) << out;
                  EXPECT_NE(out.find(vrt::test::VrtdSandbox::kStartLine), std::string::npos) << out;

                  EXPECT_EQ(service.terminateVrtd(), 0) << service.log();
              }),
              0);
}
