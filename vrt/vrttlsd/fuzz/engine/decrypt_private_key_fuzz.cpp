// Arbitrary bytes as a key container under a fixed password: up to 904 bytes
// a stored private-key record, beyond that PKCS#15, cut to 905 bytes when the
// older MAC form matches. Nothing may crash or read past the input, and a
// failure leaves the output key untouched.
//
//   cmake --build build-fuzz --target decrypt_private_key_fuzz
//   mkdir -p key-corpus && ./build-fuzz/vrt/vrttlsd/fuzz/decrypt_private_key_fuzz -max_total_time=300 -max_len=4096 key-corpus
//
// Seeds: containers the key container tests write (a record padded to 904
// bytes, a PKCS#15 container).
#include "CryptoUtils/KeyContainer.h"
#include "log/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // libcipherkit's line logger relays into the service's log.
    static const bool logReady = (vrt::log::reset_external_logger(), true);
    (void)logReady;
    static const char kPassword[] = "fuzz-password";
    SecContainer container(data, data + size);
    SecContainer password(reinterpret_cast<const unsigned char *>(kPassword),
                          reinterpret_cast<const unsigned char *>(kPassword) + sizeof kPassword - 1);
    const unsigned char marker[4] = {0xde, 0xad, 0xbe, 0xef};
    SecContainer key(marker, marker + sizeof marker);
    const int status = crypto_utils::decryptPrivateKey(container, password, key);
    if (status != 0 && status != crypto_utils::kKeyNotLoaded && status != crypto_utils::kWrongKeyPassword)
        std::abort();
    if (status != 0 && key != SecContainer(marker, marker + sizeof marker))
        std::abort();
    return 0;
}
