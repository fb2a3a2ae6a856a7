// The integrity check through the service and the local recomputation, the
// entropy module's marker, the key import's argument check and the profile
// password trials.
#include "hui/codes.h"
#include "hui/profile_trial.h"
#include "hui_front_end.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

namespace hui_integrity_test {

using namespace hui_test;

namespace {

// A fake clock that never outruns the scripted service: time stands while
// a request has not reached the peer, and, while the peer answers, until
// its answer is back. Requests are counted by the engine's log line after
// each one is answered or timed out (the results come ahead of the start
// answers, so the wait for them never sleeps). Before the request after a
// time-out the channel waits a little for the late reply, unsent: time
// runs then.
struct PacedClock {
    PacedClock(vrt::test::DatagramPeer &peer, const LogLines &log) : peer(peer), log(log) {}

    CmdIssuer::Clock clock()
    {
        return {[this] { return ms.load() / 1000; },
                [this](std::chrono::milliseconds pause) {
                    const size_t received = peer.frames().size();
                    const std::string text = log.text();
                    const size_t done = count(text, "Requested integrity check");
                    const bool inGrace =
                        count(text, "for the late reply to request") > count(text, ": the next request goes");
                    if (onReceived)
                        onReceived(received);
                    if ((received < done + 1 && !inGrace) || (answering && started < received))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    else
                        ms += pause.count();
                }};
    }
    static size_t count(const std::string &text, const std::string &part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    vrt::test::DatagramPeer &peer;
    const LogLines &log;
    std::atomic<long> ms{1700000000L * 1000};
    std::atomic<size_t> started{0};
    std::atomic<bool> answering{true};
    // Told how many requests the peer has before every sleep.
    std::function<void(size_t)> onReceived;
};

} // namespace

TEST_F(FrontEndTest, IntegrityCheckRetriesUntilTheServiceFinishes)
{
    LogLines log;
    PacedClock paced(service, log);
    // The service is silent for three requests and answers the fourth.
    paced.answering = false;
    paced.onReceived = [&](size_t received) {
        if (received == 3 && !paced.answering) {
            service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                           {{REPLY_FINISH_CHECK_CHECKSUMS, "1901"}, {REPLY_FINISH_TYPE, le32(0)}});
            paced.answering = true;
        }
    };
    FrontEnd engine(options(paced.clock()));
    engine.onFrame = [&](Message &m) {
        if (m.code() == REPLY_FINISH_TYPE)
            ++paced.started;
    };
    paced.started = 3;
    EXPECT_EQ(engine.checkIntegrity(), 1901);
    EXPECT_EQ(service.frames().size(), 4u);
    EXPECT_TRUE(log.contains("Integrity check has been done"));
}

TEST_F(FrontEndTest, IntegrityCheckGivesUpAfterNineAttempts)
{
    LogLines log;
    PacedClock paced(service, log);
    paced.answering = false;
    FrontEnd engine(options(paced.clock()));
    const long start = paced.ms / 1000;
    EXPECT_EQ(engine.checkIntegrity(), -1022);
    EXPECT_EQ(service.frames().size(), 9u);
    // Nine waits of a little over 10 s, each after the first a little
    // after a short wait for the late reply of the one before.
    EXPECT_LE(paced.ms / 1000 - start, 9 * 12 + 8 * CmdIssuer::kLateReplyGrace);
}

TEST_F(FrontEndTest, IntegrityCheckAnswersThatEndIt)
{
    LogLines log;
    PacedClock paced(service, log);
    FrontEnd engine(options(paced.clock()));
    engine.onFrame = [&](Message &m) {
        if (m.code() == REPLY_FINISH_TYPE)
            ++paced.started;
    };
    // The service's refusal is not retried; a damaged status is no pass.
    service.script(COMMAND_CHECK_INTEGRITY_TYPE, {{REPLY_FINISH_TYPE, le32(-13)}});
    EXPECT_EQ(engine.checkIntegrity(), -13);
    service.script(COMMAND_CHECK_INTEGRITY_TYPE, {{REPLY_FINISH_CHECK_CHECKSUMS, "ok"}, {REPLY_FINISH_TYPE, le32(0)}});
    EXPECT_EQ(engine.checkIntegrity(), -14);
    service.script(COMMAND_CHECK_INTEGRITY_TYPE, {{REPLY_FINISH_CHECK_CHECKSUMS, "0"}, {REPLY_FINISH_TYPE, le32(0)}});
    EXPECT_EQ(engine.checkIntegrity(), 0);
    EXPECT_EQ(service.frames().size(), 3u);
}

TEST_F(FrontEndTest, IntegrityRecomputation)
{
    FrontEnd engine(options());
    for (int code : {1901, -1901})
        EXPECT_TRUE(engine.isFixableIntegrityError(code)) << code;
    for (int code : {0, 1902, -1022, 1032, 1033})
        EXPECT_FALSE(engine.isFixableIntegrityError(code)) << code;

    if (geteuid() != 0)
        GTEST_SKIP() << "the local recomputation needs root";
    EXPECT_TRUE(engine.canComputeIntegrity());
    // Lists that cannot be written: a positive 1035, nothing sent.
    HUI::Options o = options();
    const std::string missing = dir.file("none") + "/";
    o.integrityPaths = {missing + "orig", missing + "system", missing + "result", missing + "current",
                        missing + "boot", missing + "defconfig", missing + "ini"};
    FrontEnd failing(o);
    EXPECT_EQ(failing.computeIntegrity(true), 1035);
    EXPECT_TRUE(service.frames().empty());
}

// Another user is not offered the recomputation and does not compute here.
// Their engine runs on a thread with their ids: the fixture's peers run.
TEST_F(FrontEndTest, IntegrityRecomputationIsRootsAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    HUI::Options asOther = options();
    asOther.semaphore = semName + "_other";
    const int child = vrt::test::runOnThreadAs(65534, 65534, [&] {
        FrontEnd other(asOther);
        return other.canComputeIntegrity() ? 1 : 0;
    });
    sem_unlink(asOther.semaphore.c_str());
    EXPECT_EQ(child, 0);
}

TEST_F(FrontEndTest, EntropyModuleMarker)
{
    FrontEnd engine(options());
    EXPECT_TRUE(engine.isEntropyEnabled());
    EXPECT_TRUE(engine.isEntropyEnabledVerbosely());
    EXPECT_TRUE(engine.shown.empty());

    writeText(dir.file("rng0"), "");
    EXPECT_FALSE(engine.isEntropyEnabled());
    EXPECT_FALSE(engine.isEntropyEnabledVerbosely());
    EXPECT_FALSE(engine.isEntropyEnabledVerbosely());
    ASSERT_EQ(engine.shown.size(), 2u);
    EXPECT_EQ(engine.shown[0].first, 3);
    EXPECT_EQ(engine.shown[0].second, "Entropy collecting module is disabled");
    // Gathering is not even asked for.
    EXPECT_EQ(engine.tryGenerateEntropy(4).first, -1608);
    EXPECT_EQ(engine.entropyAsked, 0);
}

TEST_F(FrontEndTest, KeyImportChecksTheFormatBeforeAnyStorage)
{
    FrontEnd engine(options());
    const std::string source = dir.file("source-keys");
    struct Case {
        const char *what;
        std::vector<DigitalParameter> numbers;
        int result;
    } cases[] = {
        {"format 6", {{PT_RAS_VERSION, 6}}, -1306},
        {"format 2", {{PT_RAS_VERSION, 2}, {PT_KEY_STORAGE_TYPE, 1}}, -1306},
        // Defaults: format 4 passes, and the key is not there.
        {"no numbers", {}, -1085},
        {"format 3 from a folder without the key", {{PT_RAS_VERSION, 3}, {PT_KEY_STORAGE_TYPE, 1}}, -1085},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HUI::ParameterBag bag;
        bag.setParam(PT_KEY_DEVICE, source);
        bag.setParam(PT_KEY_CONTAINER, "key");
        bag.setParam(PT_KEY_PASSWORD, "pw");
        bag.numbers.assign(c.numbers.begin(), c.numbers.end());
        EXPECT_EQ(engine.SendCommand(28, bag), c.result);
        if (c.result == -1306) {
            struct stat st;
            EXPECT_NE(stat(source.c_str(), &st), 0) << "a storage was opened";
        }
    }
    EXPECT_EQ(engine.entropyAsked, 0);
}

TEST(ProfileDecryption, CodesAndTrials)
{
    const std::pair<int, int> table[] = {{0, 0},     {1, -1304}, {2, -1300}, {3, -1086},
                                         {4, -1300}, {5, -1307}, {6, -1300}, {42, -1300}};
    for (const auto &[error, status] : table)
        EXPECT_EQ(HUI::profileDecryptionCodeToStatus(error), status) << error;

    // A damaged profile fails under every candidate, and no candidate stays
    // in the clear.
    const std::string text = "{\"not\": \"a profile\"}";
    ProfilePasswordTrial<char> newer(std::vector<unsigned char>(text.begin(), text.end()));
    ProfilePasswordTrial<unsigned char> older(std::vector<unsigned char>(text.begin(), text.end()));
    for (auto *trial : {static_cast<void *>(&newer), static_cast<void *>(&older)}) {
        std::string candidate = "secret-candidate";
        const int status = trial == &newer ? newer(candidate) : older(candidate);
        EXPECT_NE(status, 0);
        EXPECT_NE(candidate, "secret-candidate");
    }
}

} // namespace hui_integrity_test
