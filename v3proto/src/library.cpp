/*
 * Implements the library's free functions as thin forwards to objects made by CryptoFactory. The
 * Random functions share one random source, because its entropy and seed must carry over between
 * calls, and CheckSum shares one utilities object. The certificate, CRL, key and signature
 * functions instead run through withUtils, which makes a utilities object for each call. The rest
 * starts and stops System, keeps the platform setup and installs the log sink.
 */
#include "v3proto_library.h"

#include "log_impl.h"
#include "v3_assert.h"

#include <cstring>
#include <memory>

namespace V3Proto {

namespace {

// Made when the library is loaded and kept for the life of the process;
// shared by every caller without a lock of this library (the provider's
// random source has its own).
const std::shared_ptr<RandomImpl> libraryRandom(CryptoFactory::instance()->createRandom());
// Built while the library loads, after libraryRandom, since objects of one file are initialised in
// order. CryptoFactory::instance() must therefore work before initialize() is called.
const std::shared_ptr<Utils> libraryUtils(CryptoFactory::instance()->createUtils());

// All zero until initialize(setup) fills it; no lock guards it here.
PlatformSetup libraryPlatformSetup = {};

// One operation on a fresh utilities object.
template <class F>
auto withUtils(F f) -> decltype(f(std::declval<Utils &>()))
{
    // The object is released when this returns, so f must hand back a value and not a reference
    // into it. The trailing decltype takes over the result type of f, void included.
    std::shared_ptr<Utils> utils(CryptoFactory::instance()->createUtils());
    return f(*utils);
}

} // namespace

bool initialize() { return System::initialize(); }

bool initialize(const PlatformSetup &setup)
{
    // The entries are copied before the start, so code that asks platformSetup() during
    // initialize() already sees them.
    std::memcpy(libraryPlatformSetup.entries, setup.entries, sizeof libraryPlatformSetup.entries);
    return initialize();
}

void deinitialize() { System::deinitialize(); }

// Returns the live object, not a copy: a later initialize(setup) shows through a reference kept
// from here.
const PlatformSetup &platformSetup() { return libraryPlatformSetup; }

void setLogCallback(void (*callback)(const char *))
{
    // The lock spans both reading the instance and setting its sink, so detachLog cannot delete it
    // in between. A null callback removes the sink, and lines go to the fallback targets again.
    Log::m_lock.lock();
    Log *log = Log::m_instance;
    if (log)
        log->m_sink = callback;
    Log::m_lock.unlock();
    // Checked after the unlock, so a failed assertion does not leave the lock held. Only the saved
    // pointer value is compared; the instance itself may be gone by now.
    V3_ASSERT_MSG(log != nullptr, "instance not created");
}

namespace Random {

bool isReady() { return libraryRandom->isReady(); }
bool setCustomSeed(const unsigned char *seed, std::string *nextSeed)
{
    // The cast changes only the pointer type; the provider takes the same bytes as char.
    return libraryRandom->setCustomSeed(reinterpret_cast<const char *>(seed), nextSeed);
}
bool generate(unsigned char *buffer, size_t len, std::string *nextSeed)
{
    return libraryRandom->generate(reinterpret_cast<char *>(buffer), len, nextSeed);
}
int revokeLastEntropy() { return libraryRandom->revokeLastEntropy(); }
void revokeAllEntropy() { libraryRandom->revokeAllEntropy(); }
int getReadyPercent() { return libraryRandom->getReadyPercent(); }
AddEntropyResult addEntropy(const std::vector<Entropy> &items, std::string *nextSeed)
{
    return libraryRandom->addEntropy(items, nextSeed);
}
size_t getSeedSize() { return libraryRandom->getSeedSize(); }

} // namespace Random

uint32_t CheckSum::generate(const char *prefix, size_t prefixLen, const void *data, size_t dataLen, size_t stride)
{
    return libraryUtils->generateCheckSum(prefix, prefixLen, data, dataLen, stride);
}

std::string getX509CertDescription(const char *der, size_t len, bool fake)
{
    // The fixed answer comes before any utilities object is made, and der is not read.
    if (fake)
        return "SUBJECT=123 ISSUER=456";
    return withUtils([&](Utils &u) { return u.getX509CertDescription(der, len); });
}

std::vector<std::string> getPkcs7ChainDescription(const char *data, size_t len, bool fake)
{
    if (fake)
        return {"SUBJECT=aaa ISSUER=bb", "SUBJECT=ccc ISSUER=dd"};
    return withUtils([&](Utils &u) { return u.getPkcs7ChainDescription(data, len); });
}

VerifyCertResult verifyServerChain(const std::string &serverChain, const std::vector<std::string> &roots,
                                   const std::string &crl)
{
    // The cast carries the number over without a range check, so the codes from Utils must match
    // those of VerifyCertResult. The other verify functions rely on this too.
    return withUtils([&](Utils &u) { return static_cast<VerifyCertResult>(u.verifyServerChain(serverChain, roots, crl)); });
}

VerifyCertResult verifyBinaryChain(const std::string &pkcs7, const std::vector<std::string> &certs)
{
    return withUtils([&](Utils &u) { return static_cast<VerifyCertResult>(u.verifyBinaryChain(pkcs7, certs)); });
}

VerifyCertResult verifyPkcs7CaCert(const std::string &first, const std::string &second)
{
    return withUtils([&](Utils &u) { return static_cast<VerifyCertResult>(u.verifyPkcs7CaCert(first, second)); });
}

VerifyCertResult verifyUserCertOnRootCert(const std::string &userCert, const std::vector<std::string> &roots)
{
    return withUtils(
        [&](Utils &u) { return static_cast<VerifyCertResult>(u.verifyUserCertOnRootCert(userCert, roots)); });
}

int getCrlInfo(const std::string &crl, CrlInfo *info)
{
    return withUtils([&](Utils &u) { return static_cast<int>(u.getCrlInfo(crl, info)); });
}

std::string getPublicKeyFromReq(const std::string &request)
{
    return withUtils([&](Utils &u) { return u.getPublicKeyFromReq(request); });
}

std::string getPublicKeyFromCert(const std::string &cert)
{
    return withUtils([&](Utils &u) { return u.getPublicKeyFromCert(cert); });
}

int getX509CertDescription(const unsigned char *der, size_t len, std::string &commonName, std::string &country,
                           std::string &locality, std::string &stateOrProvince, std::string &organization,
                           std::string &organizationalUnit, std::string &description, std::string &email,
                           unsigned *validTo, unsigned *validFrom, ProtoVersion *version)
{
    // Capturing everything by reference is fine because withUtils runs the lambda before it
    // returns; the output arguments are filled in place.
    return withUtils([&](Utils &u) {
        return static_cast<int>(u.getX509CertDescription(der, len, commonName, country, locality, stateOrProvince,
                                                         organization, organizationalUnit, description, email,
                                                         validTo, validFrom, version));
    });
}

void convertKeyContainer(KeyContainer::Observer &observer, const KeyContainer::Info &info)
{
    // The lambda returns nothing, so withUtils returns void here, and results reach the caller
    // through the observer.
    withUtils([&](Utils &u) { u.convertKeyConteiner(observer, info); });
}

int checkSignature(const std::vector<char> &data, const std::string &signatureHex)
{
    return withUtils([&](Utils &u) { return static_cast<int>(u.checkSignature(data, signatureHex)); });
}

void generateCertRequest(CertRequest::Observer &observer, const CertRequest::Info &info)
{
    // Requests come from a generator object, not from Utils, so withUtils does not apply; this one
    // too lives for a single call.
    std::shared_ptr<CertRequest::Generator> generator(CryptoFactory::instance()->createCertRequestGenerator());
    generator->generate(observer, info);
}

int Knox::decrypKey(const std::string &data, const std::string &key, std::string &out)
{
    return withUtils([&](Utils &u) { return static_cast<int>(u.decryptKnoxKey(data, key, out)); });
}

} // namespace V3Proto
