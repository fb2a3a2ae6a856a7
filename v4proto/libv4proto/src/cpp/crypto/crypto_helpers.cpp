/*
 * Starts and stops the crypto libraries for the process and wraps libhlcrypt calls for callers
 * that work with containers and plain results. init comes before other use and ends the process on
 * failure; deinit undoes it. checkPkeyBelongCert takes the private key out of a container, has
 * generateKeyPair compute the public half and compares that with the certificate's key.
 * generateKeyPair and getAdditionalSeed log the cause of a failure and return only false.
 */
#include "crypto/crypto_helpers.h"

#include "crypto/hlcrypt_random.h"
#include "crypto/legacy/legacy_v3proto.h"
#include "crypto/osslwrap.h"
#include "logger.h"
#include "platform/linux/platform.h"

#include <hlcrypt/hlc_checksum.h>
#include <hlcrypt/hlc_genkey.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_kdf.h>
#include <hlcrypt/hlc_sign.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace crypto {

const char *Category::name() const noexcept { return "crypto or verify  error category"; }

std::string Category::message(int) const { return std::string(); }

const Category category;

void init()
{
    const hlcStatus_t ret = hlcInit();
    if (ret != HLC_STATUS_OK) {
        // Nothing of this library works without the crypto core: the process
        // stops here, saying which status the start-up gave.
        if (auto l = v4proto::logger())
            l->critical("crypto::init: libhlcrypt start-up failed with status {}", ret);
        std::fprintf(stderr, "crypto::init: libhlcrypt start-up failed with status %u\n", static_cast<unsigned>(ret));
        std::abort();
    }
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    std::srand(static_cast<unsigned int>((platform::time() - epoch).ticks()));
    osslwrap::initOpenssl();
}

void deinit()
{
    // Reverse order of init: the OpenSSL side goes down while libhlcrypt is still up.
    osslwrap::deinitOpenssl();
    hlcCleanup();
}

void binstr_cstr(binstr_t *b, const char *s)
{
    // b borrows the characters of s without copying, so s must be non-null and outlive b. The
    // const is cast away, so nothing may write through b when s is a literal.
    b->len = std::strlen(s);
    b->data = reinterpret_cast<uint8_t *>(const_cast<char *>(s));
}

uint32_t calcCSumm(const std::vector<uint8_t> &data)
{
    // data() of an empty vector may be null; a dummy byte gives a valid pointer, and with size 0
    // it is not part of the sum.
    static const uint8_t none = 0;
    return hlcChecksumFsb(nullptr, 0, data.empty() ? &none : data.data(), data.size(), 1024);
}

uint32_t calcCSumm(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        v4proto::logger()->error("calcCSumm::generate can't open\t{}", path);
        return 0xFFFFFFFFu;
    }
    // The whole file is held in memory. istreambuf_iterator keeps whitespace bytes, which
    // istream_iterator would skip.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return calcCSumm(bytes);
}

std::string getAnonimTlsSeedPass(const std::string &s)
{
    auto h = legacyV3proto::create_hash_12_context(256);
    h->hash(s.data(), s.size());
    const uint8_t *digest = h->result();
    // The length is explicit because a raw digest may contain zero bytes, where a C string would
    // end.
    return std::string(reinterpret_cast<const char *>(digest), 32);
}

bool getAdditionalSeed(const V4SecContainer &curSeed, V4SecContainer &out)
{
    // hlcAdditionalSeed takes the seed without a length, so its size has to be settled here.
    if (curSeed.bytes.size() != gost_seed_len) {
        v4proto::logger()->error("getAdditionalSeed wrong cur_seed size");
        return false;
    }
    V4PSeed seed(curSeed.bytes.data(), curSeed.bytes.size()), next(gost_seed_len);
    V4MaskedSecContainer first(64), second(64);
    auto random = getConnectionRandom(false);
    if (!random->setCustomSeed(seed, next)) {
        v4proto::logger()->error("getAdditionalSeed random can`t set seed");
        return false;
    }
    int renewed = 0;
    if (!random->generate(first, next, &renewed) || !random->generate(second, next, &renewed)) {
        v4proto::logger()->error("getAdditionalSeed random can`t generate");
        return false;
    }
    V4SecContainer a, b;
    first.body(a);
    second.body(b);
    uint8_t result[gost_seed_len];
    hlcStatus_t st = hlcAdditionalSeed(curSeed.bytes.data(), a.bytes.data(), b.bytes.data(), result);
    bool ok = st == HLC_STATUS_OK;
    if (ok)
        out.assign(result, sizeof result);
    else
        v4proto::logger()->error("getAdditionalSeed failed Status_error: {}", st);
    // The stack copy is wiped on both paths; out changes only on success.
    hlc_memreset_s(result, sizeof result);
    return ok; // a and b wipe themselves
}

bool generateKeyPair(V4PKey &privateKey, V4SecContainer &publicKey)
{
    V4SecContainer plain;
    privateKey.body(plain);
    const sign2012_par_t *params = nullptr;
    size_t n = plain.bytes.size();
    // The key's length alone picks the curve: 32 bytes give a 64-byte public key, 64 bytes give
    // 128. Other lengths return before publicKey is touched.
    if (n == 32)
        params = &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet;
    else if (n == 64)
        params = &gost3410_param_tc26_gost_3410_12_512_paramSetA;
    else {
        v4proto::logger()->error("generateKeyPair private key of {} bytes, no parameter set", n);
        return false;
    }
    publicKey.wipe();
    publicKey.bytes.resize(2 * n);
    genkey_pair_t keys{};
    if (genkey_pair_alloc(&keys, n, GENKEY_MASK_NONE, 2 * n) != HLC_STATUS_OK) {
        v4proto::logger()->error("generateKeyPair sign2012_generate_pair ret {} ", HLC_STATUS_NO_MEMORY);
        return false;
    }
    sign2012_ctx_t ctx{};
    __sign2012_ctx_init(&ctx, params);
    ctx.keys = &keys;
    hlcStatus_t st = sign2012_generate_pair(&ctx, plain.bytes.data());
    if (st == HLC_STATUS_OK)
        std::memcpy(publicKey.bytes.data(), keys.pub.data, 2 * n);
    // Freed before the status is looked at, so both outcomes release the pair; the copy of the
    // public half has to come first.
    genkey_pair_free(&keys);
    if (st != HLC_STATUS_OK) {
        // publicKey already has its full size here, so a failed result is filled with random
        // bytes; callers must go by the return value.
        systemRandom(publicKey.bytes.data(), publicKey.bytes.size());
        v4proto::logger()->error("generateKeyPair sign2012_generate_pair ret {} ", st);
        return false;
    }
    return true; // plain wipes itself
}

bool checkPkeyBelongCert(const std::shared_ptr<pkeyContainer> &container, const std::shared_ptr<x509Cert> &cert,
                         const V4SecContainer &password)
{
    if (!container || !cert)
        return false;
    V4MaskedSecContainer key;
    if (container->extractPkey(key, password) != Success)
        return false;
    V4SecContainer certKey, computed;
    if (!cert->getPublicKey(certKey))
        return false;
    if (!generateKeyPair(key, computed))
        return false;
    if (certKey.bytes.size() != computed.bytes.size())
        return false;
    // Differences are collected over the whole key, without stopping at the first: 0x1F against
    // 0x1D leaves 0x02 in diff for good.
    uint8_t diff = 0;
    for (size_t i = 0; i < certKey.bytes.size(); ++i)
        diff |= static_cast<uint8_t>(certKey.bytes[i] ^ computed.bytes[i]);
    return diff == 0;
}

} // namespace crypto

void eraseAll(std::string &s, const std::string &what)
{
    // An empty string is found at every position and erases nothing, so the loop below would not
    // end.
    if (what.empty())
        return;
    // Text joined by a removal is not searched again from its start: taking "ab" out of "aabb"
    // leaves "ab".
    size_t at = 0;
    while ((at = s.find(what, at)) != std::string::npos)
        s.erase(at, what.size());
}
