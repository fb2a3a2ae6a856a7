#include "models/CertificateModelCache.h"

#include "certs/cert_storage.h"
#include "settings/general_settings.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The CRL grace of the general settings: a negative number in the file
// arrives wrapped and means none, as the CRL checks read it.
int64_t graceSeconds()
{
    GeneralSettings settings;
    settings.loadConfig();
    const int64_t days = static_cast<int32_t>(settings.data.crl_allowed_expiration_days);
    return days > 0 ? days * kSecondsPerDay : 0;
}

} // namespace

CertStatusCache::CertStatusCache(std::string crlStore, std::string caStore, std::string settingsFolder)
    : crlStore_(std::move(crlStore)), caStore_(std::move(caStore)), settingsFolder_(std::move(settingsFolder))
{
}

std::unique_ptr<CertStatusCache> CertStatusCache::ofStores(PContext &ctx)
{
    const auto folderOf = [&](CertStorage::CertType type) {
        std::unique_ptr<CertStorage> store(CertStorage::Open(ctx, type));
        return store ? store->baseFolder() : std::string();
    };
    return std::make_unique<CertStatusCache>(folderOf(CertStorage::CT_CRL), folderOf(CertStorage::CT_CA),
                                             std::filesystem::path(GeneralSettings().getPath()).parent_path().string());
}

CertStatusCache::~CertStatusCache() = default;

void CertStatusCache::clear()
{
    codes_.clear();
    stores_.reset();
    ++epoch_;
    started_ = false;
}

std::shared_ptr<const UserInterface::CertProcessor::StoresReading>
CertStatusCache::stores(PContext &ctx, const std::vector<int64_t> &rowTimes)
{
    if (!started_ || (watch_.active() && changed()))
        restart(ctx, rowTimes);
    return watch_.active() ? stores_ : nullptr;
}

bool CertStatusCache::changed()
{
    return watch_.changed() || static_cast<int64_t>(now()) >= validUntil_;
}

void CertStatusCache::restart(PContext &ctx, const std::vector<int64_t> &rowTimes)
{
    codes_.clear();
    stores_.reset();
    started_ = true;
    ++epoch_;
    // Watching starts before the stores are read: what changes while they
    // are read is an event for the next answer.
    if (!watch_.start({{crlStore_, true}, {caStore_, true}, {settingsFolder_, false}}))
        return;

    // The next moment at which a CRL or a certificate starts or stops being
    // current, with or without the CRL grace.
    const int64_t current = static_cast<int64_t>(now());
    int64_t next = std::numeric_limits<int64_t>::max();
    const auto limit = [&](int64_t t) {
        if (t > current)
            next = std::min(next, t);
    };
    const int64_t grace = graceSeconds();
    stores_ = UserInterface::CertProcessor::readStores(ctx);
    for (const auto &crl : stores_->crls) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(crl.second.data());
        const UserInterface::CertProps props =
            UserInterface::CertProcessor::parseCrl(SecContainer(bytes, bytes + crl.second.size()));
        limit(props.notBefore);
        limit(props.notAfter + 1);
        limit(props.notAfter + grace + 1);
    }
    UserInterface::CertProcessor cas;
    cas.ctx = ctx;
    cas.certType = CertStorage::CT_CA;
    UserInterface::CertProcessor::InfoList list;
    cas.fillInfoList(list);
    for (const auto &ca : list) {
        limit(ca.second.notBefore);
        limit(ca.second.notAfter + 1);
    }
    for (int64_t t : rowTimes)
        limit(t);
    validUntil_ = next;
}

CertStatusCache::Codes &CertStatusCache::at(int storageIndex, PContext &ctx, const std::vector<int64_t> &rowTimes)
{
    if (!started_ || (watch_.active() && changed()))
        restart(ctx, rowTimes);
    if (!watch_.active()) {
        // No watch: nothing may be reused.
        codes_.clear();
        ++epoch_;
    }
    return codes_[storageIndex];
}
