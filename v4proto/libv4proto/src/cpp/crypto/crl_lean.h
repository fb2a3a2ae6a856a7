// A long certificate revocation list read without decoding each entry.
//
// OpenSSL decodes a list of a hundred thousand entries into as many
// allocated objects, which costs far more than reading, hashing and
// searching its bytes. A list whose entries fill at least kLeanMinimum
// bytes and whose DER is well-formed is split into a shell (the list
// without its entries, decoded by OpenSSL: issuer, dates, extensions,
// signature) and the entries' bytes, walked here. Anything else, or
// anything the walk does not accept, is left to OpenSSL's full decoding.
#pragma once

#include "v4proto_export.h"

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace crypto::detail {

// Entries below this size are decoded by OpenSSL as a whole.
constexpr size_t kLeanMinimum = 64 * 1024;

struct LeanCrl {
    // The list without its entries; owned by the caller once returned.
    X509_CRL *shell = nullptr;
    // Offsets into the list's bytes: the signed part (tbsCertList, whole
    // TLV) and the contents of revokedCertificates.
    size_t tbsOffset = 0, tbsSize = 0;
    size_t entriesOffset = 0, entriesSize = 0;
    // The signature algorithm inside the signed part and outside it (TLVs).
    size_t innerAlgOffset = 0, innerAlgSize = 0;
    size_t outerAlgOffset = 0, outerAlgSize = 0;
};

// Splits `der` when it is a well-formed DER list with entries of at least
// `minimum` bytes, each entry a serial number (minimal INTEGER), a
// revocation time and optional extensions. False leaves `out` untouched.
V4PROTO_API bool splitLongCrl(const unsigned char *der, size_t size, LeanCrl &out,
                              size_t minimum = kLeanMinimum);

// The revocation time (seconds since 1970 UTC; -1 when unreadable) of each
// entry for `serial` (the INTEGER's content bytes), in list order.
V4PROTO_API std::vector<int64_t> revocationTimes(const unsigned char *entries, size_t size,
                                                 const unsigned char *serial, size_t serialSize);

// Whether `key` verifies the signature of the split list over its signed
// bytes, as X509_CRL_verify would over the whole list.
V4PROTO_API bool leanSignedBy(const LeanCrl &lean, const unsigned char *der, EVP_PKEY *key);

} // namespace crypto::detail
