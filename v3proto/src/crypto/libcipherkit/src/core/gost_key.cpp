// GOST 28147-89 keys, the cipher contexts and the derived keys.
#include "core/gost_impl.h"

#include "auth/scontainer.h"
#include "cipherkit_settings.h"
#include "ck_assert.h"
#include "random/random.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace Crypto {
// Implements GOST 28147-89 keys, the ECB, CFB, CBC and imitation-insert contexts, and key
// derivation on top of libhlcrypt. load_key wraps 32 bytes in a GostKey whose S-box is still
// unchosen, so set_sbox must be called before the key goes to a create function. Each context owns
// a GostBase, which keeps the chaining state in a library context and passes the masked key record
// along with each cipher call. Broken contracts stop the process, while a failed derivation
// returns an empty pointer. The derivation and compare_keys are built from these same contexts.
Key::~Key() = default;
ECB_Context::~ECB_Context() = default;
CFB_Context::~CFB_Context() = default;
CBC_Context::~CBC_Context() = default;
Imit_Context::~Imit_Context() = default;
} // namespace Crypto

namespace CryptoGostImpl {

namespace {
constexpr size_t BLOCKLEN = 8;
} // namespace

// SboxNotChosen ends in the default branch, so a key on which set_sbox was never called stops the
// process as soon as a context is created from it.
uint32_t sbox_id(Crypto::StandartSbox sbox)
{
    switch (sbox) {
    case Crypto::SboxHashCryptoPro:
        return HLC_SBOX_R3411_94_CRYPTOPRO;
    case Crypto::SboxTest:
        return HLC_SBOX_28147_TEST;
    case Crypto::SboxCryptoProA:
        return HLC_SBOX_CRYPTOPRO_A;
    default:
        CK_CHECK_TEXT(false, "sbox < 3");
    }
}

nonthrowable::~nonthrowable() = default;

// ---- GostKey ----

GostKey::GostKey(const uint32_t *key) { init(key, nullptr, 0); }

GostKey::GostKey(const uint32_t *key, const uint32_t *mask, int maskingAlg) { init(key, mask, maskingAlg); }

// Common body of both constructors. A key always starts with SboxNotChosen, and the mask reaches
// the library only when a masking algorithm is in use.
void GostKey::init(const uint32_t *key, const uint32_t *mask, int maskingAlg)
{
    m_maskingAlg = maskingAlg;
    m_sbox = Crypto::SboxNotChosen;
    CK_CHECK(maskingAlg >= 0 && maskingAlg <= 2);
    // CK_CHECK evaluates its condition in every build type, so the allocation and the load may sit
    // inside it. With an assert that NDEBUG removes, they would vanish.
    CK_CHECK(genkey_alloc(&m_key, Crypto::keysize, maskingAlg) == HLC_STATUS_OK);
    binstr_t k{Crypto::keysize, reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(key))};
    binstr_t m{Crypto::keysize, reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(mask))};
    CK_CHECK(genkey_load(&m_key, &k, maskingAlg && mask ? &m : nullptr) == HLC_STATUS_OK);
    remask();
}

GostKey::~GostKey() { genkey_free(&m_key); }

// Copies the record as stored, without unmasking. Either pointer may be null to skip that half. A
// key without a mask reports zeros, which are neutral for both XOR and addition.
void GostKey::dump_masked(void *key, void *mask) const
{
    if (key)
        std::memcpy(key, m_key.secret.data, Crypto::keysize);
    if (mask) {
        if (m_key.mask.data)
            std::memcpy(mask, m_key.mask.data, Crypto::keysize);
        else
            std::memset(mask, 0, Crypto::keysize);
    }
}

// Unmasks into a temporary and leaves the record itself masked, which is why the method can be
// const. The temporary holds the clear key and is wiped once copied.
void GostKey::dump_unmasked(void *out) const
{
    uint8_t tmp[Crypto::keysize];
    binstr_t dst{sizeof tmp, tmp};
    genkey_unmask_to(&m_key, &dst);
    std::memcpy(out, tmp, sizeof tmp);
    hlc_memreset_s(tmp, sizeof tmp);
}

genkey_t &GostKey::unmask_get_hlkey()
{
    genkey_unmask(&m_key);
    return m_key;
}

void GostKey::remask() { genkey_mask(&m_key); }

// ---- GostBase ----

GostBase::GostBase(const boost::shared_ptr<GostKey> &key, int type) : m_key(key)
{
    // The S-box is read once, here, and fixed in the library context. Calling set_sbox on the key
    // later does not affect a context that already exists.
    uint32_t sbox = sbox_id(key->get_sbox());
    uint32_t mode = 0;
    switch (type) {
    case ECB:
        mode = hlcID_GOST89_MODE_ECB;
        break;
    case CFB:
        mode = hlcID_GOST89_MODE_CFB;
        break;
    case IMIT:
        mode = hlcID_GOST89_MODE_MAC;
        break;
    case CBC:
        mode = hlcID_GOST89_MODE_CBC;
        break;
    default:
        CK_CHECK_TEXT(false, "type < 4");
    }
    // One lane is allocated and initialised, then the mode is set; encryption, decryption and MAC
    // calls all rely on this single context.
    CK_CHECK(hlcGost89CtxAlloc(&m_ctx, 1) == HLC_STATUS_OK);
    CK_CHECK(hlcGost89CtxInit(m_ctx, 1, sbox) == HLC_STATUS_OK);
    CK_CHECK(hlcGost89SetMode(m_ctx, mode, 0) == HLC_STATUS_OK);
}

GostBase::~GostBase()
{
    hlcGost89CtxFree(m_ctx);
    hlc_memreset_s(m_iv, sizeof m_iv);
}

// The key record is an argument of each call and is not bound to m_ctx, so update_key can change
// keys just by replacing m_key.
void GostBase::hlcrypt_encrypt(const void *in, void *out, size_t len)
{
    hlcGost89EncryptSimple(m_ctx, &m_key->get_hlkey(), static_cast<const uint8_t *>(in),
                           static_cast<uint8_t *>(out), len);
}

void GostBase::hlcrypt_decrypt(const void *in, void *out, size_t len)
{
    hlcGost89DecryptSimple(m_ctx, &m_key->get_hlkey(), static_cast<const uint8_t *>(in),
                           static_cast<uint8_t *>(out), len);
}

void GostBase::imit_hl(uint8_t *data, size_t len) const
{
    hlcGost89MACSimple(m_ctx, &m_key->get_hlkey(), data, len);
}

// Fetches the insert into m_imit and returns the same 8 bytes reinterpreted, so the numeric value
// depends on the host's byte order while the bytes in memory do not.
uint64_t GostBase::get_imit()
{
    hlcGost89MACGetValue(m_ctx, m_imit);
    uint64_t v;
    std::memcpy(&v, m_imit, sizeof v);
    return v;
}

// A longer IV is accepted, but only its first 8 bytes are used; a shorter one stops the process.
void GostBase::set_init_vector(const void *iv, size_t len)
{
    CK_CHECK(len >= BLOCKLEN);
    std::memcpy(m_iv, iv, BLOCKLEN);
    hlcGost89SetStateSimple(m_ctx, m_iv);
}

// Builds a new GostKey instead of editing the current one, because that object may be shared with
// the caller or with other contexts. The chaining state in m_ctx is not touched.
void GostBase::update_key(const void *key, size_t key_len)
{
    CK_ASSERT_MSG(key_len == Crypto::keysize, "key_len");
    uint32_t words[8];
    std::memcpy(words, key, sizeof words);
    boost::shared_ptr<GostKey> fresh;
    int alg = m_key->get_masking_alg();
    if (alg == 0) {
        fresh.reset(new GostKey(words));
    } else {
        uint32_t mask[8];
        // The new key takes over the old key's mask and masking algorithm.
        m_key->dump_masked(nullptr, mask);
        fresh.reset(new GostKey(words, mask, alg));
        hlc_memreset_s(mask, sizeof mask);
    }
    hlc_memreset_s(words, sizeof words);
    // Must stay the old S-box: m_ctx was initialised with it and is not initialised again.
    fresh->set_sbox(m_key->get_sbox());
    m_key = fresh;
}

// ---- contexts ----

namespace {

// A cipher context needs the library record inside GostKey, so an empty pointer or another
// implementation of Key stops the process here.
boost::shared_ptr<GostKey> gostKey(const Crypto::KeyP &key)
{
    boost::shared_ptr<GostKey> k = boost::dynamic_pointer_cast<GostKey>(key);
    CK_CHECK(k);
    return k;
}

// Replaces the key of a context: a copy of the clear key enters the new key
// object, and the temporary is overwritten at once.
void replaceKey(GostBase &base, const Crypto::KeyP &key)
{
    uint8_t tmp[Crypto::keysize];
    // Only the clear bytes cross over. The S-box and masking of the incoming key are ignored in
    // favour of those the context already has.
    key->dump_unmasked(tmp);
    base.update_key(tmp, sizeof tmp);
    system_random(tmp, sizeof tmp);
}

// ECB carries no chain from block to block, so unlike ChainedContext this class holds no IV.
template <class BASE, class KEY, int BLOCK>
class ECBContext : public Crypto::ECB_Context {
public:
    explicit ECBContext(const boost::shared_ptr<KEY> &key) : m_base(key, BASE::ECB) {}
    void encrypt(const void *in, void *out, size_t len) override { m_base.hlcrypt_encrypt(in, out, len); }
    void decrypt(const void *in, void *out, size_t len) override { m_base.hlcrypt_decrypt(in, out, len); }
    void update_key(Crypto::KeyP key) override { replaceKey(m_base, key); }

private:
    BASE m_base;
};

// One body for CFB and CBC: IFACE selects the public interface and TYPE the library mode. m_iv
// keeps the last IV given by the caller, not the running chain value.
template <class BASE, class KEY, int BLOCK, class IFACE, int TYPE>
class ChainedContext : public IFACE {
public:
    ChainedContext(const boost::shared_ptr<KEY> &key, const void *iv) : m_base(key, TYPE)
    {
        std::memcpy(m_iv, iv, BLOCK);
        m_base.set_init_vector(m_iv, BLOCK);
    }
    ~ChainedContext() override { hlc_memreset_s(m_iv, sizeof m_iv); }
    void encrypt(const void *in, void *out, size_t len) override { m_base.hlcrypt_encrypt(in, out, len); }
    void decrypt(const void *in, void *out, size_t len) override { m_base.hlcrypt_decrypt(in, out, len); }
    void update_key_iv(Crypto::KeyP key, const void *iv, size_t iv_len) override
    {
        replaceKey(m_base, key);
        // A null IV changes the key alone and sets no new chain start. For a non-null one, the
        // length check comes before the copy so that 8 bytes are known to be readable.
        if (iv) {
            CK_ASSERT_TEXT(BLOCK <= iv_len, "BLOCKLEN <= iv_len", "iv_len");
            std::memcpy(m_iv, iv, BLOCK);
            m_base.set_init_vector(m_iv, BLOCK);
        }
    }

private:
    BASE m_base;
    uint8_t m_iv[BLOCK];
};

template <class BASE, class KEY, int BLOCK>
using CFBContext = ChainedContext<BASE, KEY, BLOCK, Crypto::CFB_Context, BASE::CFB>;
template <class BASE, class KEY, int BLOCK>
using CBCContext = ChainedContext<BASE, KEY, BLOCK, Crypto::CBC_Context, BASE::CBC>;

template <class BASE, class KEY, int BLOCK>
class ImitContext : public Crypto::Imit_Context {
public:
    explicit ImitContext(const boost::shared_ptr<KEY> &key) : m_base(key, BASE::IMIT) {}
    void imit(const void *data, size_t len, int) override
    {
        // Partial blocks are refused, not padded: 16 bytes pass, 12 stop the process. Callers must
        // pad the data themselves.
        if (len % BLOCK != 0) {
            Log::err("ASSERT at %s:%d: %s", __FILE__, __LINE__, "len % BLOCKLEN == 0");
            ckAssertFail("len % BLOCKLEN == 0", __FILE__, __LINE__, __PRETTY_FUNCTION__);
        }
        // libhlcrypt only reads the data: no writable copy is needed.
        m_base.imit_hl(const_cast<uint8_t *>(static_cast<const uint8_t *>(data)), len);
    }
    uint64_t result() override { return m_base.get_imit(); }
    void result(void *out) override
    {
        // Called for its side effect: it refreshes m_imit, which last_imit then exposes. Without
        // it the bytes of an earlier result, or zeros, would be copied.
        m_base.get_imit();
        std::memcpy(out, m_base.last_imit(), BLOCK);
    }

private:
    BASE m_base;
};

} // namespace
} // namespace CryptoGostImpl

namespace Crypto {

using namespace CryptoGostImpl;

// Goes through a word array because the caller's pointer need not be aligned for uint32_t. The new
// key still needs set_sbox before use in a context.
KeyP load_key(const void *key)
{
    uint32_t words[8];
    std::memcpy(words, key, sizeof words);
    KeyP k(new GostKey(words));
    hlc_memreset_s(words, sizeof words);
    return k;
}

// This check rejects only a missing mask or algorithm 0; a value outside 1..2 is caught later in
// GostKey::init.
KeyP load_key(const void *key, const void *mask, int maskingAlg)
{
    CK_ASSERT_MSG(mask != NULL && maskingAlg != 0, "Wrong Crypto::load_key params");
    uint32_t words[8], maskWords[8];
    std::memcpy(words, key, sizeof words);
    std::memcpy(maskWords, mask, sizeof maskWords);
    KeyP k(new GostKey(words, maskWords, maskingAlg));
    hlc_memreset_s(words, sizeof words);
    hlc_memreset_s(maskWords, sizeof maskWords);
    return k;
}

boost::shared_ptr<ECB_Context> create_ecb_context(const KeyP &key)
{
    return boost::shared_ptr<ECB_Context>(new ECBContext<GostBase, GostKey, 8>(gostKey(key)));
}

// iv must point to at least 8 readable bytes; it is copied, so the caller's buffer may go away
// afterwards.
boost::shared_ptr<CFB_Context> create_cfb_context(const KeyP &key, const void *iv)
{
    return boost::shared_ptr<CFB_Context>(new CFBContext<GostBase, GostKey, 8>(gostKey(key), iv));
}

boost::shared_ptr<CBC_Context> create_cbc_context(const KeyP &key, const void *iv)
{
    return boost::shared_ptr<CBC_Context>(new CBCContext<GostBase, GostKey, 8>(gostKey(key), iv));
}

boost::shared_ptr<Imit_Context> create_imit_context(const KeyP &key)
{
    return boost::shared_ptr<Imit_Context>(new ImitContext<GostBase, GostKey, 8>(gostKey(key)));
}

// Compares the encryptions of a zero block, so neither key has to be unmasked. 0 means the two
// 8-byte results agree; any other sign orders the ciphertexts, not the keys. Both keys need a
// chosen S-box, and the S-box takes part in the result.
int compare_keys(const KeyP &a, const KeyP &b)
{
    uint8_t zero[8] = {}, ea[8], eb[8] = {};
    create_ecb_context(a)->encrypt(zero, ea, sizeof ea);
    create_ecb_context(b)->encrypt(eb, eb, sizeof eb);
    return std::memcmp(ea, eb, sizeof ea);
}

namespace {

// The derived-key construction; `restart` chooses a fresh CFB chain from iv
// for every attempt.
KeyP derive(const KeyP &key, const void *iv, unsigned long number, bool restart, const char *failLine)
{
    constexpr int attempts = 100;
    // Sixteen rows of sixteen 16-bit values, 512 bytes. Encrypting the zeroed table in place fills
    // it with cipher output, and each retry encrypts the previous attempt's output again.
    uint16_t table[256] = {};
    boost::shared_ptr<CFB_Context> cfb = create_cfb_context(key, iv);
    bool passed = false;
    for (int attempt = 0; attempt < attempts && !passed; ++attempt) {
        // Only the chain restarts from iv; the table keeps its contents, so the retry still
        // produces different values.
        if (restart && attempt > 0)
            cfb = create_cfb_context(key, iv);
        cfb->encrypt(table, table, sizeof table);
        passed = true;
        // Values must differ within a row but may repeat across rows. That makes 120 pairs per row
        // and 1920 in all, so for evenly spread 16-bit values about 3% of attempts fail. The inner
        // break leaves one loop; `passed` ends the others.
        for (int row = 0; row < 16 && passed; ++row)
            for (int i = 1; i < 16 && passed; ++i)
                for (int j = 0; j < i; ++j)
                    if (table[16 * row + i] == table[16 * row + j]) {
                        passed = false;
                        break;
                    }
    }
    // After 100 failed attempts the caller gets an empty pointer and must test for it.
    if (!passed) {
        hlc_memreset_s(table, sizeof table);
        Log::inf("%s", failLine);
        return KeyP();
    }

    KeyP fixed = load_key(CipherkitSettings::derivedKeyFixedKey);
    fixed->set_sbox(static_cast<StandartSbox>(CipherkitSettings::derivedKeyNumberSbox));
    uint8_t n[8];
    uint64_t num = number;
    // The number is laid out lowest byte first whatever the host order: 0x0102 becomes 02 01
    // followed by six zero bytes. The loop after the encryption reads it back the same way.
    for (int i = 0; i < 8; ++i)
        n[i] = static_cast<uint8_t>(num >> (8 * i));
    create_ecb_context(fixed)->encrypt(n, n, sizeof n);
    uint64_t N = 0;
    for (int i = 7; i >= 0; --i)
        N = (N << 8) | n[i];

    const uint8_t *t = reinterpret_cast<const uint8_t *>(table);
    uint8_t d[32];
    // Nibble j of N picks one value from row j, and its two bytes are stored swapped. If N ends in
    // 0x3A, row 0 gives i = 10, so d[0] = t[21] and d[1] = t[20]; row 1 gives i = 19, so d[2] =
    // t[39] and d[3] = t[38]. Distinct row values mean that different numbers select different d
    // for the same key and iv.
    for (int j = 0; j < 16; ++j) {
        int i = 16 * j + static_cast<int>((N >> (4 * j)) & 15);
        d[2 * j] = t[2 * i + 1];
        d[2 * j + 1] = t[2 * i];
    }
    // Decryption under the caller's key is one-to-one, so different d give different derived keys.
    // The result comes back with no S-box chosen.
    create_ecb_context(key)->decrypt(d, d, sizeof d);
    KeyP result = load_key(d);
    hlc_memreset_s(table, sizeof table);
    hlc_memreset_s(d, sizeof d);
    hlc_memreset_s(n, sizeof n);
    return result;
}

} // namespace

// Retries continue the running CFB chain. When the first attempt passes, the result equals that of
// make_derived_key_kernel_clone.
KeyP make_derived_key(const KeyP &key, const void *iv, unsigned long number)
{
    return derive(key, iv, number, false, "Crypto:make_derived_key: check not passed");
}

// Retries start the CFB chain from iv again, so after a failed first attempt the derived key can
// differ from make_derived_key's. The two are not interchangeable.
KeyP make_derived_key_kernel_clone(const KeyP &key, const void *iv, unsigned long number)
{
    return derive(key, iv, number, true, "Crypto:make_derived_key_kernel_clone: check not passed");
}

} // namespace Crypto
