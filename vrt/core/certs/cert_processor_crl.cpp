// CRL lookup and status: the stored CRLs of an issuer, the newest of them,
// a certificate against a CRL, and a CRL's own status.
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"

#include "certs/certificate_viewer.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "settings/general_settings.h"

#include "crypto/crl.h"
#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <auth/cert.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <libintl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace UserInterface {

using namespace detail;

namespace detail {

int64_t graceSeconds(uint32_t days)
{
    // The settings file may hold a negative number, which arrives wrapped:
    // it means no grace, not an almost endless one.
    const int64_t signedDays = static_cast<int32_t>(days);
    return signedDays > 0 ? signedDays * kSecondsPerDay : 0;
}

namespace {

// What was learnt of the CRLs seen lately, by their exact bytes: a large
// CRL costs tens of milliseconds to decode and each signature check about as
// much as a certificate's, and a view of many certificates checks every CRL
// of each issuer for every row. The answers depend on the bytes alone, so a
// CRL rewritten in place is new bytes and is worked out afresh. The memo
// holds a whole CRL store of usual size (so that one display of the
// certificates decodes and checks each CRL once) within its bounds: at most
// kMaxEntries CRLs and kMaxBytes of CRL bytes, the least recently used
// dropped first.
class CrlMemo {
public:
    static constexpr size_t kMaxEntries = 1024;
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    struct Facts {
        bool valid = false;
        CertProps props;
    };

    Facts facts(const unsigned char *data, size_t size)
    {
        const size_t hash = hashOf(data, size);
        Bytes bytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (Entry *e = find(data, size, hash)) {
                if (e->factsKnown)
                    return e->facts;
                bytes = e->bytes;
            }
        }
        if (!bytes)
            bytes = copyOf(data, size);
        Facts f;
        // Decoded once for the facts, the signature checks and the chain
        // validation that follow, all of which read the same bytes: the
        // decoding shares the memo's copy of them.
        const crypto::crl list(bytes);
        const CrlViewer viewer(list.getRawList());
        f.valid = viewer.isValid();
        f.props = propsOf(viewer);
        std::lock_guard<std::mutex> lock(mutex_);
        Entry &e = entry(std::move(bytes), hash);
        e.facts = f;
        e.factsKnown = true;
        return f;
    }

    bool signedBy(const std::vector<char> &crl, crypto::x509Cert &issuer)
    {
        const auto *data = reinterpret_cast<const unsigned char *>(crl.data());
        const size_t hash = hashOf(data, crl.size());
        const std::vector<char> issuerDer = issuer.getDer();
        Bytes bytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (Entry *e = find(data, crl.size(), hash)) {
                for (const auto &known : e->signers)
                    if (known.first == issuerDer)
                        return known.second;
                bytes = e->bytes;
            }
        }
        if (!bytes)
            bytes = copyOf(data, crl.size());
        // Through the shared decoding, the chain validation that follows
        // checks this signature no more.
        crypto::crl list(bytes);
        const bool ok = list.isValid() && list.signedBy(issuer);
        std::lock_guard<std::mutex> lock(mutex_);
        entry(std::move(bytes), hash).signers.emplace_back(issuerDer, ok);
        return ok;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        index_.clear();
        entries_.clear();
        bytes_ = 0;
    }

    // What the memo holds now: CRLs and their bytes.
    std::pair<size_t, size_t> load()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return {entries_.size(), bytes_};
    }

private:
    using Bytes = std::shared_ptr<const std::vector<char>>;

    struct Entry {
        // Shared with the decoding of the list, which so needs no copy.
        Bytes bytes;
        size_t hash = 0;
        bool factsKnown = false;
        Facts facts;
        std::vector<std::pair<std::vector<char>, bool>> signers;
    };
    using Entries = std::list<Entry>;

    static size_t hashOf(const unsigned char *data, size_t size)
    {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char *>(data), size));
    }

    static Bytes copyOf(const unsigned char *data, size_t size)
    {
        const auto *chars = reinterpret_cast<const char *>(data);
        return std::make_shared<const std::vector<char>>(chars, chars + size);
    }

    static CertProps propsOf(const CrlViewer &viewer)
    {
        const std::map<int, std::string> fields = viewer.getIssuerFields();
        auto field = [&](int nid) {
            auto it = fields.find(nid);
            return it == fields.end() ? std::string() : it->second;
        };
        CertProps props;
        props.issuer.commonName = field(13);
        props.issuer.surname = field(100);
        props.issuer.country = field(14);
        props.issuer.locality = field(15);
        props.issuer.stateOrProvince = field(16);
        props.issuer.streetAddress = field(660);
        props.issuer.organization = field(17);
        props.issuer.orgUnit = field(18);
        props.issuer.description = field(107);
        props.issuer.email = field(48);
        // The CRL's times are UTC: timegm, so that the local zone does not
        // move them.
        struct tm next = viewer.getNextUpdate();
        struct tm last = viewer.getLastUpdate();
        props.notAfter = static_cast<int64_t>(timegm(&next));
        props.notBefore = static_cast<int64_t>(timegm(&last));
        return props;
    }

    // Under the lock; `hash` is hashOf(data, size). Moves a hit to the front.
    Entry *find(const unsigned char *data, size_t size, size_t hash)
    {
        const auto range = index_.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            const Entries::iterator at = it->second;
            const std::vector<char> &known = *at->bytes;
            if (known.size() == size && (size == 0 || std::memcmp(known.data(), data, size) == 0)) {
                entries_.splice(entries_.begin(), entries_, at);
                return &entries_.front();
            }
        }
        return nullptr;
    }

    // Under the lock: the entry of these bytes, made with them when missing.
    Entry &entry(Bytes bytes, size_t hash)
    {
        const auto *data = reinterpret_cast<const unsigned char *>(bytes->data());
        const size_t size = bytes->size();
        if (Entry *e = find(data, size, hash))
            return *e;
        entries_.emplace_front();
        Entry &made = entries_.front();
        made.bytes = std::move(bytes);
        made.hash = hash;
        index_.emplace(made.hash, entries_.begin());
        bytes_ += size;
        // The newest entry stays even when it alone exceeds the byte bound.
        while (entries_.size() > 1 && (entries_.size() > kMaxEntries || bytes_ > kMaxBytes))
            dropOldest();
        return made;
    }

    void dropOldest()
    {
        const Entries::iterator last = std::prev(entries_.end());
        const auto range = index_.equal_range(last->hash);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == last) {
                index_.erase(it);
                break;
            }
        }
        bytes_ -= last->bytes->size();
        entries_.erase(last);
    }

    std::mutex mutex_;
    Entries entries_; // most recently used first
    std::unordered_multimap<size_t, Entries::iterator> index_;
    size_t bytes_ = 0;
};

CrlMemo &crlMemo()
{
    static CrlMemo memo;
    return memo;
}

} // namespace

bool crlSignedBy(const std::vector<char> &crlBytes, crypto::x509Cert &issuer)
{
    return crlMemo().signedBy(crlBytes, issuer);
}

size_t crlMemoMaxEntries() { return CrlMemo::kMaxEntries; }
size_t crlMemoMaxBytes() { return CrlMemo::kMaxBytes; }
std::pair<size_t, size_t> crlMemoLoad() { return crlMemo().load(); }

bool crlLoads(const std::vector<char> &crl)
{
    return crlMemo().facts(reinterpret_cast<const unsigned char *>(crl.data()), crl.size()).valid;
}

CertProps crlProps(const std::vector<char> &crl)
{
    return crlMemo().facts(reinterpret_cast<const unsigned char *>(crl.data()), crl.size()).props;
}

namespace {

// newestCrl's choice, null for none.
const std::vector<char> *newestOf(const std::vector<const std::vector<char> *> &crls, const char *function)
{
    CertProps best;
    const std::vector<char> *bestBytes = nullptr;
    for (const std::vector<char> *crl : crls) {
        CertProps p = crlProps(*crl);
        if (!best.issuer.commonName.empty() && p.notBefore < best.notBefore) {
            vrt::log::debug("%s: Skip CRL") % function;
            continue;
        }
        best = std::move(p);
        bestBytes = crl;
    }
    return bestBytes;
}

} // namespace

std::vector<char> newestCrl(const std::vector<const std::vector<char> *> &crls, const char *function)
{
    const std::vector<char> *best = newestOf(crls, function);
    return best ? *best : std::vector<char>();
}

std::vector<std::string> readCaSlots(CertStorage &storage)
{
    std::vector<std::string> slots;
    std::list<int> indexes;
    storage.List(indexes);
    for (int index : indexes) {
        SecContainer slot;
        if (storage.getContainer(slot, index) >= 0)
            slots.push_back(convertBytes<std::string>(slot));
    }
    return slots;
}

void CaStorageReading::adopt(const std::vector<std::string> &slots)
{
    slots_ = slots;
    read_ = true;
    certs_.clear();
    parsed_ = false;
}

const std::vector<std::string> &CaStorageReading::slots()
{
    if (read_)
        return slots_;
    read_ = true;
    if (StorageHandle storage = openStorage(ctx_, CertStorage::CT_CA))
        slots_ = readCaSlots(*storage);
    return slots_;
}

CrlSlots CaStorageReading::crls(bool onlyValid)
{
    if (!stores_)
        return crlSlots(ctx_, onlyValid);
    CrlSlots out;
    for (const auto &slot : stores_->crls) {
        if (onlyValid && !crlLoads(slot.second)) {
            vrt::log::debug("Skip invalid CRL %d") % slot.first;
            continue;
        }
        out.push_back(slot);
    }
    return out;
}

std::vector<std::pair<VrtDn, std::shared_ptr<crypto::x509Cert>>> caSubjectsOf(const std::vector<std::string> &slots)
{
    std::vector<std::pair<VrtDn, std::shared_ptr<crypto::x509Cert>>> out;
    for (const std::string &slot : slots) {
        auto bundle = loadBundle(std::vector<char>(slot.begin(), slot.end()));
        if (!bundle || bundle->getCerts().empty())
            continue;
        const auto &cert = bundle->getCerts().front();
        crypto::Description subject, issuer;
        if (cert->info(subject, issuer))
            out.emplace_back(VrtDn(subject), cert);
    }
    return out;
}

std::vector<std::shared_ptr<crypto::x509Cert>> CaStorageReading::caCertsNamed(const VrtDn &name)
{
    if (!parsed_) {
        parsed_ = true;
        certs_ = caSubjectsOf(slots());
    }
    std::vector<std::shared_ptr<crypto::x509Cert>> out;
    for (const auto &entry : certs_)
        if (entry.first == name)
            out.push_back(entry.second);
    return out;
}

} // namespace detail

namespace {

bool isCurrent(const CertProps &p, int64_t now, int64_t grace)
{
    return p.notBefore <= now && now <= p.notAfter + grace;
}

uint32_t configuredGraceDays()
{
    GeneralSettings settings;
    settings.loadConfig();
    return settings.data.crl_allowed_expiration_days;
}

// A CRL counts only when a CA certificate of that name in the CA storage
// signed it: a name alone is easily forged.
bool signedByStoredCa(const std::vector<std::shared_ptr<crypto::x509Cert>> &cas, const std::vector<char> &crl)
{
    for (const auto &ca : cas)
        if (crlSignedBy(crl, *ca))
            return true;
    return false;
}

// Whether a stored CA of the issuer's name signed CRL slot `i` of the
// caller's reading: asked once per reading. `signers` are that CA's
// certificates, looked up on first need.
bool signedInReading(const CertProcessor::StoresReading &reading, size_t i, const VrtDn &issuer, CaStorageReading &cas,
                     std::vector<std::shared_ptr<crypto::x509Cert>> &signers, bool &signersKnown)
{
    signed char known;
    {
        std::lock_guard<std::mutex> lock(reading.chainsLock);
        known = reading.crlSigned[i];
    }
    if (known < 0) {
        if (!signersKnown) {
            signers = cas.caCertsNamed(issuer);
            signersKnown = true;
        }
        known = signedByStoredCa(signers, reading.crls[i].second) ? 1 : 0;
        std::lock_guard<std::mutex> lock(reading.chainsLock);
        reading.crlSigned[i] = known;
    }
    if (!known)
        vrt::log::error("CRL %d of \"%s\" is not signed by a stored CA certificate of that name, ignored") %
            reading.crls[i].first % issuer.commonName;
    return known != 0;
}

// The CRLs of the list that `issuer` published (the ten name fields equal)
// and that a CA certificate of that name in the CA storage signed; with
// onlyCurrent, only those current now with the configured grace. The result
// points into `crls`; under the caller's reading of the stores (`crls` then
// unused), into that reading.
std::vector<const std::vector<char> *> crlsOfIssuer(const CrlSlots &crls, const VrtDn &issuer, bool onlyCurrent,
                                                    CaStorageReading &cas)
{
    std::vector<const std::vector<char> *> out;
    const int64_t grace = onlyCurrent ? graceSeconds(configuredGraceDays()) : 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (const CertProcessor::StoresReading *reading = cas.reading()) {
        // The caller's reading, decoded once: the same choice as below
        // over crls(onlyCurrent), without decoding or copying a CRL again.
        std::vector<std::shared_ptr<crypto::x509Cert>> signers;
        bool signersKnown = false;
        for (size_t i = 0; i < reading->crls.size(); ++i) {
            const auto &entry = reading->crls[i];
            const CertProcessor::StoresReading::CrlFacts &facts = reading->crlFacts[i];
            if (onlyCurrent && !facts.valid) {
                vrt::log::debug("Skip invalid CRL %d") % entry.first;
                continue;
            }
            const CertProps &p = facts.props;
            if (p.issuer != issuer || (onlyCurrent && !isCurrent(p, now, grace)))
                continue;
            if (!signedInReading(*reading, i, issuer, cas, signers, signersKnown))
                continue;
            out.push_back(&entry.second);
        }
        return out;
    }
    std::vector<std::shared_ptr<crypto::x509Cert>> signers;
    bool signersKnown = false;
    for (const auto &entry : crls) {
        const CertProps p = crlProps(entry.second);
        if (p.issuer != issuer || (onlyCurrent && !isCurrent(p, now, grace)))
            continue;
        if (!signersKnown) {
            signers = cas.caCertsNamed(issuer);
            signersKnown = true;
        }
        if (!signedByStoredCa(signers, entry.second)) {
            vrt::log::error("CRL %d of \"%s\" is not signed by a stored CA certificate of that name, ignored") %
                entry.first % issuer.commonName;
            continue;
        }
        out.push_back(&entry.second);
    }
    return out;
}


// Under the caller's reading: the CRL that newest-by-thisUpdate over
// crlsOfIssuer(issuer, onlyCurrent) chooses (the last of equal ones with
// lastOfEqual, else the first), null when none. The signatures are checked
// in the order of that choice and only until one holds: the CRLs after it
// could not change it.
const std::vector<char> *newestSignedOf(CaStorageReading &cas, const VrtDn &issuer, bool onlyCurrent, bool lastOfEqual)
{
    const CertProcessor::StoresReading &reading = *cas.reading();
    const int64_t grace = onlyCurrent ? graceSeconds(configuredGraceDays()) : 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<size_t> candidates;
    for (size_t i = 0; i < reading.crls.size(); ++i) {
        const CertProcessor::StoresReading::CrlFacts &facts = reading.crlFacts[i];
        if (onlyCurrent && !facts.valid) {
            vrt::log::debug("Skip invalid CRL %d") % reading.crls[i].first;
            continue;
        }
        if (facts.props.issuer != issuer || (onlyCurrent && !isCurrent(facts.props, now, grace)))
            continue;
        candidates.push_back(i);
    }
    // newestOf keeps the last CRL when the name has no common name.
    const bool byTime = !(lastOfEqual && issuer.commonName.empty());
    std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
        const int64_t ta = reading.crlFacts[a].props.notBefore, tb = reading.crlFacts[b].props.notBefore;
        if (byTime && ta != tb)
            return ta > tb;
        return lastOfEqual ? a > b : a < b;
    });
    std::vector<std::shared_ptr<crypto::x509Cert>> signers;
    bool signersKnown = false;
    for (size_t i : candidates)
        if (signedInReading(reading, i, issuer, cas, signers, signersKnown))
            return &reading.crls[i].second;
    return nullptr;
}
} // namespace

namespace detail {

CrlSlots crlSlots(PContext &ctx, bool onlyValid)
{
    CrlSlots out;
    StorageHandle storage = openStorage(ctx, CertStorage::CT_CRL);
    if (!storage) {
        vrt::log::error("Cannot open CRL storage");
        return out;
    }
    std::list<int> indexes;
    if (storage->List(indexes) < 0)
        return out;
    for (int index : indexes) {
        std::vector<char> bytes;
        if (storage->getPublicContainer(bytes, index) < 0) {
            vrt::log::error("Cannot get content of CRL %d") % index;
            continue;
        }
        if (onlyValid && !crlLoads(bytes)) {
            vrt::log::debug("Skip invalid CRL %d") % index;
            continue;
        }
        out.emplace_back(index, std::move(bytes));
    }
    return out;
}

int crlTimeStatus(CertProcessor &p, const CertProps &crlProps)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now < crlProps.notBefore)
        return kCrlNotYetValid;
    int64_t grace = 0;
    if (p.useCrlGrace) {
        if (!p.settings) {
            p.settings = std::make_shared<GeneralSettings>();
            p.settings->loadConfig();
        }
        grace = graceSeconds(p.settings->data.crl_allowed_expiration_days);
    }
    if (crlProps.notAfter + grace < now)
        return kCrlOutdated;
    return 0;
}

int crlStatus(CertProcessor &p, const std::vector<char> &crl, CaStorageReading &cas)
{
    if (crl.empty())
        return kCrlNotFound;
    const auto *data = reinterpret_cast<const unsigned char *>(crl.data());
    const CrlMemo::Facts facts = crlMemo().facts(data, crl.size());
    if (!facts.valid)
        return kCrlInvalid;
    const int status = crlTimeStatus(p, facts.props);
    if (status != 0)
        return status;
    // The status check renews the root list from the CA storage; the
    // operation's one reading of it serves.
    p.roots = cas.slots();
    const std::vector<std::shared_ptr<crypto::x509Cert>> named = cas.caCertsNamed(facts.props.issuer);
    if (named.empty())
        return kCrlRootNotFound;
    if (!signedByStoredCa(named, crl)) {
        vrt::log::error("CRL of \"%s\" is not signed by the stored CA certificate of that name") %
            facts.props.issuer.commonName;
        return kCrlRootNotFound;
    }
    return 0;
}

int fillCrlList(const SecContainer &chain, std::vector<std::vector<char>> &crls, bool onlyCurrent,
                CaStorageReading &cas)
{
    static const char fn[] = "fillCrlListForChain";
    if (chain.empty())
        return kNoRootChain;
    // Under the caller's reading every row's chain is decoded once.
    const std::shared_ptr<crypto::p7b> bundle = loadChainBundle(cas.reading(), toChars(chain));
    if (!bundle || bundle->getCerts().empty())
        return 0;
    // Each CA of the chain publishes the CRL that lists the certificates it
    // issued: the CRLs are looked up by the subject of each CA certificate.
    // The storage is read once for the whole chain (the caller's reading
    // when there is one, which is only copied from).
    const bool own = !cas.reading();
    CrlSlots stored = own ? cas.crls(onlyCurrent) : CrlSlots();
    // The chosen CRLs stay in `stored` while the chain is looked at; then
    // they move out of it (this call's own reading), the last choice of a
    // slot chosen twice moving and the earlier ones copying.
    std::vector<std::vector<char> *> chosen;
    const auto handOver = [&] {
        for (size_t i = 0; i < chosen.size(); ++i) {
            const bool chosenAgain = std::find(chosen.begin() + i + 1, chosen.end(), chosen[i]) != chosen.end();
            crls.push_back(chosenAgain || !own ? *chosen[i] : std::move(*chosen[i]));
        }
    };
    for (const auto &cert : bundle->getCerts()) {
        crypto::Description subject, issuer;
        if (!cert->info(subject, issuer)) {
            vrt::log::error("Failed to get info from ca cert");
            handOver();
            return kCrlNotFound;
        }
        const VrtDn name(subject);
        // Points into `stored`, which this call owns, or into the caller's
        // reading, which handOver only copies from.
        const std::vector<char> *newest = nullptr;
        if (own) {
            const std::vector<const std::vector<char> *> list = crlsOfIssuer(stored, name, onlyCurrent, cas);
            if (!list.empty())
                newest = newestOf(list, "operator()");
        } else {
            newest = newestSignedOf(cas, name, onlyCurrent, true);
        }
        if (!newest) {
            vrt::log::error("%s: CRLs issued by \"%s\" not found") % fn % name.commonName;
            handOver();
            return kCrlNotFound;
        }
        auto *best = const_cast<std::vector<char> *>(newest);
        vrt::log::debug("%s: CRL size: %d bytes, issuer: \"%s\"") % fn % best->size() % name.commonName;
        chosen.push_back(best);
    }
    handOver();
    return 0;
}

} // namespace detail

CertProps CertProcessor::parseCrl(const SecContainer &crl) { return crlMemo().facts(crl.data(), crl.size()).props; }

CertProps CertProcessor::parseCrl(const std::vector<char> &crl) { return crlProps(crl); }

void CertProcessor::forgetRememberedChecks()
{
    crlMemo().clear();
    crypto::forgetSignatureChecks();
}

std::vector<std::pair<int, SecContainer>> CertProcessor::CRLList(PContext &ctx, bool onlyValid)
{
    std::vector<std::pair<int, SecContainer>> out;
    for (const auto &entry : crlSlots(ctx, onlyValid))
        out.emplace_back(entry.first, toSec(entry.second));
    return out;
}

std::vector<std::pair<int, SecContainer>> CertProcessor::CRLList(bool onlyValid) { return CRLList(ctx, onlyValid); }

std::vector<SecContainer> CertProcessor::getCrlsWithIssuer(PContext &ctx, const VrtDn &issuer, bool onlyCurrent)
{
    const CrlSlots stored = crlSlots(ctx, onlyCurrent);
    CaStorageReading cas(ctx);
    std::vector<SecContainer> out;
    for (const std::vector<char> *crl : crlsOfIssuer(stored, issuer, onlyCurrent, cas))
        out.push_back(toSec(*crl));
    return out;
}

std::vector<std::vector<char>> CertProcessor::crlsWithIssuer(const VrtDn &issuer, bool onlyCurrent)
{
    CaStorageReading cas(ctx, stores.get());
    const CrlSlots stored = cas.reading() ? CrlSlots() : cas.crls(onlyCurrent);
    std::vector<std::vector<char>> out;
    for (const std::vector<char> *crl : crlsOfIssuer(stored, issuer, onlyCurrent, cas))
        out.push_back(*crl);
    return out;
}

std::vector<char> CertProcessor::newestCrlWithIssuer(const VrtDn &issuer, bool onlyCurrent)
{
    CaStorageReading cas(ctx, stores.get());
    if (cas.reading()) {
        const std::vector<char> *newest = newestSignedOf(cas, issuer, onlyCurrent, false);
        if (!newest || crlProps(*newest).notBefore <= 0)
            return {};
        return *newest;
    }
    const CrlSlots stored = cas.crls(onlyCurrent);
    int64_t best = 0;
    const std::vector<char> *chosen = nullptr;
    for (const std::vector<char> *crl : crlsOfIssuer(stored, issuer, onlyCurrent, cas)) {
        const int64_t time = crlProps(*crl).notBefore;
        if (time > best) {
            best = time;
            chosen = crl;
        }
    }
    return chosen ? *chosen : std::vector<char>();
}

std::shared_ptr<const CertProcessor::StoresReading> CertProcessor::readStores(PContext &ctx)
{
    auto reading = std::make_shared<StoresReading>();
    reading->crls = crlSlots(ctx, false);
    for (const auto &slot : reading->crls) {
        const auto *data = reinterpret_cast<const unsigned char *>(slot.second.data());
        const CrlMemo::Facts facts = crlMemo().facts(data, slot.second.size());
        reading->crlFacts.push_back({facts.valid, facts.props});
    }
    reading->crlSigned.assign(reading->crls.size(), -1);
    if (StorageHandle storage = openStorage(ctx, CertStorage::CT_CA))
        reading->cas = readCaSlots(*storage);
    for (const std::string &slot : reading->cas)
        reading->caBundles.push_back(loadBundle(std::vector<char>(slot.begin(), slot.end())));
    reading->caSubjects = caSubjectsOf(reading->cas);
    return reading;
}

std::vector<SecContainer> CertProcessor::getValidCrlsWithIssuer(PContext &ctx, const VrtDn &issuer)
{
    return getCrlsWithIssuer(ctx, issuer, true);
}

SecContainer CertProcessor::getCrlForCurrentRoot(PContext &ctx, const SecContainer &root, bool onlyCurrent)
{
    static const char fn[] = "getCrlForCurrentRoot";
    if (root.empty())
        return {};
    vrt::log::debug("%s: pre root cert init") % fn;
    Cert single(root);
    vrt::log::debug("%s: post root cert init") % fn;
    VrtDn name;
    if (single.state == PkiProperties::Parsed) {
        name = VrtDn(single.properties().issuer);
    } else {
        const std::vector<CertProps> chain = parseRootP7b(convertBytes<VrtSecContainer>(root));
        if (chain.empty()) {
            vrt::log::debug("%s: Cannot get cert properties") % fn;
            return {};
        }
        name = chain.back().issuer;
    }
    const CrlSlots stored = crlSlots(ctx, onlyCurrent);
    CaStorageReading cas(ctx);
    const std::vector<const std::vector<char> *> crls = crlsOfIssuer(stored, name, onlyCurrent, cas);
    if (crls.empty()) {
        vrt::log::debug("%s: CRLs issued by \"%s\" not found") % fn % name.commonName;
        return {};
    }
    const std::vector<char> best = newestCrl(crls, fn);
    vrt::log::debug("%s: CRL size: %d bytes, issuer: \"%s\"") % fn % best.size() % name.commonName;
    return toSec(best);
}

int CertProcessor::fillCrlListForChain(PContext &ctx, const SecContainer &chain, std::vector<std::vector<char>> &crls,
                                       bool onlyCurrent)
{
    CaStorageReading cas(ctx);
    return fillCrlList(chain, crls, onlyCurrent, cas);
}

int CertProcessor::checkCertAgainstCrl(const SecContainer &cert, const SecContainer &crlBytes)
{
    crypto::crl crl(reinterpret_cast<const char *>(crlBytes.data()), crlBytes.size());
    if (crlBytes.empty() || !crl.isValid()) {
        vrt::log::error(dgettext(vrt::messages::kTextDomain, "Failed to load the CRL"));
        return kCrlCheckBadCrl;
    }
    auto certificate = loadCertificate(toChars(cert));
    if (!certificate) {
        vrt::log::error(dgettext(vrt::messages::kTextDomain, "User certificate is in the wrong format"));
        return kCrlCheckBadCert;
    }
    if (!crl.check(certificate)) {
        vrt::log::error(dgettext(vrt::messages::kTextDomain, "User certificate is revoked"));
        return kCrlCheckRevoked;
    }
    return 0;
}

VrtSecContainer CertProcessor::getCaCertForCrl(const VrtSecContainer &crl)
{
    return getCaCertByCertIssuer(parseCrl(convertBytes<SecContainer>(crl)).issuer);
}

SecContainer CertProcessor::getCrlForCert(const SecContainer &cert, bool onlyCurrent)
{
    if (cert.empty())
        return {};
    if (certType == CertStorage::CT_CA)
        return getCrlForCurrentRoot(ctx, cert, onlyCurrent);
    const SecContainer chain = getRootForCert(cert);
    if (chain.empty())
        return {};
    return getCrlForCurrentRoot(ctx, chain, onlyCurrent);
}

SecContainer CertProcessor::getCrlForCert(int index, bool onlyCurrent)
{
    SecContainer bytes;
    {
        StorageHandle storage = openStorage(ctx, certType);
        if (!storage) {
            vrt::log::debug("failed to open storage");
            return {};
        }
        if (storage->getContainer(bytes, index) < 0) {
            vrt::log::debug("failed to get container");
            return {};
        }
    }
    if (certType == CertStorage::CT_CRL)
        return bytes;
    return getCrlForCert(bytes, onlyCurrent);
}

int CertProcessor::getCrlStatus(const SecContainer &crl)
{
    CaStorageReading cas(ctx, stores.get());
    return crlStatus(*this, toChars(crl), cas);
}

int CertProcessor::getCrlStatus(const CertProps &crlProps)
{
    const int status = crlTimeStatus(*this, crlProps);
    if (status != 0)
        return status;
    roots.clear();
    return getCaCertByCertIssuer(crlProps.issuer).empty() ? kCrlRootNotFound : 0;
}

int CertProcessor::getCrlStatusForCert(int index) { return getCrlStatus(getCrlForCert(index, false)); }

} // namespace UserInterface
