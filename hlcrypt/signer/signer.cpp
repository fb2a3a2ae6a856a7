// Signer classes and the exported hlcSigner functions.
#include "signer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace hlc {

// ---- key holders ----

template <unsigned L> OwnKeyHolder<L>::OwnKeyHolder() : key{}, secret{}, gap{}, mask{}
{
    // Each descriptor in key points at an array of this same object, so the holder must stay at
    // one address; that is why copying it is deleted. Code that is handed &key then reads whatever
    // copy_from last put into the arrays.
    __binstr_init(&key.secret, secret, L);
    __binstr_init(&key.gap, gap, GENKEY_GAP_LEN);
    __binstr_init(&key.mask, mask, L);
    key.kind = GENKEY_MASK_NONE;
}

template <unsigned L> OwnKeyHolder<L>::~OwnKeyHolder()
{
    // Only the arrays hold key material; key itself has the descriptors and the mode.
    hlc_memreset_s(secret, sizeof secret);
    hlc_memreset_s(gap, sizeof gap);
    hlc_memreset_s(mask, sizeof mask);
}

// The source must have passed check_key_holder, because L secret bytes are read without looking at
// its length. The bytes are copied, so the caller may drop its holder afterwards. The descriptors
// of key stay as the constructor set them, and only kind and the array contents change.
template <unsigned L> void OwnKeyHolder<L>::copy_from(const genkey_t *src)
{
    key.kind = src->kind;
    std::memcpy(secret, src->secret.data, L);
    // check_key_holder does not look at the work area, so an absent or short one is accepted here
    // and replaced by zeros. Otherwise the previous key's work area would stay behind the new
    // secret.
    if (src->gap.data && src->gap.len >= GENKEY_GAP_LEN)
        std::memcpy(gap, src->gap.data, GENKEY_GAP_LEN);
    else
        hlc_memreset_s(gap, sizeof gap);
    // An unmasked holder may come without a mask. Zeroing then removes the mask of the key held
    // before.
    if (src->mask.data && src->mask.len >= L)
        std::memcpy(mask, src->mask.data, L);
    else
        hlc_memreset_s(mask, sizeof mask);
}

hlcStatus_t check_key_holder(const genkey_t *key, unsigned L)
{
    if (!key || !key->secret.data || key->secret.len != L)
        return HLC_STATUS_BAD_ARGUMENT;
    if (key->kind != GENKEY_MASK_NONE && key->kind != GENKEY_MASK_XOR && key->kind != GENKEY_MASK_ADD)
        return HLC_STATUS_BAD_ARGUMENT;
    // The mask is required only for the two masked modes; with GENKEY_MASK_NONE it may be null or
    // of any length.
    if (key->kind != GENKEY_MASK_NONE && (!key->mask.data || key->mask.len != L))
        return HLC_STATUS_BAD_ARGUMENT;
    return HLC_STATUS_OK;
}

namespace {

// Unmasks a caller's holder (already checked) and tells whether 0 < d < q.
template <unsigned N> bool key_in_range(const genkey_t *key, const uint64_t *q_limbs)
{
    constexpr unsigned L = N / 8;
    uint8_t buf[L] = {};
    binstr_t dst;
    __binstr_init(&dst, buf, L);
    // A failed unmasking does not return at once: the code runs on so that the wipes below are
    // reached on every path.
    bool ok = genkey_unmask_to(key, &dst) == HLC_STATUS_OK;
    ec::Int<N> d, q;
    ec::load_le(d, buf);
    for (unsigned i = 0; i < ec::Int<N>::limb_count; ++i)
        q.limbs[i] = q_limbs[i];
    // Both ends are excluded: d = 0 and d = q are refused, d = 1 and d = q - 1 pass. After a
    // failed unmasking the value of d is not considered.
    ok = ok && !d.is_zero() && d < q;
    // buf and d hold the unmasked secret and are cleared before returning; q is a public curve
    // constant and is left.
    hlc_memreset_s(buf, sizeof buf);
    hlc_memreset_s(&d, sizeof d);
    return ok;
}

// ORs all n bytes together instead of stopping at the first nonzero one, so the running time does
// not tell where that byte is. An empty range counts as zero.
bool all_zero(const uint8_t *p, size_t n)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= p[i];
    return acc == 0;
}

} // namespace

// ---- optimised signer ----

template <unsigned N>
SignerCxx<N>::SignerCxx(int parameter)
    : context(parameter), sign_table(nullptr), verify_table(nullptr), parameter(parameter), has_secret(false)
{
}

// The tables belong to the process-wide cache, not to the signer.
template <unsigned N> SignerCxx<N>::~SignerCxx() {}

// Hangs the table on the base point of this signer's own context; null takes it off again. The
// memory argument is not needed, since the table object in block already refers to its entries.
template <unsigned N> void SignerCxx<N>::set_precomp_sign(void *block, void *)
{
    ec::Point<N> &G = context.G;
    // The cast names the exact type that build_precomp constructed in block; the conversion to the
    // PrecompBase pointer follows from it. Casting the void pointer straight to the base class
    // would skip any pointer adjustment.
    sign_table = static_cast<Table *>(block);
    // Affine x and y are also the Jacobian coordinates for Z = one, so the form changes without
    // touching x or y.
    if (G.representation != ec::REPR_JACOBIAN) {
        G.z = context.curve.one;
        G.representation = ec::REPR_JACOBIAN;
    }
    G.has_table = sign_table ? 1 : 0;
    G.table = sign_table;
}

template <unsigned N> void SignerCxx<N>::set_precomp_verify(void *block, void *)
{
    ec::Point<N> &Q = context.Q;
    verify_table = static_cast<Table *>(block);
    if (Q.representation != ec::REPR_JACOBIAN) {
        Q.z = context.curve.one;
        Q.representation = ec::REPR_JACOBIAN;
    }
    // The point at infinity gets no table, even when a block is given; Q then keeps has_table 0
    // and a null table.
    Q.has_table = verify_table && !Q.is_infinity() ? 1 : 0;
    Q.table = Q.has_table ? verify_table : nullptr;
}

template <unsigned N> bool SignerCxx<N>::build_precomp(void *block, void *memory, const uint8_t *point)
{
    // The finished table keeps pointers to the curve and the Montgomery context it was built with.
    // They come from the process-wide context and not from this signer, because the table may
    // outlive the signer that built it.
    const ec::Context<N> &shared = ec::shared_context<N>(parameter);
    ec::Point<N> P = shared.G;
    // A refused point returns before anything is constructed in block, so the caller has only raw
    // memory to free.
    if (point && !shared.load_public_point(point, P, false))
        return false;
    // Placement new into the caller's 32-byte block; the static_assert in precomp.h keeps the
    // table object within that size.
    Table *t = new (block) Table(memory);
    return t->generate(P, shared.mont);
}

template <unsigned N> hlcStatus_t SignerCxx<N>::sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature)
{
    if (!has_secret)
        return HLC_STATUS_NOT_INITIALIZED;
    // The status is kept in st so that burn_stack runs after success and failure alike.
    const hlcStatus_t st = context.sign(digest, random, signature);
    ec::burn_stack();
    return st;
}

template <unsigned N> hlcStatus_t SignerCxx<N>::verify(const uint8_t *digest, const uint8_t *signature)
{
    return context.verify(digest, signature);
}

template <unsigned N> hlcStatus_t SignerCxx<N>::create_public_key()
{
    if (!has_secret)
        return HLC_STATUS_NOT_INITIALIZED;
    hlcStatus_t st = context.create_public_key();
    ec::burn_stack();
    // The table attached so far belongs to the previous public key and would give wrong multiples
    // for the new Q.
    if (st == HLC_STATUS_OK)
        set_precomp_verify(nullptr, nullptr); // the handle attaches the new key's table
    return st;
}

// Checks the shape first, because the range check unmasks L bytes. Nothing is stored until both
// checks pass, so a refused key leaves the earlier one in use. A wrong shape gives BAD_ARGUMENT, a
// value outside 0 < d < q gives FAIL. The public key is not derived here; that takes
// create_public_key.
template <unsigned N> hlcStatus_t SignerCxx<N>::import_secret_key(const genkey_t *key)
{
    hlcStatus_t st = check_key_holder(key, L);
    if (st != HLC_STATUS_OK)
        return st;
    if (!key_in_range<N>(key, context.curve.q.limbs))
        return HLC_STATUS_FAIL;
    holder.copy_from(key);
    context.secret_key = &holder.key;
    has_secret = true;
    return HLC_STATUS_OK;
}

template <unsigned N> hlcStatus_t SignerCxx<N>::import_public_key(const uint8_t *pub)
{
    // The point is decoded into a local, so a refused key leaves Q and its table as they were.
    ec::Point<N> P(context.curve);
    if (!context.load_public_point(pub, P))
        return HLC_STATUS_BAD_ARGUMENT;
    context.Q = P;
    set_precomp_verify(nullptr, nullptr);
    return HLC_STATUS_OK;
}

template <unsigned N> hlcStatus_t SignerCxx<N>::export_public_key(uint8_t *out)
{
    // Writes 2 L bytes, x then y, little-endian: 64 bytes for N = 256 and 128 for N = 512. The
    // verification table is looked up by these bytes.
    ec::store_le(out, context.Q.get_value_x());
    ec::store_le(out + L, context.Q.get_value_y());
    return HLC_STATUS_OK;
}

template <unsigned N>
hlcStatus_t SignerCxx<N>::generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out)
{
    if (!has_secret)
        return HLC_STATUS_NOT_INITIALIZED;
    const hlcStatus_t st = context.generate_vko(ukm, peer, out);
    ec::burn_stack();
    return st;
}

// ---- portable signer ----

template <unsigned N>
SignerFallback<N>::SignerFallback(int parameter)
    : ctx{}, keys{}, pub_store{}, random_store{}, parameter(parameter), has_secret(false), has_public(false)
{
    __sign2012_ctx_init(&ctx, ec::parameter_table(parameter));
    // A copy of the descriptors, not of the secret: keys.key and holder.key point at the same
    // arrays in holder. Likewise keys.pub stands for pub_store and ctx.aux for random_store, so
    // the portable code works directly on this object's buffers.
    keys.key = holder.key;
    __binstr_init(&keys.pub, pub_store, sizeof pub_store);
    __binstr_init(&ctx.aux, random_store, sizeof random_store);
    ctx.keys = &keys;
}

template <unsigned N> SignerFallback<N>::~SignerFallback() { hlc_memreset_s(random_store, sizeof random_store); }

template <unsigned N>
hlcStatus_t SignerFallback<N>::sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature)
{
    if (!has_secret)
        return HLC_STATUS_NOT_INITIALIZED;
    // The portable code takes its random bytes from ctx.aux, which is this member buffer. One
    // signer can therefore run only one sign or generate_vko at a time.
    std::memcpy(random_store, random, L);
    hlcStatus_t st = sign2012_sign(&ctx, signature, digest);
    // Cleared whether or not signing succeeded, since the random value together with the signature
    // would reveal the secret key.
    hlc_memreset_s(random_store, sizeof random_store);
    return st;
}

template <unsigned N> hlcStatus_t SignerFallback<N>::verify(const uint8_t *digest, const uint8_t *signature)
{
    // With no key the buffer holds (0, 0), which any z1 G would match.
    if (!has_public)
        return HLC_STATUS_FAIL;
    return sign2012_verify(&ctx, signature, digest);
}

template <unsigned N> hlcStatus_t SignerFallback<N>::create_public_key()
{
    if (!has_secret)
        return HLC_STATUS_NOT_INITIALIZED;
    // The new key arrives in pub_store by way of ctx.keys, which is where verify and
    // export_public_key find it.
    hlcStatus_t st = sign2012_create_pub_key(&ctx);
    if (st == HLC_STATUS_OK)
        has_public = true;
    return st;
}

template <unsigned N> hlcStatus_t SignerFallback<N>::import_secret_key(const genkey_t *key)
{
    hlcStatus_t st = check_key_holder(key, L);
    if (st != HLC_STATUS_OK)
        return st;
    if (!key_in_range<N>(key, ec::parameter_table(parameter)->q))
        return HLC_STATUS_FAIL;
    holder.copy_from(key);
    // The descriptors are unchanged, but kind is a plain value inside the struct: without this
    // copy the portable code would read the new secret under the old masking mode.
    keys.key = holder.key;
    has_secret = true;
    return HLC_STATUS_OK;
}

template <unsigned N> hlcStatus_t SignerFallback<N>::import_public_key(const uint8_t *pub)
{
    // This temporary context serves only to check the point. What is kept is the caller's bytes,
    // which are already in the format that pub_store holds.
    ec::Context<N> check(parameter);
    ec::Point<N> P(check.curve);
    if (!check.load_public_point(pub, P))
        return HLC_STATUS_BAD_ARGUMENT;
    std::memcpy(pub_store, pub, sizeof pub_store);
    has_public = true;
    return HLC_STATUS_OK;
}

template <unsigned N> hlcStatus_t SignerFallback<N>::export_public_key(uint8_t *out)
{
    std::memcpy(out, pub_store, sizeof pub_store);
    return HLC_STATUS_OK;
}

template <unsigned N>
hlcStatus_t SignerFallback<N>::generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out)
{
    if (!has_secret)
        return HLC_STATUS_NOT_INITIALIZED;
    {
        // The peer's point is checked before the secret key is used with it. The scope ends the
        // temporary context before the computation starts.
        ec::Context<N> check(parameter);
        ec::Point<N> P(check.curve);
        if (!check.load_public_point(peer, P))
            return HLC_STATUS_FAIL;
    }
    // The result goes to a local first, so out is written only on success and stays untouched on
    // every failure.
    uint8_t shared[2 * L];
    // ukm travels through the same ctx.aux buffer that carries the random bytes in sign.
    std::memcpy(random_store, ukm, L);
    hlcStatus_t st = sign2012_generate_VKO(&ctx, shared, peer);
    hlc_memreset_s(random_store, sizeof random_store);
    // A shared point at infinity is no key.
    if (st == HLC_STATUS_OK && all_zero(shared, sizeof shared))
        st = HLC_STATUS_FAIL;
    if (st == HLC_STATUS_OK)
        std::memcpy(out, shared, sizeof shared);
    hlc_memreset_s(shared, sizeof shared);
    return st;
}

// The member functions are defined in this source file and only declared in the header, so other
// sources can link only the widths instantiated here.
template class SignerCxx<256>;
template class SignerCxx<512>;
template class SignerFallback<256>;
template class SignerFallback<512>;

// ---- choice and tables ----

int check_implementation(int parameter)
{
    // Numbers 0 to 9 are 256-bit sets and 10 to 13 are 512-bit sets. With supported_build on, 9
    // gives 2 and 10 gives 3; with it off they give 0 and 1. hlcpSignerInit switches on this
    // result.
    if (parameter < 0 || parameter > 13)
        return 4;
    const bool wide = parameter >= 10;
    if (flags::supported_build)
        return wide ? 3 : 2;
    return wide ? 1 : 0;
}

namespace {

// Table memory: tens of megabytes written once and then read at random, so
// it is asked for in huge pages where the system offers them (a first touch
// of every 4 KiB page costs more than filling it).
void *table_memory(size_t size)
{
    constexpr size_t huge = size_t(2) << 20;
    void *p = nullptr;
    if (size >= huge) {
        // Memory from posix_memalign is released with free just like that from malloc, so
        // release_table need not know which branch supplied it.
        if (posix_memalign(&p, huge, size) != 0)
            return nullptr;
#ifdef MADV_HUGEPAGE
        // Only whole 2 MiB pages are advised. The 256-bit table of 0x5000000 bytes is exactly 40
        // of them; the 512-bit table of 0x240000 bytes has one, and its last 256 KiB stay on
        // ordinary pages. The result is ignored because this is only a hint and the memory is
        // usable either way.
        madvise(p, size - size % huge, MADV_HUGEPAGE);
#endif
        return p;
    }
    return std::malloc(size);
}

} // namespace

// One table of the process: the set, the point it multiplies (no bytes for
// the base point), and the handles that use it. Built once, by the first
// handle that asks, while later askers of the same table wait; released with
// the last handle.
struct SharedTable {
    int32_t parameter;
    // 0 for the base point, else 64 or 128, the length of x and y together; key has room for the
    // larger.
    size_t key_len;
    uint8_t key[128];
    // Number of handles referring to this entry. It and next are read and changed only under
    // shared_tables_lock.
    size_t refs;
    std::once_flag once;
    void *block;
    void *memory;
    // Set inside the once call together with block and memory; read them only after call_once has
    // returned.
    bool built;
    SharedTable *next;
};

namespace {

std::mutex shared_tables_lock;
SharedTable *shared_tables = nullptr;

// Finds or adds the entry under the lock, takes a reference, and builds outside the lock. Null
// means that no entry could be allocated. Otherwise the caller owns one reference, even when built
// is false, and must give it back through release_table.
SharedTable *acquire_table(AbstractSigner *s, int32_t parameter, const uint8_t *point, size_t key_len, size_t c,
                           size_t m)
{
    SharedTable *t;
    {
        std::lock_guard<std::mutex> guard(shared_tables_lock);
        for (t = shared_tables; t; t = t->next)
            if (t->parameter == parameter && t->key_len == key_len &&
                (key_len == 0 || std::memcmp(t->key, point, key_len) == 0))
                break;
        if (!t) {
            // The parentheses matter: they zero the plain members, so refs starts at 0 and built
            // at false.
            t = new (std::nothrow) SharedTable();
            if (!t)
                return nullptr;
            t->parameter = parameter;
            t->key_len = key_len;
            if (key_len)
                std::memcpy(t->key, point, key_len);
            t->next = shared_tables;
            shared_tables = t;
        }
        // Counted before the lock is dropped, so a release by another handle cannot free the entry
        // while it is being built.
        ++t->refs;
    }
    // Runs without the list lock, so a long build holds up only those who want this same table. A
    // failed build also uses up the flag: later askers get the entry with built false and do not
    // retry. Once the last of them lets go, the entry disappears and the next asker starts afresh.
    std::call_once(t->once, [&] {
        t->block = std::malloc(c);
        t->memory = table_memory(m);
        // Any signer of the same set can do the build, since the result depends only on the set
        // and the point.
        t->built = t->block && t->memory && s->build_precomp(t->block, t->memory, key_len ? t->key : nullptr);
        if (!t->built) {
            std::free(t->block);
            std::free(t->memory);
            t->block = t->memory = nullptr;
        }
    });
    return t;
}

void release_table(SharedTable *t)
{
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> guard(shared_tables_lock);
        // Returning here also unlocks; the other handles go on using the table.
        if (--t->refs)
            return;
        // at points at the link that leads to the entry, so the list head needs no special case.
        // Unlinking under the same lock as the count ensures that no asker can find an entry that
        // is about to be freed.
        for (SharedTable **at = &shared_tables; *at; at = &(*at)->next)
            if (*at == t) {
                *at = t->next;
                break;
            }
    }
    // The table object only refers to memory the cache owns; nothing to end.
    std::free(t->memory);
    std::free(t->block);
    delete t;
}

} // namespace

// Counts list entries, so a table whose build failed is included as long as a handle refers to it.
size_t shared_table_count()
{
    std::lock_guard<std::mutex> guard(shared_tables_lock);
    size_t n = 0;
    for (SharedTable *t = shared_tables; t; t = t->next)
        ++n;
    return n;
}

void table_precomputation_sign(SignerHandle *handle)
{
    AbstractSigner *s = handle->signer;
    const size_t c = s->precomp_sign_ctx_req(), m = s->precomp_sign_mem_req();
    // The portable signer asks for 0 bytes and gets no table. A handle that already has its
    // reference is left alone, so a repeated call does not raise the count.
    if (!c || !m || handle->sign_shared)
        return;
    SharedTable *t = acquire_table(s, handle->parameter, nullptr, 0, c, m);
    // Stored even when the build failed, because the reference must still be released. The signer
    // then works without a table.
    handle->sign_shared = t;
    if (t && t->built) {
        handle->sign_block = t->block;
        handle->sign_memory = t->memory;
        s->set_precomp_sign(t->block, t->memory);
    }
}

void table_precomputation_verify(SignerHandle *handle)
{
    AbstractSigner *s = handle->signer;
    const size_t c = s->precomp_verify_ctx_req(), m = s->precomp_verify_mem_req();
    if (!c || !m)
        return;
    uint8_t key[128];
    // For example 2 * (512 / 8) = 128, which just fills key; a 256-bit set uses 64 bytes.
    const size_t len = 2 * (ec::parameter_bits(handle->parameter) / 8);
    if (len == 0 || len > sizeof key || s->export_public_key(key) != HLC_STATUS_OK)
        return;
    SharedTable *old = handle->verify_shared;
    // The new reference is taken before the old one is dropped. If the same key is imported again,
    // the count goes from 1 to 2 and back to 1, and the table is not rebuilt.
    SharedTable *t = acquire_table(s, handle->parameter, key, len, c, m);
    handle->verify_shared = t;
    handle->verify_block = t && t->built ? t->block : nullptr;
    handle->verify_memory = t && t->built ? t->memory : nullptr;
    s->set_precomp_verify(handle->verify_block, handle->verify_memory);
    // Comes after set_precomp_verify, so the public key no longer refers to the old table when it
    // may be freed.
    release_table(old);
}

void release_tables(SignerHandle *handle)
{
    release_table(handle->sign_shared);
    release_table(handle->verify_shared);
    // With the pointers cleared, a second call finds null and does nothing.
    handle->sign_shared = handle->verify_shared = nullptr;
}

} // namespace hlc

// ---- exported functions ----

using hlc::AbstractSigner;

namespace {

// Null both for a null handle and for one whose initialisation ended without a signer, so the
// exported functions answer BAD_ARGUMENT in either case.
AbstractSigner *signer_of(SignerHandle *h) { return h ? h->signer : nullptr; }

} // namespace

extern "C" {

hlcStatus_t hlcpSignerInit(SignerHandle **out, int32_t parameter)
{
    if (!out)
        return HLC_STATUS_BAD_ARGUMENT;
    // Zeroed memory gives null signer and table pointers, which hlcpSignerRelease relies on after
    // a partial initialisation. Since *out is set right away, the caller must release the handle
    // even when UNSUPPORTED or NO_MEMORY is returned with a non-null handle.
    SignerHandle *h = static_cast<SignerHandle *>(std::calloc(1, sizeof(SignerHandle)));
    *out = h;
    if (!h)
        return HLC_STATUS_NO_MEMORY;
    h->parameter = parameter;
    switch (hlc::check_implementation(parameter)) {
    case 0:
        h->signer = new (std::nothrow) hlc::SignerFallback<256>(parameter);
        break;
    case 1:
        h->signer = new (std::nothrow) hlc::SignerFallback<512>(parameter);
        break;
    case 2:
        h->signer = new (std::nothrow) hlc::SignerCxx<256>(parameter);
        break;
    case 3:
        h->signer = new (std::nothrow) hlc::SignerCxx<512>(parameter);
        break;
    default:
        return HLC_STATUS_UNSUPPORTED;
    }
    if (!h->signer)
        return HLC_STATUS_NO_MEMORY;
    // A table that cannot be built does not change the status.
    if (hlc::flags::precomp_sign)
        hlc::table_precomputation_sign(h);
    return HLC_STATUS_OK;
}

hlcStatus_t hlcpSignerSign(SignerHandle *h, const uint8_t *digest, const uint8_t *random, uint8_t *signature)
{
    AbstractSigner *s = signer_of(h);
    if (!s || !digest || !random || !signature)
        return HLC_STATUS_BAD_ARGUMENT;
    return s->sign(digest, random, signature);
}

hlcStatus_t hlcpSignerVerify(SignerHandle *h, const uint8_t *digest, const uint8_t *signature)
{
    AbstractSigner *s = signer_of(h);
    if (!s || !digest || !signature)
        return HLC_STATUS_BAD_ARGUMENT;
    return s->verify(digest, signature);
}

hlcStatus_t hlcpSignerCreatePublicKey(SignerHandle *h)
{
    AbstractSigner *s = signer_of(h);
    if (!s)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = s->create_public_key();
    // create_public_key has detached the old table, so the one for the new key is looked up or
    // built here. Its failure is not reported; the key is valid without it.
    if (st == HLC_STATUS_OK && hlc::flags::precomp_verify)
        hlc::table_precomputation_verify(h);
    return st;
}

hlcStatus_t hlcpSignerImportSecretKey(SignerHandle *h, const genkey_t *key)
{
    AbstractSigner *s = signer_of(h);
    if (!s || !key)
        return HLC_STATUS_BAD_ARGUMENT;
    // No table work is needed: the signing table depends on the base point alone and serves every
    // secret key of the set.
    return s->import_secret_key(key);
}

hlcStatus_t hlcpSignerImportPublicKey(SignerHandle *h, const uint8_t *pub)
{
    AbstractSigner *s = signer_of(h);
    if (!s || !pub)
        return HLC_STATUS_BAD_ARGUMENT;
    hlcStatus_t st = s->import_public_key(pub);
    if (st == HLC_STATUS_OK && hlc::flags::precomp_verify)
        hlc::table_precomputation_verify(h);
    return st;
}

hlcStatus_t hlcpSignerExportPublicKey(SignerHandle *h, uint8_t *out)
{
    AbstractSigner *s = signer_of(h);
    if (!s || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    return s->export_public_key(out);
}

hlcStatus_t hlcpSignerGenerateVKO(SignerHandle *h, const uint8_t *ukm, const uint8_t *peer, uint8_t *out)
{
    AbstractSigner *s = signer_of(h);
    if (!s || !ukm || !peer || !out)
        return HLC_STATUS_BAD_ARGUMENT;
    return s->generate_vko(ukm, peer, out);
}

void hlcpSignerRelease(SignerHandle *h)
{
    if (!h)
        return;
    // The signer goes first because its points refer to the table blocks that release_tables may
    // free. The handle came from calloc, hence free and not delete.
    delete h->signer;
    hlc::release_tables(h);
    std::free(h);
}

// The hlcSigner functions pass their arguments unchanged to the hlcpSigner functions of the same
// name, so checks and behaviour belong in the latter.
hlcStatus_t hlcSignerInit(SignerHandle **out, int32_t parameter) { return hlcpSignerInit(out, parameter); }
hlcStatus_t hlcSignerSign(SignerHandle *h, const uint8_t *digest, const uint8_t *random, uint8_t *signature)
{
    return hlcpSignerSign(h, digest, random, signature);
}
hlcStatus_t hlcSignerVerify(SignerHandle *h, const uint8_t *digest, const uint8_t *signature)
{
    return hlcpSignerVerify(h, digest, signature);
}
hlcStatus_t hlcSignerCreatePublicKey(SignerHandle *h) { return hlcpSignerCreatePublicKey(h); }
hlcStatus_t hlcSignerImportSecretKey(SignerHandle *h, const genkey_t *key) { return hlcpSignerImportSecretKey(h, key); }
hlcStatus_t hlcSignerImportPublicKey(SignerHandle *h, const uint8_t *pub) { return hlcpSignerImportPublicKey(h, pub); }
hlcStatus_t hlcSignerExportPublicKey(SignerHandle *h, uint8_t *out) { return hlcpSignerExportPublicKey(h, out); }
hlcStatus_t hlcSignerGenerateVKO(SignerHandle *h, const uint8_t *ukm, const uint8_t *peer, uint8_t *out)
{
    return hlcpSignerGenerateVKO(h, ukm, peer, out);
}
void hlcSignerRelease(SignerHandle *h) { hlcpSignerRelease(h); }

} // extern "C"
