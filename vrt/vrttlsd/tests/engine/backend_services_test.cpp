// An engine pass with the service's own services in explicit mode: the
// proxy port the pass opens answers a CONNECT to a resource with a host
// certificate of the local CA the same pass issued, carried over GOST TLS to
// the access-server stand-in; the pass publishes the proxy port as the
// update port, and the real update scheduler reaches its updater with it.
#include "backend_netns.h"
#include "gost_pki.h"
#include "log_capture.h"
#include "web_stand_in.h"

#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <mutex>

namespace backend_services_test {

using namespace backend_test;

namespace {

// Answers "nothing new" and writes down the port it was made with.
class PortRecordingUpdater : public engine::ConfigUpdater {
public:
    PortRecordingUpdater(const engine::EngineState &state, std::uint16_t port) : state(state)
    {
        std::lock_guard<std::mutex> lock(mutex());
        ports().push_back(port);
    }
    int isNewConfigAvailable() override { return engine::kNotModified; }
    engine::EngineState downloadConfigUpdates() override { return state; }
    std::string getLastError() override { return {}; }

    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::uint16_t> &ports()
    {
        static std::vector<std::uint16_t> p;
        return p;
    }

private:
    engine::EngineState state;
};

Resource resource(std::uint64_t id, const std::string &host, std::uint16_t remotePort)
{
    Resource r;
    r.id = id;
    r.name = host;
    r.host = host;
    r.remotePort = remotePort;
    r.hostForHandshake = "as.test";
    return r;
}

TEST(BackendServicesTest, ExplicitPassAnswersOnTheProxyPort)
{
    const v4test::CredPki *pki = v4test::credPki();
    if (!pki)
        GTEST_SKIP() << "openssl has no GOST support";
    inPrivateNetwork({{"res.test", "10.77.0.1"}, {"srv.test", "10.77.0.2"}}, [&] {
        vrt::test::WebServiceStandIn server(pki->serverPem, pki->serverKey);
        ASSERT_TRUE(server.started());
        server.put("/page.html", "the resource's page\n");
        vrt::test::TempDir scratch;
        const auto relay = relayFrom("10.77.0.1", server.tlsPort(), scratch.file("relay.log"));

        GlobalSettings global("root");
        global.data.use_nontransparent_proxy = true;
        global.data.auto_update = true;
        // The stand-in's chain is not in the stores: the certificate alone
        // is judged.
        global.data.simple_mode = true;
        ASSERT_TRUE(global.saveConfig());
        UserSettings user("root");
        user.data.resources = {resource(1, "res.test", 443)};
        ASSERT_TRUE(user.saveConfig());
        ASSERT_TRUE(saveUpdateServer(7, "srv.test"));

        engine::UpdateSchedulerTiming schedulerTiming;
        schedulerTiming.requestPoll = std::chrono::milliseconds(20);
        auto services = std::make_shared<ServicesWithoutStorageLibrary>(
            [](const engine::EngineState &state, std::uint16_t port) {
                return std::make_unique<PortRecordingUpdater>(state, port);
            },
            schedulerTiming);
        testing_log::CaptureScope log;
        RunningEngine running(services);
        ASSERT_TRUE(eventually([&] { return running.updatePort() == 15197; },
                               std::chrono::seconds(60)));

        const std::string root = localRootFile(scratch.file("root.pem"));
        const auto fetched = vrt::test::runCommand({"curl", "-sS", "--max-time", "30", "--cacert", root, "-x",
                                                    "http://127.0.0.1:15197", "https://res.test/page.html"});
        EXPECT_EQ(fetched.status, 0);
        EXPECT_EQ(fetched.output, "the resource's page\n");
        EXPECT_NE(server.requestLog().find("GET /page.html"), std::string::npos) << server.requestLog();
        EXPECT_TRUE(log.contains("Initiate session with res.test:443"));

        // The scheduler asked at the frontend's start, through the proxy port.
        ASSERT_TRUE(eventually([] {
            std::lock_guard<std::mutex> lock(PortRecordingUpdater::mutex());
            return !PortRecordingUpdater::ports().empty();
        }));
        std::lock_guard<std::mutex> lock(PortRecordingUpdater::mutex());
        EXPECT_EQ(PortRecordingUpdater::ports().front(), 15197);
    });
}

} // namespace

} // namespace backend_services_test
