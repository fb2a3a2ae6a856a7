// The parsed contents of a certificate storage or of the CRL storage, kept
// between verifications and read again only when the storage's files change:
// every handshake looks through the same few dozen stored certificates, and
// parsing them each time costs more than the verification itself.
#pragma once

#include "CryptoUtils/Certificate.h"

#include <memory>
#include <string>
#include <vector>

class CrlContext;

namespace crypto_utils {

struct StoredCertificate {
    Certificate certificate;
    std::string subjectName;
    std::vector<unsigned char> subjectKeyId;
    bool selfSigned = false;
};

// In storage order, as the storage lists them.
std::shared_ptr<const std::vector<StoredCertificate>> storedCertificates(const std::string &storageName);
std::shared_ptr<const std::vector<CrlContext>> storedCrls();

} // namespace crypto_utils
