// A distinguished name and the displayed properties of one certificate, as
// plain values whatever library parsed the certificate.
#pragma once

#include "vrtcore_export.h"

#include <auth/pkiprops.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto {
struct Description;
class x509Cert;
} // namespace crypto

namespace UserInterface {

struct VRTCORE_API VrtDn {
    VrtDn() = default;
    explicit VrtDn(const DistinguishedName &dn);
    explicit VrtDn(const crypto::Description &d);
    VrtDn(const VrtDn &) = default;
    VrtDn &operator=(const VrtDn &) = default;
    VrtDn &operator=(const crypto::Description &d);

    // Only commonName to email take part: the further identification fields
    // are not compared.
    bool operator==(const VrtDn &other) const;
    bool operator!=(const VrtDn &other) const { return !(*this == other); }

    std::string commonName;
    std::string surname;
    std::string country;
    std::string locality;
    std::string stateOrProvince;
    std::string streetAddress;
    std::string organization;
    std::string orgUnit;
    std::string description;
    std::string email;
    std::string givenName;
    std::string title;
    std::string snils;
    std::string ogrn;
    std::string inn;
    std::string innle;
    std::string ogrnip;
};

struct VRTCORE_API CertProps {
    CertProps() = default;
    explicit CertProps(const PkiProperties::Properties &p);
    explicit CertProps(std::shared_ptr<crypto::x509Cert> cert);
    CertProps(const CertProps &) = default;
    CertProps(CertProps &&) = default;
    CertProps &operator=(const CertProps &) = default;
    CertProps &operator=(CertProps &&) = default;
    ~CertProps() = default;

    VrtDn subject;
    VrtDn issuer;
    int64_t notAfter = 0;
    int64_t notBefore = 0;
    std::vector<char> serial;
};

} // namespace UserInterface
