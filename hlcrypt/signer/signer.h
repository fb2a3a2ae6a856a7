// The two signer implementations behind a SignerHandle: SignerCxx<N> on the
// curve context and its precomputed tables, SignerFallback<N> on the
// portable GOST R 34.10 code. Both take the same parameter numbers and byte
// formats and give the same results for the same inputs.
#ifndef HLCRYPT_SIGNER_SIGNER_H
#define HLCRYPT_SIGNER_SIGNER_H

#include <cstddef>

#include "context.h"
#include "hlcrypt/hlc_signer.h"

namespace hlc {

class AbstractSigner {
public:
    virtual hlcStatus_t sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature) = 0;
    virtual hlcStatus_t verify(const uint8_t *digest, const uint8_t *signature) = 0;
    virtual hlcStatus_t create_public_key() = 0;
    virtual hlcStatus_t import_secret_key(const genkey_t *key) = 0;
    virtual hlcStatus_t import_public_key(const uint8_t *pub) = 0;
    virtual hlcStatus_t export_public_key(uint8_t *out) = 0;
    virtual hlcStatus_t generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out) = 0;
    virtual size_t precomp_sign_ctx_req() const = 0;
    virtual size_t precomp_sign_mem_req() const = 0;
    virtual size_t precomp_verify_ctx_req() const = 0;
    virtual size_t precomp_verify_mem_req() const = 0;
    virtual void set_precomp_sign(void *block, void *memory) = 0;
    virtual void set_precomp_verify(void *block, void *memory) = 0;
    virtual ~AbstractSigner() {}
};

// A genkey_t with storage of its own: L secret bytes, the 4096-byte work
// area and L mask bytes. Wiped when replaced and when destroyed.
template <unsigned L> struct OwnKeyHolder {
    genkey_t key;
    uint8_t secret[L];
    uint8_t gap[GENKEY_GAP_LEN];
    uint8_t mask[L];

    OwnKeyHolder();
    ~OwnKeyHolder();
    OwnKeyHolder(const OwnKeyHolder &) = delete;
    OwnKeyHolder &operator=(const OwnKeyHolder &) = delete;
    // Copies mode, secret, work area and mask of a caller's holder.
    void copy_from(const genkey_t *src);
};

// 0 when a caller's holder has the shape a signer takes: L secret bytes, a
// known mode and, for a masked mode, L mask bytes; else 3.
hlcStatus_t check_key_holder(const genkey_t *key, unsigned L);

template <unsigned N> class PrecompTable;
template <> class PrecompTable<256> {
public:
    using type = ec::PrecompW16<256>;
};
template <> class PrecompTable<512> {
public:
    using type = ec::PrecompW8<512>;
};

template <unsigned N> class SignerCxx : public AbstractSigner {
public:
    static constexpr unsigned L = N / 8;
    using Table = typename PrecompTable<N>::type;

    explicit SignerCxx(int parameter);
    ~SignerCxx() override;

    hlcStatus_t sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature) override;
    hlcStatus_t verify(const uint8_t *digest, const uint8_t *signature) override;
    hlcStatus_t create_public_key() override;
    hlcStatus_t import_secret_key(const genkey_t *key) override;
    hlcStatus_t import_public_key(const uint8_t *pub) override;
    hlcStatus_t export_public_key(uint8_t *out) override;
    hlcStatus_t generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out) override;
    size_t precomp_sign_ctx_req() const override { return 32; }
    size_t precomp_sign_mem_req() const override { return Table::block_size; }
    size_t precomp_verify_ctx_req() const override { return 32; }
    size_t precomp_verify_mem_req() const override { return Table::block_size; }
    void set_precomp_sign(void *block, void *memory) override;
    void set_precomp_verify(void *block, void *memory) override;

    ec::Context<N> context;
    ec::PrecompBase<N> *pending_verify_table;
    ec::PrecompBase<N> *sign_table;
    ec::PrecompBase<N> *verify_table;
    OwnKeyHolder<L> holder;

private:
    bool has_secret;
    void attach_verify_table();
};

template <unsigned N> class SignerFallback : public AbstractSigner {
public:
    static constexpr unsigned L = N / 8;

    explicit SignerFallback(int parameter);
    ~SignerFallback() override;

    hlcStatus_t sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature) override;
    hlcStatus_t verify(const uint8_t *digest, const uint8_t *signature) override;
    hlcStatus_t create_public_key() override;
    hlcStatus_t import_secret_key(const genkey_t *key) override;
    hlcStatus_t import_public_key(const uint8_t *pub) override;
    hlcStatus_t export_public_key(uint8_t *out) override;
    hlcStatus_t generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out) override;
    size_t precomp_sign_ctx_req() const override { return 0; }
    size_t precomp_sign_mem_req() const override { return 0; }
    size_t precomp_verify_ctx_req() const override { return 0; }
    size_t precomp_verify_mem_req() const override { return 0; }
    void set_precomp_sign(void *, void *) override {}
    void set_precomp_verify(void *, void *) override {}

    sign2012_ctx_t ctx;
    genkey_pair_t keys;
    uint8_t pub_store[2 * L];
    uint8_t random_store[L];
    OwnKeyHolder<L> holder;

private:
    int parameter;
    bool has_secret;
    bool has_public;
};

// 0 portable 256-bit, 1 portable 512-bit, 2 optimised 256-bit, 3 optimised
// 512-bit, 4 unknown parameter number.
int check_implementation(int parameter);

} // namespace hlc

struct SignerHandle {
    hlc::AbstractSigner *signer;
    void *sign_block;
    void *sign_memory;
    void *verify_block;
    void *verify_memory;
};

namespace hlc {
void table_precomputation_sign(SignerHandle *handle);
void table_precomputation_verify(SignerHandle *handle);
} // namespace hlc

#endif
