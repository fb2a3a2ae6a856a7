// Constant tables that many parts of the core library share: X.509 key-usage
// names, the GOST TLS cipher suites, TLS protocol choices, PEM markers, the
// entropy alphabet, the characters allowed in certificate requests and the
// names of integrity states. Built once when the library is loaded, before
// any of its code runs; read-only afterwards, so any thread may read them.
#pragma once

#include "vrtcore_export.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vrt::tables {

// Key-usage bit (as OpenSSL numbers the flags) to its name.
extern VRTCORE_API const std::map<int, std::string> key_usage_names;
// n of the purpose 1.3.6.1.5.5.7.3.n to its name.
extern VRTCORE_API const std::map<int, std::string> extended_key_usage_names;

// GOST TLS cipher suites under the names the settings files and the access
// servers use.
inline constexpr char kKuznyechikSuite[] = "GOST2012-KUZNYECHIK-OMAC";
inline constexpr char kMagmaSuite[] = "GOST2012-MAGMA-OMAC";
inline constexpr char kGost2012Suite[] = "GOST2012-GOST8912-GOST8912";
inline constexpr char kLegacyGost2012Suite[] = "LEGACY-GOST2012-GOST8912-GOST8912";
inline constexpr char kGost2001Suite[] = "GOST2001-GOST89-GOST89";
inline constexpr char kHighStrength[] = "HIGH";
extern VRTCORE_API const std::string older_suites;    // the three GOST 28147-89 suites, ":"-joined
extern VRTCORE_API const std::string full_suite_list; // Kuznyechik, Magma, then the older suites

// OpenSSL 3 with the GOST engine knows some of these suites under other
// names; every cipher list goes through this before it reaches OpenSSL.
// Each name with a row is replaced, any other kept; a name that occurs
// twice after the mapping is kept once.
extern VRTCORE_API const std::map<std::string, std::string> openssl_suite_names;
VRTCORE_API std::string openssl_cipher_list(const std::string &list);

// TLS protocol choices; the third is the union of the first two.
using TlsProtocolCode = uint16_t;
extern VRTCORE_API const std::map<TlsProtocolCode, std::string> tls_protocol_names;

inline constexpr char kCertBegin[] = "-----BEGIN CERTIFICATE-----";
inline constexpr char kCertEnd[] = "-----END CERTIFICATE-----";
inline constexpr char kRequestBegin[] = "-----BEGIN CERTIFICATE REQUEST-----";
inline constexpr char kRequestEnd[] = "-----END CERTIFICATE REQUEST-----";
inline constexpr char kNewRequestBegin[] = "-----BEGIN NEW CERTIFICATE REQUEST-----";
inline constexpr char kNewRequestEnd[] = "-----END NEW CERTIFICATE REQUEST-----";
inline constexpr char kCrLf[] = "\r\n";
inline constexpr char kLf[] = "\n";
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The symbols the console entropy prompt asks for.
inline constexpr char kDefaultEntropyAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Characters of certificate request fields (the request data's checks).
extern VRTCORE_API const std::string allowed_unicode_symbols; // UTF-8
extern VRTCORE_API const std::vector<uint32_t> allowed_unicode_codepoints;
extern VRTCORE_API const std::vector<uint32_t> additional_street_codepoints;
extern VRTCORE_API const std::vector<uint32_t> additional_locality_codepoints;
extern VRTCORE_API const std::string forbidden_cn_symbols; // UTF-8
extern VRTCORE_API const std::string forbidden_keyname_symbols;

// Integrity state number (unknown, missing, invalid, trusted) to its name.
extern VRTCORE_API const std::map<int, std::string> integrity_state_names;

} // namespace vrt::tables
