/*
 * Prepares the keys, certificates and random seed for a connection and decides whether they may be
 * used. The constructors load the material and set valid last; extract then seeds the generator,
 * runs the checks and returns the first failure as its code. The two-sided provider also unlocks
 * the private key and matches it to the user certificate. Seed renewals arrive later through
 * handlers of the random bridge, possibly on other threads: the guard ties them to the provider's
 * lifetime, and storageMutex covers the key container and password they share with extract.
 */
#include "crypto/cred_provider.h"

#include "crypto/chain_rules.h"
#include "crypto/crypto_helpers.h"
#include "crypto/rand_adapter.h"
#include "crypto/system_random.h"
#include "logger.h"

#include <atomic>
#include <cstdint>

namespace crypto {

// A handler of the random bridge may run on a TLS thread while its provider
// is destroyed: it reaches the provider only through this guard, which the
// destructor clears under the same lock.
struct credProvider::HandlerGuard {
    // Held while a handler runs. It is recursive so that a thread already inside a handler can
    // enter another one, or call detach, without blocking itself.
    std::recursive_mutex lock;
    credProvider *self = nullptr;
};

namespace {

// The CRL may decide about `certificate`: one of the roots issued it (and may
// issue certificates), and the CRL is that root's and current.
bool crlAppliesTo(crl *list, p7b &roots, x509Cert &certificate)
{
    if (!list)
        return false;
    // Zero CA certificates lie below the root here, because the root is tested as the direct
    // issuer of the certificate.
    for (auto &root : roots.getCerts())
        if (certificate.validateOn(*root) && detail::issuerFault(*root, 0).empty() &&
            list->appliesTo(certificate, *root))
            return true;
    return false;
}

// Equal length first, then every byte: a shorter key is never read past its end.
bool sameKey(const V4SecContainer &a, const V4SecContainer &b)
{
    if (a.bytes.size() != b.bytes.size())
        return false;
    // Collects the differences of all bytes instead of stopping at the first. Equal bytes add 0; a
    // pair such as 0x12 and 0x13 adds 1, which no later byte can remove.
    uint8_t diff = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i)
        diff |= static_cast<uint8_t>(a.bytes[i] ^ b.bytes[i]);
    return diff == 0;
}

std::shared_ptr<crypto::crl> crlOf(const std::vector<char> &bytes)
{
    // In the providers' methods the plain name crl means the member, so this helper creates the
    // object with the type's qualified name.
    return std::make_shared<crypto::crl>(bytes.data(), bytes.size());
}

} // namespace

std::shared_ptr<credProvider> credProvider::createOneSide(const std::vector<char> &rootCerts,
                                                          const std::vector<char> &crl, bool checkCrl)
{
    return std::make_shared<onesideCprovider>(rootCerts, crl, checkCrl);
}

std::shared_ptr<credProvider> credProvider::createTwoSide(const std::vector<char> &container,
                                                          const std::vector<char> &userCert,
                                                          const std::vector<char> &rootCerts,
                                                          const std::vector<char> &crl, bool checkCrl)
{
    return std::make_shared<twosideCprovider>(container, userCert, rootCerts, crl, checkCrl);
}

// The generator pointer is loaded atomically from the shared static, and this copy is kept for the
// provider's life. It may be null, which the seeding methods check.
credProvider::credProvider(bool checkCrl)
    : checkCrl(checkCrl), random(std::atomic_load(&RANDAdapter::hl_random)), valid(false),
      guard_(std::make_shared<HandlerGuard>())
{
    guard_->self = this;
    std::weak_ptr<HandlerGuard> weak = guard_;
    // The handler captures a weak pointer, so a subscription does not keep the guard alive. It
    // checks twice: the guard may be gone, or it may still exist with self already cleared.
    connections_.push_back(RANDAdapter::getInstance()->subscribeOnRandomFail([weak](v4proto::Errors e) {
        auto guard = weak.lock();
        if (!guard)
            return;
        std::lock_guard<std::recursive_mutex> hold(guard->lock);
        if (!guard->self)
            return;
        v4proto::logger()->error("credProvider:: OnRandomFail");
        if (guard->self->onRandomFail)
            guard->self->onRandomFail(e);
    }));
}

credProvider::~credProvider()
{
    // Derived destructors have already detached; repeating it is harmless, since self is then null
    // and the connection list empty. It must precede the end of the members that handlers use.
    detach();
    privateKey.stored.wipe();
}

// Wraps the handler so that it runs only while the provider is attached, with the guard's lock
// held. This is what lets the derived classes capture a bare this in their handlers.
void credProvider::subscribeSeedUpdate(std::function<void(std::shared_ptr<V4SecContainer>)> handler)
{
    std::weak_ptr<HandlerGuard> weak = guard_;
    connections_.push_back(RANDAdapter::getInstance()->subscribeOnRandomSeedUpdate(
        [weak, handler](std::shared_ptr<V4SecContainer> seed) {
            auto guard = weak.lock();
            if (!guard)
                return;
            std::lock_guard<std::recursive_mutex> hold(guard->lock);
            if (guard->self)
                handler(seed);
        }));
}

// Cuts the provider off from the random bridge. Taking the lock waits for a handler running on
// another thread to finish; one that arrives afterwards finds self null and returns. Only then are
// the subscriptions removed, outside the lock.
void credProvider::detach()
{
    {
        std::lock_guard<std::recursive_mutex> hold(guard_->lock);
        guard_->self = nullptr;
    }
    for (auto &c : connections_)
        c.disconnect();
    connections_.clear();
}

// No callback counts as success, here and in giveContainerToOwner; a callback that returns false
// makes the seed update fail.
bool credProvider::giveSeedToOwner(const V4SecContainer &seed) { return !onUpdateSeed || onUpdateSeed(seed); }

bool credProvider::giveContainerToOwner(const std::vector<char> &bytes)
{
    return !onUpdateCryptoContainer || onUpdateCryptoContainer(bytes);
}

void credProvider::setOnUpdateCryptoContainer(const std::function<bool(const std::vector<char> &)> &callback)
{
    onUpdateCryptoContainer = callback;
}

void credProvider::setOnUpdateSeed(const std::function<bool(const V4SecContainer &)> &callback)
{
    onUpdateSeed = callback;
}

void credProvider::setOnRandomFail(const std::function<void(v4proto::Errors)> &callback) { onRandomFail = callback; }

// Checks the root bundle itself: it must not be empty, must hold a self-signed certificate, and
// each certificate must be within its validity dates and, when checkCrl is set, not revoked. The
// first failure ends the check and gives the code.
cryptoError credProvider::validateUserP7B()
{
    if (!rootCerts || rootCerts->getCerts().empty()) {
        v4proto::logger()->error("validateCertificate p7b is empty");
        return NoRootCert;
    }
    auto &certs = rootCerts->getCerts();
    // One self-signed certificate is enough; the bundle may hold others that are not self-signed.
    bool selfSigned = false;
    for (auto &c : certs) {
        if (c->isSelfSigned()) {
            selfSigned = true;
            break;
        }
    }
    if (!selfSigned) {
        v4proto::logger()->error("validateCertificate, no self signed certificate");
        return GeneralFailure;
    }
    bool decided = false; // the CRL applied to some root certificate
    for (auto &c : certs) {
        if (!c->checkValidNotBefore()) {
            v4proto::logger()->error("validateUserP7B CaCertificateNotActive");
            return CaCertificateNotActive;
        }
        if (!c->checkValidNotAfter()) {
            v4proto::logger()->error("validateCertificate CaCertificateTimeExpired");
            return CaCertificateTimeExpired;
        }
        if (checkCrl) {
            // The CRL speaks only for the certificates of the root certificate
            // that published it; a serial of another issuer means nothing.
            bool applies = false;
            // The issuer is looked for in the whole bundle, including the certificate itself,
            // which is how a self-signed root can be covered by its own CRL. Without a CRL nothing
            // applies.
            for (auto &issuer : certs)
                applies = applies || (crl && crl->appliesTo(*c, *issuer));
            decided = decided || applies;
            if (applies && !crl->check(c)) {
                v4proto::logger()->error("validateCertificate RootCertificateRevoke");
                return RootCertificateRevoke;
            }
        }
    }
    // A CRL that no root certificate published, or that is out of date, must
    // not pass as "nothing revoked". One published by the user certificate's
    // issuer may judge none of the root certificates, and that is fine.
    if (checkCrl && !decided && !(userCert && crlAppliesTo(crl.get(), *rootCerts, *userCert))) {
        v4proto::logger()->error("validateCertificate the CRL is not current or no root certificate issued it");
        v4proto::logger()->error("validateCertificate RootCertificateRevoke");
        return RootCertificateRevoke;
    }
    return Success;
}

// Checks one certificate against its dates, the roots and the CRL. The first root that signed it
// and may issue certificates decides: its CRL result is final and later roots are not tried. If no
// root qualifies, the result is NoRootCert.
cryptoError credProvider::validateCertificate(std::shared_ptr<x509Cert> certificate)
{
    if (!certificate)
        return GeneralFailure;
    if (!certificate->checkValidNotBefore()) {
        v4proto::logger()->error("validateCertificate UserCertificateNotActive");
        return UserCertificateNotActive;
    }
    if (!certificate->checkValidNotAfter()) {
        v4proto::logger()->error("validateCertificate UserCertificateTimeExpired");
        return UserCertificateTimeExpired;
    }
    if (!rootCerts || rootCerts->getCerts().empty()) {
        v4proto::logger()->error("validateCertificate p7b is empty");
        return NoRootCert;
    }
    for (auto &root : rootCerts->getCerts()) {
        // A root whose key signed the certificate but that may not issue
        // certificates (no CA) is not its issuer.
        if (!certificate->validateOn(*root))
            continue;
        const std::string fault = detail::issuerFault(*root, 0);
        if (!fault.empty()) {
            v4proto::logger()->error("validateCertificate the signing root may not issue certificates: {}", fault);
            continue;
        }
        // With checkCrl set, a missing CRL, or one that does not apply, is reported as revoked, so
        // the absence of revocation data never passes.
        if (checkCrl && !(crl && crl->appliesTo(*certificate, *root))) {
            v4proto::logger()->error("validateCertificate the CRL is not current or not the issuer's");
            v4proto::logger()->error("validateCertificate UserCertificateRevoke");
            return UserCertificateRevoke;
        }
        if (checkCrl && !crl->check(certificate)) {
            v4proto::logger()->error("validateCertificate UserCertificateRevoke");
            return UserCertificateRevoke;
        }
        return Success;
    }
    return NoRootCert;
}

// ---------------------------------------------------------------- one-sided

onesideCprovider::onesideCprovider(const std::vector<char> &rootCertBytes, const std::vector<char> &crlBytes,
                                   bool checkCrl)
    : credProvider(checkCrl)
{
    rootCerts = std::make_shared<p7b>();
    // A constructor cannot return a code, so a load failure leaves valid false and extract reports
    // it later.
    if (!rootCerts->load(rootCertBytes)) {
        v4proto::logger()->error("onesideCprovider can`t load p7b");
        return;
    }
    if (checkCrl) {
        crl = crlOf(crlBytes);
        if (!crl->isValid()) {
            v4proto::logger()->error("onesideCprovider can`t load CRL");
            return;
        }
    }
    // Subscribed only after loading succeeded, so a provider that failed to load receives no seed
    // renewals.
    subscribeSeedUpdate([this](std::shared_ptr<V4SecContainer> seed) {
        v4proto::logger()->debug("onesideCprovider OnRandomSeedUpdate ");
        if (seed && !giveSeedToOwner(*seed))
            v4proto::logger()->error("onesideCprovider onUpdateSeed");
    });
    valid = true;
}

// Must detach here and not leave it to the base destructor: the handler calls through this class,
// whose part of the object is gone by the time the base destructor runs.
onesideCprovider::~onesideCprovider() { detach(); }

// Feeds the caller's seed to the generator, which fills next; next, not the seed just used, goes
// to the owner. A wrong length or a generator failure gives InternalError, and a refusal by the
// owner UpdateSeedFail.
cryptoError onesideCprovider::doInitRandUpdateSeed(const V4SecContainer &seed)
{
    if (seed.bytes.size() != gost_seed_len) {
        v4proto::logger()->error("onesideCprovider setCustomSeed wrong set seed len {}", seed.bytes.size());
        return InternalError;
    }
    V4SecContainer next; // wipes itself
    if (!random || !random->setCustomSeed(seed, next)) {
        v4proto::logger()->error("onesideCprovider setCustomSeed");
        return InternalError;
    }
    if (!giveSeedToOwner(next)) {
        v4proto::logger()->error("onesideCprovider onUpdateSeed");
        return UpdateSeedFail;
    }
    return Success;
}

cryptoError onesideCprovider::extract(std::shared_ptr<v4proto::CryptoBundle_t> bundle)
{
    if (!bundle) {
        v4proto::logger()->error("onesideCprovider extract, no bundle");
        return GeneralFailure;
    }
    // The seed is handled before valid is tested, so the owner can receive a new seed even when
    // extract then fails on the certificates.
    cryptoError code = doInitRandUpdateSeed(bundle->seed);
    if (code != Success) {
        v4proto::logger()->error("onesideCprovider doUpdateSeed");
        return code;
    }
    if (!valid) {
        v4proto::logger()->error("onesideCprovider extract ! valid");
        return GeneralFailure;
    }
    // There is no user certificate on this side, so only the root bundle is checked.
    code = validateUserP7B();
    if (code != Success) {
        v4proto::logger()->error("onesideCprovider validateUserP7B");
        return code;
    }
    return Success;
}

// ---------------------------------------------------------------- two-sided

twosideCprovider::twosideCprovider(const std::vector<char> &container, const std::vector<char> &userCertBytes,
                                   const std::vector<char> &rootCertBytes, const std::vector<char> &crlBytes,
                                   bool checkCrl)
    : credProvider(checkCrl)
{
    containerFactory = getCurrenContainerFactory();
    // Without a factory the container is null too, so the one check below covers both failures.
    keyContainer = containerFactory ? containerFactory->create(container) : nullptr;
    if (!keyContainer) {
        v4proto::logger()->error("twosideCprovider can`t load pkey storage");
        return;
    }
    rootCerts = std::make_shared<p7b>();
    if (!rootCerts->load(rootCertBytes)) {
        v4proto::logger()->error("twosideCprovider can`t load p7b");
        return;
    }
    userCert = std::make_shared<x509Cert>();
    if (!userCert->load(userCertBytes)) {
        v4proto::logger()->error("twosideCprovider user certificate wrong format");
        return;
    }
    // When checkCrl is false the CRL bytes are not read and crl stays null; the validation methods
    // use it only under the same flag.
    if (checkCrl) {
        v4proto::logger()->debug("twosideCprovider try load CRL {}", crlBytes.size());
        crl = crlOf(crlBytes);
        if (!crl->isValid()) {
            v4proto::logger()->error("twosideCprovider can`t load CRL");
            return;
        }
    }
    subscribeSeedUpdate([this](std::shared_ptr<V4SecContainer> seed) {
        v4proto::logger()->debug("twosideCprovider:: OnRandomSeedUpdate ");
        if (seed)
            generateAndUpdatePkeyStorage(*seed); // logs its own failures
    });
    // Reached only when container, roots, user certificate and, if wanted, the CRL have loaded;
    // extract refuses to work otherwise.
    valid = true;
}

twosideCprovider::~twosideCprovider()
{
    // No seed handler may touch the container or the password from here on.
    detach();
    password.wipe();
    // The container is released before the factory that created it.
    keyContainer.reset();
    containerFactory.reset();
}

// Runs in a fixed order: store the password, seed the generator and rewrite the container, extract
// the private key, match it to the user certificate, check that the stored seed can be read, then
// validate the user certificate and the roots. Each step returns its own code, so the order also
// decides which error the caller sees.
cryptoError twosideCprovider::extract(std::shared_ptr<v4proto::CryptoBundle_t> bundle)
{
    if (!valid) {
        v4proto::logger()->error("twosideCprovider extract ! valid");
        return GeneralFailure;
    }
    if (!bundle) {
        v4proto::logger()->error("twosideCprovider extract, no bundle");
        return GeneralFailure;
    }
    Description subject, issuer;
    userCert->info(subject, issuer);
    v4proto::logger()->info("twosideCprovider extract, use user certificate    Issuer {} Subj {} ",
                            issuer.toString(), subject.toString());
    {
        // Seed handlers on TLS threads read the password under this lock.
        std::lock_guard<std::mutex> hold(storageMutex);
        // Must be set before the seeding step below, because rewriting the container uses this
        // member and not the bundle.
        password = bundle->password;
    }

    uint8_t fresh[gost_seed_len];
    systemRandom(fresh, sizeof fresh);
    V4MaskedSecContainer seed(fresh, sizeof fresh);
    // Overwrites the plain seed on the stack once the masked copy exists.
    systemRandom(fresh, sizeof fresh);
    // Called without storageMutex: the call takes that mutex itself, and it is not recursive.
    cryptoError code = doInitRandUpdateSeed(seed);
    if (code != Success) {
        v4proto::logger()->error("twosideCprovider init rand and upgrade pkcs15 fail");
        return code;
    }

    {
        // The container is rewritten under this lock by seed renewals.
        std::lock_guard<std::mutex> hold(storageMutex);
        code = keyContainer->extractPkey(privateKey, bundle->password);
    }
    if (code != Success) {
        v4proto::logger()->error("twosideCprovider extractPkey");
        return code;
    }
    V4SecContainer derived, certificateKey;
    if (!generateKeyPair(privateKey, derived)) {
        v4proto::logger()->error("twosideCprovider !generateKeyPair");
        return GeneralFailure;
    }
    if (!userCert->getPublicKey(certificateKey)) {
        v4proto::logger()->error("twosideCprovider user certificate !extractPublicKey");
        return GeneralFailure;
    }
    // The public key computed from the extracted private key must equal the one in the
    // certificate. A mismatch is reported as WrongPassword, and a container that belongs to
    // another certificate ends here as well.
    if (!sameKey(derived, certificateKey)) {
        v4proto::logger()->error("twosideCprovider wrong password");
        return WrongPassword;
    }
    {
        V4MaskedSecContainer scratch; // only a check: the stored seed is dropped
        std::lock_guard<std::mutex> hold(storageMutex);
        code = keyContainer->extractSeed(scratch, bundle->password);
    }
    if (code != Success) {
        v4proto::logger()->error("twosideCprovider extractSeed");
        return code;
    }
    // The user certificate is judged before the roots, so if both have expired the caller gets
    // UserCertificateTimeExpired.
    code = validateCertificate(userCert);
    if (code != Success) {
        v4proto::logger()->error("twosideCprovider validateUserCertificate");
        return code;
    }
    code = validateUserP7B();
    if (code != Success) {
        v4proto::logger()->error("twosideCprovider validateUserP7B");
        return code;
    }
    return Success;
}

// Unmasks the seed only for the call to the generator, then stores the follow-up seed in the
// container. Unlike the one-sided form, it does not check the length here.
cryptoError twosideCprovider::doInitRandUpdateSeed(const V4MaskedSecContainer &seed)
{
    V4SecContainer plain, next; // both wipe themselves
    seed.body(plain);
    if (!random || !random->setCustomSeed(plain, next)) {
        v4proto::logger()->error("twosideCprovider setCustomSeed");
        return InternalError;
    }
    return generateAndUpdatePkeyStorage(next);
}

// Writes a seed into the key container and passes the new container bytes to the owner. It runs
// both from extract and from the seed handler, so it takes storageMutex itself.
cryptoError twosideCprovider::generateAndUpdatePkeyStorage(const V4SecContainer &seed)
{
    V4MaskedSecContainer masked;
    masked.assign(seed);
    std::lock_guard<std::mutex> hold(storageMutex);
    if (!keyContainer)
        return GeneralFailure;
    cryptoError code = keyContainer->updateSeed(masked, password);
    if (code != Success) {
        v4proto::logger()->error("twosideCprovider updateSeed");
        return code;
    }
    // The owner's callback runs with storageMutex held, so it must not start another seed update
    // on the same thread. If it refuses, the result is UpdateSeedFail, although the container in
    // memory has already been updated.
    if (!giveContainerToOwner(keyContainer->getBinary())) {
        v4proto::logger()->error("twosideCprovider UpdateCryptoContainer");
        return UpdateSeedFail;
    }
    return Success;
}

} // namespace crypto
