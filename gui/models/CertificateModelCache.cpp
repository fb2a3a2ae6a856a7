#include "models/CertificateModelCache.h"

#include "certs/cert_storage.h"
#include "settings/general_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <limits>

namespace {

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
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

CertStatusCache::~CertStatusCache()
{
    if (fd_ >= 0)
        ::close(fd_);
}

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
    if (!started_ || (fd_ >= 0 && changed()))
        restart(ctx, rowTimes);
    return fd_ >= 0 ? stores_ : nullptr;
}

bool CertStatusCache::watch(const std::string &folder, bool withSlots)
{
    if (inotify_add_watch(fd_, folder.c_str(), kChanges | IN_ONLYDIR) < 0)
        return false;
    if (!withSlots)
        return true;
    // Listed after the folder's own watch: a slot made meanwhile is an event.
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        if (inotify_add_watch(fd_, path.c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW) < 0 && errno != ENOTDIR)
            ok = false;
    }
    closedir(dir);
    return ok;
}

bool CertStatusCache::changed()
{
    bool any = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: nothing (more) happened. Anything else: the watch can no
        // longer be trusted.
        if (n < 0 && errno != EAGAIN)
            any = true;
        break;
    }
    return any || static_cast<int64_t>(now()) >= validUntil_;
}

void CertStatusCache::restart(PContext &ctx, const std::vector<int64_t> &rowTimes)
{
    codes_.clear();
    stores_.reset();
    started_ = true;
    ++epoch_;
    if (fd_ >= 0)
        ::close(fd_);
    // Watching starts before the stores are read: what changes while they
    // are read is an event for the next answer.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        !(watch(crlStore_, true) && watch(caStore_, true) && watch(settingsFolder_, false))) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0)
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
    if (!started_ || (fd_ >= 0 && changed()))
        restart(ctx, rowTimes);
    if (fd_ < 0) {
        // No watch: nothing may be reused.
        codes_.clear();
        ++epoch_;
    }
    return codes_[storageIndex];
}
