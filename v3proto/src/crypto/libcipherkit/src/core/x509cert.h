// The GOST X.509 certificate interface of libcipherkit and its factory.
#pragma once

#include "auth/scontainer.h"
#include "cipherkit_export.h"
#include "proto_version.h"

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// A reference-counted byte buffer: the content is the bytes of `array` from
// `start` up to `end`. Copies share the array.
struct shared_membuf {
    boost::shared_array<char> array;
    size_t end = 0;
    size_t start = 0;

    const char *data() const { return array.get() + start; }
    size_t size() const { return end - start; }
};

namespace Crypto {

// The length of a 256-bit GOST R 34.10 public key.
constexpr size_t public_key_size = 64;

class CIPHERKIT_API X509Cert {
public:
    // One attribute value of a distinguished name.
    struct DirectoryString {
        enum Kind : int { Other = 1, BMP = 2, UTF8 = 3 };
        int type = Other; // BMP values keep their UTF-16BE bytes
        shared_membuf value;
    };
    typedef std::map<unsigned int, DirectoryString> Name;

    // The 64 public-key bytes into out (zeros and false when there are none).
    virtual bool public_key(uint8_t *out) const = 0;
    // The certificate's signature verifies with its own key.
    virtual bool isRootCert() = 0;
    // 1 id-hlcsp-gost3410-2001-key, 2 id-hlcsp-gost3410-2012-key,
    // 3 id-GostR3410-2001, -1 any other key algorithm.
    virtual int alg() const = 0;
    virtual void subject(std::map<unsigned int, DirectoryString> &out) = 0;
    virtual void issuer(std::map<unsigned int, DirectoryString> &out) = 0;
    // notBefore and notAfter as the C library's "%c" text.
    virtual std::string valid_from() const = 0;
    virtual std::string valid_to() const = 0;
    // 0 when now lies within the validity period, -1 otherwise.
    virtual int check_validity() const = 0;
    virtual void setProtoVer(V3Proto::ProtoVersion version) = 0;
    // The certificate's DER.
    virtual SecContainer getRawData() = 0;
    virtual ~X509Cert();
};

// Attribute ids of the name maps: the last arc of the attribute OID, and 191
// for the PKCS#9 e-mail address.
enum NameId : unsigned int {
    IdCommonName = 3,
    IdSurname = 4,
    IdSerialNumber = 5,
    IdCountry = 6,
    IdLocality = 7,
    IdStateOrProvince = 8,
    IdStreet = 9,
    IdOrganization = 10,
    IdOrganizationalUnit = 11,
    IdTitle = 12,
    IdDescription = 13,
    IdName = 41,
    IdGivenName = 42,
    IdInitials = 43,
    IdGenerationQualifier = 44,
    IdDnQualifier = 46,
    IdPseudonym = 65,
    IdEmail = 191
};

// A certificate object over DER bytes, or an empty pointer when they do not
// parse.
CIPHERKIT_API boost::shared_ptr<X509Cert> load_cert(const void *der, unsigned long len);

} // namespace Crypto
