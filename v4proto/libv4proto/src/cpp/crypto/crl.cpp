#include "crypto/crl.h"

#include "crypto/crl_lean.h"

#include "crypto/osslwrap.h"
#include "crypto/x509cert_details.h"
#include "logger.h"
#include "system_log.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace crypto {

namespace {

const char kDumpFile[] = "/tmp/hl_log.dump";

template <typename T, typename D2I, typename PEMREAD>
T *parseDerOrPem(const char *data, size_t size, D2I d2i, PEMREAD pemRead)
{
    if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX))
        return nullptr;
    T *obj = nullptr;
    if (BIO *bio = BIO_new_mem_buf(data, static_cast<int>(size))) {
        obj = d2i(bio, nullptr);
        BIO_free(bio);
    }
    if (!obj) {
        if (BIO *bio = BIO_new_mem_buf(data, static_cast<int>(size))) {
            obj = pemRead(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        }
    }
    ERR_clear_error();
    return obj;
}

// False when an entry for `serial` has a revocation date before now (UTC).
bool notRevoked(X509_CRL *list, const ASN1_INTEGER *serial, int64_t now)
{
    STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(list);
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        X509_REVOKED *entry = sk_X509_REVOKED_value(revoked, i);
        if (ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(entry), serial) != 0)
            continue;
        // An unreadable date (-1) counts as passed.
        if (detail::asn1TimeToUnix(X509_REVOKED_get0_revocationDate(entry)) < now)
            return false;
    }
    return true;
}

int64_t utcNow() { return static_cast<int64_t>(::time(nullptr)); }

} // namespace

namespace detail {

void writeDumpLine(const std::string &path, const std::string &message)
{
    std::string line = std::to_string(getpid()) + " ! " + message + " ";
    // The dump lives in /tmp: a planted link, FIFO or device, someone else's
    // file or a second name of another file is refused, never written
    // through or waited on, and said once to the system log.
    static std::atomic<bool> refusalSaid{false};
    bool refused = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
            std::string withEnd = line + "\n";
            ssize_t w = ::write(fd, withEnd.data(), withEnd.size());
            (void)w;
        } else {
            refused = true;
        }
        ::close(fd);
    } else {
        refused = errno == ELOOP || errno == ENXIO;
    }
    if (refused && !refusalSaid.exchange(true))
        vrt::systemlog::shared().write(LOG_USER | LOG_ERR,
                                       "dump file " + path + " refused: not a regular file of this user with one link");
    std::fprintf(stderr, "%s\n", line.c_str());
    vrt::systemlog::shared().write(LOG_USER | LOG_ERR, line);
}

} // namespace detail

// Named, not anonymous: crl::details holds one of these lists.
namespace crl_cache {

// One decoded list, shared by every crl object made from the same bytes.
struct ParsedList {
    // Shared with the caller that handed them over, if any.
    std::shared_ptr<const std::vector<char>> bytes;
    X509_CRL *list = nullptr;
    // A long list is decoded without its entries (`list` is then the shell)
    // and its entries are read from `der`.
    bool lean = false;
    detail::LeanCrl split;
    std::vector<unsigned char> pemDer; // the DER of a PEM list read lean
    std::mutex mutex;
    // The public keys (DER) whose verification of the signature succeeded:
    // the signature of a long list costs as much as its decoding.
    std::vector<std::vector<unsigned char>> verifiedBy;

    ParsedList() = default;
    ParsedList(const ParsedList &) = delete;
    ParsedList &operator=(const ParsedList &) = delete;
    ~ParsedList()
    {
        // See x509Cert::~x509Cert.
        if (osslwrap::opensslCleanedUp()) {
            osslwrap::leaveToExit(list);
            return;
        }
        X509_CRL_free(list);
    }

    const unsigned char *der() const
    {
        return pemDer.empty() ? reinterpret_cast<const unsigned char *>(bytes->data()) : pemDer.data();
    }

    // The bytes as DER, or PEM holding DER; false leaves the list to
    // OpenSSL's full decoding.
    bool splitLean()
    {
        const auto *raw = reinterpret_cast<const unsigned char *>(bytes->data());
        if (detail::splitLongCrl(raw, bytes->size(), split)) {
            lean = true;
        } else if (BIO *bio = BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()))) {
            unsigned char *data = nullptr;
            long length = 0;
            if (PEM_bytes_read_bio(&data, &length, nullptr, PEM_STRING_X509_CRL, bio, nullptr, nullptr) == 1 &&
                length > 0) {
                pemDer.assign(data, data + length);
                lean = detail::splitLongCrl(pemDer.data(), pemDer.size(), split);
                if (!lean)
                    std::vector<unsigned char>().swap(pemDer);
            }
            OPENSSL_free(data);
            BIO_free(bio);
        }
        ERR_clear_error();
        if (lean)
            list = split.shell;
        return lean;
    }
};

// The last few lists decoded, by their exact bytes: a list of a hundred
// thousand entries costs tens of milliseconds to decode and as much to free,
// and every certificate check decodes the same few lists again. What is
// learnt from a list depends on its bytes alone.
class ParsedLists {
public:
    // `shared`, when given, holds the same bytes and is kept instead of a
    // copy.
    std::shared_ptr<ParsedList> get(const char *data, size_t size,
                                    std::shared_ptr<const std::vector<char>> shared = nullptr)
    {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (auto it = lists_.begin(); it != lists_.end(); ++it) {
                const std::vector<char> &known = *(*it)->bytes;
                if (known.size() == size && (known.data() == data || std::memcmp(known.data(), data, size) == 0)) {
                    lists_.splice(lists_.begin(), lists_, it);
                    return lists_.front();
                }
            }
        }
        auto parsed = std::make_shared<ParsedList>();
        parsed->bytes = shared ? std::move(shared) : std::make_shared<const std::vector<char>>(data, data + size);
        if (!parsed->splitLean())
            parsed->list = parseDerOrPem<X509_CRL>(data, size, d2i_X509_CRL_bio, PEM_read_bio_X509_CRL);
        if (!parsed->list)
            return parsed;
        std::lock_guard<std::mutex> hold(mutex_);
        lists_.push_front(parsed);
        if (lists_.size() > kLists)
            lists_.pop_back();
        return parsed;
    }

    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        lists_.clear();
    }

private:
    static constexpr size_t kLists = 4;
    std::mutex mutex_;
    std::list<std::shared_ptr<ParsedList>> lists_;
};

ParsedLists &parsedLists()
{
    // Never destroyed: its lists would be freed after OpenSSL's exit-time
    // clean-up.
    static ParsedLists *lists = new ParsedLists;
    return *lists;
}

} // namespace crl_cache

void detail::forgetParsedCrls() { crl_cache::parsedLists().clear(); }

namespace {

bool notRevoked(const crl_cache::ParsedList &parsed, const ASN1_INTEGER *serial, int64_t now)
{
    if (!parsed.lean)
        return notRevoked(parsed.list, serial, now);
    unsigned char *der = nullptr;
    const int length = i2d_ASN1_INTEGER(serial, &der);
    // The certificate's own serial that cannot be encoded: nothing vouches
    // for it.
    if (length < 2) {
        OPENSSL_free(der);
        return false;
    }
    // The contents after the tag and length octets.
    const size_t header = (der[1] & 0x80) ? 2 + (der[1] & 0x7f) : 2;
    bool ok = true;
    if (header <= static_cast<size_t>(length)) {
        const auto times = detail::revocationTimes(parsed.der() + parsed.split.entriesOffset,
                                                   parsed.split.entriesSize, der + header, length - header);
        // An unreadable date (-1) counts as passed.
        for (int64_t when : times)
            if (when < now)
                ok = false;
    } else {
        ok = false;
    }
    OPENSSL_free(der);
    return ok;
}

} // namespace

struct crl::details {
    std::shared_ptr<crl_cache::ParsedList> parsed;
    X509_CRL *list = nullptr;
    bool valid = false;

    bool signedBy(EVP_PKEY *key);
};

bool crl::details::signedBy(EVP_PKEY *key)
{
    if (!key)
        return false;
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return false;
    std::vector<unsigned char> id(der, der + length);
    OPENSSL_free(der);
    {
        std::lock_guard<std::mutex> hold(parsed->mutex);
        for (const auto &known : parsed->verifiedBy)
            if (known == id)
                return true;
    }
    const bool verified = parsed->lean ? detail::leanSignedBy(parsed->split, parsed->der(), key)
                                       : X509_CRL_verify(list, key) == 1;
    if (!verified)
        return false;
    std::lock_guard<std::mutex> hold(parsed->mutex);
    parsed->verifiedBy.push_back(std::move(id));
    return true;
}

crl::crl(const char *data, size_t size) : d_(new details)
{
    osslwrap::watchOpensslCleanup();
    if (data && size > 0 && size <= static_cast<size_t>(INT32_MAX))
        d_->parsed = crl_cache::parsedLists().get(data, size);
    d_->list = d_->parsed ? d_->parsed->list : nullptr;
    if (!d_->list)
        v4proto::logger()->error("crl failed to load size {}", size);
    else
        d_->valid = true;
}

crl::crl(std::shared_ptr<const std::vector<char>> bytes) : d_(new details)
{
    osslwrap::watchOpensslCleanup();
    const size_t size = bytes ? bytes->size() : 0;
    if (size > 0 && size <= static_cast<size_t>(INT32_MAX)) {
        const char *data = bytes->data();
        d_->parsed = crl_cache::parsedLists().get(data, size, std::move(bytes));
    }
    d_->list = d_->parsed ? d_->parsed->list : nullptr;
    if (!d_->list)
        v4proto::logger()->error("crl failed to load size {}", size);
    else
        d_->valid = true;
}

crl::~crl()
{
    // See x509Cert::~x509Cert.
    if (osslwrap::opensslCleanedUp()) {
        osslwrap::leaveToExit(d_);
        return;
    }
    delete d_;
}

bool crl::isValid() const { return d_->valid; }

bool crl::check(std::shared_ptr<x509Cert> certificate)
{
    if (!d_->valid)
        return false;
    if (!d_->parsed->lean && sk_X509_REVOKED_num(X509_CRL_get_REVOKED(d_->list)) <= 0)
        return true;
    X509 *x = certificate ? certificate->decodedDer() : nullptr;
    if (!x)
        throw std::runtime_error("x509Cert is not valid");
    bool ok = notRevoked(*d_->parsed, X509_get0_serialNumber(x), utcNow());
    X509_free(x);
    return ok;
}

bool crl::check(const char *certificate, size_t size)
{
    if (!d_->valid) {
        detail::writeDumpLine(kDumpFile, "crl::check: crl invalid");
        return false;
    }
    X509 *x = parseDerOrPem<X509>(certificate, size, d2i_X509_bio, PEM_read_bio_X509);
    if (!x) {
        detail::writeDumpLine(kDumpFile, "crl::check: failed to parse cert");
        return false;
    }
    const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
    if (!serial) {
        X509_free(x);
        detail::writeDumpLine(kDumpFile, "crl::check: failed to get cert serial number");
        return false;
    }
    bool ok = notRevoked(*d_->parsed, serial, utcNow());
    X509_free(x);
    return ok;
}

bool crl::appliesTo(x509Cert &certificate, x509Cert &issuer) { return appliesTo(certificate, issuer, 0); }

bool crl::appliesTo(x509Cert &certificate, x509Cert &issuer, int64_t lapseTolerance)
{
    if (!d_->valid)
        return false;
    X509 *subject = certificate.decodedDer();
    X509 *signer = issuer.decodedDer();
    bool ok = false;
    if (subject && signer && X509_NAME_cmp(X509_CRL_get_issuer(d_->list), X509_get_issuer_name(subject)) == 0) {
        EVP_PKEY *key = X509_get0_pubkey(signer);
        const int64_t now = utcNow();
        const int64_t from = detail::asn1TimeToUnix(X509_CRL_get0_lastUpdate(d_->list));
        const ASN1_TIME *next = X509_CRL_get0_nextUpdate(d_->list);
        const int64_t to = next ? detail::asn1TimeToUnix(next) : INT64_MAX;
        const int64_t tolerance = lapseTolerance > 0 ? lapseTolerance : 0;
        // Compared as now - tolerance so that no sum overflows.
        const bool current = from != -1 && from <= now && to != -1 && now - tolerance <= to;
        ok = current && d_->signedBy(key);
    }
    X509_free(subject);
    X509_free(signer);
    ERR_clear_error();
    return ok;
}

bool crl::signedBy(x509Cert &issuer)
{
    if (!d_->valid)
        return false;
    X509 *signer = issuer.decodedDer();
    const bool ok = signer && d_->signedBy(X509_get0_pubkey(signer));
    X509_free(signer);
    ERR_clear_error();
    return ok;
}

X509_CRL *crl::getRawList() const { return d_->valid ? d_->list : nullptr; }

bool crl::getIssuer(Description &out)
{
    if (!d_->valid) {
        v4proto::logger()->error("crl not valid");
        return false;
    }
    x509Cert::details::fillDescription(X509_CRL_get_issuer(d_->list), out);
    return true;
}

int64_t crl::getThisUpdate()
{
    return d_->valid ? detail::asn1TimeToUnix(X509_CRL_get0_lastUpdate(d_->list)) : -1;
}

int64_t crl::getNextUpdate()
{
    return d_->valid ? detail::asn1TimeToUnix(X509_CRL_get0_nextUpdate(d_->list)) : -1;
}

std::list<std::string> crl::getCRLDistributionPoints()
{
    if (!d_->valid) {
        v4proto::logger()->error("x509CRL getCRLDistributionPoints, crl not valid");
        return {};
    }
    auto *points =
        static_cast<CRL_DIST_POINTS *>(X509_CRL_get_ext_d2i(d_->list, NID_freshest_crl, nullptr, nullptr));
    std::list<std::string> out = detail::distributionPointNames(points);
    CRL_DIST_POINTS_free(points);
    return out;
}

} // namespace crypto
