// Storing and deleting certificates, and the key binding kept beside them.
#include "certs/cert_chain.h"
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"
#include "config/config.h"
#include "log/log.h"
#include "settings/personals.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace UserInterface {

using namespace detail;

namespace {

constexpr int kAccessDenied = -1;
constexpr int kEntryNotFound = -1039;
constexpr int kCertLoadFailed = -1098;
constexpr int kAssignedToProfile = -1204;

// A whole hexadecimal number that fits an int; the configuration is read
// from a file, so a bad value is passed over instead of stopping the caller.
bool parseHex(const std::string &text, int &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int CertProcessor::Add(const SecContainer &bytes)
{
    vrt::CertChain chain(ctx, bytes, certType);
    return chain.Store();
}

int CertProcessor::Del(int index)
{
    // Profiles and saved key passwords name user certificate slots only: a
    // slot of another storage merely shares its number with them.
    const bool userCert = certType == CertStorage::CT_USER;
    const std::string cfgPath = userCert ? Personals(ctx.user(), std::string()).cfgPath : std::string();
    if (userCert) {
        try {
            std::vector<_Account> accounts;
            Config(cfgPath).ListAccounts(accounts);
            for (const auto &account : accounts) {
                int named = 0;
                if (account.authType == 0 && parseHex(account.cert, named) && named == index)
                    return kAssignedToProfile;
            }
        } catch (const std::exception &e) {
            // No configuration file: no profile names the slot.
            vrt::log::debug("Del: %s") % e.what();
        }
    }
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage)
        return kAccessDenied;
    const int r = storage->Del(index);
    if (r == 0 && userCert) {
        try {
            Config(cfgPath).DeleteKeyContainerPassword(index, false);
        } catch (const std::exception &e) {
            vrt::log::debug("Del: %s") % e.what();
        }
    }
    return r;
}

int CertProcessor::Del(FilterList &filters)
{
    const int n = fillInfoList(filters);
    if (n < 0)
        return n;
    if (n == 0)
        return kEntryNotFound;
    for (const auto &entry : infoList) {
        const int r = Del(entry.first);
        if (r != 0)
            return r;
    }
    return 0;
}

int CertProcessor::getMetadataForCert(int index, CertMetadata &meta)
{
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage)
        return kCertLoadFailed;
    return storage->GetMeta(meta, index);
}

bool CertProcessor::checkIfUserHasCert(const SecContainer &cert, const std::string &user)
{
    std::unique_ptr<CertStorage, StorageCloser> storage(CertStorage::Open(user, CertStorage::CT_AS));
    return storage && storage->getCertIndex(cert) != -2;
}

bool CertProcessor::checkIfCertPresent(const SecContainer &cert, const std::string &user)
{
    return checkIfUserHasCert(cert, user);
}

bool CertProcessor::checkIfCertPresent(const SecContainer &cert)
{
    return checkIfUserHasCert(cert, Personals().name);
}

} // namespace UserInterface
