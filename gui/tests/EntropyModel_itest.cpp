// The mouse entropy game against a scripted random source: target size and
// placement, the progress floor, revokes by timer and by a missed click, the
// source's refusal and the 40-byte seed.
#include "EntropyModel.h"
#include "Target.h"

#include <crypto/hlcrypt_random.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace entropy_model_itest {

namespace {

// Ready after `readyAfter` accepted portions; `percentStep` per portion.
class ScriptedSource : public crypto::randomInterface {
public:
    // No test clicks anywhere near 1000 times, so the source stays unready unless a test lowers
    // this.
    int readyAfter = 1000;
    // With 0 the source reports no readiness of its own, and the progress seen is the model's
    // floor alone.
    int percentStep = 0;
    crypto::AddEntropyResult answer = crypto::AddEntropyResult::Ok;
    // The counters are mutable because the interface declares the revoke and add methods const.
    mutable int portions = 0;
    mutable int revoked = 0;
    mutable int revokedAll = 0;
    mutable std::vector<std::pair<int, size_t>> samples;

    bool isReady() const override { return portions >= readyAfter; }
    // The model is tested only on gathering entropy, so the custom seed and generate calls simply
    // report failure.
    bool setCustomSeed(const V4SecContainer &, V4SecContainer &) const override { return false; }
    bool setCustomSeed(V4PSeed &, V4PSeed &) const override { return false; }
    bool generate(V4SecContainer &, size_t, V4SecContainer &) const override { return false; }
    bool generate(V4PSeed &, V4PSeed &, int *) const override { return false; }
    crypto::GenerateResult generate(V4SecContainer &, size_t, crypto::NewSeedCallback) override
    {
        return crypto::GenerateResult::Failed;
    }
    crypto::GenerateResult generate(uint8_t *, size_t, crypto::NewSeedCallback) override
    {
        return crypto::GenerateResult::Failed;
    }
    int revokeLastEntropy() const override
    {
        // Each call is counted, even with nothing left to revoke, while portions stops at 0.
        ++revoked;
        if (portions > 0)
            --portions;
        return 0;
    }
    int revokeAllEntropy() const override
    {
        ++revokedAll;
        portions = 0;
        return 0;
    }
    int getReadyPercent() const override { return std::min(100, portions * percentStep); }
    crypto::AddEntropyResult addEntropy(const std::vector<crypto::Entropy> &items, V4PSeed &seed) const override
    {
        // Samples are recorded before the answer is looked at, so a refused portion shows up here
        // but not in portions.
        for (const auto &item : items)
            samples.emplace_back(item.type, item.size);
        if (answer != crypto::AddEntropyResult::Ok)
            return answer;
        // The portion counts before readiness is checked: with readyAfter 3, the third call itself
        // delivers the seed.
        ++portions;
        if (isReady()) {
            std::vector<uint8_t> next(40);
            for (size_t i = 0; i < next.size(); ++i)
                next[i] = static_cast<uint8_t>(i + 1);
            // Bytes 1 to 40 let a test recognise the seed by its first and last byte.
            seed.assign(next.data(), next.size());
        }
        return answer;
    }
    size_t getSeedSize() const override { return 40; }
};

// Hands the model a factory that counts its calls and returns the same source each time, so the
// source's counters run on across restarts. The using lines open inherited members to the tests.
class Game : public EntropyModel {
public:
    Game(std::shared_ptr<ScriptedSource> source, int *installed)
        : EntropyModel(
              [source, installed] {
                  ++*installed;
                  return source;
              },
              nullptr)
    {
    }
    using EntropyModel::currentTarget;
    using EntropyModel::progressFloor;
    using EntropyModel::revokeTimer;
};

class EntropyGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = std::make_shared<ScriptedSource>();
        game = std::make_unique<Game>(source, &installed);
    }
    void clickCentre()
    {
        // The target is fetched for each click, so no pointer is kept that the model might have
        // replaced. A failed ASSERT leaves only this helper, not the calling test.
        Target *target = game->currentTarget();
        ASSERT_NE(target, nullptr);
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    }
    void clickCorner()
    {
        Target *target = game->currentTarget();
        ASSERT_NE(target, nullptr);
        // The point (2, 2) lies inside the target's rectangle but does not count as a hit, so the
        // target itself receives the press and the model sees a miss.
        QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    }
    // Declared before game, and so destroyed after it: the model's factory holds a pointer to this
    // counter.
    int installed = 0;
    std::shared_ptr<ScriptedSource> source;
    std::unique_ptr<Game> game;
};

TEST(EntropyTarget, SideFollowsTheLargerDesktopDimension)
{
    struct Case {
        QSize desktop;
        int side;
    };
    // Landscape and portrait give the same side, since only the larger dimension matters. An empty
    // desktop gets the same 93 as 800x600, so the target never shrinks to nothing.
    for (const auto &c : std::vector<Case>{{{1920, 1080}, 144}, {{800, 600}, 93}, {{1080, 1920}, 144},
                                           {{3840, 2160}, 204}, {{0, 0}, 93}})
        EXPECT_EQ(Target::sideFor(c.desktop), c.side) << c.desktop.width() << "x" << c.desktop.height();
}

TEST(EntropyTarget, PlacementStaysOnTheDesktop)
{
    const auto seven = [] { return 7; };
    // Coordinates count from 1, so a draw of 7 lands on 8 in both directions.
    EXPECT_EQ(Target::placeOn({1920, 1080}, {144, 144}, seven), QPoint(8, 8));
    const auto huge = [] { return 1 << 30; };
    // A draw far beyond the free room, 1776 across and 936 down, must still leave the whole target
    // on the desktop.
    const QPoint far = Target::placeOn({1920, 1080}, {144, 144}, huge);
    EXPECT_GE(far.x(), 1);
    EXPECT_LE(far.x() + 144, 1920);
    EXPECT_LE(far.y() + 144, 1080);
    // No room in a direction: the target sits at the edge, no division by 0.
    EXPECT_EQ(Target::placeOn({144, 144}, {144, 144}, seven), QPoint(0, 0));
    // Each direction is decided by itself: 100 is narrower than the target and gives 0, while the
    // 456 free below still takes the draw.
    EXPECT_EQ(Target::placeOn({100, 600}, {144, 144}, seven), QPoint(0, 8));
}

TEST_F(EntropyGame, ClicksFeedTheSourceUntilItGivesA40ByteSeed)
{
    source->readyAfter = 3;
    source->percentStep = 30;
    // The spies are attached before the game starts, so they also record anything emitted by the
    // start.
    QSignalSpy updates(game.get(), &EntropyModel::entropyUpdate);
    QSignalSpy ready(game.get(), &EntropyModel::entropyReady);

    game->generateEntropy();
    ASSERT_TRUE(game->isGenerating());
    // Starting a game empties the source once, so leftovers from before cannot count towards the
    // seed.
    EXPECT_EQ(source->revokedAll, 1);
    ASSERT_NE(game->currentTarget(), nullptr);
    const QSize desktop = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(game->currentTarget()->width(), Target::sideFor(desktop));
    EXPECT_TRUE(game->revokeTimer()->isActive());
    EXPECT_EQ(game->revokeTimer()->interval(), EntropyModel::kRevokeIntervalMs);

    clickCentre();
    // One hit feeds two samples in a fixed order, an 8-byte one of type 1 and a 4-byte one of type
    // 0.
    ASSERT_EQ(source->samples.size(), 2u);
    EXPECT_EQ(source->samples[0], std::make_pair(1, size_t(8)));
    EXPECT_EQ(source->samples[1], std::make_pair(0, size_t(4)));
    // The source's 30 percent wins over the floor, which is only 3 after one click.
    EXPECT_EQ(game->entropyProgress(), 30);
    clickCentre();
    clickCentre();

    ASSERT_EQ(ready.count(), 1);
    const QByteArray seed = ready.at(0).at(0).toByteArray();
    ASSERT_EQ(seed.size(), 40);
    EXPECT_EQ(seed.at(0), 1);
    EXPECT_EQ(seed.at(39), 40);
    // The source itself reports 3 * 30 = 90 here, so the final 100 comes from the model on
    // completion.
    EXPECT_EQ(updates.last().at(0).toInt(), 100);
    EXPECT_FALSE(game->isGenerating());
    EXPECT_FALSE(game->revokeTimer()->isActive());
}

TEST_F(EntropyGame, ProgressRisesByTheFloorUpTo66Only)
{
    game->generateEntropy();
    int last = 0;
    for (int click = 1; click <= 30; ++click) {
        clickCentre();
        // The floor gains 3 per click and reaches 66 at click 22; clicks 23 to 30 leave it there,
        // because the source reports 0.
        const int expected = std::min(3 * click, EntropyModel::kFloorLimit);
        EXPECT_EQ(game->entropyProgress(), expected) << "click " << click;
        EXPECT_GE(game->entropyProgress(), last);
        last = game->entropyProgress();
    }
    // The source's own readiness moves it beyond.
    source->percentStep = 3;
    // This is portion 31, so the source now reports 31 * 3 = 93, above the floor's limit. The game
    // goes on because readiness needs 1000 portions, not a percentage.
    clickCentre();
    EXPECT_EQ(game->entropyProgress(), 93);
    EXPECT_TRUE(game->isGenerating());
}

TEST_F(EntropyGame, MissedClickAndTimerRevokeTheLastPortion)
{
    QSignalSpy updates(game.get(), &EntropyModel::entropyUpdate);
    game->generateEntropy();
    clickCentre();
    clickCentre();
    ASSERT_EQ(game->progressFloor(), 6);
    const size_t fed = source->samples.size();

    // A miss takes back one portion and one floor step, 6 to 3, and feeds no samples.
    clickCorner();
    EXPECT_EQ(source->revoked, 1);
    EXPECT_EQ(source->samples.size(), fed);
    EXPECT_EQ(game->progressFloor(), 3);
    EXPECT_EQ(updates.last().at(0).toInt(), 3);

    // The timer's tick, without waiting two seconds for it.
    ASSERT_TRUE(game->revokeTimer()->isActive());
    // QTimer::timeout is a private signal that outside code cannot emit directly, so it is invoked
    // by name through the meta-object.
    QMetaObject::invokeMethod(game->revokeTimer(), "timeout");
    EXPECT_EQ(source->revoked, 2);
    EXPECT_EQ(game->progressFloor(), 0);
    // With the floor back at 0 the timer keeps running: losing everything gathered does not end
    // the game.
    EXPECT_TRUE(game->revokeTimer()->isActive());
    EXPECT_TRUE(game->isGenerating());
}

TEST_F(EntropyGame, RefusingSourceEndsTheGameWithFailure)
{
    QSignalSpy failed(game.get(), &EntropyModel::entropyFailed);
    QSignalSpy ready(game.get(), &EntropyModel::entropyReady);
    game->generateEntropy();
    // One accepted click first brings the progress above 0, so the final check for 0 proves a
    // reset.
    clickCentre();
    source->answer = crypto::AddEntropyResult::Broken;
    clickCentre();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(ready.count(), 0);
    EXPECT_FALSE(game->isGenerating());
    EXPECT_EQ(game->entropyProgress(), 0);
    EXPECT_FALSE(game->revokeTimer()->isActive());
}

TEST_F(EntropyGame, TransientFailureKeepsTheGameGoing)
{
    game->generateEntropy();
    source->answer = crypto::AddEntropyResult::Failed;
    clickCentre();
    EXPECT_TRUE(game->isGenerating());
    // The floor rises with the click although the source did not count the portion; only Broken
    // ends the game.
    EXPECT_EQ(game->entropyProgress(), 3);
}

TEST_F(EntropyGame, SecondStartAndCancel)
{
    QSignalSpy updates(game.get(), &EntropyModel::entropyUpdate);
    game->generateEntropy();
    clickCentre();
    Target *target = game->currentTarget();
    const int before = installed;
    // A start during a running game changes nothing: same target, no new source, progress kept.
    game->generateEntropy();
    EXPECT_EQ(game->currentTarget(), target);
    EXPECT_EQ(installed, before);
    EXPECT_EQ(game->entropyProgress(), 3);

    const int emitted = updates.count();
    game->cancelEntropyGeneration();
    EXPECT_FALSE(game->isGenerating());
    // Cancelling emits no entropyUpdate, so a listener hears nothing of the reset from that
    // signal.
    EXPECT_EQ(updates.count(), emitted);
    EXPECT_FALSE(game->revokeTimer()->isActive());
    // A game can start again.
    game->generateEntropy();
    EXPECT_TRUE(game->isGenerating());
    EXPECT_EQ(game->entropyProgress(), 0);
}

TEST_F(EntropyGame, SettingTheProgress)
{
    struct Case {
        int value;
        int progress;
        int floor;
    };
    // The value becomes the progress as it is, while the floor takes at most 66 of it: 80 gives 80
    // and 66. No game needs to be running for this.
    for (const auto &c : std::vector<Case>{{80, 80, 66}, {67, 67, 66}, {66, 66, 66}, {40, 40, 40}, {0, 0, 0}}) {
        game->setEntropyProgress(c.value);
        EXPECT_EQ(game->entropyProgress(), c.progress) << c.value;
        EXPECT_EQ(game->progressFloor(), c.floor) << c.value;
    }
    // 0 discards what was gathered: a fresh source, emptied.
    const int before = installed;
    // Both counts are taken after the loop, because its last case sets 0 as well and has already
    // replaced the source once.
    const int emptied = source->revokedAll;
    game->setEntropyProgress(0);
    EXPECT_EQ(installed, before + 1);
    EXPECT_EQ(source->revokedAll, emptied + 1);
}

} // namespace

} // namespace entropy_model_itest
