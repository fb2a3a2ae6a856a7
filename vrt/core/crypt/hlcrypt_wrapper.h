// The cipher of the passwords that settings files keep and of the command
// engine's pass strings: Magma in CFB mode under one built-in key, so every
// program of the system reads the stored form back.
#pragma once

#include "secrets/sec_container.h"
#include "vrtcore_export.h"

#include <hlcrypt/hlc_genkey.h>

#include <cstddef>
#include <cstdint>

class VRTCORE_API HLCryptWrapper {
public:
    // 1 when this call started libhlcrypt (the caller then calls
    // release_hlcrypt), 0 when it was already running, -1350 when it
    // could not be started.
    static int check_and_init_hlcrypt();
    // Ends what check_and_init_hlcrypt gave 1 for; the library stops when
    // the last such caller is done.
    static void release_hlcrypt();

    // The libhlcrypt status of the first step that failed, 0 when all did.
    static int gost15_encrypt(const uint8_t *in, size_t len, genkey_t *key, uint8_t *iv, size_t ivLen,
                              unsigned mode, size_t blockLen, uint8_t *out);
    static int gost15_decrypt(const uint8_t *in, size_t len, genkey_t *key, uint8_t *iv, size_t ivLen,
                              unsigned mode, size_t blockLen, uint8_t *out);

    // 0; -1350 (libhlcrypt could not start, out untouched); -1351 / -1352
    // (the key could not be loaded or the cipher failed). out gets the
    // input's length.
    static int gost15_encrypt_cfb_simple(const VrtSecContainer &in, VrtSecContainer &out);
    static int gost15_decrypt_cfb_simple(const VrtSecContainer &in, VrtSecContainer &out);
};

namespace vrt::crypt {

// The two operations above under a given key and initial vector, so that
// tests can reach the failing key load; not exported.
int passwordCipher(bool decrypt, const VrtSecContainer &in, VrtSecContainer &out, const uint8_t *key,
                   size_t keyLen, const uint8_t *iv, size_t ivLen);

} // namespace vrt::crypt
