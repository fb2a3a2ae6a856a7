// The GOST implementations behind the Crypto interfaces: the key object over
// a libhlcrypt key record and the cipher state the four contexts share.
#pragma once

#include "core/crypto.h"

#include <hlcrypt/hlc_genkey.h>
#include <hlcrypt/hlc_gost89ctx.h>

namespace CryptoGostImpl {

// A 32-byte GOST 28147-89 key with its S-box choice. For masking algorithms
// 1 and 2 the key record holds the key masked (XOR or word-wise addition);
// libhlcrypt takes the record in that form, so the clear key never sits in
// the record during a cipher call.
class CIPHERKIT_API GostKey : public Crypto::Key {
public:
    explicit GostKey(const uint32_t *key);
    GostKey(const uint32_t *key, const uint32_t *mask, int maskingAlg);
    ~GostKey() override;
    GostKey(const GostKey &) = delete;
    GostKey &operator=(const GostKey &) = delete;

    void dump_masked(void *key, void *mask) const override;
    void dump_unmasked(void *out) const override;
    void set_sbox(Crypto::StandartSbox sbox) override { m_sbox = sbox; }

    int get_masking_alg() const { return m_maskingAlg; }
    Crypto::StandartSbox get_sbox() const { return m_sbox; }
    genkey_t &get_hlkey() { return m_key; }
    const genkey_t &get_hlkey() const { return m_key; }
    // Unmasks the record in place: until remask() its bytes are clear while
    // the record still names its masking algorithm, so it must not be handed
    // to libhlcrypt in between.
    genkey_t &unmask_get_hlkey();
    void remask();

private:
    int32_t m_maskingAlg;
    Crypto::StandartSbox m_sbox;
    genkey_t m_key;

    void init(const uint32_t *key, const uint32_t *mask, int maskingAlg);
};

// Marks an object whose construction finished its work.
class CIPHERKIT_API nonthrowable {
public:
    virtual ~nonthrowable();
    virtual bool valid() const { return m_valid; }

protected:
    bool m_valid = false;
};

// The cipher state of one context: the key, a one-lane libhlcrypt GOST
// 28147-89 context in one mode, the IV and the last imitation insert.
class CIPHERKIT_API GostBase {
public:
    enum Type { ECB = 0, CFB = 1, IMIT = 2, CBC = 3 };

    GostBase(const boost::shared_ptr<GostKey> &key, int type);
    ~GostBase();
    GostBase(const GostBase &) = delete;
    GostBase &operator=(const GostBase &) = delete;

    void hlcrypt_encrypt(const void *in, void *out, size_t len);
    void hlcrypt_decrypt(const void *in, void *out, size_t len);
    void imit_hl(uint8_t *data, size_t len) const;
    uint64_t get_imit();
    void set_init_vector(const void *iv, size_t len);
    void update_key(const void *key, size_t len);

    const uint8_t *last_imit() const { return m_imit; }

private:
    boost::shared_ptr<GostKey> m_key;
    hlcGost89Ctx *m_ctx = nullptr;
    uint8_t m_iv[8] = {};
    uint8_t m_imit[8] = {};
};

// The S-box identifier of libhlcrypt for a StandartSbox; a value other than
// 0, 1 or 2 stops the process.
CIPHERKIT_API uint32_t sbox_id(Crypto::StandartSbox sbox);

} // namespace CryptoGostImpl
