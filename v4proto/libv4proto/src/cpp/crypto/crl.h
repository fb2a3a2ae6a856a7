// One parsed certificate revocation list.
#pragma once

#include "crypto/x509cert.h"
#include "v4proto_export.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace crypto {

class V4PROTO_API crl {
public:
    // DER, or failing that PEM.
    crl(const char *data, size_t size);
    // The same, sharing `bytes` instead of copying them: a caller that keeps
    // the list's bytes anyway saves a copy of a long list. The bytes must
    // not change while any object made from them lives.
    explicit crl(std::shared_ptr<const std::vector<char>> bytes);
    ~crl();
    crl(const crl &) = delete;
    crl &operator=(const crl &) = delete;

    bool isValid() const;
    // True when the certificate is not revoked by this CRL: an entry counts
    // once its revocation date has passed. Throws std::runtime_error
    // "x509Cert is not valid" for a certificate object without a certificate.
    bool check(std::shared_ptr<x509Cert> certificate);
    bool check(const char *certificate, size_t size);
    // True when this CRL may decide about `certificate`: it names the
    // certificate's issuer as its own, `issuer`'s key verifies its
    // signature, and now lies between thisUpdate and nextUpdate (an absent
    // nextUpdate sets no end). check() matches serial numbers only: ask
    // this first. The signature is checked once per issuer key and list:
    // objects made from the same bytes share their decoding and its checks.
    bool appliesTo(x509Cert &certificate, x509Cert &issuer);
    // As above, but a nextUpdate up to `lapseTolerance` seconds past still
    // counts (a negative tolerance counts as none).
    bool appliesTo(x509Cert &certificate, x509Cert &issuer, int64_t lapseTolerance);
    // Whether `issuer`'s key verifies the list's signature, whatever the
    // names and dates say; checked once per key as for appliesTo.
    bool signedBy(x509Cert &issuer);
    bool getIssuer(Description &out);
    // The decoded list, shared by every object made from the same bytes
    // (null when invalid): for reading only. Its issuer, dates, extensions
    // and signature fields are there; a long list's entries may be left
    // out (ask check()).
    X509_CRL *getRawList() const;
    // Seconds since 1970-01-01 UTC; -1 when absent or unreadable.
    int64_t getThisUpdate();
    int64_t getNextUpdate();
    std::list<std::string> getCRLDistributionPoints();

private:
    struct details;
    details *d_;
};

namespace detail {
// Appends one dump line to the file at `path` (opened without following links,
// and only when it is a regular file of this user with one link); also to
// standard error and the system log.
V4PROTO_API void writeDumpLine(const std::string &path, const std::string &message);
} // namespace detail

} // namespace crypto
