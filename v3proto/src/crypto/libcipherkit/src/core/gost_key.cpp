// GOST 28147-89 keys, the cipher contexts (the shared GOST layer) and the
// derived keys of libcipherkit.
#include "core/gost_impl.h"

#include "auth/scontainer.h"
#include "cipherkit_settings.h"
#include "core/gostlayer_binding.h"

#include "gostlayer_keys.ipp"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace Crypto {

int compare_keys(const KeyP &a, const KeyP &b)
{
    uint8_t zero[8] = {}, ea[8], eb[8] = {};
    create_ecb_context(a)->encrypt(zero, ea, sizeof ea);
    create_ecb_context(b)->encrypt(eb, eb, sizeof eb);
    return std::memcmp(ea, eb, sizeof ea);
}

namespace {

// The derived-key construction; `restart` chooses a fresh CFB chain from iv
// for every attempt.
KeyP derive(const KeyP &key, const void *iv, unsigned long number, bool restart, const char *failLine)
{
    constexpr int attempts = 100;
    uint16_t table[256] = {};
    boost::shared_ptr<CFB_Context> cfb = create_cfb_context(key, iv);
    bool passed = false;
    for (int attempt = 0; attempt < attempts && !passed; ++attempt) {
        if (restart && attempt > 0)
            cfb = create_cfb_context(key, iv);
        cfb->encrypt(table, table, sizeof table);
        passed = true;
        for (int row = 0; row < 16 && passed; ++row)
            for (int i = 1; i < 16 && passed; ++i)
                for (int j = 0; j < i; ++j)
                    if (table[16 * row + i] == table[16 * row + j]) {
                        passed = false;
                        break;
                    }
    }
    if (!passed) {
        hlc_memreset_s(table, sizeof table);
        Log::inf("%s", failLine);
        return KeyP();
    }

    KeyP fixed = load_key(CipherkitSettings::derivedKeyFixedKey);
    fixed->set_sbox(static_cast<StandartSbox>(CipherkitSettings::derivedKeyNumberSbox));
    uint8_t n[8];
    uint64_t num = number;
    for (int i = 0; i < 8; ++i)
        n[i] = static_cast<uint8_t>(num >> (8 * i));
    create_ecb_context(fixed)->encrypt(n, n, sizeof n);
    uint64_t N = 0;
    for (int i = 7; i >= 0; --i)
        N = (N << 8) | n[i];

    const uint8_t *t = reinterpret_cast<const uint8_t *>(table);
    uint8_t d[32];
    for (int j = 0; j < 16; ++j) {
        int i = 16 * j + static_cast<int>((N >> (4 * j)) & 15);
        d[2 * j] = t[2 * i + 1];
        d[2 * j + 1] = t[2 * i];
    }
    create_ecb_context(key)->decrypt(d, d, sizeof d);
    KeyP result = load_key(d);
    hlc_memreset_s(table, sizeof table);
    hlc_memreset_s(d, sizeof d);
    hlc_memreset_s(n, sizeof n);
    return result;
}

} // namespace

KeyP make_derived_key(const KeyP &key, const void *iv, unsigned long number)
{
    return derive(key, iv, number, false, "Crypto:make_derived_key: check not passed");
}

KeyP make_derived_key_kernel_clone(const KeyP &key, const void *iv, unsigned long number)
{
    return derive(key, iv, number, true, "Crypto:make_derived_key_kernel_clone: check not passed");
}

} // namespace Crypto
