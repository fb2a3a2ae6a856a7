#include "certs/crl_manager.h"

#include "certs/cert_chain.h"
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"
#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "config/cert_metadata.h"
#include "easy_net/http.h"
#include "easy_net/http_client.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "settings/safe_file.h"
#include "vrtcore_settings.h"

#include <crypto/p7b.h>
#include <crypto/x509cert.h>

#include <libintl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using UserInterface::CertProcessor;
using UserInterface::CertProps;
using UserInterface::VrtDn;
namespace detail = UserInterface::detail;

const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

constexpr int32_t kMetaUrl = 1;
constexpr int32_t kMetaMark = 3;
const char kCdpMark[] = "cdp";
// The administrators' list is small; anything larger is not that file.
constexpr size_t kCdpsFileLimit = 1 << 20;

SecContainer secOf(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    return SecContainer(p, p + s.size());
}

std::string textOf(const SecContainer &s) { return std::string(s.begin(), s.end()); }

void dropNeighbourRepeats(std::list<std::string> &list)
{
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

struct StorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};
using Storage = std::unique_ptr<CertStorage, StorageCloser>;

// The CRL counts only when a CA certificate of its issuer's name in the CA
// storage signed it: a downloaded file may come from anywhere on the way.
bool signedByStoredCa(PContext &ctx, const SecContainer &crl)
{
    const VrtDn issuer = CertProcessor::parseCrl(crl).issuer;
    CertProcessor ca;
    ca.ctx = ctx;
    ca.certType = CertStorage::CT_CA;
    if (ca.fillRootList() < 0)
        return false;
    const std::vector<char> crlBytes(crl.begin(), crl.end());
    for (const std::string &root : ca.roots) {
        auto bundle = detail::loadBundle(std::vector<char>(root.begin(), root.end()));
        if (!bundle || bundle->getCerts().empty())
            continue;
        const auto &cert = bundle->getCerts().front();
        crypto::Description subject, certIssuer;
        if (cert->info(subject, certIssuer) && VrtDn(subject) == issuer && detail::crlSignedBy(crlBytes, *cert))
            return true;
    }
    return false;
}

// thisUpdate of the CRL stored for the same issuer is later than the new one's.
bool olderThanStored(CertStorage &storage, const SecContainer &crl)
{
    const CrlViewer viewer(crl.data(), static_cast<unsigned int>(crl.size()));
    const int index = storage.Find(viewer);
    SecContainer stored;
    if (index < 0 || storage.getContainer(stored, index) != 0)
        return false;
    return CertProcessor::parseCrl(stored).notBefore > CertProcessor::parseCrl(crl).notBefore;
}

// Raises the reason a CRL may not replace what the storage holds: the checks
// of every CRL that reaches the storage, downloaded or imported.
void checkBeforeStoring(PContext &ctx, CertStorage &storage, const SecContainer &crl)
{
    if (!signedByStoredCa(ctx, crl))
        throw std::runtime_error(tr("the CRL is not signed by a stored CA certificate"));
    if (olderThanStored(storage, crl))
        throw std::runtime_error(tr("the CRL is older than the stored CRL of its issuer"));
}

} // namespace

CrlManager::CrlManager() : ctx(&context) {}

CrlManager::CrlManager(const std::string &user) : ctx(&context), context(user) {}

bool CrlManager::saveUserCdps(const std::list<std::string> &cdps) const
{
    std::string text;
    for (const auto &cdp : cdps)
        text += cdp + "\n";
    // Written beside the old file and renamed over it: a failed write keeps
    // the old list.
    const auto result = vrt::settings::replaceFile(cdpsFile, text, 0644, nullptr);
    if (result.stage != vrt::settings::ReplaceFileResult::done) {
        vrt::log::error("Cannot write \"%s\": %s") % cdpsFile % std::strerror(result.error);
        return false;
    }
    return true;
}

std::list<std::string> CrlManager::loadUserCdps() const
{
    std::list<std::string> list;
    std::string text;
    if (!vrt::settings::readRegularFile(cdpsFile, text, kCdpsFileLimit, nullptr))
        return list;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    dropNeighbourRepeats(list);
    return list;
}

bool CrlManager::removeUserCdps(const std::set<std::string> &urls, const std::set<int> &positions) const
{
    std::vector<std::string> list;
    for (auto &entry : loadUserCdps())
        list.push_back(std::move(entry));
    for (const auto &url : urls) {
        auto it = std::find(list.begin(), list.end(), url);
        if (it == list.end())
            return false;
        it->clear();
    }
    for (int p : positions) {
        if (p <= 0 || static_cast<size_t>(p) > list.size())
            return false;
        list[static_cast<size_t>(p) - 1].clear();
    }
    std::list<std::string> kept;
    for (auto &entry : list)
        if (!entry.empty())
            kept.push_back(std::move(entry));
    return saveUserCdps(kept);
}

bool CrlManager::modifyUserCdps(const std::map<std::string, std::string> &changes) const
{
    std::list<std::string> list = loadUserCdps();
    for (const auto &change : changes)
        std::replace(list.begin(), list.end(), change.first, change.second);
    return saveUserCdps(list);
}

bool CrlManager::modifyUserCdps(const std::map<int, std::string> &changes) const
{
    std::list<std::string> list = loadUserCdps();
    for (const auto &change : changes) {
        if (change.first <= 0 || static_cast<size_t>(change.first) > list.size())
            return false;
        *std::next(list.begin(), change.first - 1) = change.second;
    }
    return saveUserCdps(list);
}

bool CrlManager::appendUserCdps(const std::list<std::string> &cdps) const
{
    std::list<std::string> list = loadUserCdps();
    for (const auto &cdp : cdps)
        if (std::find(list.begin(), list.end(), cdp) == list.end())
            list.push_back(cdp);
    return saveUserCdps(list);
}

std::list<std::string> CrlManager::loadCertCdps(const std::list<std::string> &users) const
{
    std::list<std::string> cdps;
    for (const auto &user : users) {
        for (auto type : {CertStorage::CT_CA, CertStorage::CT_AS, CertStorage::CT_USER}) {
            Storage storage(CertStorage::Open(user, type));
            std::list<int> indexes;
            if (!storage || storage->List(indexes) < 0)
                continue;
            for (int index : indexes) {
                SecContainer bytes;
                if (storage->getContainer(bytes, index) != 0)
                    continue;
                const CertificateViewer viewer(bytes.data(), static_cast<unsigned int>(bytes.size()));
                for (const auto &cdp : viewer.getCrlDistributionPoints())
                    cdps.push_back(cdp);
            }
        }
    }
    dropNeighbourRepeats(cdps);
    return cdps;
}

std::set<std::string> CrlManager::loadAllCdps(const std::list<std::string> &users) const
{
    std::set<std::string> all;
    for (const auto &cdp : loadUserCdps())
        all.insert(cdp);
    for (const auto &cdp : loadCertCdps(users))
        all.insert(cdp);
    return all;
}

void CrlManager::deleteUnreferencedCrls(const std::set<std::string> &cdps)
{
    std::list<int> indexes;
    {
        Storage storage(CertStorage::Open(ctx, CertStorage::CT_CRL));
        if (!storage || storage->List(indexes) < 0)
            return;
        for (auto it = indexes.begin(); it != indexes.end();) {
            CertMetadata meta{std::vector<CertMetadata::Record>{}};
            std::string cdp;
            if (storage->GetMeta(meta, *it) == 0) {
                for (const auto &record : meta.records) {
                    if (record.type == kMetaUrl) {
                        cdp = textOf(record.value);
                        break;
                    }
                }
            }
            if (cdp.empty() || cdps.count(cdp))
                it = indexes.erase(it);
            else
                ++it;
        }
    }
    CertProcessor processor;
    processor.ctx = ctx;
    processor.certType = CertStorage::CT_CRL;
    for (int index : indexes)
        processor.Del(index);
}

void CrlManager::storeCrl(const std::string &cdp, const std::string &crl)
{
    Storage storage(CertStorage::Open(ctx, CertStorage::CT_CRL));
    if (!storage)
        throw std::runtime_error(tr("unable to store CRL"));
    const SecContainer bytes = secOf(crl);
    checkBeforeStoring(ctx, *storage, bytes);
    vrt::CertChain chain(ctx, bytes, CertStorage::CT_CRL);
    const int index = chain.Store();
    if (index < 0)
        throw std::runtime_error(tr("failed to store CRL"));
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    storage->GetMeta(meta, index);
    auto has = [&](int32_t type, const std::string &value) {
        return std::any_of(meta.records.begin(), meta.records.end(), [&](const CertMetadata::Record &r) {
            return r.type == type && textOf(r.value) == value;
        });
    };
    if (!has(kMetaMark, kCdpMark))
        meta.records.push_back({kMetaMark, secOf(kCdpMark)});
    if (!has(kMetaUrl, cdp))
        meta.records.push_back({kMetaUrl, secOf(cdp)});
    if (storage->SetMeta(meta, index, &ctx) != 0)
        throw std::runtime_error(tr("failed to set CDP metadata"));
}

std::list<std::string> CrlManager::updateCrls(const std::list<std::string> &users)
{
    std::list<std::string> failures;
    const std::set<std::string> cdps = loadAllCdps(users);
    deleteUnreferencedCrls(cdps);
    const easy_net::HttpClient client;
    for (const auto &cdp : cdps) {
        try {
            const easy_net::http::Url url(cdp);
            const easy_net::http::Response response = client.perform(easy_net::http::Request("GET", url, ""));
            if (!response.isOk())
                throw std::runtime_error(response.getStatusMessage());
            const std::string &body = response.getContent();
            CrlViewer crl;
            if (body.size() > UINT32_MAX || !crl.load(body.data(), static_cast<unsigned int>(body.size())))
                throw std::runtime_error(tr("the downloaded file is not a CRL"));
            storeCrl(cdp, body);
            vrt::log::info(tr("Download the CRL <%s>: '%s'")) % cdp % crl.getLaconicIssuer();
        } catch (const std::exception &e) {
            vrt::log::error(tr("Failed to download the CRL <%s>: %s")) % cdp % e.what();
            failures.push_back(cdp);
        }
    }
    return failures;
}

bool CrlManager::importUserCrl(const std::string &path, const std::string &user) const
{
    // A regular file only: a fifo or a device named by the user must not
    // hold the caller, nor an endless one fill its memory.
    vrt::settings::FileOwner owner{};
    const bool ownerKnown = vrt::settings::ownerOf(user, owner);
    std::string content;
    if (!vrt::settings::readRegularFile(path, content, vrt::settings::kHttpMaxBody,
                                        ownerKnown ? &owner : nullptr)) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": Cannot open file")) % path;
        return false;
    }
    return importUserCrlContent(content, path, user);
}

bool CrlManager::importUserCrlContent(const std::string &content, const std::string &path, const std::string &user) const
{
    CrlViewer crl;
    if (content.size() > UINT32_MAX || !crl.load(content.data(), static_cast<unsigned int>(content.size()))) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": File content is not valid")) % path;
        return false;
    }
    PContext own(ctx.ctx);
    const SecContainer bytes = secOf(content);
    try {
        Storage storage(CertStorage::Open(own, CertStorage::CT_CRL));
        if (!storage)
            throw std::runtime_error(tr("unable to store CRL"));
        checkBeforeStoring(own, *storage, bytes);
    } catch (const std::exception &e) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": %s")) % path % e.what();
        return false;
    }
    vrt::CertChain chain(own, bytes, CertStorage::CT_CRL);
    if (chain.Store() < 0) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": Cannot save CRL to storage")) % path;
        return false;
    }
    vrt::log::info(tr("User \"%s\" imported CRL (issuer: \"%s\") from file \"%s\"")) % user %
        crl.getLaconicIssuer() % path;
    return true;
}
