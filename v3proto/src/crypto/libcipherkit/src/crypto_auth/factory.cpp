// The process-wide provider of the older protocol and the library's start
// and shut-down.
#include "crypto_auth/crypto_auth.h"
#include "crypto_auth/utils.h"
#include "log_impl.h"
#include "random/random_wrapper.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdlib>
#include <ctime>

// Creates the provider's objects, each a new allocation that the caller has to release, and starts
// and stops the library around their use.
V3Proto::Auth *CipherkitFactory::createAuth() { return new CryptoAuth(); }
V3Proto::Session *CipherkitFactory::createSession(V3Proto::Auth &auth) { return new Session(auth); }
V3Proto::Utils *CipherkitFactory::createUtils() { return new Utils(); }
V3Proto::CertRequest::Generator *CipherkitFactory::createCertRequestGenerator() { return new CertRequestGenerator(); }
V3Proto::RandomImpl *CipherkitFactory::createRandom() { return new RandomHL(); }

namespace V3Proto {

CryptoFactory *CryptoFactory::instance()
{
    // Built on the first call and shared by all later ones; the language makes that first
    // construction safe between threads.
    static CipherkitFactory factory;
    return &factory;
}

namespace System {

bool initialize()
{
    // The log is attached before the library starts and detached after its cleanup, so it is there
    // for both.
    attachLog("libcipherkit.txt");
    srand(static_cast<unsigned>(time(nullptr)));
    return hlcInit() == HLC_STATUS_OK;
}

void deinitialize()
{
    hlcCleanup();
    detachLog();
}

} // namespace System
} // namespace V3Proto
