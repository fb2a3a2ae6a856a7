// One certificate revocation list of the CRL store: its issuer, the
// revocation verdict on a certificate, and whether it is in force.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace crypto {
class crl;
}
namespace crypto_utils {
class Certificate;
}

class CrlContext {
public:
    // Reads and parses the file (DER or PEM). Throws std::runtime_error when
    // it cannot be opened or holds no CRL.
    explicit CrlContext(const std::string &path);

    // The issuer's common name; empty when it cannot be read.
    std::string getIssuerName() const;
    // Whether this CRL speaks for the certificates `issuer` issued, here
    // `certificate`: its issuer name is the certificate's whole issuer name,
    // its authority key identifier (when both carry one) is the
    // certificate's, `issuer`'s key verifies its signature and its
    // thisUpdate has come. A name alone is easily forged: a CRL that fails
    // this must be treated as absent.
    bool isIssuedFor(const crypto_utils::Certificate &certificate, const crypto_utils::Certificate &issuer) const;
    // Listed with a revocation date already past; also true when the CRL
    // or the certificate cannot be read, so an unreadable pair never passes.
    bool isRevoked(const crypto_utils::Certificate &certificate) const;
    // `now` has reached nextUpdate; true for a CRL without one.
    bool isNeedUpdate(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    // `now` is before thisUpdate.
    bool isNotStarted(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

private:
    std::shared_ptr<crypto::crl> _crl;
    std::vector<unsigned char> _authorityKeyId; // empty without the extension

};
