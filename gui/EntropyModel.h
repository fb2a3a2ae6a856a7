// The mouse entropy game for QML: a target jumps around the screen, and the
// timing and accuracy of each click feed the connection random source until
// it is ready and yields the next seed. Also the first base of the GUI
// engine and the request model, which keep a seed in it.
#pragma once

#include "vrtgui_export.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>

class QTimer;
class RdtscReader;
class Target;
namespace crypto {
class randomInterface;
}

class VRTGUI_API EntropyModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int entropyProgress READ entropyProgress WRITE setEntropyProgress NOTIFY entropyUpdate)

public:
    // A fresh random source, installed process-wide; tests hand in their own.
    using RandomSourceFactory = std::function<std::shared_ptr<crypto::randomInterface>()>;

    static constexpr int kRevokeIntervalMs = 2000;
    // The shown progress rises by this much per click, up to the limit,
    // even while the source's own readiness lags.
    static constexpr int kFloorStep = 3;
    static constexpr int kFloorLimit = 66;

    explicit EntropyModel(QObject *parent = nullptr);
    EntropyModel(RandomSourceFactory factory, QObject *parent);
    ~EntropyModel() override;

    int entropyProgress() const { return progress; }
    void setEntropyProgress(int value);

    Q_INVOKABLE void generateEntropy();
    Q_INVOKABLE void cancelEntropyGeneration();
    Q_INVOKABLE bool isGenerating() const { return generating; }
    Q_INVOKABLE bool canTarnvikBeUsed() const;

signals:
    void entropyUpdate(int progress);
    void entropyReady(QByteArray nextSeed);
    void entropyFailed();

protected:
    // The seed of the last successful game, or the one handed in by QML.
    QByteArray nextSeed;

    // For tests: the running game's target and revoke timer.
    Target *currentTarget() const;
    QTimer *revokeTimer() const { return timer; }
    int progressFloor() const { return floor; }

private slots:
    void revokeLastEntropy();
    void setXY(int x, int y);
    void updateTarget();

private:
    void installFreshSource();
    void fillEntropyV4FromTarnvik();
    void endGame();
    // The counter, once `measuring` is done with it.
    RdtscReader &measured();

    RandomSourceFactory factory;
    std::shared_ptr<crypto::randomInterface> source;
    QTimer *timer = nullptr;
    int progress = 0;
    int floor = 0;
    int centreX = 0;
    int centreY = 0;
    QPointer<Target> target;
    // The counter made, measured and started with the model, and its value
    // then; measured() takes it over.
    struct Measured {
        std::unique_ptr<RdtscReader> counter;
        uint64_t value = 0;
    };
    std::future<Measured> measuring;
    std::unique_ptr<RdtscReader> counter;
    uint64_t lastCounter = 0;
    bool generating = false;
};
