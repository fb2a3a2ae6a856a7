// libcipherkit's readers of stored bytes: the 120-byte and 96-byte key
// records, old-format key containers, CertChain from PKCS#7 and CRL bytes,
// and base64. The first input byte picks the reader (fuzz_inputs.h). A key
// record or container opened with the password of its seeds must give the
// key and seed that were written.
#include "auth/cert.h"
#include "auth/certchain.h"
#include "auth/crl.h"
#include "auth/keyconvert.h"
#include "core/keyfactory.h"
#include "crypto_auth/utils.h"
#include "fuzz_common.h"
#include "fuzz_inputs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ckfuzz;

SecContainer secret(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    return SecContainer(p, p + s.size());
}

// Copies the unmasked bytes into a plain vector, so that they can be compared with the known key
// and seed.
template <int Size>
std::vector<uint8_t> plainOf(MaskedSecContainer<Size> &c)
{
    SecContainer out;
    c.body(out);
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

void record120(const uint8_t *data, size_t size)
{
    // The copy below fills the whole structure, so any other length is dropped here.
    if (size != sizeof(StoredPrivateKey))
        return;
    StoredPrivateKey r;
    std::memcpy(&r, data, sizeof r);
    MaskedSecContainer<32> key;
    MaskedSecContainer<40> seed;
    // A refusal is a normal outcome for altered bytes. Only a record that opens to another key or
    // seed is reported.
    if (KeyFactory::decryptKey(r, &key, &seed, secret(kPassword))) {
        if (plainOf(key) != knownKey() || plainOf(seed) != knownSeed())
            opened("a 120-byte record");
        // A record that opens takes a new seed and opens again to it.
        std::vector<uint8_t> s = knownSeed();
        // One flipped bit makes the new seed differ from the stored one, so an update that
        // reported success but changed nothing would be noticed.
        s[0] ^= 1;
        MaskedSecContainer<40> fresh(s.data());
        MaskedSecContainer<40> again;
        if (!KeyFactory::updateSeed(r, secret(kPassword), fresh) ||
            !KeyFactory::decryptSeedOnly(r, &again, secret(kPassword)) || plainOf(again) != s)
            opened("a 120-byte record after a new seed");
    }
    // Runs whether or not the full read above succeeded: on the record with its new seed if it
    // did, otherwise on the input as it came. The key must be the known one in both cases, since a
    // change of seed must not alter it.
    MaskedSecContainer<32> only;
    if (KeyFactory::decryptKeyOnly(r, &only, secret(kPassword)) && plainOf(only) != knownKey())
        opened("a 120-byte record's key");
}

void record96(const uint8_t *data, size_t size)
{
    if (size != sizeof(StoredPrivateKeyLegacy))
        return;
    StoredPrivateKeyLegacy r;
    std::memcpy(&r, data, sizeof r);
    MaskedSecContainer<32> key;
    MaskedSecContainer<40> seed;
    if (KeyFactory::decryptKeyLegacy(r, &key, &seed, secret(kPassword)) &&
        (plainOf(key) != knownKey() || plainOf(seed) != knownSeed()))
        opened("a 96-byte record");
}

void oldContainer(const uint8_t *data, size_t size)
{
    const std::vector<uint8_t> seed = knownSeed();
    // Only the container comes from the input. The password and seed are the fixed ones, which is
    // why the results can be compared with known values.
    VarmondeKeyConteynerConvertImpl conv(std::string(data, data + size), kPassword,
                                         std::string(seed.begin(), seed.end()));
    if (!conv.convert())
        return;
    const std::vector<uint8_t> key = knownKey();
    // The size is checked before the result is copied into the fixed-size structure below.
    if (conv.key != std::string(key.begin(), key.end()) || conv.result.size() != sizeof(StoredPrivateKey))
        opened("an old-format container");
    StoredPrivateKey r;
    std::memcpy(&r, conv.result.data(), sizeof r);
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    // Opens the converter's output with the same reader as record120 uses, so the new record must
    // hold both the key and the seed that were passed in.
    if (!KeyFactory::decryptKey(r, &k, &s, secret(kPassword)) || plainOf(k) != key || plainOf(s) != seed)
        opened("the record of a converted container");
}

void certificateChain(const uint8_t *data, size_t size)
{
    // There is no expected answer for a chain. The calls only have to get through whatever bytes
    // they are given.
    CertChain chain(SecContainer(data, data + size), CertChain::Certificates);
    chain.getSize();
    chain.getChainList();
    // The returned vector is owned here and may be null, in which case the certificates are
    // skipped but the chain is still asked for its server certificate.
    std::unique_ptr<std::vector<Cert>> certs(chain.createCertChain());
    if (certs)
        for (Cert &c : *certs) {
            PkiProperties::Properties props;
            // The result of Parse is not looked at, so the calls after it also run on certificates
            // that did not parse.
            c.Parse(&props);
            c.IsExpired();
            c.isRootCert();
            c.getClientVersion();
        }
    chain.getServerCert();
}

void crlChain(const uint8_t *data, size_t size)
{
    CertChain chain(SecContainer(data, data + size), CertChain::Crls);
    chain.getSize();
    // Unlike the vector from createCertChain, this pointer is not deleted here; it is used only
    // while chain is alive.
    if (CRL *crl = chain.getCrlChain()) {
        crl->getIssuer();
        crl->getLastUpdate();
        crl->getNextUpdate();
    }
}

void base64Text(const uint8_t *data, size_t size)
{
    Utils u;
    // The decoded bytes are compared, not the text, because different texts may decode to the same
    // bytes. Whatever comes back for malformed text must survive the round trip too.
    std::string decoded = u.base64_decode(std::string(data, data + size));
    // What decodes encodes back to the same bytes.
    std::string again = u.base64_encode(reinterpret_cast<const unsigned char *>(decoded.data()), decoded.size());
    if (u.base64_decode(again) != decoded) {
        std::fprintf(stderr, "fuzz: base64 does not round-trip\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no reader to pick. An input of just one byte is still used and
    // gives its reader zero bytes.
    if (size < 1)
        return 0;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    // The remainder lets every value of the first byte select by the enumerators' numbers, so
    // renumbering them or changing the count sends saved inputs to other readers.
    switch (data[0] % RecordInputCount) {
    case Record120:
        record120(p, n);
        break;
    case Record96:
        record96(p, n);
        break;
    case OldContainer:
        oldContainer(p, n);
        break;
    case CertificateChain:
        certificateChain(p, n);
        break;
    case CrlChain:
        crlChain(p, n);
        break;
    case Base64Text:
        base64Text(p, n);
        break;
    }
    return 0;
}
