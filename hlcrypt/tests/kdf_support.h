// Helpers shared by the HMAC, PRF, KDF and key-transport tests: key holders
// built from bytes, and openssl HMACs as the reference peer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hlcrypt/hlcrypt.h"
#include "test_util.h"

namespace kdftest {

using vrt::test::Bytes;

// A key holder that frees itself; kind is GENKEY_MASK_NONE, _XOR or _ADD.
class Key {
public:
    explicit Key(const Bytes &value, int32_t kind = GENKEY_MASK_NONE)
    {
        EXPECT_EQ(genkey_alloc(&g_, value.size(), kind), 0u);
        Bytes mask = vrt::test::randomBytes(value.size(), value.size() * 7 + static_cast<uint64_t>(kind));
        binstr_t s = {value.size(), const_cast<uint8_t *>(value.data())};
        binstr_t m = {mask.size(), mask.data()};
        if (!value.empty()) {
            EXPECT_EQ(genkey_load(&g_, &s, kind == GENKEY_MASK_NONE ? nullptr : &m), 0u);
        }
        genkey_mask(&g_);
    }
    // An empty holder of the given length (for receiving keys).
    Key(size_t len, int32_t kind) { EXPECT_EQ(genkey_alloc(&g_, len, kind), 0u); }
    ~Key() { genkey_free(&g_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    genkey_t *get() { return &g_; }
    Bytes plain() const
    {
        Bytes out(g_.secret.len);
        binstr_t d = {out.size(), out.data()};
        EXPECT_EQ(genkey_unmask_to(&g_, &d), 0u);
        return out;
    }

private:
    genkey_t g_{};
};

inline binstr_t bs(const Bytes &b) { return binstr_t{b.size(), const_cast<uint8_t *>(b.data())}; }

// openssl's HMAC of data under key with the named digest (md_gost94,
// md_gost12_256, md_gost12_512), as lower-case hex.
inline std::string opensslHmac(const std::string &digest, const Bytes &key, const Bytes &data)
{
    vrt::test::TempDir dir;
    std::string file = dir.file("in");
    vrt::test::writeFile(file, data);
    auto r = vrt::test::runOpenssl({"mac", "-digest", digest, "-macopt", "hexkey:" + vrt::test::toHex(key), "-in",
                                    file, "HMAC"});
    EXPECT_EQ(r.status, 0);
    std::string out;
    for (char c : r.output)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace kdftest
