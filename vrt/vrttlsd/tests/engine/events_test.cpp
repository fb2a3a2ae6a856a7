// The engine's events: token counter, delivery to listeners on the engine's
// strand, subscription events and the host checks of non-transparent mode.
#include "backend_fakes.h"
#include "cmd_handler_double.h"
#include "test_util.h"

#include "Coro/Application.h"
#include "Coro/CoroPool.h"
#include "Engine/Event.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <set>

namespace events_test {

using namespace backend_test;

namespace {

// Asks for consecutive numbers, which is stricter than uniqueness. It holds only while nothing
// else draws a token during the loop.
TEST(EventsTest, TokensAreUniqueAndNeverZero)
{
    std::set<uint64_t> seen;
    uint64_t previous = engine::nextEventToken();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t token = engine::nextEventToken();
        EXPECT_NE(token, 0u);
        EXPECT_EQ(token, previous + 1);
        EXPECT_TRUE(seen.insert(token).second);
        previous = token;
    }
}

// The numbers are written out and have gaps, so renumbering an event or closing a gap fails here.
TEST(EventsTest, EventClassesCarryTheirCodes)
{
    EXPECT_EQ(engine::EventSubscriptionActivated().code, 1);
    EXPECT_EQ(engine::EventSubscriptionDeactivated().code, 2);
    EXPECT_EQ(engine::EventError("x").code, 5);
    EXPECT_EQ(engine::EventResourceFilterAdded(1).code, 7);
    EXPECT_EQ(engine::EventServerFilterAdded(1).code, 8);
    EXPECT_EQ(engine::EventErrorAddResourceFilter(1).code, 10);
    EXPECT_EQ(engine::EventErrorAddServerFilter(1).code, 11);
    EXPECT_EQ(engine::EventShowSpinnerBanner().code, 19);
    EXPECT_EQ(engine::EventClearBanner().code, 20);
}

// Follows two listeners through one run and compares the exact order of codes each one received.
TEST(EventsTest, SubscriberSeesActivationFirstAndNothingAfterDeactivation)
{
    Recorder first, second;
    bool posterResumed = false;
    withEngine(std::make_shared<FakeServices>(), shortTiming(), [&](engine::EngineBackend &engine) {
        // Nobody listens: the poster still comes back.
        engine.postEvent(std::make_shared<engine::EventError>("unheard"));
        posterResumed = true;
        engine.subscribe(&first);
        engine.subscribe(&second);
        engine.subscribe(&first); // once only
        engine.postEvent(std::make_shared<engine::EventShowSpinnerBanner>());
        engine.unsubscribe(&first);
        engine.postEvent(std::make_shared<engine::EventError>("heard"));
        engine.unsubscribe(&second);
        engine.postEvent(std::make_shared<engine::EventClearBanner>());
        // Gives a delivery that is still pending the chance to run, so an event sent after
        // unsubscribing would show up in the lists below.
        coro::reschedule();
    });
    EXPECT_TRUE(posterResumed);
    // Subscribing twice brings two activations (1, 1) but a single 19, so the listener is
    // registered once. One unsubscribe then ends it with 2, and the error posted afterwards is
    // missing.
    EXPECT_EQ(first.codes, (std::vector<int32_t>{1, 1, 19, 2}));
    // Sees one activation, so activations go only to the listener being subscribed. Code 20 was
    // posted after its deactivation and does not appear.
    EXPECT_EQ(second.codes, (std::vector<int32_t>{1, 19, 5, 2}));
    EXPECT_EQ(second.texts, std::vector<std::string>{"heard"});
}

TEST(EventsTest, PostersInSeveralCoroutinesAreServedOneAtATime)
{
    // The flag and the counter are plain members without a lock, relying on the rule under test: a
    // call to onEvent ends before the next begins. The listener is never unsubscribed, so it is
    // declared outside the engine run and outlives it.
    struct Counting : engine::EventListener {
        void onEvent(const engine::EventPtr &) override
        {
            EXPECT_FALSE(inside);
            inside = true;
            coro::currentStrand();
            inside = false;
            ++count;
        }
        bool inside = false;
        int count = 0;
    } listener;
    withEngine(std::make_shared<FakeServices>(), shortTiming(), [&](engine::EngineBackend &engine) {
        engine.subscribe(&listener);
        coro::CoroPool pool;
        for (int i = 0; i < 5; ++i)
            pool.exec([&engine] {
                for (int j = 0; j < 10; ++j)
                    engine.postEvent(std::make_shared<engine::EventClearBanner>());
            });
        // The coroutines hold a reference to the engine, so they have to finish before this
        // function returns.
        pool.waitAll();
    });
    // One activation plus 5 coroutines with 10 events each. No deactivation is counted when the
    // engine run ends without an unsubscribe.
    EXPECT_EQ(listener.count, 51);
}

// One resource whose host resolves, one server whose host does not: one
// event of each kind with the right id.
TEST(EventsTest, NonTransparentHostChecksReportEachHost)
{
    const passwd *root = ::getpwuid(0);
    if (!vrt::test::canIsolate() || !root)
        GTEST_SKIP() << "needs root and mount namespaces";
    EXPECT_EQ(0, vrt::test::runIsolated({root->pw_dir, "/etc/vrt"}, [] {
                  ASSERT_TRUE(privateResolver("/etc/vrt"));
                  vrt::test::setFrontendUserName("root");
                  UserSettings user("root");
                  Resource resource;
                  resource.id = 77;
                  resource.name = "local";
                  // A numeric address needs no name lookup.
                  resource.host = "127.0.0.1";
                  resource.remotePort = 443;
                  user.data.resources = {resource};
                  ASSERT_TRUE(user.saveConfig());
                  PublicSettings pub("root");
                  TlsServer server;
                  server.tlsServerId = 99;
                  // The top-level name "invalid" is reserved and never resolves.
                  server.host = "no-such-host.invalid";
                  pub.data.servers = {server};
                  ASSERT_TRUE(pub.saveConfig());

                  Recorder recorder;
                  withEngine(std::make_shared<FakeServices>(), shortTiming(), [&](engine::EngineBackend &engine) {
                      // The checks work on the loaded state, so the files saved above are read
                      // first. Subscribing also comes before the check, so that no result is
                      // missed.
                      engine.loadEngineState();
                      engine.subscribe(&recorder);
                      engine.checkHostsNontransparentMode();
                  });
                  // Compared without order, because the two checks may report in either sequence:
                  // 7 for the resource that resolved, 11 for the server that did not.
                  std::multiset<int32_t> codes(recorder.codes.begin(), recorder.codes.end());
                  EXPECT_EQ(codes, (std::multiset<int32_t>{1, 7, 11}));
                  EXPECT_EQ(std::multiset<uint64_t>(recorder.ids.begin(), recorder.ids.end()),
                            (std::multiset<uint64_t>{77, 99}));
              }, 0755, false));
}

} // namespace

} // namespace events_test
