// The authentication object of the older protocol's provider.
#include "crypto_auth/crypto_auth.h"

#include "auth/textconv.h"
#include "ck_assert.h"
#include "log_impl.h"
#include "random/random_wrapper.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <cstring>

namespace {

// Runs the client's side of one authentication: strings from the protocol library become
// SecContainers, go to one engine, and its results are turned back into strings. init comes first,
// because it builds the key bundle from the credentials and certificates, gets the random
// generator running and starts the engine on that bundle. The later steps share the engine's
// state, so their order is the order of the handshake. Most of the small methods only convert and
// forward.
SecContainer toSec(const std::string &s)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s.data());
    return SecContainer(p, p + s.size());
}

void fromSec(const SecContainer &c, std::string &out)
{
    out.assign(reinterpret_cast<const char *>(c.data()), c.size());
}

void wipeString(std::string &s)
{
    if (!s.empty())
        hlc_memreset_s(&s[0], static_cast<int64_t>(s.size()));
}

// Credentials wiped when they go out of scope.
struct ScopedCredentials : V3Proto::Credentials {
    // Runs on every return path of init, so the early exits need no wiping of their own for these
    // two strings.
    ~ScopedCredentials()
    {
        wipeString(keyContainer);
        wipeString(password);
    }
};

} // namespace

CryptoAuth::CryptoAuth() : version(0) {}

// Members are destroyed in reverse order of declaration, so the key bundle goes before the engine.
// Clearing the engine's pointer first keeps it from referring to a freed bundle during its own
// destruction.
CryptoAuth::~CryptoAuth() { engine.keyInfo = nullptr; }

int CryptoAuth::regenerateAndWriteKeyContainer(StoredPrivateKey *key, size_t length, const SecContainer &password,
                                               const MaskedSecContainer<40> &newSeed,
                                               V3Proto::ICredProvider &credentials) const
{
    // The seed is changed in the caller's record before the record is stored. After a result of 4
    // the two therefore differ: the record in memory holds the new seed and the stored one still
    // the old.
    if (!key || length != sizeof(StoredPrivateKey) || !KeyFactory::updateSeed(*key, password, newSeed))
        return 0;
    if (!credentials.updateKeyContainer(reinterpret_cast<const char *>(key), length))
        return 4;
    return 1;
}

// Returns 1 when the engine is ready, 2 when the credentials lack the key container or the
// password, 3 when the revocation list or the CA bundle gives nothing usable, 4 when the renewed
// key record could not be stored, and 0 for other failures.
int CryptoAuth::init(V3Proto::ClientId clientId, V3Proto::ICredProvider &credentials,
                     const std::string &userCertificate, const std::string &caBundle, const std::string &crl,
                     V3Proto::ProtoVersion v)
{
    CK_CHECK_TEXT(Log::m_instance, "Log::m_instance");
    CK_CHECK_TEXT(v >= 0 && v <= 2, "version <= 2");
    version = v;
    ScopedCredentials cred;
    if (!credentials.getValue(clientId, &cred))
        return cred.keyContainer.empty() || cred.password.empty() ? 2 : 0;
    // The exact size makes the copy below fill the whole record and read nothing past the string.
    if (cred.keyContainer.size() != sizeof(StoredPrivateKey)) {
        Log::err("CryptoAuth::init: key record of %zu bytes", cred.keyContainer.size());
        return 0;
    }
    StoredPrivateKey record;
    std::memcpy(&record, cred.keyContainer.data(), sizeof record);
    // On a repeated init the next line frees the earlier bundle, so the engine has to let go of it
    // first.
    engine.keyInfo = nullptr;
    keyInfo.reset(new InitialKeyInfo(record, toSec(userCertificate)));

    // The revocation list is optional: an empty string skips this block, but a list that is given
    // and yields no entries ends init with 3.
    if (!crl.empty()) {
        SecContainer crlBytes = toSec(crl);
        keyInfo->setCRL_chain(crlBytes);
        if (!keyInfo->getCRL_chain() || keyInfo->getCRL_chain()->getSize() == 0) {
            hlc_memreset_s(&record, sizeof record);
            return 3;
        }
    }
    keyInfo->setCA_chain(reinterpret_cast<const uint8_t *>(caBundle.data()), caBundle.size());
    // Unlike the revocation list, the CA bundle is mandatory; an empty one fails here too.
    if (!keyInfo->getCA_chain() || keyInfo->getCA_chain()->getChainList().empty()) {
        Log::err("CryptoAuth::init root.p7b cannot be parsed");
        hlc_memreset_s(&record, sizeof record);
        return 3;
    }
    keyInfo->addCACerts(caBundle);

    SecContainer password = toSec(cred.password);
    MaskedSecContainer<40> seed(RandomUseWeak);
    MaskedSecContainer<40> nextSeed(RandomUseWeak);
    // When the generator is already running, for example after an earlier connection, this block
    // is skipped and the stored record stays as it is.
    if (random_get_ready_percent(nullptr) != 100) {
        // The generator starts from the seed stored with the key. That seed
        // must never start it again: a fresh successor is drawn and stored
        // in the record before anything is signed, or the generator is
        // stopped again.
        MaskedSecContainer<40> stored(RandomUseWeak);
        if (!KeyFactory::decryptSeedOnly(record, &stored, password)) {
            hlc_memreset_s(&record, sizeof record);
            return 0;
        }
        SecContainer plain;
        stored.body(plain);
        random_seed_t start, next;
        std::memcpy(start.bytes, plain.data(), sizeof start.bytes);
        plain.clear();
        // The seed received in `next` is wiped unused; the successor that gets stored is the 40
        // bytes drawn from the running generator below.
        hlcStatus_t st = random_set_custom_seed(nullptr, &start, &next);
        hlc_memreset_s(&start, sizeof start);
        hlc_memreset_s(&next, sizeof next);
        if (st != HLC_STATUS_OK) {
            hlc_memreset_s(&record, sizeof record);
            return 0;
        }
        if (random_get_ready_percent(nullptr) != 100) {
            Log::err("ASSERT at %s:%d: %s", __FILE__, __LINE__, "Random::isReady()");
            ckAssertFail("Random::isReady()", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        }
        SecContainer drawn;
        // Stays 0 if the draw fails, so a failed draw, a failed sealing (0) and a failed store (4)
        // all reach the branch that stops the generator.
        int result = 0;
        if (CIPHERKIT::Random::generate(40, &drawn, nullptr)) {
            nextSeed.assign(drawn);
            result = regenerateAndWriteKeyContainer(&record, sizeof record, password, nextSeed, credentials);
        }
        if (result != 1) {
            // A generator left running would let the next init skip this whole block while the
            // record still holds the used seed. Once revoked, it reports less than 100 percent and
            // the next init has to go through the renewal again.
            random_revoke_all_entropy(nullptr);
            if (random_get_ready_percent(nullptr) == 100) {
                Log::err("ASSERT at %s:%d: %s", __FILE__, __LINE__, "!Random::isReady()");
                ckAssertFail("!Random::isReady()", __FILE__, __LINE__, __PRETTY_FUNCTION__);
            }
            hlc_memreset_s(&record, sizeof record);
            return result;
        }
    }
    hlc_memreset_s(&record, sizeof record);
    return engine.Init(*keyInfo, password, seed, v) ? 1 : 0;
}

bool CryptoAuth::calcHash(const char *data, size_t len)
{
    // The engine takes an int length; longer input is fed in pieces.
    while (len > 0) {
        // A piece is at most 0x40000000 bytes, which fits an int: 3 GiB goes in as three pieces of
        // 1 GiB. With a length of zero the engine is not called.
        size_t n = len > 0x40000000 ? 0x40000000 : len;
        engine.CalcHash(data, static_cast<int>(n));
        data += n;
        len -= n;
    }
    return true;
}

bool CryptoAuth::generateClientRandom(std::string &out)
{
    SecContainer r;
    engine.GenerateClientRandom(&r);
    fromSec(r, out);
    return true;
}

bool CryptoAuth::setServerRandom(const std::string &random)
{
    engine.SetServerRandom(toSec(random));
    return true;
}

bool CryptoAuth::setServerCertChain(const std::string &chain)
{
    // Only hands the chain over; the verdict comes from verifyServerCertChain, which therefore has
    // to be called after this.
    engine.SetServerCertchain(toSec(chain));
    return true;
}

bool CryptoAuth::verifyServerCertChain()
{
    int r = engine.VerifyServerCertchain();
    // Only negative codes are failures; zero and positive ones pass.
    if (r < 0) {
        Log::err("verifyServerCertChain error: %d", r);
        return false;
    }
    return true;
}

bool CryptoAuth::getClientVersion(std::string &out)
{
    CK_CHECK_TEXT(version >= 0 && version <= 2, "version <= 2");
    const uint32_t base = version == V3Proto::ProtoVersion1 ? 0x37000000u : 0x36003000u;
    const int alg = keyInfo ? keyInfo->getUserCertAlg() : -1;
    // The low byte carries the certificate's algorithm, the rest the protocol. ProtoVersion1 with
    // algorithm 2 gives 0x37000002, sent as bytes 37 00 00 02. The mask keeps an algorithm of -1
    // from overwriting the base: it becomes FF, as in 0x360030FF.
    const uint32_t value = (static_cast<uint32_t>(alg) & 0xFF) | base;
    Log::inf("version_number = %X", value);
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.assign(bytes, 4);
    return true;
}

bool CryptoAuth::createDH(std::string &dhValue, std::string &signature)
{
    SecContainer dh, sig;
    // Both outputs are written only on success; after a failure the caller's strings are
    // unchanged.
    if (engine.CreateDH(&dh, &sig) != 0)
        return false;
    fromSec(dh, dhValue);
    fromSec(sig, signature);
    return true;
}

bool CryptoAuth::getClientCert(std::string &out)
{
    // Before init there is no bundle, and the result is an empty string with true.
    if (keyInfo)
        fromSec(keyInfo->getUserCertRaw(), out);
    else
        out.clear();
    return true;
}

bool CryptoAuth::checkValidationValue(const std::string &commonKey, const std::string &transitKey,
                                      const std::string &serverValue)
{
    // The engine answers 0 for a match, so the comparison turns its code into a bool.
    return engine.CheckValidationValue(toSec(commonKey), toSec(transitKey), toSec(serverValue)) == 0;
}

bool CryptoAuth::createValidationValue(std::string &out)
{
    SecContainer v;
    if (engine.CreateValidationValue(&v) != 0)
        return false;
    fromSec(v, out);
    return true;
}

bool CryptoAuth::decodeECB(char *data, size_t len)
{
    if (!data || len == 0)
        return true;
    SecContainer buf(reinterpret_cast<const uint8_t *>(data), reinterpret_cast<const uint8_t *>(data) + len);
    engine.Decode(&buf);
    // Exactly `len` bytes are copied back into the caller's buffer, so this relies on Decode
    // leaving the length of the container unchanged.
    std::memcpy(data, buf.data(), len);
    return true;
}

void CryptoAuth::handleServerError(const EAP::Record &record)
{
    std::vector<char> bytes(record.data.begin(), record.data.end());
    std::string text;
    ucnvConvert("UTF-8", "CP1251", bytes, &text);
}
