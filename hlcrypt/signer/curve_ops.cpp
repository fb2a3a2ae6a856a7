// The signature-context operations on the optimised arithmetic: one shared,
// read-only curve per built-in parameter set, built on first use.
//
// Secret scalars (keys, k, the VKO multiplier) go through the constant-time
// windowed multiplication and the Fermat inversion; verification works on
// public values only and takes the faster variable-time path (interleaved
// width-w NAF with odd multiples of G computed once per set).
#include "curve_ops.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "context.h"

namespace hlc {
namespace ec {
namespace {

constexpr int kSets = 14;
constexpr int kWindowG = 7; // odd multiples 1 G .. 63 G
constexpr int kWindowQ = 5; // odd multiples 1 Q .. 15 Q
constexpr int kOddG = 1 << (kWindowG - 2);
constexpr int kOddQ = 1 << (kWindowQ - 2);

template <unsigned N> struct SharedCurve {
    Context<N> ctx;
    // (2 i + 1) G in affine Montgomery coordinates.
    Int<N> gx[kOddG], gy[kOddG];

    explicit SharedCurve(int set) : ctx(set)
    {
        Point<N> twice = ctx.G, cur = ctx.G;
        twice.dbl_point_jacobian();
        for (int i = 0; i < kOddG; ++i) {
            if (i)
                cur.add_point_jacobian(twice);
            Point<N> a = cur;
            a.normalize_to_affine();
            gx[i] = a.x.value;
            gy[i] = a.y.value;
        }
    }
};

template <unsigned N> const SharedCurve<N> &shared(int set)
{
    static std::once_flag once[kSets];
    alignas(SharedCurve<N>) static unsigned char store[kSets][sizeof(SharedCurve<N>)];
    std::call_once(once[set], [set] { new (store[set]) SharedCurve<N>(set); });
    return *reinterpret_cast<const SharedCurve<N> *>(store[set]);
}

// The multiples j 32^i G (j = 1..16) of every 5-bit window i, affine, in
// the field's form: k G for a secret k, written in signed digits -15..16,
// costs one mixed addition per digit and no doubling. 52 KiB for a 256-bit
// set, 206 KiB for a 512-bit one, built on first use and shared by the
// process.
constexpr unsigned kBaseWindow = 5;
constexpr unsigned kBaseEntries = 1u << (kBaseWindow - 1);

template <unsigned N> struct BaseTable {
    // Enough digits for any k below 2^N and the carry out of its top digit.
    static constexpr unsigned windows = (N + kBaseWindow) / kBaseWindow;
    Int<N> x[windows][kBaseEntries], y[windows][kBaseEntries];

    explicit BaseTable(const Context<N> &c)
    {
        Point<N> B = c.G;
        for (unsigned i = 0; i < windows; ++i) {
            std::vector<Point<N>> T(kBaseEntries + 1, B);
            for (unsigned j = 2; j <= kBaseEntries; ++j) {
                if (j % 2 == 0) {
                    T[j] = T[j / 2];
                    T[j].dbl_point_jacobian();
                } else {
                    T[j] = T[j - 1];
                    T[j].add_point_jacobian(B);
                }
            }
            // No multiple is infinity: q is a prime above 16 and no power of
            // 2. 1..15 share one inversion; 16 takes its own (once per set).
            B.to_unit_z(T.data());
            T[kBaseEntries].normalize_to_affine();
            for (unsigned j = 1; j <= kBaseEntries; ++j) {
                x[i][j - 1] = T[j].x.value;
                y[i][j - 1] = T[j].y.value;
            }
            // 32 B from 8 B (still Jacobian; the 16th is marked affine).
            B = T[kBaseEntries / 2];
            B.dbl_point_jacobian();
            B.dbl_point_jacobian();
        }
    }
};

template <unsigned N> const BaseTable<N> &base_table(int set)
{
    static std::once_flag once[kSets];
    alignas(BaseTable<N>) static unsigned char store[kSets][sizeof(BaseTable<N>)];
    std::call_once(once[set], [set] { new (store[set]) BaseTable<N>(shared<N>(set).ctx); });
    return *reinterpret_cast<const BaseTable<N> *>(store[set]);
}

// The kBaseWindow bits of k from bit pos on (a public position).
template <unsigned N> uint64_t window_bits(const Int<N> &k, unsigned pos)
{
    constexpr unsigned n = N / 64;
    const unsigned limb = pos / 64, off = pos % 64;
    uint64_t v = limb < n ? k.limbs[limb] >> off : 0;
    if (off > 64 - kBaseWindow && limb + 1 < n)
        v |= k.limbs[limb + 1] << (64 - off);
    return v & ((uint64_t(1) << kBaseWindow) - 1);
}

template <unsigned N> MontInt<N> negated(const MontInt<N> &y)
{
    MontInt<N> r = field::zero_like(y);
    field::sub(r, y);
    return r;
}

// k G for a secret k below 2^N. The digits are recoded by arithmetic on
// masks; every look-up reads all sixteen entries of its window and keeps one
// by mask, the sign is applied by mask, and the accumulation selects by
// mask, so neither an address nor a branch depends on the digits of k.
template <unsigned N> Point<N> base_mul(int set, const Int<N> &k)
{
    using namespace field;
    const Context<N> &c = shared<N>(set).ctx;
    const BaseTable<N> &t = base_table<N>(set);
    Point<N> A(c.curve), S(c.curve);
    MontInt<N> dx = c.curve.one, dy = c.curve.one, ny = c.curve.one;
    uint64_t a_inf = ~uint64_t(0), clashed = 0, carry = 0;
    for (unsigned w = 0; w < BaseTable<N>::windows; ++w) {
        // v in 0..32; above 16 it stands for v - 32 and a carry into the next digit.
        const uint64_t v = window_bits(k, kBaseWindow * w) + carry;
        carry = (uint64_t(kBaseEntries) - v) >> 63;
        const uint64_t neg = 0 - carry;
        const uint64_t d = (v & ~neg) | ((uint64_t(2 * kBaseEntries) - v) & neg);
        // (0, 0) for a zero digit: the sum is then discarded.
        lookup(dx.value, dy.value, d, kBaseEntries, [&t, w](unsigned j, const Int<N> *&ex, const Int<N> *&ey) {
            ex = &t.x[w][j - 1];
            ey = &t.y[w][j - 1];
        });
        ny = negated(dy);
        select(dy, ny, neg);
        const uint64_t d_zero = zero_mask_word(d);
        S = A;
        const uint64_t clash = S.madd_core(dx, dy) != AddCase::sum ? ~uint64_t(0) : 0;
        clashed |= clash & ~a_inf & ~d_zero;
        select(S.x, dx, a_inf);
        select(S.y, dy, a_inf);
        select(S.z, c.curve.one, a_inf);
        select(A.x, S.x, ~d_zero);
        select(A.y, S.y, ~d_zero);
        select(A.z, S.z, ~d_zero);
        a_inf &= d_zero;
    }
    if (clashed) {
        // The sum so far met +-the addend: only for scalars near a multiple
        // of the order, never for a reduced one; the windowed method decides.
        A = c.G;
        A.mul_point(k);
    } else {
        select(A.x.value, Int<N>(), a_inf);
        select(A.y.value, Int<N>(), a_inf);
        select(A.z, c.curve.one, a_inf);
    }
    wipe(&S, sizeof S);
    wipe(&dx, sizeof dx);
    wipe(&dy, sizeof dy);
    wipe(&ny, sizeof ny);
    return A;
}

// Width-w NAF digits of k, least significant first; returns their count
// (at most N + 1). Every non-zero digit is odd and below 2^(w-1) in size.
template <unsigned N> int wnaf(const Int<N> &k, int w, int8_t *digits)
{
    constexpr unsigned n = N / 64;
    uint64_t v[n + 1];
    for (unsigned i = 0; i < n; ++i)
        v[i] = k.limbs[i];
    v[n] = 0;
    const int full = 1 << w, half = 1 << (w - 1);
    int len = 0;
    for (;;) {
        uint64_t any = 0;
        for (unsigned i = 0; i <= n; ++i)
            any |= v[i];
        if (!any)
            break;
        int d = 0;
        if (v[0] & 1) {
            d = static_cast<int>(v[0] & uint64_t(full - 1));
            if (d >= half)
                d -= full;
            // v -= d: a subtraction for d > 0, an addition for d < 0.
            if (d > 0) {
                uint64_t borrow = uint64_t(d);
                for (unsigned i = 0; i <= n && borrow; ++i) {
                    const uint64_t old = v[i];
                    v[i] -= borrow;
                    borrow = old < borrow;
                }
            } else {
                uint64_t carry = uint64_t(-d);
                for (unsigned i = 0; i <= n && carry; ++i) {
                    v[i] += carry;
                    carry = v[i] < carry;
                }
            }
        }
        digits[len++] = static_cast<int8_t>(d);
        for (unsigned i = 0; i < n; ++i)
            v[i] = (v[i] >> 1) | (v[i + 1] << 63);
        v[n] >>= 1;
    }
    return len;
}

// z1 G + z2 Q for public scalars; variable time.
template <unsigned N> Point<N> mul_double(const SharedCurve<N> &sc, const Int<N> &z1, const Point<N> &Q, const Int<N> &z2)
{
    const Context<N> &c = sc.ctx;
    static_assert(kOddQ == 8, "odd multiples of Q");
    Point<N> qm[kOddQ] = {Q, Q, Q, Q, Q, Q, Q, Q};
    Point<N> twice = Q;
    twice.dbl_point_jacobian();
    for (int i = 1; i < kOddQ; ++i) {
        qm[i] = qm[i - 1];
        qm[i].add_point_jacobian(twice);
    }
    int8_t d1[N + 1], d2[N + 1];
    const int l1 = wnaf(z1, kWindowG, d1), l2 = wnaf(z2, kWindowQ, d2);
    Point<N> A(c.curve);
    MontInt<N> gx = c.curve.one, gy = c.curve.one;
    for (int i = (l1 > l2 ? l1 : l2) - 1; i >= 0; --i) {
        A.dbl_point_jacobian();
        if (i < l1 && d1[i]) {
            const int j = (d1[i] > 0 ? d1[i] : -d1[i]) / 2;
            gx.value = sc.gx[j];
            gy.value = sc.gy[j];
            A.add_point_jacobian_madd(RawPoint<N>{gx, d1[i] > 0 ? gy : negated(gy)});
        }
        if (i < l2 && d2[i]) {
            const int j = (d2[i] > 0 ? d2[i] : -d2[i]) / 2;
            if (d2[i] > 0) {
                A.add_point_jacobian(qm[j]);
            } else {
                Point<N> t = qm[j];
                t.y = negated(t.y);
                A.add_point_jacobian(t);
            }
        }
    }
    return A;
}

template <unsigned N> __attribute__((noinline)) void public_key(int set, const uint8_t *d_bytes, uint8_t *out)
{
    constexpr unsigned L = N / 8;
    const Context<N> &c = shared<N>(set).ctx;
    Int<N> d, x, y;
    load_le(d, d_bytes);
    // d G = (d mod q) G: the stored key need not be reduced.
    d = c.reduce_q(d);
    Point<N> P = base_mul(set, d);
    x = c.affine_x_ct(P, &y);
    store_le(out, x);
    store_le(out + L, y);
    hlc_memreset_s(&d, sizeof d);
    wipe(&P, sizeof P);
}

template <unsigned N>
__attribute__((noinline)) hlcStatus_t sign(int set, const uint8_t *digest, const uint8_t *d_bytes,
                                           const uint8_t *k_bytes, uint8_t *s_out, uint8_t *r_out)
{
    const Context<N> &c = shared<N>(set).ctx;
    const Int<N> e = c.digest_to_e(digest);
    Int<N> k, d, r, s, t;
    load_le(k, k_bytes);
    load_le(d, d_bytes);
    k = c.reduce_q(k);
    Point<N> C = base_mul(set, k);
    r = c.reduce_q(c.affine_x_ct(C));
    wipe(&C, sizeof C);
    // s = (r d + k e) mod q; d < 2^N and r < q keep the product in range.
    t = c.mul_mod_q(k, e);
    s = c.add_mod_q(c.mul_mod_q(d, r), t);
    hlcStatus_t st = HLC_STATUS_ZERO_SIGNATURE;
    if (!r.is_zero() && !s.is_zero()) {
        store_le(s_out, s);
        store_le(r_out, r);
        st = HLC_STATUS_OK;
    }
    hlc_memreset_s(&k, sizeof k);
    hlc_memreset_s(&d, sizeof d);
    hlc_memreset_s(&t, sizeof t);
    wipe(&s, sizeof s);
    return st;
}

template <unsigned N>
hlcStatus_t verify(int set, const uint8_t *digest, const uint8_t *s_bytes, const uint8_t *r_bytes, const uint8_t *pub)
{
    const SharedCurve<N> &sc = shared<N>(set);
    const Context<N> &c = sc.ctx;
    Point<N> Q(c.curve);
    // Only the curve equation: a key of the wrong subgroup cannot make a
    // signature verify that its owner could not make.
    if (!c.load_public_point(pub, Q, false))
        return HLC_STATUS_FAIL;
    Int<N> s, r;
    load_le(s, s_bytes);
    load_le(r, r_bytes);
    const Int<N> e = c.digest_to_e(digest);
    const Int<N> v = e.inverse(c.curve.q);
    const Int<N> z1 = c.mul_mod_q(s, v);
    Int<N> minus_r = c.curve.q;
    minus_r -= r;
    const Int<N> z2 = c.mul_mod_q(minus_r, v);
    const Point<N> C = mul_double(sc, z1, Q, z2);
    return c.x_matches(C, r) ? HLC_STATUS_OK : HLC_STATUS_FAIL;
}

template <unsigned N>
__attribute__((noinline)) hlcStatus_t vko(int set, const uint8_t *ukm, size_t ukm_len, const uint8_t *d_bytes,
                                          const uint8_t *peer, uint8_t *out)
{
    constexpr unsigned L = N / 8;
    const Context<N> &c = shared<N>(set).ctx;
    Point<N> Y(c.curve);
    if (!c.load_public_point(peer, Y))
        return HLC_STATUS_FAIL;
    uint8_t ub[L] = {};
    Int<N> t(1), d, x, y;
    if (ukm && ukm_len) {
        std::memcpy(ub, ukm, ukm_len < L ? ukm_len : L);
        load_le(t, ub);
    }
    load_le(d, d_bytes);
    // d := UKM h d mod q, in place: the copy of the key and the multiplier
    // are one secret to wipe. The UKM and d may reach 2^N, h and UKM h mod q
    // (no secret) stay below q.
    t = c.mul_mod_q(t, c.curve.h);
    d = c.mul_mod_q(d, t);
    Y.mul_point(d);
    x = c.affine_x_ct(Y, &y);
    store_le(out, x);
    store_le(out + L, y);
    // ub and t hold only the UKM, which the key exchange sends in the clear.
    hlc_memreset_s(&d, sizeof d);
    wipe(&Y, sizeof Y);
    wipe(&x, sizeof x);
    wipe(&y, sizeof y);
    return HLC_STATUS_OK;
}

} // namespace

template <unsigned N> const Context<N> &shared_context(int parameter) { return shared<N>(parameter).ctx; }

template const Context<256> &shared_context<256>(int);
template const Context<512> &shared_context<512>(int);

namespace {

// Deeper than the frames of any multiplication here (the largest is a
// 512-bit variable-base one with its table of seventeen points). Without
// optimisation every temporary has a slot of its own and nothing is
// inlined: the frames are many times deeper.
#if defined(__OPTIMIZE__)
constexpr size_t kBurnBytes = 16384;
#else
constexpr size_t kBurnBytes = 131072;
#endif
// Room kept free beneath the cleared area (a signal's frame, the guard page).
constexpr uintptr_t kBurnMargin = 16384;

// The calling thread's own stack, looked up once per thread; empty when it
// cannot be.
struct StackRange {
    uintptr_t low = 0, high = 0;
    bool looked = false;
};
thread_local StackRange tStack;

const StackRange &thread_stack()
{
    if (!tStack.looked) {
        tStack.looked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *bottom = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &bottom, &size) == 0) {
                tStack.low = reinterpret_cast<uintptr_t>(bottom);
                tStack.high = tStack.low + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return tStack;
}

__attribute__((noinline)) void clear_area()
{
    unsigned char area[kBurnBytes];
    wipe(area, sizeof area);
    // The area is used: the clearing stays where it is.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

} // namespace

// Only on the thread's own stack with room to spare: a coroutine runs on a
// small stack of its own, whose end is not known here, and an overrun
// there would be a crash.
void burn_stack()
{
    const StackRange &stack = thread_stack();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > stack.high || here < stack.low + kBurnBytes + kBurnMargin)
        return;
    clear_area();
}

namespace {

bool same_table(const sign2012_par_t *a, const sign2012_par_t *b)
{
    return a->bits == b->bits && !std::memcmp(a->p, b->p, sizeof a->p) && !std::memcmp(a->a, b->a, sizeof a->a) &&
           !std::memcmp(a->m, b->m, sizeof a->m) && !std::memcmp(a->q, b->q, sizeof a->q) &&
           !std::memcmp(a->x, b->x, sizeof a->x) && !std::memcmp(a->y, b->y, sizeof a->y);
}

bool wide(int set) { return parameter_bits(set) == 512; }

} // namespace
} // namespace ec
} // namespace hlc

using namespace hlc::ec;

extern "C" {

int hlcp_ec_set_of(const sign2012_par_t *par)
{
    if (!par)
        return -1;
    for (int i = 0; i < kSets; ++i)
        if (parameter_table(i) == par)
            return i;
    for (int i = 0; i < kSets; ++i)
        if (same_table(parameter_table(i), par))
            return i;
    return -1;
}

void hlcp_ec_public_key(int set, const uint8_t *d, uint8_t *out)
{
    if (wide(set))
        public_key<512>(set, d, out);
    else
        public_key<256>(set, d, out);
    burn_stack();
}

hlcStatus_t hlcp_ec_sign(int set, const uint8_t *digest, const uint8_t *d, const uint8_t *k, uint8_t *s_out,
                         uint8_t *r_out)
{
    const hlcStatus_t status =
        wide(set) ? sign<512>(set, digest, d, k, s_out, r_out) : sign<256>(set, digest, d, k, s_out, r_out);
    burn_stack();
    return status;
}

hlcStatus_t hlcp_ec_verify(int set, const uint8_t *digest, const uint8_t *s, const uint8_t *r, const uint8_t *pub)
{
    return wide(set) ? verify<512>(set, digest, s, r, pub) : verify<256>(set, digest, s, r, pub);
}

hlcStatus_t hlcp_ec_vko(int set, const uint8_t *ukm, size_t ukm_len, const uint8_t *d, const uint8_t *peer,
                        uint8_t *out)
{
    const hlcStatus_t status =
        wide(set) ? vko<512>(set, ukm, ukm_len, d, peer, out) : vko<256>(set, ukm, ukm_len, d, peer, out);
    burn_stack();
    return status;
}

} // extern "C"
