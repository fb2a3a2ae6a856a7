// The record a certificate request is made from, and the character rules of
// its fields. The console dialogue and the GUI's wizard fill one; a request
// processor copies it and generates from its copy; the printable form is
// written from it. Every check is a static function without state.
#pragma once

#include "vrtcore_export.h"

#include <cstdint>
#include <string>
#include <vector>

// The field a value belongs to; it picks the per-character rule.
enum RequestFieldType : int {
    RF_COMMON_NAME = 0,
    RF_SURNAME = 1,
    RF_GIVEN_NAME = 2,
    RF_COUNTRY = 3,
    RF_STATE = 4,
    RF_LOCALITY = 5,
    RF_STREET = 6,
    RF_ORGANIZATION = 7,
    RF_ORG_UNIT = 8,
    RF_TITLE = 9,
    RF_EMAIL = 10,
    RF_INN = 11,
    RF_INNLE = 12,
    RF_SNILS = 13,
    RF_OGRN = 14,
    RF_OGRNIP = 15,
    RF_DNS_NAME = 16,
    RF_URI_LINK = 17,
    RF_IP_ADDRESS = 18,
    RF_EMAIL_ALT = 19,
    RF_TEXT = 20,
    RF_NON_REQUEST = 21,
};

class VRTCORE_API CertRequestData {
public:
    CertRequestData() = default;
    CertRequestData(const CertRequestData &) = default;
    // Wipes the key password and the storage PIN before they take the new
    // values, so that no tail of an older secret stays behind.
    CertRequestData &operator=(const CertRequestData &other);
    // Wipes the key password and the storage PIN.
    virtual ~CertRequestData();

    std::string requestFileName;
    std::string commonName;
    std::string surname;
    std::string givenName;
    std::string title;
    std::string email;
    std::string streetAddress;
    std::string localityName;
    std::string stateName;
    std::string countryName;
    std::string organizationName;
    std::string organizationUnitName;
    std::string snils;
    std::string ogrn;
    std::string inn;
    std::string innle;
    std::string ogrnip;
    std::string dnsName;
    std::string uriLink;
    std::string ipAddress;
    std::string emailAlt;
    // 0: GOST R 34.10-2012 with a 256-bit key; 1: with a 512-bit key.
    uint16_t keyAlgorithm = 0;
    // X.509 key usage in the layout of OpenSSL's KU_* constants.
    uint16_t keyUsage = 0;
    // OpenSSL short names ("clientAuth", "serverAuth", ...).
    std::vector<std::string> extendedKeyUsages;
    uint8_t signatureToolClass = 0;
    std::string keyPassword;
    std::string printableFormName;
    // 3: the older tunnel protocol's access servers; 4: the newer one's.
    int32_t rasVersion = 3;
    int32_t provider = 1;
    bool pemForm = false;
    bool printableForm = false;
    // The StorageType of the key storage that receives the key.
    int32_t ksType = 0;
    std::string ksPath;
    std::string ksExtra;
    // The storage library's device found for ksPath (not owned).
    void *device = nullptr;
    std::string kcName;
    std::string ksPin;
    // 1 arbitrary, 2 individual, 3 individual with a power of attorney from a
    // legal entity, 4 individual entrepreneur, 5 legal entity.
    int32_t subjectType = 1;

    // The base key usage set: the first five bits.
    static constexpr uint16_t kBaseKeyUsage = 0xF8;

    static const std::string forbidden_cn_symbols;
    // Bytes a key container name may not hold.
    static const std::string forbidden_keyname_symbols;
    static const std::string allowed_unicode_symbols;
    static const std::vector<uint32_t> allowed_unicode_codepoints;
    static const std::vector<uint32_t> additional_locality_codepoints;
    static const std::vector<uint32_t> additional_street_codepoints;
    static constexpr int max_key_length = 230;

    static bool isNumericCodePoint(uint32_t c);
    static bool isLatinSymbol(uint32_t c);
    static bool isAlphabetCodePoint(uint32_t c);
    static bool isTitleCodePoint(uint32_t c);
    static bool isOrgUnitCodePoint(uint32_t c);
    static bool isLocalityCodePoint(uint32_t c);
    static bool isStreetCodePoint(uint32_t c);

    // The code-point checks answer false for text that is not UTF-8.
    static bool isValidUtf8RequestField(const std::string &value);
    static bool isValidSymbolsInField(const std::string &value, RequestFieldType type);
    static bool isValidNonRequestField(const std::string &value);
    static bool isValidField(const std::string &value, RequestFieldType type);
    static bool CheckCountryCode(const std::string &value);
    static bool IsValidEMailField(std::string &value);
    // 1 when the address has RFC 822 syntax (local part, "@", domain), else 0.
    static int spcEmailIsValid(const char *address);
    static bool isSupportedType(int subjectType);
};
