// What the GUI engine checks before and while the window starts: the
// installation's integrity (with recomputing offered), the key storage a
// profile's key lives on, and the protocol generation of a stored key.
#include "Executor.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/cmd_issuer.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <crypto/system_random.h>

#include <QMessageBox>

#include <cstring>
#include <memory>

namespace {

// Key files of the newer tunnel protocol are at least this long.
constexpr int kNewerKeyFormat = 905;
constexpr int kKeyStorageTypeRecord = 2;
// "vrt service is not available".
constexpr int kServiceAbsent = -1080;

} // namespace

namespace {

// The user is asked whether to recompute the reference checksums that
// `result` found wrong: true for Yes.
bool recomputeAgreed(int result)
{
    const QString question = QString::fromStdString(vrt::messages::error_string(result)) + QLatin1Char('\n') +
                             QString::fromStdString(vrt::messages::recalculate_checksums_question());
    // The box is modal and runs its own event loop, so this has to be called on the GUI thread.
    // Closing it or pressing Escape does not yield Yes and therefore counts as a refusal.
    QMessageBox box(QMessageBox::Question, Executor::tr("Integrity check – Varmonde VQR Client"), question,
                    QMessageBox::Yes | QMessageBox::No, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

// The blocking form of the check. It repeats after each successful recomputation, so new checksums
// are never reported as good without being checked. The loop ends when the result is not fixable,
// recomputing is impossible or declined, or the recomputation fails.
int Executor::checkOrComputeIntegrity()
{
    for (;;) {
        const int result = checkIntegrity();
        if (!isFixableIntegrityError(result) || !canComputeIntegrity())
            return result;
        if (!recomputeAgreed(result))
            return result;
        // The caller gets the code of the check that failed, not the error of the recomputation.
        if (computeIntegrity(false) != 0)
            return result;
    }
}

void Executor::startIntegrityCheck(bool offerRecomputing)
{
    bool idle = false;
    // Only one check runs at a time. A call made meanwhile returns at once and gets no signal of
    // its own; the running check's integrityChecked serves both.
    if (!integrityRunning.compare_exchange_strong(idle, true))
        return;
    runIntegrityJob(false, 0, offerRecomputing);
}

// One check (after a recomputation when asked) on the check's own thread
// and channel: a reply meant for a command of the worker or of the window
// is never taken for its answer, nor the other way round.
void Executor::runIntegrityJob(bool recomputeFirst, int failedResult, bool offerRecomputing)
{
    // Guards the thread and the channel, which stopIntegrityCheck also handles.
    std::lock_guard<std::mutex> lock(integrityLock);
    // Assigning to a std::thread that is still joinable would terminate the program. The wait is
    // short when onIntegrityAnswer starts the next round, because posting that answer was the old
    // thread's last step.
    if (integrityThread.joinable())
        integrityThread.join();
    // The channel is opened once and kept for later rounds. If opening fails it stays null, the
    // thread reports kServiceAbsent, and the next round tries again.
    if (!integrityChannel) {
        try {
            integrityChannel = std::make_unique<UserInterface::CmdIssuer>(
                nullptr, opts.engine.commandPeer, std::string(), opts.engine.clock,
                UserInterface::CmdIssuer::Sender{opts.engine.commandPeer, 0});
        } catch (const std::exception &e) {
            vrt::log::error("Cannot open a channel for the integrity check: %s") % e.what();
        }
        // A stop requested before this channel existed could not reach it, so it is passed on
        // here.
        if (integrityChannel && waitsReleased)
            integrityChannel->stopWaiting();
    }
    // The thread gets a plain pointer while integrityChannel keeps ownership, so the channel has
    // to outlive the thread.
    UserInterface::CmdIssuer *channel = integrityChannel.get();
    integrityThread = std::thread([=] {
        bool recomputeFailed = false;
        int result = kServiceAbsent;
        // A failed recomputation skips the check. A successful one goes on to the check, whose
        // result is the one reported.
        if (recomputeFirst && computeIntegrity(false) != 0)
            recomputeFailed = true;
        else if (channel)
            result = checkIntegrity(*channel);
        // The queued call moves the answer to this object's thread, where a message box may be
        // shown and the next round started.
        QMetaObject::invokeMethod(
            this, [=] { onIntegrityAnswer(result, recomputeFailed, failedResult, offerRecomputing); },
            Qt::QueuedConnection);
    });
}

void Executor::onIntegrityAnswer(int result, bool recomputeFailed, int failedResult, bool offerRecomputing)
{
    if (recomputeFailed) {
        integrityRunning = false;
        emit integrityChecked(failedResult);
        return;
    }
    // The question comes last so the user is asked only when a Yes can be acted on.
    // integrityRunning stays true while the box is open and through the next round, which keeps
    // startIntegrityCheck from starting another.
    if (offerRecomputing && !waitsReleased && isFixableIntegrityError(result) && canComputeIntegrity() &&
        recomputeAgreed(result)) {
        // The present result goes along as failedResult, to be reported if the recomputation
        // fails.
        runIntegrityJob(true, result, offerRecomputing);
        return;
    }
    // Cleared before the signal, so a directly connected slot can start a new check.
    integrityRunning = false;
    emit integrityChecked(result);
}

// Ends the channel's waiting first, so the thread does not sit out a reply. The thread is then
// taken out under the lock and joined after the lock is released; a second call finds nothing left
// to join.
void Executor::stopIntegrityCheck()
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(integrityLock);
        if (integrityChannel)
            integrityChannel->stopWaiting();
        finished.swap(integrityThread);
    }
    if (finished.joinable())
        finished.join();
}

// Every failure gives 0: no storage, no readable profile, no certificate, a bad slot index or no
// metadata. A caller cannot tell these from a key that has no storage type recorded.
int Executor::profileKeyStorageType(const std::string &profile)
{
    PContext context(this);
    std::unique_ptr<CertStorage, void (*)(CertStorage *)> storage(CertStorage::Open(context, CertStorage::CT_USER),
                                                                   CertStorage::Close);
    if (!storage)
        return 0;
    _Account account;
    try {
        if (profile.empty() || loadAccount(profile, account) != 0 || account.cert.empty())
            return 0;
    } catch (const std::exception &e) {
        vrt::log::warning("Cannot read the profile \"%s\": %s") % profile % e.what();
        return 0;
    }
    int slot = 0;
    if (!certSlotOf(account.cert, slot)) {
        vrt::log::error("Cannot convert certificate index from string to int: %s") %
            ("not a hexadecimal slot index: \"" + account.cert + "\"");
        return 0;
    }
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    if (storage->GetMeta(meta, slot) < 0)
        return 0;
    int type = 0;
    // The loop does not stop at the first match, so the last well-formed record wins: values 2 and
    // then 5 give 5.
    for (const auto &record : meta.records) {
        if (record.type != kKeyStorageTypeRecord || record.value.size() != sizeof(int32_t))
            continue;
        int32_t value = 0;
        // Copied bytewise because the record's buffer need not be aligned for an int32_t. The size
        // test above guarantees exactly four bytes.
        std::memcpy(&value, record.value.data(), sizeof value);
        type = value;
    }
    return type;
}

// Returns 3 or 4, or -1 when the storage cannot be opened or the key cannot be read. The number
// Get returns decides: 904 gives 3, 905 gives 4.
int Executor::keyProtocolVersion(const std::string &storagePath, int storageType, const std::string &pinCode,
                                 int keyIndex)
{
    PContext context(this);
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(
        KeyStorage::Open(context, storagePath, pinCode, storageType), KeyStorage::Close);
    if (!storage)
        return -1;
    SecContainer key;
    const int format = storage->Get(key, keyIndex, -1);
    // Only the returned number matters, so the key bytes are overwritten at once, before the
    // result is tested, which covers a failed read that left some data behind.
    if (!key.empty())
        crypto::systemRandom(key.data(), key.size());
    storage.reset();
    if (format < 0)
        return -1;
    return format < kNewerKeyFormat ? 3 : 4;
}
