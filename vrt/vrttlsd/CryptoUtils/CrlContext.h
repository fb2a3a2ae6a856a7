// One certificate revocation list of the CRL store: its issuer, the
// revocation verdict on a certificate, and whether it is in force.
#pragma once

#include <chrono>
#include <memory>
#include <string>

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
    // Listed with a revocation date already past; also true when the CRL
    // or the certificate cannot be read, so an unreadable pair never passes.
    bool isRevoked(const crypto_utils::Certificate &certificate) const;
    // `now` has reached nextUpdate; true for a CRL without one.
    bool isNeedUpdate(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
    // `now` is before thisUpdate.
    bool isNotStarted(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

private:
    std::shared_ptr<crypto::crl> _crl;
};
