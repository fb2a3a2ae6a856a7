// Key containers, profile key files and sealed containers: the first input
// byte picks the reader (fuzz_inputs.h), the rest is the stored bytes. Each
// is opened with the password its seeds were written with; whatever opens
// must be the key, seed or text that was written.
#include "crypto/pkey_container.h"
#include "fuzz_common.h"
#include "ras_profile/profile_keys.h"
#include "ras_profile/secure_container.h"

#include <cstring>

namespace {

using namespace v4fuzz;

// Stored bytes are opened with one fixed password, and the process aborts if a key, seed or text
// comes out that differs from the known one. The initializer prepares the library once; after that
// the first byte of each input selects one of the functions below. Bytes that a reader refuses end
// the run quietly. Where a container, an older container or a top-secret file opens, the result is
// also written out or converted and opened again, and from that point a refusal is a failure too.
void keyContainer(const std::vector<char> &data)
{
    auto c = crypto::getCurrenContainerFactory()->create(data);
    if (!c)
        return;
    const V4SecContainer password = secret(kKeyPassword);
    V4MaskedSecContainer key, seed;
    // Remembered instead of returning at once, because the seed and the password time are tried
    // even when the key does not open.
    bool keyOpened = c->extractPkey(key, password) == crypto::Success;
    if (keyOpened)
        expectKey(key, "key container's key");
    if (c->extractSeed(seed, password) == crypto::Success)
        expectSeed(seed, "key container's seed");
    long passwordTime = 0;
    unsigned int seedTime = 0;
    // The results are not compared; the call only has to survive whatever bytes were loaded.
    c->passwordSetTime(password, passwordTime, seedTime);
    if (!keyOpened)
        return;
    // A container that opens is rewritten with a fresh seed and must open
    // again to the same key and the new seed.
    std::vector<uint8_t> fresh = knownSeed();
    V4MaskedSecContainer freshSeed(fresh.data(), fresh.size());
    if (c->updateSeed(freshSeed, password) != crypto::Success)
        opened("a container that opened but could not take a new seed");
    // Built from the serialized bytes, so the check covers what would be stored and not just the
    // object in memory.
    auto again = crypto::getCurrenContainerFactory()->create(c->getBinary());
    V4MaskedSecContainer key2, seed2;
    if (!again || again->extractPkey(key2, password) != crypto::Success ||
        again->extractSeed(seed2, password) != crypto::Success || plainOf(key2) != plainOf(key))
        opened("a rewritten container");
    // The seed put in above was knownSeed(), so the usual check also proves the update.
    expectSeed(seed2, "a rewritten container's seed");
}

// Upgrades an older container and reopens the result. Both key and seed must open afterwards,
// whereas keyContainer accepts input where only one does.
void upgradeSource(const std::vector<char> &data)
{
    crypto::pkcs15Container c;
    V4SecContainer salt;
    // A constant salt keeps a run repeatable from its input alone.
    salt.bytes.assign(24, 0x3c);
    if (c.upgrage(data, secret(kKeyPassword), salt) != crypto::Success)
        return;
    // A second object, so that nothing held by the upgraded one can help it open.
    crypto::pkcs15Container reopened;
    V4MaskedSecContainer key, seed;
    if (!reopened.load(c.getBinary()) || reopened.extractPkey(key, secret(kKeyPassword)) != crypto::Success ||
        reopened.extractSeed(seed, secret(kKeyPassword)) != crypto::Success)
        opened("an upgraded container");
    expectKey(key, "an upgraded container's key");
    expectSeed(seed, "an upgraded container's seed");
}

// Decrypts the key directly from the parsed file, then converts the same file to a container and
// expects the same key from that.
void topSecretFile(const std::vector<uint8_t> &data)
{
    using namespace v4proto::profile;
    v4proto::profile::topsecretkey_struct s;
    if (!validateTopSecretKeyImpl(data, &s))
        return;
    V4MaskedSecContainer key;
    int st = decryptPrivateKey(&s.pu, secret(kKeyPassword), key);
    // The parsed form is finished with here; the conversion below starts again from the raw bytes.
    std::memset(&s, 0, sizeof s);
    if (st != 0)
        return;
    expectKey(key, "a top-secret file's key");
    std::vector<uint8_t> seedBytes = knownSeed();
    V4MaskedSecContainer seed(seedBytes.data(), seedBytes.size());
    ProfileAdaptParams<char> params;
    // The password has just opened this file, so a failed conversion counts as an error and not as
    // bad input.
    if (convertTopSecretKeyPkcs15(data, secret(kKeyPassword), seed, params) != 0)
        opened("a top-secret file that opened but did not convert");
    auto c = crypto::getCurrenContainerFactory()->create(params.keyContainer);
    V4MaskedSecContainer converted;
    if (!c || c->extractPkey(converted, secret(kKeyPassword)) != crypto::Success)
        opened("a converted top-secret file");
    expectKey(converted, "a converted top-secret file's key");
}

void cspContainer(const std::vector<uint8_t> &data)
{
    using namespace v4proto::profile;
    std::string content(data.begin(), data.end());
    std::wstring name;
    // Tried on any content, before and regardless of decryption; the name itself is not checked.
    CSPGetPrivateKeyName(content, name);
    V4MaskedSecContainer key;
    unsigned long time = 0;
    if (CSPDecryptPrivateKeyImpl(content, secret(kKeyPassword), key, time) == 0)
        expectKey(key, "a CSP container's key");
}

// Opens sealed bytes as a seed or as a string, under the shared id and password.
void sealed(const std::vector<uint8_t> &data, bool seed)
{
    if (seed) {
        auto c = crypto::seedSecureContainer::loadContainer(kSealedId, data);
        if (!c)
            return;
        c->validatePassword(kKeyPassword);
        std::vector<uint8_t> s = c->extractSeed(kKeyPassword);
        // An empty result is taken as a refusal, so only bytes that did come out are compared.
        if (!s.empty() && s != knownSeed())
            opened("a sealed seed");
    } else {
        auto c = crypto::stringSecureContainer::loadContainer(kSealedId, data);
        if (!c)
            return;
        c->validatePassword(kKeyPassword);
        std::string s = c->extractString(kKeyPassword);
        if (!s.empty() && s != kSealedText)
            opened("a sealed text");
    }
}

} // namespace

// libFuzzer calls this once before the first input, so logging is off and the random source seeded
// before any reader runs.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    // The container readers take char vectors and the others uint8_t, so both forms are made.
    const std::vector<char> chars(bytes.begin(), bytes.end());
    // The remainder gives every byte value a reader: 7 % 6 is 1, an upgrade source.
    switch (data[0] % KeyInputCount) {
    case KeyContainer:
        keyContainer(chars);
        break;
    case UpgradeSource:
        upgradeSource(chars);
        break;
    case TopSecretFile:
        topSecretFile(bytes);
        break;
    case CspContainer:
        cspContainer(bytes);
        break;
    case SealedString:
        sealed(bytes, false);
        break;
    case SealedSeed:
        sealed(bytes, true);
        break;
    }
    return 0;
}
