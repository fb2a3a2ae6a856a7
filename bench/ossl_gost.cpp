// Loading OpenSSL's GOST engine and provider for the reference side of the
// benchmarks; shared by every benchmark program that has an OpenSSL peer.
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>

#include "ossl_gost.h"

namespace bench {

bool opensslGostReady()
{
    static int ready = -1;
    if (ready < 0) {
        OPENSSL_INIT_SETTINGS *s = OPENSSL_INIT_new();
        OPENSSL_INIT_set_config_filename(s, VRT_BENCH_OPENSSL_CONF);
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, s);
        OPENSSL_INIT_free(s);
        ready = EVP_get_digestbyname("md_gost12_256") != nullptr ? 1 : 0;
    }
    return ready == 1;
}

const EVP_CIPHER *gostCipher(const char *name)
{
    opensslGostReady();
    // Prefer the provider implementation (what OpenSSL 3 programs get by default).
    // Fetched once per benchmark and kept for the life of the process.
    EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    return c ? c : EVP_get_cipherbyname(name);
}

const EVP_MD *gostDigest(const char *name)
{
    opensslGostReady();
    EVP_MD *m = EVP_MD_fetch(nullptr, name, nullptr);
    if (m)
        return m;
    return EVP_get_digestbyname(name);
}

} // namespace bench
