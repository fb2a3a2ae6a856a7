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
    // Attach the table object in block (built by build_precomp) to the base
    // point or to the public key; a null block detaches.
    virtual void set_precomp_sign(void *block, void *memory) = 0;
    virtual void set_precomp_verify(void *block, void *memory) = 0;
    // Builds in block and memory the table of the point (x then y,
    // little-endian; the base point when null) on the process-wide curve of
    // the set, so that every handle of the set may share it. False when no
    // table could be built.
    virtual bool build_precomp(void *block, void *memory, const uint8_t *point) = 0;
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
    bool build_precomp(void *block, void *memory, const uint8_t *point) override;

    ec::Context<N> context;
    ec::PrecompBase<N> *sign_table;
    ec::PrecompBase<N> *verify_table;
    OwnKeyHolder<L> holder;

private:
    int parameter;
    bool has_secret;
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
    bool build_precomp(void *, void *, const uint8_t *) override { return false; }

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

namespace hlc {
struct SharedTable;
}

// The table blocks are shared with every other handle of the same set (and,
// for the verification table, the same public key): the handle holds a
// reference on each, released by hlcSignerRelease.
struct SignerHandle {
    hlc::AbstractSigner *signer;
    void *sign_block;
    void *sign_memory;
    void *verify_block;
    void *verify_memory;
    int32_t parameter;
    hlc::SharedTable *sign_shared;
    hlc::SharedTable *verify_shared;
};

namespace hlc {
void table_precomputation_sign(SignerHandle *handle);
// Attaches the table of the handle's current public key (after it changed).
void table_precomputation_verify(SignerHandle *handle);
void release_tables(SignerHandle *handle);
// The number of tables alive in the process, for tests.
size_t shared_table_count();
} // namespace hlc

#endif
