/*
 * Puts a cache of slot bytes and key metadata in front of another certificate storage. Each cached
 * read first takes in the folder watch's notices; a change empties both maps, restarts the watch
 * and gives the reading a new number. Without an active watch the reads go straight to the
 * storage. Writes and the other reads are forwarded and leave the maps alone, relying on the
 * notice that a write causes.
 */
#include "models/WatchedCertStorage.h"

#include <atomic>

namespace {

// Readings are numbered across all the storages of the process, so that a
// number kept from one storage never matches a reading of another.
std::atomic<uint64_t> lastReading{0};

} // namespace

// The base class is initialised before storage_, so the folder is read while the parameter still
// owns the storage. The watch starts only at the first question.
WatchedCertStorage::WatchedCertStorage(Owned storage)
    : CertStorage(storage->baseFolder(), false), storage_(std::move(storage))
{
}

WatchedCertStorage::~WatchedCertStorage() = default;

void WatchedCertStorage::reopened(Owned storage)
{
    // The comparison must come before m_base is overwritten.
    const bool moved = storage->baseFolder() != m_base;
    storage_ = std::move(storage);
    if (moved) {
        m_base = storage_->baseFolder();
        // The old folder's answers stay in the maps for now, but every cached read calls
        // takeNotices() first, which restarts on the new m_base.
        started_ = false;
    }
}

void WatchedCertStorage::restart()
{
    metas_.clear();
    bytes_.clear();
    // Incrementing before use makes the first number 1, which leaves 0 for "nothing read yet".
    reading_ = ++lastReading;
    // Watching starts before anything is read: a change made while a slot
    // is read is a notice for the next question.
    started_ = watch_.start({{m_base, true}});
}

void WatchedCertStorage::takeNotices()
{
    // If the watch could not start, started_ stays false and each question tries again, under a
    // new number.
    if (!started_ || watch_.changed())
        restart();
}

uint64_t WatchedCertStorage::reading()
{
    takeNotices();
    return reading_;
}

int WatchedCertStorage::GetMeta(CertMetadata &meta, int index)
{
    takeNotices();
    if (!watch_.active())
        return storage_->GetMeta(meta, index);
    auto known = metas_.find(index);
    if (known == metas_.end()) {
        CertMetadata read{std::vector<CertMetadata::Record>()};
        const int result = storage_->GetMeta(read, index);
        // Failures are kept too: a slot that gave an error answers with the same error, without
        // another read, until a notice arrives.
        known = metas_.emplace(index, std::make_pair(result, std::move(read.records))).first;
    }
    // A failed read leaves the caller's records as they were, as the
    // storage does.
    if (known->second.first == 0)
        meta.records = known->second.second;
    return known->second.first;
}

int WatchedCertStorage::getPublicContainer(std::vector<char> &out, int index)
{
    takeNotices();
    if (!watch_.active())
        return storage_->getPublicContainer(out, index);
    auto known = bytes_.find(index);
    if (known == bytes_.end()) {
        std::vector<char> read;
        const int result = storage_->getPublicContainer(read, index);
        // Bytes left by a failed read are dropped, since only the result code will be used.
        if (result != 0)
            read.clear();
        known = bytes_.emplace(index, std::make_pair(result, std::move(read))).first;
    }
    if (known->second.first == 0)
        out = known->second.second;
    return known->second.first;
}

int WatchedCertStorage::Add(PkiProperties &props)
{
    return storage_->Add(props);
}

int WatchedCertStorage::Add(const SecContainer &bytes, PContext *ctx)
{
    return storage_->Add(bytes, ctx);
}

int WatchedCertStorage::Replace(int index, const SecContainer &bytes, PContext *ctx)
{
    return storage_->Replace(index, bytes, ctx);
}

int WatchedCertStorage::Get(PkiProperties &props, int index, int kind)
{
    return storage_->Get(props, index, kind);
}

int WatchedCertStorage::SetMeta(CertMetadata &meta, int index, PContext *ctx)
{
    return storage_->SetMeta(meta, index, ctx);
}

int WatchedCertStorage::Del(int index)
{
    return storage_->Del(index);
}

int WatchedCertStorage::List(std::list<int> &indexes)
{
    return storage_->List(indexes);
}

int WatchedCertStorage::getContainer(SecContainer &out, int index)
{
    return storage_->getContainer(out, index);
}

SecContainer WatchedCertStorage::getContainer(const std::string &path)
{
    return storage_->getContainer(path);
}

int WatchedCertStorage::getCertFilePath(int index, std::string &path)
{
    return storage_->getCertFilePath(index, path);
}

int WatchedCertStorage::getCertIndex(const SecContainer &cert)
{
    return storage_->getCertIndex(cert);
}
