// The three settings models against the real VPN service in the daemons'
// sandbox (vrtd_sandbox.h): what they save is what the service stores in
// the files they read, the proxy model follows the service's writes, the
// stored proxy password outlives saves that carry none, and a save the
// service refuses brings the stored values back.
#include "models/GeneralSettingsModel.h"
#include "models/ProxySettingsModel.h"
#include "models/TlsSettingsModel.h"
#include "Executor.h"

#include "executor_test_util.h"
#include "settings_model_fixture.h"
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include "settings/global_settings.h"
#include "settings/proxy_settings.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <grp.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace settings_model_vrtd_test {

namespace {

using settingsmodeltest::saveAndWait;
using vrt::test::VrtdSandbox;

// The GUI engine of this process, without a worker, its log and semaphore
// its own.
class Engine {
public:
    Engine() : engine(options()) {}
    ~Engine() { sem_unlink(semaphore.c_str()); }
    Executor *operator->() { return &engine; }
    Executor *get() { return &engine; }

private:
    Executor::Options options()
    {
        Executor::Options o;
        o.engine.loadCrypto = false;
        o.engine.semaphore = semaphore;
        o.engine.logPath = dir.file("vrt.log");
        o.tlsOwn = "";
        o.flags = Executor::kNoWorker;
        return o;
    }

    vrt::test::TempDir dir;
    std::string semaphore = "/vrt_sem_settings_models_" + std::to_string(getpid());
    Executor engine;
};

// As the sandbox's user, who is not logged in: the service refuses
// system-wide settings from them. 0 when the refused save brought the
// stored values back and announced it.
int refusedGeneralSave()
{
    Engine engine;
    GeneralSettingsModel model(engine.get());
    if (model.certCheckAgainstCrl() || model.crlUpdatePeriod() != 24)
        return 1;
    std::vector<bool> announced;
    QObject::connect(&model, &GeneralSettingsModel::certCheckAgainstCrlChanged,
                     [&](bool check) { announced.push_back(check); });
    QSignalSpy mode(engine.get(), &Executor::checkAgainstCrlModeChanged);
    model.setCertCheckAgainstCrl(true);
    model.setCrlUpdatePeriod(2);
    const auto [saved, why] = saveAndWait(model);
    if (saved || why.isEmpty() || model.certCheckAgainstCrl() || model.crlUpdatePeriod() != 24)
        return 2;
    return announced == std::vector<bool>{true, false} && mode.count() == 1 ? 0 : 3;
}

// The refused save runs in this test started again, as the sandbox's user
// from its first step: a fork of this process, whose engine and peers have
// threads, may not go on to start threads of its own.
constexpr char kRefusedSaveAsUser[] = "VRT_TEST_REFUSED_SAVE_AS_USER";

} // namespace

TEST(SettingsModelsWithService, SaveThroughTheRealServiceAndFollowWhatItStores)
{
    if (std::getenv(kRefusedSaveAsUser)) {
        int status = 4;
        if (setgroups(0, nullptr) == 0 && setresgid(VrtdSandbox::kUid, VrtdSandbox::kUid, VrtdSandbox::kUid) == 0 &&
            setresuid(VrtdSandbox::kUid, VrtdSandbox::kUid, VrtdSandbox::kUid) == 0)
            status = refusedGeneralSave();
        std::fflush(nullptr);
        _exit(status);
    }
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the service runs in mount and network namespaces of the test's own";
    ASSERT_EQ(vrt::test::runSandboxed([](vrt::test::Sandbox &) {
                  VrtdSandbox vrtd;
                  ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
                  mkdir("/etc/vrt", 0755);
                  const std::string tls = R"({"max_attempt_count": 9})";
                  vrt::test::writeFile(GlobalSettings::kPath, vrt::test::Bytes(tls.begin(), tls.end()));
                  ASSERT_TRUE(vrtd.startVrtd({"debug"})) << vrtd.vrtdOutput() << vrtd.log();
                  Engine engine;

                  // Proxy: one model edits, another follows the service's file.
                  ProxySettingsModel watching(engine.get());
                  ProxySettingsModel editing(engine.get());
                  editing.setUseExternalProxy(true);
                  editing.setProxyAddress("proxy.lan");
                  editing.setProxyPort(3128);
                  editing.setProxyAuthType(ProxySettingsModel::NEGOTIATE);
                  editing.setProxyLogin("ann");
                  editing.setProxyPassword("s3cret");
                  ASSERT_TRUE(saveAndWait(editing).first) << vrtd.log();
                  EXPECT_TRUE(executor_test::spinUntil([&] { return watching.getProxyAddress() == "proxy.lan"; }));
                  EXPECT_EQ(watching.getProxyAuthType(), ProxySettingsModel::NEGOTIATE);
                  EXPECT_EQ(watching.getProxyPassword(), QString());
                  editing.setProxyPort(8080);
                  ASSERT_TRUE(saveAndWait(editing).first) << vrtd.log();
                  EXPECT_TRUE(executor_test::spinUntil([&] { return watching.getProxyPort() == 8080u; }));
                  ProxySettings stored("");
                  ASSERT_TRUE(stored.loadConfig());
                  EXPECT_EQ(stored.data.auth_type, "Negotiate");
                  EXPECT_EQ(stored.data.auth_password, "s3cret") << "a save without a password keeps the stored one";
                  QSignalSpy reset(&editing, &ProxySettingsModel::proxyPasswordReset);
                  editing.resetProxyPassword();
                  ASSERT_TRUE(QTest::qWaitFor([&] { return !reset.isEmpty(); }, 60000)) << vrtd.log();
                  EXPECT_TRUE(reset.front().at(0).toBool()) << reset.front().at(1).toString().toStdString();
                  ProxySettings cleared("");
                  ASSERT_TRUE(cleared.loadConfig());
                  EXPECT_EQ(cleared.data.auth_password, "");
                  EXPECT_EQ(vrtd.log().find("s3cret"), std::string::npos);

                  // TLS: the stored attempt count survives the save.
                  TlsSettingsModel tlsModel(engine.get());
                  tlsModel.setPort(15300);
                  tlsModel.setProtocolVersion(TlsSettingsModel::TLS1_2);
                  ASSERT_TRUE(saveAndWait(tlsModel).first) << vrtd.log();
                  GlobalSettings global;
                  ASSERT_TRUE(global.loadConfig());
                  EXPECT_EQ(global.data.port, 15300);
                  EXPECT_EQ(global.data.protocol_version, kTlsProtocol1_2);
                  EXPECT_EQ(global.data.max_attempt_count, 9u);
                  EXPECT_EQ(TlsSettingsModel(engine.get()).getProtocolVersion(), TlsSettingsModel::TLS1_2);

                  // General: saved by root, then refused to a user who is
                  // not logged in.
                  GeneralSettingsModel general(engine.get());
                  QSignalSpy mode(engine.get(), &Executor::checkAgainstCrlModeChanged);
                  general.setCrlUpdatePeriod(24);
                  general.setCertCheckAgainstCrl(false);
                  EXPECT_TRUE(saveAndWait(general).first) << vrtd.log();
                  EXPECT_EQ(mode.count(), 1);
                  GeneralSettingsModel reread(engine.get());
                  EXPECT_FALSE(reread.certCheckAgainstCrl());
                  EXPECT_EQ(reread.crlUpdatePeriod(), 24);
                  vrt::test::TempDir out;
                  const std::string output = out.file("as-user.out");
                  const pid_t asUser = vrt::test::spawnThisTest({std::string(kRefusedSaveAsUser) + "=1"}, output);
                  ASSERT_GT(asUser, 0);
                  EXPECT_EQ(vrt::test::childExitStatus(asUser, 120), 0) << vrt::test::readText(output) << vrtd.log();
                  EXPECT_EQ(vrt::test::readText(output).find("WARNING: ThreadSanitizer"), std::string::npos)
                      << vrt::test::readText(output);

                  EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
              }),
              0);
}

} // namespace settings_model_vrtd_test
