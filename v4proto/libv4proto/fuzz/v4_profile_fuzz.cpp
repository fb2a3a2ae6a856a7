// Connection profiles (older, sealed and plain newer formats, every entry
// point) and the PKI objects they carry: the first input byte picks the
// reader (fuzz_inputs.h), the rest is the file. A profile opened with the
// password of its seeds must be one the seed writer made, and a key it
// hands out must open to the key that was written. The sealed profile's
// 4-byte tag is kept as the format has it, so a sealed profile is only
// checked for what its key container holds.
#include "crypto/crl.h"
#include "crypto/p7b.h"
#include "crypto/pkey_container.h"
#include "crypto/x509cert.h"
#include "fuzz_common.h"
#include "ras_profile/profile.h"

namespace {

using namespace v4fuzz;
using v4proto::profile::ProfileAdaptParams;

template <typename T>
void expectKeyContainer(const ProfileAdaptParams<T> &params, const char *what)
{
    if (params.keyContainer.empty())
        return;
    std::vector<char> stored(params.keyContainer.begin(), params.keyContainer.end());
    auto c = crypto::getCurrenContainerFactory()->create(stored);
    V4MaskedSecContainer key;
    if (!c || c->extractPkey(key, secret(kKeyPassword)) != crypto::Success)
        opened(what);
    expectKey(key, what);
}

void expectWritten(const std::string &text, const char *what)
{
    if (text.find(kProfileMarker) == std::string::npos)
        opened(what);
}

void olderProfile(const std::vector<uint8_t> &file)
{
    using namespace v4proto::profile;
    const V4SecContainer profilePassword = secret(kProfilePassword), keyPassword = secret(kKeyPassword);
    ProfileAdaptParams<unsigned char> names;
    int st = decryptRasProfileV3NoKey(file, profilePassword, names);
    if (st == 5)
        return; // not opened: the keyed variant refuses it the same way
    if (!names.profileText.empty())
        expectWritten(names.profileText, "an older profile");
    std::vector<uint8_t> seedBytes = knownSeed();
    V4MaskedSecContainer seed(seedBytes.data(), seedBytes.size());
    ProfileAdaptParams<unsigned char> params;
    if (decryptRasProfileV3(file, profilePassword, keyPassword, V4SecContainer(), seed, params) == 0)
        expectKeyContainer(params, "an older profile's key");
    bool containsKey = false;
    profileContainsUserKey(file, profilePassword, containsKey);
}

void newerProfile(const std::vector<uint8_t> &file, bool sealedForm)
{
    using namespace v4proto::profile;
    const V4SecContainer profilePassword = secret(kProfilePassword), keyPassword = secret(kKeyPassword);
    ProfileAdaptParams<char> names, params;
    if (sealedForm) {
        bool containsKey = false;
        if (profileContainsUserKey(file, profilePassword, containsKey) != 0)
            return;
        decryptRasProfileV4NoKey(file, profilePassword, names);
        if (decryptRasProfileV4(file, profilePassword, keyPassword, V4SecContainer(), params) == 0)
            expectKeyContainer(params, "a sealed profile's key");
    } else {
        validateMKConfig(file);
        decryptRasProfileV4NoKey(file, names);
        if (decryptRasProfileV4(file, keyPassword, V4SecContainer(), params) == 0)
            expectKeyContainer(params, "a newer profile's key");
    }
}

void useCertificate(crypto::x509Cert &c)
{
    if (!c.isValid())
        return;
    crypto::Description subject, issuer;
    c.info(subject, issuer);
    subject.toString();
    c.getPem();
    c.getSerial();
    c.getFingerPrint();
    c.getKeyUsage();
    c.hasClientPurpose();
    c.hasServerPurpose();
    c.isCA();
    c.getSignatureAlgOID();
    c.getPublicKeyAlgOID();
    c.getPublicKeyStrParameters();
    c.getAuthorityKeyId();
    c.getSubjectKeyId();
    c.getExtendedUsageOID();
    c.getCRLDistributionPoints();
    V4SecContainer key;
    c.getPublicKey(key);
    c.isSelfSigned();
    c.checkValidNotBefore();
    c.checkValidNotAfter();
}

} // namespace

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
    const std::vector<char> chars(bytes.begin(), bytes.end());
    switch (data[0] % ProfileInputCount) {
    case OlderProfile:
        olderProfile(bytes);
        break;
    case SealedProfile:
        newerProfile(bytes, true);
        break;
    case PlainProfile:
        newerProfile(bytes, false);
        break;
    case Bundle: {
        crypto::p7b bundle;
        if (bundle.load(chars))
            for (auto &c : bundle.getCerts())
                useCertificate(*c);
        break;
    }
    case RevocationList: {
        crypto::crl list(chars.data(), chars.size());
        if (list.isValid()) {
            crypto::Description issuer;
            list.getIssuer(issuer);
            list.getThisUpdate();
            list.getNextUpdate();
            list.getCRLDistributionPoints();
        }
        break;
    }
    case Certificate: {
        crypto::x509Cert c;
        if (c.load(chars))
            useCertificate(c);
        break;
    }
    }
    return 0;
}
