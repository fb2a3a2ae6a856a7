// Checks of user material before it is stored or used, without a
// connection: does a password open a key container whose key belongs to a
// certificate, is a PKCS#7 bundle a usable CA chain, is a user certificate
// valid under a bundle. The results are crypto::cryptoError values.
#pragma once

#include "v4proto_export.h"

#include <cstdint>
#include <vector>

namespace crypto {

class p7b;

V4PROTO_API int checkPkeyPasswordNoMac(const std::vector<char> &certificate, const std::vector<char> &container,
                                       const std::vector<char> &password);
// The bundle must list each certificate before its issuer; with checkCrl,
// crls[i] is the CRL of bundle certificate i.
V4PROTO_API int validateCustomP7B(const std::vector<char> &bundle, const std::vector<std::vector<char>> &crls,
                                  bool checkCrl);
// The user certificate against the FIRST certificate of the bundle.
V4PROTO_API int validateCustomX509(const std::vector<char> &certificate, const std::vector<char> &bundle,
                                   const std::vector<char> &crl, bool checkCrl);
// The user certificate against the first bundle certificate (checked with
// the first CRL), then the whole bundle as validateCustomP7B.
V4PROTO_API int validateCustomX509WithCRLChain(const std::vector<char> &certificate, const std::vector<char> &bundle,
                                               const std::vector<std::vector<char>> &crls, bool checkCrl);

// The same three checks, where a CRL whose nextUpdate passed up to
// `crlLapseSeconds` ago still decides (a negative value counts as 0). Every
// other condition on a CRL is unchanged: its issuer's name and signature,
// and a thisUpdate not ahead.
V4PROTO_API int validateCustomP7B(const std::vector<char> &bundle, const std::vector<std::vector<char>> &crls,
                                  bool checkCrl, int64_t crlLapseSeconds);
V4PROTO_API int validateCustomX509(const std::vector<char> &certificate, const std::vector<char> &bundle,
                                   const std::vector<char> &crl, bool checkCrl, int64_t crlLapseSeconds);
V4PROTO_API int validateCustomX509WithCRLChain(const std::vector<char> &certificate, const std::vector<char> &bundle,
                                               const std::vector<std::vector<char>> &crls, bool checkCrl,
                                               int64_t crlLapseSeconds);
// The same over a bundle the caller decoded (and may check many
// certificates against); the bundle is only read.
V4PROTO_API int validateCustomX509WithCRLChain(const std::vector<char> &certificate, p7b &bundle,
                                               const std::vector<std::vector<char>> &crls, bool checkCrl,
                                               int64_t crlLapseSeconds);

} // namespace crypto
