// The CRL distribution point commands and the CRL update against a scripted
// configuration service: what each bag becomes on the wire, what is refused
// before anything is sent, and the wait for the update's outcome.
#include "hui/codes.h"
#include "hui_front_end.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace hui_cdp_test {

using namespace hui_test;
using nlohmann::json;

namespace {

struct CdpCase {
    const char *name;
    int command;
    std::vector<std::pair<int, std::string>> strings;
    std::vector<std::pair<int, int>> numbers;
    int serviceAnswer;
    int result;
    // Compact JSON of "data"; null: nothing may be sent.
    const char *data;
};

HUI::ParameterBag bagOf(const CdpCase &c)
{
    HUI::ParameterBag bag;
    for (const auto &[id, value] : c.strings)
        bag.strings.emplace_back(static_cast<ParameterType>(id), value);
    for (const auto &[id, value] : c.numbers)
        bag.numbers.push_back({id, value});
    return bag;
}

int cfgTypeOf(int command)
{
    switch (command) {
    case 23: return CFG_APPEND_CDPS;
    case 24: return CFG_REMOVE_CDPS;
    case 25: return CFG_MODIFY_CDPS;
    default: return CFG_UPDATE_CRLS;
    }
}

const std::string kA = "http://crl.example/a.crl";
const std::string kB = "http://crl.example/b.crl";

} // namespace

TEST_F(FrontEndTest, CdpCommandsBecomeConfigurationCommands)
{
    const CdpCase cases[] = {
        {"append in bag order", 23, {{PT_CDP_URL, kA}, {PT_ACCOUNT_NAME, "x"}, {PT_CDP_URL, kB}}, {}, 0, 0,
         R"(["http://crl.example/a.crl","http://crl.example/b.crl"])"},
        {"append nothing still asks, the answer is the service's", 23, {}, {}, -13, -13, "[]"},
        {"modify: two texts are one old/new pair", 25, {{PT_CDP_URL, kA}, {PT_CDP_URL, kB}}, {}, 0, 0,
         R"([["http://crl.example/a.crl","http://crl.example/b.crl"]])"},
        {"modify: texts pair whatever their ids", 25, {{3, "x"}, {4, "y"}, {PT_CDP_URL, "z"}, {7, "w"}}, {}, 0, 0,
         R"([["x","y"],["z","w"]])"},
        {"modify: an odd count pairs nothing", 25, {{PT_CDP_URL, kA}, {PT_CDP_URL, kB}, {PT_CDP_URL, "c"}}, {}, 0,
         -22, nullptr},
        {"modify: positions pair with URLs at the same step only", 25, {{PT_CDP_URL, kA}, {3, "text"}},
         {{PT_POSITION, 1}, {PT_POSITION, 2}}, 0, 0, R"([[1,"http://crl.example/a.crl"]])"},
        {"modify: the walk stops at the shorter list", 25, {{PT_CDP_URL, kA}},
         {{PT_POSITION, 4}, {PT_POSITION, 5}}, 0, 0, R"([[4,"http://crl.example/a.crl"]])"},
        {"modify: a number of another id pairs nothing", 25, {{PT_CDP_URL, kA}}, {{PT_RESULT, 1}}, 0, -22,
         nullptr},
        {"modify: nothing at all", 25, {}, {}, 0, -22, nullptr},
        {"remove: URLs first, then positions", 24, {{PT_CDP_URL, kA}, {3, "ignored"}},
         {{PT_POSITION, 3}, {PT_RESULT, 9}, {PT_POSITION, 1}}, 0, 0, R"(["http://crl.example/a.crl",3,1])"},
        {"remove: positions only", 24, {}, {{PT_POSITION, 2}, {PT_POSITION, 7}}, 0, 0, "[2,7]"},
        {"remove: nothing to remove", 24, {{3, "x"}}, {{PT_RESULT, 1}}, 0, -22, nullptr},
        {"update without waiting", 22, {}, {}, 0, 0, "null"},
        {"update refused by the service", 22, {}, {{PT_WAIT_CRL_UPDATE, 0}}, -13, -13, "null"},
    };
    FrontEnd engine(options());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int type = cfgTypeOf(c.command);
        configService.script(type, {{REPLY_FINISH_TYPE, le32(c.serviceAnswer)}});
        const size_t before = configService.frames().size();
        HUI::ParameterBag bag = bagOf(c);
        EXPECT_EQ(engine.SendCommand(c.command, bag), c.result);
        if (!c.data) {
            EXPECT_EQ(configService.frames().size(), before);
            continue;
        }
        ASSERT_TRUE(configService.waitForFrames(before + 1));
        const auto frame = configService.frames()[before];
        EXPECT_EQ(frame.code, type);
        const json body = json::parse(frame.payload);
        EXPECT_EQ(body["type"], type);
        EXPECT_EQ(body["user"], engine.username);
        EXPECT_EQ(body["data"].dump(), c.data);
    }
}

TEST_F(FrontEndTest, CdpTextThatIsNotUtf8IsRefusedUnsent)
{
    FrontEnd engine(options());
    for (int command : {23, 24, 25}) {
        SCOPED_TRACE(command);
        HUI::ParameterBag bag;
        bag.strings.emplace_back(PT_CDP_URL, "http://crl.example/\xff.crl");
        bag.strings.emplace_back(PT_CDP_URL, kB);
        EXPECT_EQ(engine.SendCommand(command, bag), -4);
    }
    EXPECT_TRUE(configService.frames().empty());
}

TEST_F(FrontEndTest, CrlUpdateWaitsForItsOutcome)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, std::string>> answers;
        int result;
    };
    // The service reports the outcome before it finishes the command (the
    // update runs in its callback) or after it.
    const Case cases[] = {
        {"success before the finish", {{REPLY_UPDATE_CRLS_SUCCESS, ""}, {REPLY_FINISH_TYPE, le32(0)}}, 0},
        {"success after the finish", {{REPLY_FINISH_TYPE, le32(0)}, {REPLY_UPDATE_CRLS_SUCCESS, ""}}, 0},
        {"failure though the command was accepted",
         {{REPLY_FINISH_TYPE, le32(0)}, {REPLY_UPDATE_CRLS_FAILURE, "Failed to update one or more CRLs"}}, -14},
    };
    FrontEnd engine(options());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        configService.script(CFG_UPDATE_CRLS, c.answers);
        HUI::ParameterBag bag;
        bag.strings.emplace_back(PT_WAIT_CRL_UPDATE, "");
        EXPECT_EQ(engine.SendCommand(22, bag), c.result);
    }
}

TEST_F(FrontEndTest, CrlUpdateOutcomeOfAnEarlierUpdateDoesNotAnswer)
{
    FrontEnd engine(options());
    // Another client's update succeeded a moment ago; this one fails.
    engine.configClient->Post(Message(REPLY_UPDATE_CRLS_SUCCESS));
    configService.script(CFG_UPDATE_CRLS,
                         {{REPLY_FINISH_TYPE, le32(0)}, {REPLY_UPDATE_CRLS_FAILURE, "Failed to update one or more CRLs"}});
    HUI::ParameterBag bag;
    bag.numbers.push_back({PT_WAIT_CRL_UPDATE, 1});
    EXPECT_EQ(engine.SendCommand(22, bag), -14);
}

TEST_F(FrontEndTest, CrlUpdateWithoutAnOutcomeEndsAfterItsWait)
{
    // Thirty times real time: the 300-second wait ends in ten real seconds,
    // which leaves the scripted finish all the time it needs to arrive.
    const auto origin = std::chrono::steady_clock::now();
    const CmdIssuer::Clock fast{
        [origin] {
            const auto real = std::chrono::steady_clock::now() - origin;
            return 1700000000L + std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * 30 / 1000;
        },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause / 30); }};
    FrontEnd engine(options(fast));
    configService.script(CFG_UPDATE_CRLS, {{REPLY_FINISH_TYPE, le32(0)}});
    HUI::ParameterBag bag;
    bag.numbers.push_back({PT_WAIT_CRL_UPDATE, 0});
    const long start = fast.now();
    EXPECT_EQ(engine.SendCommand(22, bag), -14);
    EXPECT_GE(fast.now() - start, 300);
}

TEST_F(FrontEndTest, ConfigurationCommandEndsAtItsOwnFinishingReply)
{
    FrontEnd engine(options());
    // A success notice first, then the finishing reply with the result.
    configService.script(CFG_APPEND_CDPS, {{REPLY_SUCCESS_TYPE, std::string("CDPs saved") + '\0'},
                                           {REPLY_FINISH_TYPE, le32(-5)}});
    HUI::ParameterBag bag;
    bag.strings.emplace_back(PT_CDP_URL, kA);
    EXPECT_EQ(engine.SendCommand(23, bag), -5);
    // A finishing reply left from before (another client's command) does
    // not answer the next one.
    engine.configClient->Post(Message(REPLY_FINISH_TYPE));
    configService.script(CFG_APPEND_CDPS, {{REPLY_FINISH_TYPE, le32(-13)}});
    EXPECT_EQ(engine.SendCommand(23, bag), -13);
}

// Two configuration commands from two threads: the second goes only once
// the first has its answer, so neither takes the other's result, and a
// command given up while it waits for its turn sends nothing.
TEST_F(FrontEndTest, ConfigurationCommandsTakeTurnsForTheirAnswers)
{
    FrontEnd engine(options());
    configService.script(CFG_REMOVE_CDPS, {{REPLY_FINISH_TYPE, le32(-13)}});
    // CFG_APPEND_CDPS is not answered until the test says so.
    int first = 1, second = 1;
    std::thread a([&] { first = engine.putConfigCommand(CFG_APPEND_CDPS, json::array({kA})); });
    ASSERT_TRUE(configService.waitForFrames(1));
    std::thread b([&] { second = engine.putConfigCommand(CFG_REMOVE_CDPS, json::array({kB})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(configService.frames().size(), 1u) << "the second command went while the first waited";

    // A third that is given up while it waits for its turn is never sent.
    auto token = std::make_shared<RequestGiveUp>();
    int third = 1;
    std::thread c([&] {
        const RequestGiveUp::Scope scope(token);
        third = engine.putConfigCommand(CFG_APPEND_CDPS, json::array({kB}));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token->giveUp();
    c.join();
    EXPECT_EQ(third, -1022);

    ASSERT_TRUE(configService.send(configService.frames().front().from, REPLY_FINISH_TYPE, le32(-5)));
    a.join();
    b.join();
    EXPECT_EQ(first, -5);
    EXPECT_EQ(second, -13);
    const auto frames = configService.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].code, CFG_REMOVE_CDPS);
}

} // namespace hui_cdp_test
