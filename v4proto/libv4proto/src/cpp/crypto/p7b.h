// A PKCS#7 certificate bundle with its certificates as certificate objects.
#pragma once

#include "crypto/x509cert.h"
#include "v4proto_export.h"

#include <list>
#include <memory>
#include <vector>

namespace crypto {

class V4PROTO_API p7b {
public:
    p7b();
    ~p7b();
    p7b(const p7b &) = delete;
    p7b &operator=(const p7b &) = delete;

    bool isValid();
    std::list<std::shared_ptr<x509Cert>> &getCerts();
    const std::vector<char> &getBinary() const;
    // DER only. A further load appends the new bundle's certificates.
    bool load(const std::vector<char> &der);
    bool load(const unsigned char *data, size_t size);
    // Builds a signedData bundle holding the given certificates.
    bool load(std::list<std::shared_ptr<x509Cert>> &certificates);
    // True when the certificate is one of the bundle's.
    bool validateCert(const std::shared_ptr<x509Cert> &certificate);

private:
    struct details;
    details *d_;
};

} // namespace crypto
