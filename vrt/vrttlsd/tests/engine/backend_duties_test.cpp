// The engine's certificate, seed and integrity duties as root in private
// mounts: banner events around the certificate list, the browser-side
// refresh that stops at the first failure, the seed installed only once a
// whole one is stored, the seed file written for the user alone, and the
// integrity verdict before TLS sessions.
#include "backend_fakes.h"
#include "cmd_handler_double.h"
#include "record_log.h"
#include "test_util.h"

#include "Engine/EngineBackend.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/system_random.h"
#include "integrity/storage.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "settings/entropy_seed_settings.h"
#include "settings/global_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace backend_duties_test {

using namespace backend_test;

namespace {

constexpr int kInfo = 6;

// GTEST_SKIP and the EXPECT inside leave only this function, so a test must make this call its
// last statement. The body counts as passed when runIsolated returns 0.
void runAsRoot(const std::function<void(const std::string &home)> &body)
{
    const passwd *root = ::getpwuid(0);
    if (!vrt::test::canIsolate() || !root)
        GTEST_SKIP() << "needs root and mount namespaces";
    // The name is copied at once, because getpwuid returns storage that a later lookup may
    // overwrite.
    const std::string home = root->pw_dir;
    EXPECT_EQ(0, vrt::test::runIsolated({home, "/etc/vrt", "/tmp", "/var/run"}, [&] {
                  vrt::test::setFrontendUserName("root");
                  body(home);
              }));
}

// The result may hold zero bytes anywhere, so its length has to travel with the string and must
// not be measured as a C string.
std::string randomBytes(size_t length)
{
    std::string bytes(length, '\0');
    crypto::systemRandom(reinterpret_cast<unsigned char *>(bytes.data()), length);
    return bytes;
}

// Hides the writeSeed that backend_test brings in: this one takes the exact bytes, so a test can
// store a seed of a wrong length. A failed ASSERT returns from here only, and the caller goes on.
void writeSeed(const std::string &bytes)
{
    EntropySeedSettings seed("root");
    seed.data.seed = bytes;
    seed.data.timestamp = 1;
    ASSERT_TRUE(seed.saveConfig());
}

TEST(BackendDutiesTest, CertificateListRefreshIsWrappedInBannerEvents)
{
    runAsRoot([](const std::string &) {
        for (const bool fail : {false, true}) {
            auto services = std::make_shared<FakeServices>();
            services->failCdps = fail;
            // Declared outside withEngine, so that it outlives the engine holding its address and
            // can be read after the run.
            Recorder recorder;
            bool threw = false;
            withEngine(services, shortTiming(), [&](engine::EngineBackend &engine) {
                engine.subscribe(&recorder);
                // Caught inside the body, so the failure is noted here and does not leave through
                // the coroutine application.
                try {
                    engine.checkCertificateList();
                } catch (const std::runtime_error &) {
                    threw = true;
                }
            });
            EXPECT_EQ(threw, fail);
            // One list serves both rounds: 20 has to arrive even when loadUserCdps threw. A
            // refresh that dropped its closing event on failure would leave {1, 19}.
            EXPECT_EQ(recorder.codes, (std::vector<int32_t>{1, 19, 20})) << "failing: " << fail;
        }
    });
}

TEST(BackendDutiesTest, BrowserCertificateRefreshStopsAtTheFirstFailure)
{
    runAsRoot([](const std::string &) {
        UserSettings user("root");
        for (const char *host : {"a.res.test", "b.res.test", "c.res.test"}) {
            Resource resource;
            // The size is read before the push, so the ids run 1, 2, 3.
            resource.id = user.data.resources.size() + 1;
            resource.name = host;
            resource.host = host;
            user.data.resources.push_back(resource);
        }
        // The copy keeps id 1 and the name a.res.test and changes the host alone, so t.res.test
        // among the calls shows that the host is what gets refreshed.
        Resource tunnel = user.data.resources[0];
        tunnel.host = "t.res.test";
        user.data.tunnels = {tunnel};
        ASSERT_TRUE(user.saveConfig());

        struct Case {
            std::string failingHost;
            std::vector<std::string> refreshed;
            size_t errors;
        };
        // FakeServices throws before it notes the host. With b.res.test failing, root and
        // a.res.test are noted, b.res.test is not, and neither c.res.test nor the tunnel's
        // t.res.test is reached.
        const Case cases[] = {
            {"", {"root", "a.res.test", "b.res.test", "c.res.test", "t.res.test"}, 0},
            {"b.res.test", {"root", "a.res.test"}, 1},
        };
        for (const auto &c : cases) {
            auto services = std::make_shared<FakeServices>();
            services->failingHost = c.failingHost;
            Recorder recorder;
            vrt::test::RecordLog log;
            withEngine(services, shortTiming(), [&](engine::EngineBackend &engine) {
                // The resources come from the settings saved above, so they must be loaded before
                // the refresh. Subscribing afterwards keeps any event of the load out of the
                // recorder.
                engine.loadEngineState();
                engine.subscribe(&recorder);
                // No try here, unlike the certificate list: this refresh keeps the failure to
                // itself and reports it as an event and a log line.
                engine.refreshUserCertificates();
            });
            EXPECT_EQ(services->calls(), c.refreshed);
            // Stops the test before texts[0] is read from an empty list.
            ASSERT_EQ(recorder.texts.size(), c.errors);
            if (c.errors) {
                EXPECT_EQ(recorder.codes, (std::vector<int32_t>{1, 5}));
                // The listener's text names no host; only the log line tells which certificate
                // failed.
                EXPECT_EQ(recorder.texts[0],
                          "Для продолжения работы однократно перезапустите TLS-клиент с правами администратора");
                EXPECT_TRUE(log.has(3, "cannot write the host certificate of b.res.test"));
            } else {
                EXPECT_TRUE(log.has(kInfo, "User certs refreshed"));
            }
        }
    });
}

TEST(BackendDutiesTest, SeedIsInstalledOnlyOnceAWholeOneIsStored)
{
    runAsRoot([](const std::string &) {
        GlobalSettings global("root");
        global.data.use_nontransparent_proxy = true;
        ASSERT_TRUE(global.saveConfig());
        vrt::test::writeFile(engine::kFrontendPidFile, {'1'});
        // Has to exist before the engine starts, since removing it is how this test ends the run.
        vrt::test::writeFile(engine::kVpnDaemonPidFile, {'1'});
        vrt::test::RecordLog log;
        auto services = std::make_shared<FakeServices>();
        std::atomic<bool> stopped{false};
        std::thread engineThread([&] {
            withEngine(services, shortTiming(), [&](engine::EngineBackend &engine) { engine.run(); });
            stopped = true;
        });
        // No seed file: retried without starting the pass.
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "FAILED (seed is empty)"); }));
        // A short seed is never handed to the generator.
        writeSeed(randomBytes(crypto::gost_seed_len - 1));
        ASSERT_TRUE(eventually([&] { return log.has(kInfo, "FAILED (seed is too short)"); }));
        // passes counts the calls of startAcceptors, so 0 means that neither the missing nor the
        // short seed let a pass begin.
        EXPECT_EQ(services->passes, 0);
        // The limit is inclusive: one byte less was refused above, and exactly gost_seed_len is
        // enough. The running engine picks the new file up on a later retry.
        writeSeed(randomBytes(crypto::gost_seed_len));
        ASSERT_TRUE(eventually([&] { return services->passes == 1; }));
        EXPECT_TRUE(log.has(kInfo, "OK"));
        ::unlink(engine::kVpnDaemonPidFile);
        engineThread.join();
        EXPECT_TRUE(stopped);
    });
}

TEST(BackendDutiesTest, SeedFileIsTheUsersAloneAndLinksAreNotFollowed)
{
    runAsRoot([](const std::string &home) {
        const auto seed = std::make_shared<V4SecContainer>();
        const std::string bytes = randomBytes(crypto::gost_seed_len);
        seed->bytes.assign(bytes.begin(), bytes.end());

        {
            // Without a user there is no home to save into: the call logs this and returns. The
            // name is put back before the real save below.
            vrt::test::setFrontendUserName("");
            vrt::test::RecordLog log;
            engine::EngineBackend::saveEntropySeed(seed);
            EXPECT_TRUE(log.has(kInfo, "Cannot save entropy seed to file: Username is empty"));
            vrt::test::setFrontendUserName("root");
        }

        const std::string path = EntropySeedSettings("root").getPath();
        ASSERT_EQ(path, home + "/.vrt/entropySeedConfig.json");
        ASSERT_TRUE(::mkdir((home + "/.vrt").c_str(), 0700) == 0 || errno == EEXIST) << std::strerror(errno);
        const std::string target = "/tmp/planted-target";
        vrt::test::writeFile(target, {'x'});
        // A link waits at the very path the seed is saved to, so a writer that followed it would
        // change the target.
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

        engine::EngineBackend::saveEntropySeed(seed);
        struct stat st {};
        // lstat looks at the entry itself; stat would follow a surviving link and report the
        // target as a regular file.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask takes in the setuid, setgid and sticky bits too, so the mode must be exactly
        // 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(vrt::test::readFile(target), vrt::test::Bytes{'x'});

        EntropySeedSettings stored("root");
        ASSERT_TRUE(stored.loadConfig());
        EXPECT_EQ(stored.data.seed, bytes);
        // The exact time cannot be foreseen, so a lower bound is checked; a fixed small value such
        // as writeSeed's 1 would fail it.
        EXPECT_GT(stored.data.timestamp, 1'600'000'000);
    });
}

TEST(BackendDutiesTest, IntegrityVerdictGuardsTlsSessions)
{
    runAsRoot([](const std::string &) {
        // The reference list: one file broken, one intact.
        vrt::integrity::Container container("vrt");
        container.addList({"/opt/vrt/bin/vrttlsd", "/opt/vrt/lib/libvrtcore.so"});
        // One state of each kind, so that the log line below shows that only the broken file is
        // named.
        container.components[0].state = vrt::integrity::invalid;
        container.components[1].state = vrt::integrity::trusted;
        vrt::integrity::JsonStorage storage;
        storage.add(container).store(engine::kIntegrityListFile);
        ASSERT_TRUE(storage.good()) << storage.lastError();

        withEngine(std::make_shared<FakeServices>(), shortTiming(), [&](engine::EngineBackend &engine) {
            vrt::test::RecordLog log;
            vrt::test::clearSentFrames();
            // Passes although the list already holds an invalid file: the verdict comes from the
            // GUI's answer, and the list only supplies names for the log.
            EXPECT_NO_THROW(engine.checkIntegrity());
            EXPECT_TRUE(log.has(7, vrt::messages::integrity_check_success()));
            ASSERT_FALSE(vrt::test::sentFrames().empty());
            EXPECT_EQ(vrt::test::sentFrames()[0].code, 73);

            vrt::test::GuiAnswers answers;
            answers.integrityStatus = 1902;
            vrt::test::setGuiAnswers(answers);
            try {
                engine.checkIntegrity();
                // Reached only if nothing was thrown. It records a failure without throwing, so
                // the catch below cannot swallow it.
                ADD_FAILURE() << "a broken installation passed";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), vrt::messages::integrity_check_error());
            }
            EXPECT_TRUE(log.has(7, vrt::messages::titled_error_string(1902) + " [/opt/vrt/bin/vrttlsd]"));

            // Without a readable list the brackets stay empty.
            ::unlink(engine::kIntegrityListFile);
            // The answer is still 1902, so a missing list costs the file names but does not soften
            // the verdict.
            EXPECT_THROW(engine.checkIntegrity(), std::runtime_error);
            EXPECT_TRUE(log.has(7, vrt::messages::titled_error_string(1902) + " []"));
        });
    });
}

} // namespace

} // namespace backend_duties_test
