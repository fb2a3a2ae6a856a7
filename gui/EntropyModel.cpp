/*
 * Gathers randomness for a seed, from the tarnvik module when it can be used and otherwise from a
 * game in which the user hits a moving target. Each hit feeds the time since the last one and the
 * distance from the centre to the source, then moves the target; a timeout or a click outside
 * takes the last chunk back. The game runs until the source is ready, breaks or the user cancels.
 * The counter is measured on a background thread, and measured() must collect it before counter is
 * used directly.
 */
#include "EntropyModel.h"

#include "Target.h"

#include "entropy/hardware_hooks.h"
#include "entropy/rdtsc_reader.h"
#include "hui/seed_container.h"
#include "log/log.h"

#include <crypto/hlcrypt_random.h>
#include <v3proto_library.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

std::shared_ptr<crypto::randomInterface> freshConnectionRandom()
{
    return crypto::getConnectionRandom(true);
}

} // namespace

EntropyModel::EntropyModel(QObject *parent) : EntropyModel(freshConnectionRandom, parent) {}

EntropyModel::EntropyModel(RandomSourceFactory sourceFactory, QObject *parent)
    : QObject(parent), factory(std::move(sourceFactory)), timer(new QTimer(this))
{
    source = factory();
    connect(timer, &QTimer::timeout, this, &EntropyModel::revokeLastEntropy);
    // The counter's measure sleeps half a second, which the game needs long
    // after the model is made: on the thread that starts with the model, the
    // calling thread (a window on its way) does not wait for it.
    // The thread owns nothing of the model: it hands the counter over and
    // ends on its own, so a model that lives until the process ends (the
    // program's one controller) leaves no thread to be joined.
    std::promise<Measured> done;
    // The future has to be taken before the promise moves into the thread.
    measuring = done.get_future();
    std::thread([done = std::move(done)]() mutable {
        Measured made;
        made.counter = std::make_unique<RdtscReader>();
        made.counter->start();
        made.value = made.counter->value();
        done.set_value(std::move(made));
    }).detach();
}

// The target is created without a parent, so it is deleted here; with no game running the pointer
// is null, which delete accepts. If the counter was not collected yet, measured() waits here for
// the background thread.
EntropyModel::~EntropyModel()
{
    delete target.data();
    measured().stop();
}

// A future gives its result once and is invalid afterwards, so the first call may block and fills
// counter and lastCounter, and later calls return the same counter at once.
RdtscReader &EntropyModel::measured()
{
    if (measuring.valid()) {
        Measured made = measuring.get();
        counter = std::move(made.counter);
        lastCounter = made.value;
    }
    return *counter;
}

Target *EntropyModel::currentTarget() const
{
    return target.data();
}

bool EntropyModel::canTarnvikBeUsed() const
{
    return tarnvik::can_be_used();
}

// Revokes whatever the new source already counts, so that a game starts from nothing. If the
// factory returns null, setXY and revokeLastEntropy do nothing.
void EntropyModel::installFreshSource()
{
    source = factory();
    if (source)
        source->revokeAllEntropy();
}

void EntropyModel::generateEntropy()
{
    if (generating) {
        vrt::log::info("Already in the proccess of generating entropy");
        return;
    }
    generating = true;
    vrt::log::info("Start entropy generation");
    installFreshSource();
    progress = 0;
    floor = 0;
    emit entropyUpdate(0);
    if (tarnvik::can_be_used()) {
        // Reports success or failure by signal before it returns; no target is shown on this path.
        fillEntropyV4FromTarnvik();
        return;
    }
    // Going through measured() first fills counter, and keeps a late collection from overwriting
    // the lastCounter set below. The restart makes the first delta count from the start of the
    // game.
    measured().stop();
    counter->start();
    lastCounter = counter->value();

    target = new Target();
    connect(target, &Target::setXY, this, &EntropyModel::setXY);
    connect(target, &Target::clickedOutside, this, &EntropyModel::revokeLastEntropy);
    // The centre is in the target's own coordinates, the ones setXY compares the hit with.
    centreX = target->width() / 2;
    centreY = target->height() / 2;
    target->show();
    updateTarget();
}

// Clears generating before callers emit their signals, so a slot may start a new game.
void EntropyModel::endGame()
{
    timer->stop();
    if (target) {
        target->hide();
        target->releaseMouse();
        // This can run inside a slot called by the target's own signal, so the target must outlive
        // the call.
        target->deleteLater();
    }
    target = nullptr;
    generating = false;
}

void EntropyModel::cancelEntropyGeneration()
{
    if (!generating)
        return;
    endGame();
    vrt::log::info("User canceled entropy generation");
}

void EntropyModel::updateTarget()
{
    if (!target)
        return;
    const QRect desktop = QApplication::desktop()->geometry();
    // rand() only picks where the target appears; the samples come from the counter and the hit.
    // The desktop's corner is added because its geometry need not begin at 0,0.
    const QPoint place = Target::placeOn(desktop.size(), target->size(), [] { return std::rand(); });
    target->move(desktop.topLeft() + place);
    target->grabMouse();
    // Starting a running timer begins its interval anew, so each hit gives the user the full time
    // for the next one.
    timer->start(kRevokeIntervalMs);
}

void EntropyModel::setXY(int x, int y)
{
    if (!generating || !source)
        return;
    const uint64_t now = measured().value();
    uint64_t delta = now - lastCounter;
    lastCounter = now;
    // A hit at 53,54 with the centre at 50,50 gives sqrt(16 + 9) = 5. The fraction is cut off.
    int32_t distance = static_cast<int32_t>(
        std::sqrt(static_cast<double>(centreY - y) * (centreY - y) + static_cast<double>(centreX - x) * (centreX - x)));
    // The samples are built on the addresses of delta and distance, so these are cleared only
    // after addEntropy has returned.
    const std::vector<crypto::Entropy> samples = {
        {1, reinterpret_cast<const uint8_t *>(&delta), sizeof delta},
        {0, reinterpret_cast<const uint8_t *>(&distance), sizeof distance},
    };
    V4MaskedSecContainer seed(vrt::seed::kSeedLength);
    const auto result = source->addEntropy(samples, seed);
    delta = 0;
    distance = 0;
    // Only Broken ends the game; another result that is not Ok is printed and play goes on.
    if (result == crypto::AddEntropyResult::Broken) {
        floor = 0;
        progress = 0;
        endGame();
        emit entropyFailed();
        return;
    }
    if (result != crypto::AddEntropyResult::Ok)
        std::cout << "Failed to add an entropy" << std::endl;
    if (source->isReady()) {
        vrt::log::info("Entropy ready");
        endGame();
        V4SecContainer plain;
        seed.body(plain);
        nextSeed = QByteArray(reinterpret_cast<const char *>(plain.bytes.data()), static_cast<int>(plain.bytes.size()));
        progress = 100;
        emit entropyUpdate(100);
        emit entropyReady(nextSeed);
        return;
    }
    // The floor rises with the hits until it reaches its limit, so the shown percentage moves even
    // while the source reports less.
    if (floor < kFloorLimit)
        floor += kFloorStep;
    progress = std::max(source->getReadyPercent(), floor);
    emit entropyUpdate(progress);
    updateTarget();
    vrt::log::debug("Entropy readiness percent: %d") % progress;
}

void EntropyModel::revokeLastEntropy()
{
    if (!source)
        return;
    source->revokeLastEntropy();
    if (floor > 2)
        floor -= kFloorStep;
    progress = std::max(source->getReadyPercent(), floor);
    emit entropyUpdate(progress);
    // Moves the target and restarts the timer, so an idle user loses one chunk per interval. After
    // the game there is no target, and the timer stays stopped.
    updateTarget();
    vrt::log::debug("Revoke last chunk of entropy. Entropy ready percent: %d") % progress;
}

// Zero is a full reset, which also revokes the library's own random state and replaces the source.
// Other values set only progress and floor, the floor capped at its limit so that hits cannot
// raise it further. No entropyUpdate is emitted.
void EntropyModel::setEntropyProgress(int value)
{
    if (value == 0) {
        V3Proto::Random::revokeAllEntropy();
        installFreshSource();
        progress = 0;
        floor = 0;
    } else if (value > kFloorLimit) {
        progress = value;
        floor = kFloorLimit;
    } else {
        progress = value;
        floor = value;
    }
}

void EntropyModel::fillEntropyV4FromTarnvik()
{
    V4MaskedSecContainer seed(vrt::seed::kSeedLength);
    const int result = tarnvik::fill_entropy_v4(seed, source, [this](int percent) {
        progress = percent;
        emit entropyUpdate(percent);
    });
    if (result == 0) {
        V4SecContainer plain;
        seed.body(plain);
        nextSeed = QByteArray(reinterpret_cast<const char *>(plain.bytes.data()), static_cast<int>(plain.bytes.size()));
        vrt::log::info("Entropy ready");
        // Cleared before the signal, so a slot that asks for another seed is not turned away as
        // already running.
        generating = false;
        progress = 100;
        timer->stop();
        emit entropyReady(nextSeed);
        return;
    }
    // Any failure of the module ends the game: a game left marked running
    // would refuse every later start.
    vrt::log::error("Entropy generation failed");
    generating = false;
    emit entropyFailed();
}
