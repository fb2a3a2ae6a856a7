/*
 * Decodes certificates and CRLs with OpenSSL and answers questions about their dates, purposes,
 * names and distribution points. Bytes are tried as DER, then as PEM, and for certificates last as
 * a PKCS#7 bundle; a path is first read whole under a size limit and then takes the same route.
 * CertificateViewer gathers what it decodes in certs_ and its queries cover either the first
 * certificate or all of them, while CrlViewer holds one CRL that newly given bytes replace. Both
 * own their OpenSSL objects and free them on destruction.
 */
#include "certs/certificate_viewer.h"

#include "utils/utils.h"

#include "crypto/p7b.h"
#include "crypto/x509cert.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <bounded_read.h>

#include <cctype>
#include <cstring>

namespace {

// An empty file counts as a failure, as does one over the limit.
bool readWholeFile(const std::string &path, std::vector<char> &out, size_t limit)
{
    return vrt::bounded::readBoundedFile(path, limit, out, true) == 0 && !out.empty();
}

// A fresh read-only BIO over the bytes, freed with the object.
struct MemBio {
    // OpenSSL does not copy the bytes, so they must outlive this object. Each decoding attempt
    // takes a new one, since a failed read has already moved the position.
    MemBio(const void *bytes, size_t length) : bio(BIO_new_mem_buf(bytes, static_cast<int>(length))) {}
    ~MemBio() { BIO_free(bio); }
    BIO *bio;
};

// Leaves `out` alone on failure. The null check matters: ASN1_TIME_to_tm would turn a null time
// into the current one.
bool toSeconds(const ASN1_TIME *time, int64_t &out)
{
    struct tm t {};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return false;
    out = vrt::utc_time_to_seconds(&t);
    return true;
}

// Takes an unsigned char because isspace is undefined for negative values, which plain char gives
// for bytes above 127.
bool isTrimmed(unsigned char c)
{
    return std::isspace(c) || c == '"' || c == '\'';
}

std::string trim(std::string s)
{
    while (!s.empty() && isTrimmed(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t start = 0;
    while (start < s.size() && isTrimmed(static_cast<unsigned char>(s[start])))
        ++start;
    return s.substr(start);
}

// Copies the raw bytes without converting their character set; zero bytes inside are kept.
std::string asn1Text(const ASN1_STRING *s)
{
    if (!s || ASN1_STRING_length(s) <= 0)
        return {};
    return std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// A general name that holds a string gives its bytes; a directory name (or
// another structured name) gives its one-line text form.
std::string generalNameText(const GENERAL_NAME *name)
{
    int type = 0;
    void *value = GENERAL_NAME_get0_value(name, &type);
    switch (type) {
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI:
    // An IP address comes out as its 4 or 16 raw bytes, not as dotted text.
    case GEN_IPADD:
        return asn1Text(static_cast<const ASN1_STRING *>(value));
    case GEN_DIRNAME: {
        // With a null buffer OpenSSL allocates the line, which must be freed here.
        char *line = X509_NAME_oneline(static_cast<X509_NAME *>(value), nullptr, 0);
        std::string text = line ? line : "";
        OPENSSL_free(line);
        return text;
    }
    default:
        return {};
    }
}

// These are OpenSSL's own X509_PURPOSE numbers, passed straight to X509_check_purpose.
constexpr int kPurposeClient = 1;
constexpr int kPurposeServer = 2;
constexpr int kPurposeAny = 7;

} // namespace

// The result of load is dropped; callers learn of a failure through empty().
CertificateViewer::CertificateViewer(const void *bytes, unsigned int length)
{
    load(bytes, length);
}

CertificateViewer::CertificateViewer(const std::vector<char> &bytes)
{
    load(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

CertificateViewer::CertificateViewer(const std::string &path)
{
    load(path);
}

// Pointers obtained from certificates() are borrowed and end here, unless the caller took a
// reference.
CertificateViewer::~CertificateViewer()
{
    for (X509 *c : certs_)
        X509_free(c);
}

bool CertificateViewer::loadDer(const unsigned char *bytes, size_t length)
{
    MemBio mem(bytes, length);
    X509 *cert = mem.bio ? d2i_X509_bio(mem.bio, nullptr) : nullptr;
    if (!cert)
        return false;
    certs_.push_back(cert);
    return true;
}

// Adds to the certificates already held. The answer is whether the view holds any, so with two
// loaded before, undecodable bytes still give true.
bool CertificateViewer::load(const void *bytes, unsigned int length)
{
    if (!bytes || length == 0)
        return !certs_.empty();
    const auto *data = static_cast<const unsigned char *>(bytes);
    if (loadDer(data, length))
        return true;
    {
        MemBio mem(data, length);
        // Only the first certificate of a PEM text is taken, even when a chain follows it.
        X509 *cert = mem.bio ? PEM_read_bio_X509(mem.bio, nullptr, nullptr, nullptr) : nullptr;
        if (cert) {
            certs_.push_back(cert);
            return true;
        }
    }
    crypto::p7b bundle;
    if (bundle.load(data, length)) {
        for (const auto &cert : bundle.getCerts()) {
            // Decoded anew from DER, so that certs_ owns objects independent of the bundle. A
            // member that does not decode is skipped.
            const std::vector<char> &der = cert->getDer();
            loadDer(reinterpret_cast<const unsigned char *>(der.data()), der.size());
        }
    }
    // The failed attempts left entries in the thread's error queue, which a later OpenSSL caller
    // could take for its own.
    ERR_clear_error();
    return !certs_.empty();
}

// A file that cannot be read gives false even when certificates are already held; those stay.
bool CertificateViewer::load(const std::string &path)
{
    std::vector<char> bytes;
    if (!readWholeFile(path, bytes, vrt::bounded::kCertificate))
        return false;
    return load(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Every certificate must be a CA. Any positive answer of X509_check_ca counts, which includes a
// self-signed version 1 certificate.
bool CertificateViewer::isCA() const
{
    if (certs_.empty())
        return false;
    for (X509 *c : certs_)
        if (X509_check_ca(c) <= 0)
            return false;
    return true;
}

// One certificate that fails the test makes the whole view fail.
bool CertificateViewer::hasPurpose(int purpose) const
{
    if (certs_.empty())
        return false;
    for (X509 *c : certs_) {
        // OpenSSL's "any purpose" check passes every certificate; what is
        // meant is a certificate whose extended key usage names any usage.
        if (purpose == kPurposeAny) {
            // Purpose -1 tests nothing but makes OpenSSL parse the extensions, so the flags can be
            // read. The EXFLAG_XKUSAGE test is needed because a certificate without the extension
            // reports all usage bits set.
            if (X509_check_purpose(c, -1, 0) != 1 || !(X509_get_extension_flags(c) & EXFLAG_XKUSAGE) ||
                !(X509_get_extended_key_usage(c) & XKU_ANYEKU))
                return false;
        } else if (X509_check_purpose(c, purpose, 0) != 1) {
            return false;
        }
    }
    return true;
}

// Each test runs over the whole list: one certificate for clients only beside one for any usage
// only gives false, as neither test passes both.
bool CertificateViewer::hasClientPurpose() const
{
    return hasPurpose(kPurposeClient) || hasPurpose(kPurposeAny);
}

bool CertificateViewer::hasServerPurpose() const
{
    return hasPurpose(kPurposeServer) || hasPurpose(kPurposeAny);
}

// Taken from the first certificate loaded. If either date cannot be converted the result is null,
// never half filled.
std::shared_ptr<CertValidityPeriod> CertificateViewer::getCertValidityPeriod() const
{
    if (certs_.empty())
        return nullptr;
    auto period = std::make_shared<CertValidityPeriod>();
    X509 *first = certs_.front();
    if (!toSeconds(X509_get0_notBefore(first), period->notBefore) ||
        !toSeconds(X509_get0_notAfter(first), period->notAfter))
        return nullptr;
    return period;
}

// Null means that the first certificate has no readable extension. A bound that the extension
// omits keeps its default, 0 or INT64_MAX.
std::shared_ptr<PrivateKeyUsagePeriod> CertificateViewer::getPrivateKeyUsagePeriod() const
{
    if (certs_.empty())
        return nullptr;
    auto *ext = static_cast<PKEY_USAGE_PERIOD *>(
        X509_get_ext_d2i(certs_.front(), NID_private_key_usage_period, nullptr, nullptr));
    if (!ext)
        return nullptr;
    auto period = std::make_shared<PrivateKeyUsagePeriod>();
    int64_t value = 0;
    if (ext->notBefore && toSeconds(ext->notBefore, value))
        period->notBefore = value;
    if (ext->notAfter && toSeconds(ext->notAfter, value))
        period->notAfter = value;
    PKEY_USAGE_PERIOD_free(ext);
    return period;
}

// The key may be used for one year and three months from the certificate's
// start, counted in local calendar time.
std::shared_ptr<PrivateKeyUsagePeriod> CertificateViewer::generatePrivateKeyUsagePeriodFromCertValidityPeriod() const
{
    auto validity = getCertValidityPeriod();
    if (!validity)
        return nullptr;
    auto period = std::make_shared<PrivateKeyUsagePeriod>();
    period->notBefore = validity->notBefore;
    // Stands if the local time cannot be had: the period then ends where it starts.
    period->notAfter = validity->notBefore;
    const time_t start = static_cast<time_t>(validity->notBefore);
    struct tm local {};
    if (localtime_r(&start, &local)) {
        local.tm_year += 1;
        // The month may pass 11; mktime carries it over. A start on 15 November 2023 has month 10,
        // becomes month 13 of 2024, and ends on 15 February 2025.
        local.tm_mon += 3;
        // Lets mktime work out daylight saving for the end date; the start's flag could shift the
        // result by an hour.
        local.tm_isdst = -1;
        period->notAfter = static_cast<int64_t>(mktime(&local));
    }
    return period;
}

std::set<std::string> CertificateViewer::extractCdps(X509 *cert) const
{
    std::set<std::string> out;
    if (!cert)
        return out;
    auto *points = static_cast<STACK_OF(DIST_POINT) *>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    if (!points)
        return out;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points, i);
        // A point may carry only reasons or a CRL issuer, with no name to collect.
        if (!point->distpoint)
            continue;
        if (point->distpoint->type == 0) {
            const GENERAL_NAMES *names = point->distpoint->name.fullname;
            // A full name may list several places for the same CRL; each becomes an entry of its
            // own.
            for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j)
                out.insert(trim(generalNameText(sk_GENERAL_NAME_value(names, j))));
        } else if (point->distpoint->type == 1) {
            // A relative name is a part of a distinguished name, so only its attribute values are
            // taken.
            STACK_OF(X509_NAME_ENTRY) *entries = point->distpoint->name.relativename;
            for (int j = 0; j < sk_X509_NAME_ENTRY_num(entries); ++j)
                out.insert(trim(asn1Text(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(entries, j)))));
        }
    }
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    return out;
}

std::set<std::string> CertificateViewer::getCrlDistributionPoints() const
{
    std::set<std::string> out;
    for (X509 *c : certs_) {
        auto one = extractCdps(c);
        out.insert(one.begin(), one.end());
    }
    return out;
}

// Names of other types are passed over; a missing or undecodable extension gives an empty set.
std::set<std::string> CertificateViewer::getSubjectAlternativeNames(const X509 *cert, int type) const
{
    std::set<std::string> out;
    if (!cert)
        return out;
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name->type == type)
            out.insert(generalNameText(name));
    }
    GENERAL_NAMES_free(names);
    return out;
}

std::string CertificateViewer::getSubjectAlternativeUri(const std::string &scheme) const
{
    const std::string marker = scheme + "://";
    for (X509 *c : certs_) {
        for (const std::string &uri : getSubjectAlternativeNames(c, GEN_URI)) {
            const size_t at = uri.find(marker);
            if (at != std::string::npos)
                return uri.substr(at + marker.size());
        }
    }
    return {};
}

CrlViewer::CrlViewer(const void *bytes, unsigned int length)
{
    load(bytes, length);
}

CrlViewer::CrlViewer(const std::string &path)
{
    load(path);
}

// Takes a reference of its own, so the caller still has to free its own.
CrlViewer::CrlViewer(X509_CRL *decoded)
{
    if (decoded && X509_CRL_up_ref(decoded) == 1)
        crl_ = decoded;
}

CrlViewer::~CrlViewer()
{
    X509_CRL_free(crl_);
}

// Replaces the held CRL whatever the outcome: null, empty or undecodable input leaves the view
// invalid.
bool CrlViewer::load(const void *bytes, unsigned int length)
{
    X509_CRL *loaded = nullptr;
    if (bytes && length > 0) {
        {
            // Decoded in place: through a memory BIO, OpenSSL first copies
            // the whole CRL into a buffer it grows and clears step by step,
            // which costs more than the decoding of a large CRL.
            const auto *p = static_cast<const unsigned char *>(bytes);
            // The decoder advances the pointer it is given, hence the copy `p`; `bytes` still
            // marks the start for the PEM attempt.
            loaded = d2i_X509_CRL(nullptr, &p, static_cast<long>(length));
        }
        if (!loaded) {
            MemBio mem(bytes, length);
            loaded = mem.bio ? PEM_read_bio_X509_CRL(mem.bio, nullptr, nullptr, nullptr) : nullptr;
        }
        ERR_clear_error();
    }
    X509_CRL_free(crl_);
    crl_ = loaded;
    return crl_ != nullptr;
}

// Unlike undecodable bytes, an unreadable file leaves the held CRL in place.
bool CrlViewer::load(const std::string &path)
{
    std::vector<char> bytes;
    if (!readWholeFile(path, bytes, vrt::bounded::kRevocationList))
        return false;
    return load(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Failure gives an all-zero tm, which no real date equals since its day of the month is 0.
struct tm CrlViewer::getUpdate(const ASN1_TIME *(*accessor)(const X509_CRL *)) const
{
    struct tm t {};
    if (!crl_)
        return t;
    const ASN1_TIME *time = accessor(crl_);
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        t = {};
    return t;
}

struct tm CrlViewer::getLastUpdate() const
{
    return getUpdate(X509_CRL_get0_lastUpdate);
}

struct tm CrlViewer::getNextUpdate() const
{
    return getUpdate(X509_CRL_get0_nextUpdate);
}

bool CrlViewer::isUpToDate() const
{
    return isUpToDateAt(static_cast<int64_t>(time(nullptr)));
}

// A CRL without nextUpdate is never up to date. Both bounds are included: from 1000 to 2000, a
// `now` of 2000 passes and 2001 does not.
bool CrlViewer::isUpToDateAt(int64_t now) const
{
    if (!crl_ || !X509_CRL_get0_nextUpdate(crl_))
        return false;
    int64_t last = 0;
    int64_t next = 0;
    if (!toSeconds(X509_CRL_get0_lastUpdate(crl_), last) || !toSeconds(X509_CRL_get0_nextUpdate(crl_), next))
        return false;
    return last <= now && now <= next;
}

std::map<int, std::string> CrlViewer::getIssuerFields() const
{
    std::map<int, std::string> out;
    if (!crl_)
        return out;
    const X509_NAME *issuer = X509_CRL_get_issuer(crl_);
    for (int i = 0; issuer && i < X509_NAME_entry_count(issuer); ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(issuer, i);
        // A repeated attribute keeps its last value, and all types unknown to OpenSSL share the
        // key NID_undef.
        out[OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))] = asn1Text(X509_NAME_ENTRY_get_data(entry));
    }
    return out;
}

// Follows the order of `nids` and skips absent or empty fields, so positions in the result need
// not match those asked for.
std::list<std::string> CrlViewer::getIssuerFields(const std::list<int> &nids) const
{
    const auto fields = getIssuerFields();
    std::list<std::string> out;
    for (int nid : nids) {
        auto it = fields.find(nid);
        if (it != fields.end() && !it->second.empty())
            out.push_back(it->second);
    }
    return out;
}

// An issuer with common name "Root", no organization and country "DE" gives "Root; DE".
std::string CrlViewer::getLaconicIssuer() const
{
    std::string out;
    for (const std::string &part : getIssuerFields({NID_commonName, NID_organizationName, NID_countryName})) {
        if (!out.empty())
            out += "; ";
        out += part;
    }
    return out;
}
