// The GOST R 34.10-2001 signature context with VKO key agreement, on the
// CryptoPro-A curve.
#include "core/gost_impl.h"

#include "ck_assert.h"
#include "random/random.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>
#include <hlcrypt/hlc_sign.h>

#include <cstring>

namespace Crypto {
// Signs, verifies and derives shared keys with GOST R 34.10-2001 through one libhlcrypt context.
// Each operation loads its key into the object's shared key pair, runs the library call and clears
// what it loaded, so nothing carries over to the next one. Because the key pair and scratch
// buffers are members, calls on one object must not overlap. The protocol version affects only the
// hash used in key agreement.
Sig_Context::~Sig_Context() = default;
} // namespace Crypto

namespace CryptoGostImpl {
namespace {

constexpr size_t PRIV = 32, PUB = 64, DIGEST = 32, SIG = 64, UKM = 8;

class DigSig : public Crypto::Sig_Context, public nonthrowable {
public:
    DigSig()
    {
        std::memset(m_vko, 0, sizeof m_vko);
        std::memset(m_aux, 0, sizeof m_aux);
        if (genkey_pair_alloc(&m_keys, PRIV, GENKEY_MASK_NONE, PUB) != HLC_STATUS_OK)
            return;
        std::memset(m_keys.pub.data, 0, PUB);
        __sign2012_ctx_init(&m_ctx, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
        // The context points into this same object, so a DigSig must not be copied: the copy would
        // go on using the key pair of the original.
        m_ctx.keys = &m_keys;
        m_valid = true;
    }

    ~DigSig() override
    {
        genkey_pair_free(&m_keys);
        hlc_memreset_s(m_vko, sizeof m_vko);
        hlc_memreset_s(m_aux, sizeof m_aux);
    }

    // Finalizes the hash and signs its first 32 bytes. The signature buffer is written only on
    // success and needs room for 64 bytes.
    bool sign(const uint8_t *privateKey, boost::shared_ptr<Crypto::Hash_Context> &hash, uint8_t *signature) override
    {
        if (!m_valid || !privateKey || !hash || !signature)
            return false;
        // A signature is never made from a generator that is not ready.
        if (random_get_ready_percent(nullptr) < 100)
            return false;
        uint8_t digest[DIGEST];
        std::memcpy(digest, hash->result(), DIGEST);
        // A GOST R 34.10 signature needs a new secret random number each time, since reuse would
        // reveal the private key. The buffer is therefore refilled for each signature and wiped
        // afterwards.
        Crypto::fill_random_strong(m_aux, PRIV, nullptr);
        __binstr_init(&m_ctx.aux, m_aux, PRIV);
        std::memcpy(m_keys.key.secret.data, privateKey, PRIV);
        uint8_t sig[SIG];
        hlcStatus_t st = sign2012_sign(&m_ctx, sig, digest);
        // Wiped before the status is looked at, so the private key is gone after a failed signing
        // as well.
        hlc_memreset_s(m_keys.key.secret.data, PRIV);
        hlc_memreset_s(m_aux, sizeof m_aux);
        if (st == HLC_STATUS_OK)
            std::memcpy(signature, sig, SIG);
        hlc_memreset_s(sig, sizeof sig);
        return st == HLC_STATUS_OK;
    }

    // Returns a library status, not a truth value: compare it with HLC_STATUS_OK.
    int check(const uint8_t *publicKey, boost::shared_ptr<Crypto::Hash_Context> &hash,
              const uint8_t *signature) override
    {
        if (!m_valid || !publicKey || !hash || !signature)
            return HLC_STATUS_BAD_ARGUMENT;
        std::memcpy(m_keys.pub.data, publicKey, PUB);
        uint8_t digest[DIGEST];
        std::memcpy(digest, hash->result(), DIGEST);
        int st = static_cast<int>(sign2012_verify(&m_ctx, signature, digest));
        std::memset(m_keys.pub.data, 0, PUB);
        return st;
    }

    // VKO key agreement: the library computes a 64-byte shared value from the peer's public key,
    // our private key and the UKM, and its hash becomes the key. Both sides need the same UKM and
    // version to reach the same key; a failure gives an empty KeyP.
    Crypto::KeyP make_key(const uint8_t *peerPublicKey, const uint8_t *privateKey, const uint8_t *ukm) override
    {
        CK_CHECK(m_version >= 0 && m_version <= 2);
        if (!m_valid || !peerPublicKey || !privateKey || !ukm)
            return Crypto::KeyP();
        std::memcpy(m_keys.key.secret.data, privateKey, PRIV);
        // The 8 UKM bytes go first and the other 24 stay zero; without the memset, bytes from an
        // earlier use of the buffer would alter the key.
        std::memset(m_aux, 0, sizeof m_aux);
        std::memcpy(m_aux, ukm, UKM);
        __binstr_init(&m_ctx.aux, m_aux, sizeof m_aux);
        hlcStatus_t st = sign2012_generate_VKO(&m_ctx, m_vko, peerPublicKey);
        hlc_memreset_s(m_keys.key.secret.data, PRIV);
        if (st != HLC_STATUS_OK) {
            hlc_memreset_s(m_vko, sizeof m_vko);
            return Crypto::KeyP();
        }
        // Version 1 hashes with the 256-bit GOST R 34.11-2012, versions 0 and 2 with GOST R
        // 34.11-94.
        boost::shared_ptr<Crypto::Hash_Context> h = m_version == 1
                                                        ? Crypto::create_hash_12_context(256)
                                                        : Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
        // Two updates of 32 bytes hash the same message as one of 64.
        h->hash(m_vko, 32);
        h->hash(m_vko + 32, 32);
        Crypto::KeyP key = Crypto::load_key(h->result());
        hlc_memreset_s(m_vko, sizeof m_vko);
        return key;
    }

    // The private key is an input here: only the matching public key is produced, and publicKey is
    // left alone on failure.
    bool generate_key_pair(uint8_t *publicKey, const uint8_t *privateKey) override
    {
        if (!m_valid || !publicKey || !privateKey)
            return false;
        hlcStatus_t st = sign2012_generate_pair(&m_ctx, privateKey);
        if (st == HLC_STATUS_OK)
            std::memcpy(publicKey, m_keys.pub.data, PUB);
        hlc_memreset_s(m_keys.key.secret.data, PRIV);
        std::memset(m_keys.pub.data, 0, PUB);
        return st == HLC_STATUS_OK;
    }

    // Stores the version unchecked; make_key tests the range when it is used.
    void setProtoVer(V3Proto::ProtoVersion version) override { m_version = static_cast<int32_t>(version); }

private:
    int32_t m_version = 1;
    sign2012_ctx_t m_ctx{};
    genkey_pair_t m_keys{};
    uint8_t m_vko[64];
    uint8_t m_aux[32];
};

} // namespace
} // namespace CryptoGostImpl

namespace Crypto {

boost::shared_ptr<Sig_Context> create_sig_context()
{
    boost::shared_ptr<CryptoGostImpl::DigSig> s(new CryptoGostImpl::DigSig());
    return s->valid() ? s : boost::shared_ptr<Sig_Context>();
}

} // namespace Crypto
