// The certificate model's info list, its filters, the root list and the
// small text utilities.
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"

#include "log/log.h"

#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <core/x509_impl.h>

#include <ctime>
#include <exception>
#include <sstream>

namespace UserInterface {

using namespace detail;

namespace detail {

// Empty bytes, a refused load and a thrown std::exception all end in a null pointer, so callers
// have one thing to test. Callers count on this quiet failure to try the same bytes in another
// form.
std::shared_ptr<crypto::x509Cert> loadCertificate(const std::vector<char> &bytes)
{
    if (bytes.empty())
        return nullptr;
    try {
        auto cert = std::make_shared<crypto::x509Cert>();
        if (cert->load(bytes))
            return cert;
    } catch (const std::exception &e) {
        vrt::log::debug("Certificate not loaded: %s") % e.what();
    }
    return nullptr;
}

// Keeps the same contract as loadCertificate: null means "not a bundle". fillInfoList and
// rootChainOf use that answer to tell a bundle from a single certificate.
std::unique_ptr<crypto::p7b> loadBundle(const std::vector<char> &bytes)
{
    if (bytes.empty())
        return nullptr;
    try {
        auto bundle = std::make_unique<crypto::p7b>();
        if (bundle->load(bytes))
            return bundle;
    } catch (const std::exception &e) {
        vrt::log::debug("Bundle not loaded: %s") % e.what();
    }
    return nullptr;
}

// Without a reading each call parses anew and the caller gets a bundle of its own. With one,
// callers share a single object per byte string. A failed parse is kept as null too, so bad bytes
// are parsed once.
std::shared_ptr<crypto::p7b> loadChainBundle(const CertProcessor::StoresReading *reading,
                                             const std::vector<char> &bytes)
{
    if (!reading)
        return loadBundle(bytes);
    {
        // The lock covers the lookup alone and is gone before the parse below, so a slow parse
        // does not hold up other threads.
        std::lock_guard<std::mutex> lock(reading->chainsLock);
        const auto known = reading->chainBundles.find(bytes);
        if (known != reading->chainBundles.end())
            return known->second;
    }
    std::shared_ptr<crypto::p7b> bundle = loadBundle(bytes);
    std::lock_guard<std::mutex> lock(reading->chainsLock);
    // Another thread may have stored the same bytes since the lookup. emplace then leaves that
    // entry in place, the bundle parsed here is dropped, and both threads return the same object.
    return reading->chainBundles.emplace(bytes, std::move(bundle)).first->second;
}

} // namespace detail

namespace {

// The entry of one certificate, when its names can be read.
bool appendEntry(CertProcessor::InfoList &list, int index, const std::shared_ptr<crypto::x509Cert> &cert)
{
    crypto::Description subject, issuer;
    // The call serves as a test only: both names are thrown away and CertProps takes its data from
    // the certificate itself. On false the list is unchanged.
    if (!cert->info(subject, issuer))
        return false;
    list.emplace_back(index, CertProps(cert));
    return true;
}

// The reference points into p and lives no longer than p does. A field without a case of its own
// falls to the subject's common name.
const std::string &fieldOf(const CertProps &p, CertProcessor::PropertiesField field)
{
    switch (field) {
    case CertProcessor::PF_SUBJECT_ORG:
        return p.subject.organization;
    case CertProcessor::PF_ISSUER_CN:
        return p.issuer.commonName;
    case CertProcessor::PF_ISSUER_ORG:
        return p.issuer.organization;
    case CertProcessor::PF_SUBJECT_CN:
    default:
        return p.subject.commonName;
    }
}

// commonName, country and organization from "cn/c/o" pieces.
void fillNames(VrtDn &dn, const std::string &text)
{
    // Fewer than three pieces set the common name alone: "Ann/RU" leaves country and organization
    // empty. Pieces after the third are ignored.
    const std::vector<std::string> parts = CertProcessor::split(text, '/');
    if (!parts.empty())
        dn.commonName = parts[0];
    if (parts.size() >= 3) {
        dn.country = parts[1];
        dn.organization = parts[2];
    }
}

} // namespace

void CertProcessor::clearInfoList() { infoList.clear(); }

// Appends to infoList without clearing it, so a fresh list needs clearInfoList() first. The result
// counts storage slots, not entries: a slot with a bundle of three certificates and an unreadable
// slot give 2, while three entries are added.
int CertProcessor::fillInfoList()
{
    StorageHandle storage = openStorage(ctx, certType);
    if (!storage)
        return kUnknownError;
    std::list<int> indexes;
    if (storage->List(indexes) < 0)
        return kUnknownError;
    for (int index : indexes) {
        SecContainer slot;
        if (storage->getContainer(slot, index) < 0) {
            vrt::log::debug("cant get container");
            continue;
        }
        const std::vector<char> bytes = toChars(slot);
        // A CA slot is tried as a bundle first and as a single certificate only when that fails.
        // Each certificate of a bundle gets an entry under the slot's index, so one index can
        // stand in the list several times.
        if (certType == CertStorage::CT_CA) {
            if (auto bundle = loadBundle(bytes)) {
                for (auto &cert : bundle->getCerts())
                    if (!appendEntry(infoList, index, cert))
                        vrt::log::debug("Failed to get info from ca cert");
                continue;
            }
            auto cert = loadCertificate(bytes);
            if (!cert)
                vrt::log::debug("CA Cert not parsed");
            else if (!appendEntry(infoList, index, cert))
                vrt::log::debug("Failed to get info from ca cert");
            continue;
        }
        auto cert = loadCertificate(bytes);
        if (!cert)
            vrt::log::debug("Cert not parsed");
        else if (!appendEntry(infoList, index, cert))
            vrt::log::debug("Failed to get info from cert");
    }
    return static_cast<int>(indexes.size());
}

// Revocation lists without an issuer common name are left out. Unlike fillInfoList(), the result
// is the size of the whole list, entries from before included.
int CertProcessor::fillInfoListForCrl()
{
    for (const auto &entry : CRLList(true)) {
        CertProps props = parseCrl(entry.second);
        if (!props.issuer.commonName.empty())
            infoList.emplace_back(entry.first, std::move(props));
    }
    return static_cast<int>(infoList.size());
}

// The copy is made on failure as well, so a negative result still leaves out equal to infoList as
// it stands.
int CertProcessor::fillInfoList(InfoList &out)
{
    const int result = fillInfoList();
    out = infoList;
    return result;
}

// The filters run one after another on what the previous one left, so an entry must pass them all.
// With five entries, an organization filter that keeps three and FT_VALID that keeps two of those,
// the result is 2. No filters keep everything.
int CertProcessor::fillInfoList(FilterList &filters)
{
    const int filled = certType == CertStorage::CT_CRL ? fillInfoListForCrl() : fillInfoList();
    if (filled < 0)
        return filled;
    for (auto &filter : filters) {
        switch (filter.first) {
        case FT_SUBJECT_CN:
            Filter(filter.second, PF_SUBJECT_CN);
            break;
        case FT_SUBJECT_ORG:
            Filter(filter.second, PF_SUBJECT_ORG);
            break;
        case FT_ISSUER_CN:
            Filter(filter.second, PF_ISSUER_CN);
            break;
        case FT_ISSUER_ORG:
            Filter(filter.second, PF_ISSUER_ORG);
            break;
        case FT_VALID:
            FilterExpired(false);
            break;
        case FT_EXPIRED:
            FilterExpired(true);
            break;
        default:
            // Filters before the unknown one have already narrowed infoList, and it stays
            // narrowed.
            return kInvalidParameters;
        }
    }
    return static_cast<int>(infoList.size());
}

// On failure out is empty, whatever it held before, unlike the overload without filters.
int CertProcessor::fillInfoList(FilterList &filters, InfoList &out)
{
    out.clear();
    const int result = fillInfoList(filters);
    if (result >= 0)
        out = infoList;
    return result;
}

// Both 0 and -1 from matchWhole drop the entry, so an expression that does not compile empties the
// list and gives no error.
void CertProcessor::Filter(std::string &expression, PropertiesField field)
{
    InfoList kept;
    for (const auto &entry : infoList)
        if (matchWhole(expression, fieldOf(entry.second, field)) > 0)
            kept.push_back(entry);
    infoList = std::move(kept);
}

void CertProcessor::FilterExpired(bool expired)
{
    InfoList kept;
    for (const auto &entry : infoList) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        const CertProps &p = entry.second;
        // "Expired" also takes certificates whose time has not begun. With notBefore 100 and
        // notAfter 200, the times 50 and 201 count as expired, and 200 still counts as valid.
        const bool keep = expired ? (p.notBefore > now || now > p.notAfter) : (p.notBefore < now && now <= p.notAfter);
        if (keep)
            kept.push_back(entry);
    }
    infoList = std::move(kept);
}

// Follows the order of infoList and keeps repeats, so a bundle slot's index comes once for each of
// its listed certificates.
std::vector<int> CertProcessor::getFilteredIndicies() const
{
    std::vector<int> out;
    out.reserve(infoList.size());
    for (const auto &entry : infoList)
        out.push_back(entry.first);
    return out;
}

void CertProcessor::clearRoot() { roots.clear(); }

// The string holds the raw bytes of a bundle, not text. One added root is enough to keep
// rootChainOf and getCaCertByCertIssuer from filling the list from the storage.
void CertProcessor::addRoot(std::string root) { roots.push_back(std::move(root)); }

// Replaces the whole list, roots from addRoot() included, but only after a successful reading: on
// failure the old list stays. A result of 0 is a success with no CA slots, so callers test for a
// negative value.
int CertProcessor::fillRootList()
{
    StorageHandle storage;
    try {
        storage = openStorage(ctx, CertStorage::CT_CA);
        if (!storage) {
            vrt::log::debug("CertStorage::Open ERROR open CA store");
            return kStorageError;
        }
        vrt::log::debug("CertStorage::Open OK");
        roots = readCaSlots(*storage);
        return static_cast<int>(roots.size());
    } catch (const std::exception &e) {
        vrt::log::error("%s") % e.what();
        return kStorageError;
    }
}

// Adds to what out already holds. "a//b" gives "a", "" and "b", while the delimiter at the end of
// "a/b/" adds no empty piece, and empty text gives no pieces.
void CertProcessor::split(const std::string &text, char delimiter, std::vector<std::string> &out)
{
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, delimiter))
        out.push_back(piece);
}

std::vector<std::string> CertProcessor::split(const std::string &text, char delimiter)
{
    std::vector<std::string> out;
    split(text, delimiter, out);
    return out;
}

// "Subject: Ann/RU/Org, issuer:  CA/RU/Root" gives the subject Ann, RU, Org and the issuer CA, RU,
// Root. The issuer mark ends in two spaces, and text that lacks either mark gives empty
// properties.
CertProps CertProcessor::ParseCertInfoStr(std::string text)
{
    static const std::string subjectMark = "Subject: ";
    static const std::string issuerMark = ", issuer:  ";
    CertProps props;
    const size_t subjectAt = text.find(subjectMark);
    if (subjectAt == std::string::npos)
        return props;
    // Searching from the subject mark onwards keeps the issuer mark behind it, so the length taken
    // for the subject's text cannot go below zero.
    const size_t issuerAt = text.find(issuerMark, subjectAt);
    if (issuerAt == std::string::npos)
        return props;
    const size_t subjectStart = subjectAt + subjectMark.size();
    fillNames(props.subject, text.substr(subjectStart, issuerAt - subjectStart));
    fillNames(props.issuer, text.substr(issuerAt + issuerMark.size()));
    return props;
}

// The map travels to the callback as an untyped pointer, so its type here must stay the one that
// static_convert_name writes to.
int CertProcessor::hlcrypt_convert_name(const hlcX509Name_t *name,
                                        std::map<unsigned, Crypto::X509Cert::DirectoryString> &fields)
{
    return hlcX509NameForEach(name, &CertProcessor::hlcrypt_name_to_fields, &fields);
}

int CertProcessor::hlcrypt_name_to_fields(const hlcX509NameValue_t *value, void *fields)
{
    if (!fields || !value || !value->value.data)
        return 0;
    // libcipherkit fills its own name maps with the same keys and string
    // types. Its map values are handled only inside libcipherkit: their byte
    // buffer shares its name with another type of this library.
    return CryptoGostImpl::X509Impl::static_convert_name(value, fields);
}

} // namespace UserInterface
