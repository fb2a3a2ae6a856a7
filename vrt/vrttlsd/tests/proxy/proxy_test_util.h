// Small helpers of the proxy authentication tests: secrets from literals,
// base64 through the provider, little-endian fields of NTLM messages.
#pragma once

#include "crypto/cryptofactory.h"
#include "secrets/sec_container.h"

#include <cstdint>
#include <memory>
#include <string>

namespace proxytest {

// The length is passed explicitly, so zero bytes inside the text are kept as content.
inline VrtSecContainer secret(const std::string &text)
{
    VrtSecContainer s;
    s.assign(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return s;
}

inline std::string plain(const VrtSecContainer &s) { return std::string(s.begin(), s.end()); }

inline std::string base64Decode(const std::string &text)
{
    // The unique_ptr owns the helper object and frees it on return, also when decoding throws.
    std::unique_ptr<V3Proto::Utils> u(V3Proto::CryptoFactory::instance()->createUtils());
    return u->base64_decode(text);
}

inline std::string base64Encode(const std::string &bytes)
{
    std::unique_ptr<V3Proto::Utils> u(V3Proto::CryptoFactory::instance()->createUtils());
    return u->base64_encode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// Going through uint8_t stops a byte such as 0xff from sign-extending over the upper bits. Bytes
// 34 12 give 0x1234; a field past the end throws std::out_of_range from at().
inline uint32_t le16(const std::string &m, size_t at)
{
    return uint32_t(uint8_t(m.at(at))) | uint32_t(uint8_t(m.at(at + 1))) << 8;
}

// Low half first: 78 56 34 12 gives 0x5678 | 0x1234 << 16 = 0x12345678.
inline uint32_t le32(const std::string &m, size_t at) { return le16(m, at) | le16(m, at + 2) << 16; }

} // namespace proxytest
