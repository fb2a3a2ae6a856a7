// GOST R 34.11-94 and GOST R 34.11-2012 hash contexts and the GOST HMAC.
#include "core/hash_impl.h"

#include "cipherkit_settings.h"
#include "ck_assert.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace Crypto {
// Wraps the libhlcrypt GOST digests as incremental contexts and builds an HMAC on top of them. A
// context is initialised by its constructor, fed through hash() and read through result(), which
// returns a pointer into the context itself, so the bytes must be copied before the object dies.
// The HMAC gets its inner, outer and key hashes from the same factory functions that callers use.
// Those factories hand out shared pointers, and the ones that test valid() return an empty pointer
// for a context that did not come up.
Hash_Context::~Hash_Context() = default;
HMAC_Context::~HMAC_Context() = default;
} // namespace Crypto

namespace CryptoGostImpl {

GostHashContext::GostHashContext(Crypto::StandartSbox sbox)
{
    // Only the S-box values 0, 1 and 2 pass; the check runs before sbox_id() maps the value for
    // the library.
    CK_CHECK(sbox >= 0 && sbox <= 2);
    std::memset(m_result, 0, sizeof m_result);
    CK_CHECK(hlcGostHash94Init(&m_ctx, sbox_id(sbox), nullptr) == HLC_STATUS_OK);
    m_valid = true;
}

// The running state depends on the hashed input, which may be a key or a password, so it is wiped
// and not just released.
GostHashContext::~GostHashContext() { hlc_memreset_s(&m_ctx, sizeof m_ctx); }

bool GostHashContext::hash(const void *data, size_t len)
{
    return hlcGostHash94Update(&m_ctx, data, len) == HLC_STATUS_OK;
}

// A GOST R 34.11-94 digest fills the first 32 bytes of the 64-byte buffer; the memset keeps the
// rest zero. The library finalizes on each call, unlike GostHashCompatContext::result(), which
// does so once.
const uint8_t *GostHashContext::result()
{
    std::memset(m_result, 0, sizeof m_result);
    hlcGostHash94Finalize(&m_ctx, m_result);
    return m_result;
}

GostHash2012::GostHash2012(bool bits512)
{
    std::memset(m_result, 0, sizeof m_result);
    // The digest size is fixed here for the life of the context; m_result has room for the larger,
    // 64-byte one.
    CK_CHECK(hlcGostHash2012Init(&m_ctx, bits512 ? HLC_HASH2012_512 : HLC_HASH2012_256) == HLC_STATUS_OK);
    m_valid = true;
}

GostHash2012::~GostHash2012() { hlc_memreset_s(&m_ctx, sizeof m_ctx); }

bool GostHash2012::hash(const void *data, size_t len)
{
    return hlcGostHash2012Update(&m_ctx, data, len) == HLC_STATUS_OK;
}

const uint8_t *GostHash2012::result()
{
    std::memset(m_result, 0, sizeof m_result);
    hlcGostHash2012Finalize(&m_ctx, m_result);
    return m_result;
}

// The S-box comes from CipherkitSettings, not from the caller, so data hashed under one setting
// gives another digest under a different one.
GostHashCompatContext::GostHashCompatContext()
{
    std::memset(m_h, 0, sizeof m_h);
    CK_CHECK(hlcGostHash94Init(&m_ctx, sbox_id(static_cast<Crypto::StandartSbox>(CipherkitSettings::compatHashSbox)),
                               nullptr) == HLC_STATUS_OK);
    m_valid = true;
}

GostHashCompatContext::~GostHashCompatContext() { hlc_memreset_s(&m_ctx, sizeof m_ctx); }

bool GostHashCompatContext::hash(const void *data, size_t len)
{
    // After result() the state is finalized, so late input is refused with false and the digest
    // already handed out stays the same.
    if (m_finished) {
        Log::inf("GostHashCompatContext:hash: attempt to hash more data after retrieving result");
        return false;
    }
    return hlcGostHash94Update(&m_ctx, data, len) == HLC_STATUS_OK;
}

const uint8_t *GostHashCompatContext::result()
{
    // Finalizes on the first call only; later calls return the stored 32 bytes again.
    if (!m_finished) {
        hlcGostHash94Finalize(&m_ctx, m_h);
        m_finished = true;
    }
    return m_h;
}

namespace {

// HMAC (RFC 2104) over the hash contexts, with the block sizes of
// Crypto::GetHashBlockSize.
class GostHMAC : public Crypto::HMAC_Context, public nonthrowable {
public:
    // Leaves both hashes primed with their padded key block, so hash() only has to feed the
    // message to the inner one and the key itself need not be kept.
    GostHMAC(const void *key, size_t keyLen, Crypto::StandartSbox sbox, Crypto::HashFunctionType type)
        : m_type(type)
    {
        // Serves both as the pad length and as the number of digest bytes taken from a hash: 32 or
        // 64, so it fits in a uint8_t.
        m_block = static_cast<uint8_t>(Crypto::GetHashBlockSize(type));
        m_ihash = newHash(sbox);
        m_ohash = newHash(sbox);
        m_keyhash = newHash(sbox);
        if (!m_ihash || !m_ohash || !m_keyhash) {
            Log::inf("GostHMAC: ihash/ohash/keyhash init failed");
            ckAssertFail("ihash && ohash && keyhash", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        }
        // Zero-filled, because a key shorter than the block must be padded with zeros. With a
        // 64-byte block, a 64-byte key is used as it is and a 65-byte key is replaced by its
        // digest.
        uint8_t k[64] = {};
        if (keyLen <= m_block) {
            // An empty key may come with a null pointer, which memcpy must not be given.
            if (keyLen)
                std::memcpy(k, key, keyLen);
        } else {
            if (!m_keyhash->hash(key, keyLen)) {
                Log::inf("GostHMAC: keyhash failed");
                ckAssertFail("keyhash->hash", __FILE__, __LINE__, __PRETTY_FUNCTION__);
            }
            std::memcpy(k, m_keyhash->result(), m_block);
        }
        for (size_t i = 0; i < m_block; ++i)
            k[i] ^= 0x5c;
        if (!m_ohash->hash(k, m_block)) {
            Log::inf("GostHMAC: hash with ohash failed");
            ckAssertFail("ohash->hash", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        }
        // Turns the outer pad into the inner one in place, so no second copy of the key is needed.
        for (size_t i = 0; i < m_block; ++i)
            k[i] ^= 0x6a; // 0x5c ^ 0x6a = 0x36
        if (!m_ihash->hash(k, m_block)) {
            Log::inf("GostHMAC: hash with ihash failed");
            ckAssertFail("ihash->hash", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        }
        hlc_memreset_s(k, sizeof k);
        m_valid = true;
    }

    bool hash(const void *data, size_t len) override
    {
        CK_ASSERT(valid());
        return m_ihash->hash(data, len);
    }

    const uint8_t *result() override
    {
        CK_ASSERT(valid());
        // The inner digest may enter the outer hash only once; feeding it again on a second call
        // would change the MAC. A failed outer hash yields nullptr, so callers must test the
        // pointer before reading.
        if (!m_taken) {
            if (!m_ohash->hash(m_ihash->result(), m_block)) {
                Log::inf("GostHMAC:result: hash with ohash failed");
                return nullptr;
            }
            m_taken = true;
        }
        return m_ohash->result();
    }

private:
    boost::shared_ptr<Crypto::Hash_Context> m_ihash, m_ohash, m_keyhash;
    uint8_t m_block;
    Crypto::HashFunctionType m_type;
    bool m_taken = false;

    boost::shared_ptr<Crypto::Hash_Context> newHash(Crypto::StandartSbox sbox) const
    {
        switch (m_type) {
        case Crypto::HashGost94:
            return Crypto::create_hash_context(sbox);
        case Crypto::HashGost2012_256:
            return Crypto::create_hash_12_context(256);
        // Any type other than the two above gets the 512-bit hash.
        default:
            return Crypto::create_hash_12_context(512);
        }
    }
};

} // namespace
} // namespace CryptoGostImpl

namespace Crypto {

using namespace CryptoGostImpl;

size_t GetHashBlockSize(HashFunctionType type)
{
    switch (type) {
    case HashGost94:
    case HashGost2012_256:
        return 32;
    case HashGost2012_512:
        return 64;
    default:
        CK_CHECK_TEXT(false, "type < 3");
    }
}

boost::shared_ptr<Hash_Context> create_hash_context(StandartSbox sbox)
{
    boost::shared_ptr<GostHashContext> h(new GostHashContext(sbox));
    return h->valid() ? h : boost::shared_ptr<Hash_Context>();
}

// Only 512 selects the long digest; any other number, not just 256, gives the 256-bit one.
boost::shared_ptr<Hash_Context> create_hash_12_context(unsigned long bits)
{
    return boost::shared_ptr<Hash_Context>(new GostHash2012(bits == 512));
}

boost::shared_ptr<Hash_Context> create_compat_hash_context()
{
    return boost::shared_ptr<Hash_Context>(new GostHashCompatContext());
}

boost::shared_ptr<HMAC_Context> create_hmac_context(const void *key, size_t keyLen, StandartSbox sbox,
                                                   HashFunctionType type)
{
    boost::shared_ptr<GostHMAC> h(new GostHMAC(key, keyLen, sbox, type));
    return h->valid() ? h : boost::shared_ptr<HMAC_Context>();
}

} // namespace Crypto
