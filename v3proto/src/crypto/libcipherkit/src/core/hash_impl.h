// The hash implementations behind Crypto::Hash_Context.
#pragma once

#include "core/gost_impl.h"

#include <hlcrypt/hlc_hash.h>

namespace CryptoGostImpl {

// GOST R 34.11-94 with one of the three S-boxes of Crypto::StandartSbox.
class CIPHERKIT_API GostHashContext : public Crypto::Hash_Context, public nonthrowable {
public:
    explicit GostHashContext(Crypto::StandartSbox sbox);
    ~GostHashContext() override;
    bool hash(const void *data, size_t len) override;
    const uint8_t *result() override;

private:
    hlcGostHash94Ctx m_ctx;
    uint8_t m_result[64];
};

// GOST R 34.11-2012 (Streebog), 256- or 512-bit digest.
class CIPHERKIT_API GostHash2012 : public Crypto::Hash_Context, public nonthrowable {
public:
    explicit GostHash2012(bool bits512);
    ~GostHash2012() override;
    bool hash(const void *data, size_t len) override;
    const uint8_t *result() override;

private:
    hlcGostHash2012Ctx m_ctx;
    uint8_t m_result[64];
};

// The compatibility GOST R 34.11-94 context: the standard digest with the
// step keys under the S-box of the settings, and no input accepted after the
// result has been taken.
class CIPHERKIT_API GostHashCompatContext : public Crypto::Hash_Context, public nonthrowable {
public:
    GostHashCompatContext();
    ~GostHashCompatContext() override;
    bool hash(const void *data, size_t len) override;
    const uint8_t *result() override;

private:
    hlcGostHash94Ctx m_ctx;
    bool m_finished = false;
    uint8_t m_h[32];
};

} // namespace CryptoGostImpl
