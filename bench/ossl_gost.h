// OpenSSL with the GOST engine and provider loaded, for the reference side of
// each benchmark pair.
#pragma once

#include <openssl/evp.h>

namespace bench {

// Loads the bench OpenSSL config once; false when GOST is unavailable.
bool opensslGostReady();

// A cipher or digest by name from the GOST provider or engine; null when unknown.
const EVP_CIPHER *gostCipher(const char *name);
const EVP_MD *gostDigest(const char *name);

} // namespace bench
