// The compatibility hash behind Crypto::Hash_Context (the standard GOST
// R 34.11-94 and 34.11-2012 contexts are in core/gost_impl.h).
#pragma once

#include "core/gost_impl.h"

#include <hlcrypt/hlc_hash.h>

namespace CryptoGostImpl {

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
