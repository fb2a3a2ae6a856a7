// Curve points, fixed-base tables and the signer choice of the optimised
// signer, white-box: the portable curve arithmetic is the oracle, with the
// processor kernels switched on (where the processor has BMI2) and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <unordered_set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/internal.h"
#include "signer/curve_ops.h"
#include "signer/kernel_ops.h"
#include "signer/signer.h"
#include "signer_gmp.h"

namespace signer_point_itest {

namespace {

using hlc::ec::Context;
using hlc::ec::Int;
using hlc::ec::Point;
using hlc::ec::RawPoint;
using signer_test::AsmSwitch;
using signer_test::Operands;
using signer_test::switchPositions;

class SignerPoints : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

template <unsigned N> struct Affine {
    Int<N> x, y;
    bool operator==(const Affine &o) const { return x == o.x && y == o.y; }
};

template <unsigned N> Affine<N> affine(const Point<N> &p) { return {p.get_value_x(), p.get_value_y()}; }

template <unsigned N> ::testing::AssertionResult same(const Affine<N> &a, const Affine<N> &b)
{
    if (a == b)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "points differ";
}

// k G by the portable curve arithmetic of the same parameter set.
template <unsigned N> Affine<N> oracle(int param, const Int<N> &k)
{
    const sign2012_par_t *par = hlc::ec::parameter_table(param);
    uint64_t kk[8] = {}, ox[8] = {}, oy[8] = {};
    std::memcpy(kk, k.limbs, sizeof k.limbs);
    (N == 512 ? sign2012_mul_k_EP : sign2001_mul_k_EP)(kk, par->x, par->y, ox, oy, par->a, par->p);
    Affine<N> r;
    std::memcpy(r.x.limbs, ox, sizeof r.x.limbs);
    std::memcpy(r.y.limbs, oy, sizeof r.y.limbs);
    return r;
}

template <unsigned N> Int<N> randomBelowQ(Operands &ops, const Context<N> &c)
{
    Int<N> k;
    ops.fill(k.limbs, Int<N>::limb_count);
    while (k >= c.curve.q)
        k -= c.curve.q;
    return k;
}

// Every 5-bit window below bit N - 8 (so that k stays below q) holds v.
template <unsigned N> Int<N> repeatedWindow(uint64_t v)
{
    Int<N> k;
    for (unsigned pos = 0; pos + 5 <= N - 8; pos += 5)
        for (unsigned b = 0; b < 5; ++b)
            if ((v >> b) & 1)
                k.limbs[(pos + b) / 64] |= uint64_t(1) << ((pos + b) % 64);
    return k;
}

template <unsigned N> void multiplesMatchTheOracle(int param)
{
    for (bool on : switchPositions()) {
        SCOPED_TRACE(on ? "kernels" : "portable");
        AsmSwitch sw(on);
        Context<N> c(param);
        Operands ops(param + 1);
        // Besides small and random scalars, the signed digits' edges: a
        // digit of 16 in every window, 17 and 31 (negative digits carrying
        // into every next window) and a carry out of the top digit.
        std::vector<Int<N>> ks = {Int<N>(1),
                                  Int<N>(2),
                                  Int<N>(15),
                                  Int<N>(16),
                                  Int<N>(17),
                                  Int<N>(31),
                                  Int<N>(32),
                                  Int<N>(33),
                                  repeatedWindow<N>(16),
                                  repeatedWindow<N>(17),
                                  repeatedWindow<N>(31)};
        Int<N> q1 = c.curve.q;
        q1 -= Int<N>(1);
        ks.push_back(q1);
        for (int i = 0; i < 3; ++i)
            ks.push_back(randomBelowQ(ops, c));
        for (const Int<N> &k : ks) {
            Point<N> P = c.G;
            P.mul_point(k);
            EXPECT_EQ(P.representation, hlc::ec::REPR_JACOBIAN);
            EXPECT_TRUE(same(affine(P), oracle<N>(param, k)));
            Point<N> R(c.curve);
            R.mul_point_reference(c.G, k);
            EXPECT_TRUE(same(affine(R), affine(P)));
        }
    }
}

// Runs `body` on a thread whose stack is a buffer of this test's, filled
// with a pattern first, and returns the buffer: what the thread's frames
// left behind once it ended.
std::vector<uint64_t> stackLeftBy(const std::function<void()> &body)
{
    // As large as a thread's usual stack: ThreadSanitizer keeps its own
    // state for the thread there.
    constexpr size_t kWords = 2 * 1024 * 1024 / sizeof(uint64_t);
    std::vector<uint64_t> stack(kWords + 4096 / sizeof(uint64_t), 0xa5a5a5a5a5a5a5a5ull);
    // The stack's start aligned to a page, as pthread_attr_setstack wants.
    auto *base = reinterpret_cast<uint64_t *>((reinterpret_cast<uintptr_t>(stack.data()) + 4095) & ~uintptr_t(4095));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, base, kWords * sizeof(uint64_t));
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&body)) == 0;
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(started);
    if (started)
        pthread_join(thread, nullptr);
    return std::vector<uint64_t>(base, base + kWords);
}

// The limbs of every point a multiplication may pick from its windows, in
// the field's form (y and -y), for a look-up in what a stack kept.
template <unsigned N> void addLimbs(std::unordered_set<uint64_t> &limbs, Point<N> P)
{
    P.normalize_to_affine();
    hlc::ec::MontInt<N> ny = P.curve->one;
    ny.value = P.curve->p;
    ny.value -= P.y.value;
    // Words with few bits either way (0, 1, all ones: masks and small
    // counts) fill any stack; a coordinate's limbs look random.
    for (const Int<N> *v : {&P.x.value, &P.y.value, &ny.value})
        for (uint64_t limb : v->limbs)
            if (__builtin_popcountll(limb) >= 8 && __builtin_popcountll(limb) <= 56)
                limbs.insert(limb);
}

size_t limbsFound(const std::vector<uint64_t> &stack, const std::unordered_set<uint64_t> &limbs)
{
    size_t found = 0;
    for (uint64_t word : stack)
        found += limbs.count(word);
    return found;
}

// A multiplication by a secret scalar picks one multiple of a point per
// window, and which one is a digit of the scalar: once it returns, no limb
// of any multiple it could pick remains in the frames it used, for the
// fixed base (a public key from a private one, a signature's k G) and for a
// peer's point (key agreement). The table of a window holds j 32^i P for
// j = 1..16.
template <unsigned N> void noPickedMultipleOutlives(int param)
{
    constexpr unsigned L = N / 8;
    const Context<N> c(param);
    const int set = hlcp_ec_set_of(hlc::ec::parameter_table(param));
    ASSERT_GE(set, 0);
    uint8_t d[L];
    uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(param + 1);
    for (uint8_t &b : d) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(state >> 56);
    }
    d[L - 1] &= 0x3f; // below q

    std::unordered_set<uint64_t> fixed;
    Point<N> B = c.G;
    for (unsigned i = 0; i < (N + 5) / 5; ++i) {
        for (unsigned j = 1; j <= 16; ++j) {
            Point<N> M = B;
            M.mul_point_reference(B, Int<N>(j));
            addLimbs(fixed, M);
        }
        Point<N> next = B;
        next.mul_point_reference(B, Int<N>(32));
        B = next;
    }
    uint8_t pub[2 * L];
    // The table is built on its first use, from public points only.
    hlcp_ec_public_key(set, d, pub);
    const auto publicKeyStack = stackLeftBy([&] { hlcp_ec_public_key(set, d, pub); });
    EXPECT_EQ(limbsFound(publicKeyStack, fixed), 0u) << "public key from a private one";
    uint8_t digest[L], k[L], sig[2 * L];
    std::memcpy(digest, d, sizeof digest);
    std::memcpy(k, d, sizeof k);
    std::reverse(k, k + sizeof k);
    k[L - 1] &= 0x3f;
    const auto signStack = stackLeftBy([&] { hlcp_ec_sign(set, digest, d, k, sig, sig + L); });
    EXPECT_EQ(limbsFound(signStack, fixed), 0u) << "signature";

    // The peer's key: 7 G.
    Point<N> peer = c.G;
    peer.mul_point_reference(c.G, Int<N>(7));
    std::unordered_set<uint64_t> multiples;
    for (unsigned j = 1; j <= 16; ++j) {
        Point<N> M = c.G;
        M.mul_point_reference(peer, Int<N>(j));
        addLimbs(multiples, M);
    }
    peer.normalize_to_affine();
    uint8_t peerBytes[2 * L], shared[2 * L];
    const Int<N> px = peer.get_value_x(), py = peer.get_value_y();
    hlc::ec::store_le(peerBytes, px);
    hlc::ec::store_le(peerBytes + L, py);
    const uint8_t ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    hlcStatus_t status = 1;
    const auto vkoStack = stackLeftBy([&] { status = hlcp_ec_vko(set, ukm, sizeof ukm, d, peerBytes, shared); });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(limbsFound(vkoStack, multiples), 0u) << "key agreement";

    // The same agreement through a signer handle (its own context).
    SignerHandle *h = nullptr;
    ASSERT_EQ(hlcSignerInit(&h, param), 0u);
    genkey_t key{};
    __binstr_init(&key.secret, d, sizeof d);
    ASSERT_EQ(hlcSignerImportSecretKey(h, &key), 0u);
    uint8_t ukmFull[L] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto handleStack = stackLeftBy([&] { status = hlcSignerGenerateVKO(h, ukmFull, peerBytes, shared); });
    hlcSignerRelease(h);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(limbsFound(handleStack, multiples), 0u) << "key agreement through a handle";
}

// One curve of each kind at both sizes: a = -3, a general a, cofactor 4.
// A case per curve, so that each stays within a test's time in the
// sanitizer builds, where the unoptimised arithmetic is slow.
struct CurveCase {
    unsigned bits;
    int param;
};

std::string curveCaseName(const ::testing::TestParamInfo<CurveCase> &info)
{
    return "Gost" + std::to_string(info.param.bits) + "Set" + std::to_string(info.param.param);
}

class SignerPointMultiples : public ::testing::TestWithParam<CurveCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

using SignerPointSecrets = SignerPointMultiples;

TEST_P(SignerPointSecrets, NoPickedMultipleOutlivesAMultiplication)
{
    const CurveCase curve = GetParam();
    if (curve.bits == 256)
        noPickedMultipleOutlives<256>(curve.param);
    else
        noPickedMultipleOutlives<512>(curve.param);
}

INSTANTIATE_TEST_SUITE_P(EachCurve, SignerPointSecrets,
                         ::testing::Values(CurveCase{256, 1}, CurveCase{256, 2}, CurveCase{256, 6}, CurveCase{512, 10},
                                           CurveCase{512, 12}),
                         curveCaseName);

TEST_P(SignerPointMultiples, MatchThePortableArithmetic)
{
    const CurveCase curve = GetParam();
    if (curve.bits == 256)
        multiplesMatchTheOracle<256>(curve.param);
    else
        multiplesMatchTheOracle<512>(curve.param);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SignerPointMultiples,
                         ::testing::Values(CurveCase{256, 0}, CurveCase{256, 1}, CurveCase{256, 6}, CurveCase{512, 10},
                                           CurveCase{512, 13}),
                         curveCaseName);

TEST_F(SignerPoints, ScalarEdges)
{
    Context<256> c(1);
    // k = 0: the point at infinity, Jacobian, z = one, coordinates read as 0.
    Point<256> P = c.G;
    P.mul_point(Int<256>());
    EXPECT_TRUE(P.x.value.is_zero() && P.y.value.is_zero());
    EXPECT_EQ(P.z.value, c.curve.one.value);
    EXPECT_EQ(P.representation, hlc::ec::REPR_JACOBIAN);
    EXPECT_TRUE(P.get_value_x().is_zero() && P.get_value_y().is_zero());
    // k = q gives infinity and k = q + 1 the point: the windowed method meets
    // its addend and hands over to the reference method.
    Point<256> Q = c.G;
    Q.mul_point(c.curve.q);
    EXPECT_TRUE(Q.is_infinity());
    Int<256> q1 = c.curve.q;
    q1 += Int<256>(1);
    Point<256> R = c.G;
    R.mul_point(q1);
    EXPECT_TRUE(same(affine(R), affine(c.G)));
    // k = 2 is one affine doubling.
    Point<256> A = c.G, D = c.G;
    A.normalize_to_affine();
    A.dbl_point_affine();
    D.mul_point(Int<256>(2));
    EXPECT_EQ(A.representation, hlc::ec::REPR_AFFINE);
    EXPECT_TRUE(same(affine(A), affine(D)));
}

TEST_F(SignerPoints, AdditionCases)
{
    Context<512> c(11);
    Point<512> G = c.G, G2 = c.G, inf(c.curve);
    G2.dbl_point_jacobian();
    Int<512> three(3);
    const Affine<512> g3 = oracle<512>(11, three), g2 = affine(G2), g = affine(G);

    // Infinity absorbed on either side, in each addition.
    Point<512> a = G;
    a.add_point_jacobian(inf);
    EXPECT_TRUE(same(affine(a), g));
    a = inf;
    a.add_point_jacobian(G2);
    EXPECT_TRUE(same(affine(a), g2));
    a = inf;
    a.add_point_jacobian_madd(G.raw());
    EXPECT_TRUE(same(affine(a), g));
    a = G;
    a.add_point_jacobian_madd(inf.raw());
    EXPECT_TRUE(same(affine(a), g));

    // Equal operands double, opposite ones give infinity.
    a = G2;
    a.add_point_jacobian(G2);
    EXPECT_TRUE(same(affine(a), oracle<512>(11, Int<512>(4))));
    a = G;
    a.add_point_jacobian_madd(G.raw());
    EXPECT_TRUE(same(affine(a), g2));
    Point<512> minusG = G;
    minusG.y = hlc::ec::field::minus(hlc::ec::field::zero_like(G.y), G.y);
    a = G2;
    a.add_point_jacobian(minusG);
    EXPECT_TRUE(same(affine(a), g));
    a = G;
    a.add_point_jacobian_madd(minusG.raw());
    EXPECT_TRUE(a.is_infinity());
    EXPECT_TRUE(a.x.value.is_zero() && a.y.value.is_zero());
    Point<512> af = G, am = minusG;
    af.normalize_to_affine();
    am.normalize_to_affine();
    Point<512> s = af;
    s.add_point_affine(am);
    EXPECT_TRUE(s.is_infinity());
    s = af;
    s.add_point_affine(af);
    EXPECT_TRUE(same(affine(s), g2));

    // operator+= takes the mixed addition for Z = one and the full one otherwise.
    a = G2;
    a += G;
    EXPECT_TRUE(same(affine(a), g3));
    a = G;
    a += G2;
    EXPECT_TRUE(same(affine(a), g3));
    s = af;
    s += G2;
    EXPECT_TRUE(same(affine(s), g3));

    // Doubling infinity leaves it, in both representations.
    a = inf;
    a.dbl_point_jacobian();
    EXPECT_TRUE(a.is_infinity());
    a.representation = hlc::ec::REPR_AFFINE;
    a.dbl_point_affine();
    EXPECT_TRUE(a.is_infinity());

    // Reading a Jacobian point and its affine form gives the same numbers.
    Point<512> n = G2;
    n.normalize_to_affine();
    EXPECT_EQ(n.representation, hlc::ec::REPR_AFFINE);
    EXPECT_TRUE(same(affine(n), g2));
}

TEST_F(SignerPoints, MontgomeryTrickLeavesInfinityAlone)
{
    Context<256> c(2);
    std::vector<Point<256>> pts(256, c.G);
    std::vector<Affine<256>> expect;
    for (unsigned i = 0; i < 256; ++i) {
        pts[i].mul_point(Int<256>(i + 1));
        expect.push_back(affine(pts[i]));
    }
    // Point 7 is infinity with Z = 0, point 9 the canonical (0, 0).
    pts[7].z.value = Int<256>();
    pts[9] = Point<256>(c.curve);
    std::vector<hlc::ec::MontInt<256>> s1(256, c.curve.one), s2(256, c.curve.one);
    hlc::ec::montgomery_trick<256, 256>(pts.data(), c.mont, s1.data(), s2.data());
    for (unsigned i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pts[i].z.value, c.curve.one.value);
        if (i == 7 || i == 9)
            EXPECT_TRUE(pts[i].x.value.is_zero() && pts[i].y.value.is_zero());
        else
            EXPECT_TRUE(same(affine(pts[i]), expect[i]));
    }
}

// Where the processor has ADX, doublings and mixed additions over the
// 256-bit fields of 2^256 - c run as one kernel each. Fed any coordinates
// below p (the formulas need no point of the curve), they must give the
// same coordinates, bit for bit, and the same addition case as the field
// operations one by one: edge values (0, 1, p - 1, p - 2, c, runs of ones
// below p) and shaped random ones, on a curve with a = -3 and one without.
TEST_F(SignerPoints, FusedKernelsMatchTheFieldOperations)
{
    if (!hlc::flags::adx)
        GTEST_SKIP() << "the processor has no ADX";
    for (int param : {1, 6}) {
        SCOPED_TRACE(param);
        Context<256> c(param);
        ASSERT_NE(c.mont.pseudo_mersenne, 0u);
        const Int<256> &p = c.curve.p;
        auto minus = [&](uint64_t k) {
            Int<256> v = p;
            v -= Int<256>(k);
            return v;
        };
        Int<256> high_ones = minus(1), top_bit, low_ones, mid;
        high_ones.limbs[0] = 0;
        top_bit.limbs[3] = uint64_t(1) << 63;
        for (int i = 0; i < 3; ++i)
            low_ones.limbs[i] = ~uint64_t(0);
        mid.limbs[1] = mid.limbs[2] = ~uint64_t(0);
        const uint64_t cc = c.mont.pseudo_mersenne;
        std::vector<Int<256>> values = {Int<256>(), Int<256>(1), Int<256>(2), minus(1),  minus(2), minus(cc),
                                        Int<256>(cc), high_ones, top_bit,     low_ones, mid};
        ASSERT_EQ(values.size(), 11u);
        Operands ops(param * 7919u);
        for (int i = 0; i < 40; ++i) {
            Int<256> v;
            ops.fill(v.limbs, 4);
            while (v >= p)
                v -= p;
            values.push_back(v);
        }
        auto element = [&](const Int<256> &v) {
            hlc::ec::MontInt<256> e = c.curve.one;
            e.value = v; // plain residues in this field
            return e;
        };
        // Every triple of edge values as (x, y, z), then random triples; the
        // other operand of the additions drawn at random.
        const size_t edges = 11, n = values.size();
        std::vector<std::array<size_t, 6>> cases;
        for (size_t i = 0; i < edges * edges * edges; ++i)
            cases.push_back({i % edges, i / edges % edges, i / (edges * edges), ops.below(n), ops.below(n),
                             ops.below(n)});
        for (int i = 0; i < 300; ++i)
            cases.push_back({ops.below(n), ops.below(n), ops.below(n), ops.below(n), ops.below(n), ops.below(n)});
        const uint8_t saved = hlc::flags::adx;
        struct Restore {
            uint8_t v;
            ~Restore() { hlc::flags::adx = v; }
        } restore{saved};
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto &k = cases[i];
            const Int<256> &vx = values[k[0]], &vy = values[k[1]], &vz = values[k[2]];
            const Int<256> &v2x = values[k[3]], &v2y = values[k[4]];
            Point<256> fused(c.curve), plain(c.curve);
            fused.x = plain.x = element(vx);
            fused.y = plain.y = element(vy);
            fused.z = plain.z = element(vz);
            hlc::flags::adx = 1;
            fused.dbl_core();
            hlc::flags::adx = 0;
            plain.dbl_core();
            ASSERT_EQ(fused.x.value, plain.x.value) << "doubling, case " << i;
            ASSERT_EQ(fused.y.value, plain.y.value) << "doubling, case " << i;
            ASSERT_EQ(fused.z.value, plain.z.value) << "doubling, case " << i;
            hlc::flags::adx = 1;
            const auto fusedCase = fused.madd_core(element(v2x), element(v2y));
            hlc::flags::adx = 0;
            const auto plainCase = plain.madd_core(element(v2x), element(v2y));
            hlc::flags::adx = saved;
            ASSERT_EQ(fusedCase, plainCase) << "addition, case " << i;
            ASSERT_EQ(fused.x.value, plain.x.value) << "addition, case " << i;
            ASSERT_EQ(fused.y.value, plain.y.value) << "addition, case " << i;
            ASSERT_EQ(fused.z.value, plain.z.value) << "addition, case " << i;
            const auto z2 = element(values[k[5]]);
            hlc::flags::adx = 1;
            const auto fusedFull = fused.add_core(element(v2y), element(v2x), z2);
            hlc::flags::adx = 0;
            const auto plainFull = plain.add_core(element(v2y), element(v2x), z2);
            hlc::flags::adx = saved;
            ASSERT_EQ(fusedFull, plainFull) << "full addition, case " << i;
            ASSERT_EQ(fused.x.value, plain.x.value) << "full addition, case " << i;
            ASSERT_EQ(fused.y.value, plain.y.value) << "full addition, case " << i;
            ASSERT_EQ(fused.z.value, plain.z.value) << "full addition, case " << i;
        }
        // The addition's cases on the curve: P + P and P + (-P), against a
        // Jacobian P.
        Point<256> P = c.G;
        P.dbl_point_jacobian();
        Point<256> A = P;
        A.normalize_to_affine();
        const hlc::ec::MontInt<256> ny = hlc::ec::field::minus(hlc::ec::field::zero_like(A.y), A.y);
        Point<256> s = P, o = P;
        EXPECT_EQ(s.madd_core(A.x, A.y), hlc::ec::AddCase::same);
        EXPECT_EQ(o.madd_core(A.x, ny), hlc::ec::AddCase::opposite);
        Point<256> g = P;
        EXPECT_EQ(g.madd_core(c.G.x, c.G.y), hlc::ec::AddCase::sum);
        EXPECT_TRUE(same(affine(g), oracle<256>(param, Int<256>(3))));
        // The same through the full addition, against P itself and 2 P.
        Point<256> P2 = P, f = P;
        P2.dbl_point_jacobian();
        s = P;
        o = P;
        o.y = hlc::ec::field::minus(hlc::ec::field::zero_like(P.y), P.y);
        EXPECT_EQ(s.add_core(P.x, P.y, P.z), hlc::ec::AddCase::same);
        EXPECT_EQ(o.add_core(P.x, P.y, P.z), hlc::ec::AddCase::opposite);
        EXPECT_EQ(f.add_core(P2.x, P2.y, P2.z), hlc::ec::AddCase::sum);
        EXPECT_TRUE(same(affine(f), oracle<256>(param, Int<256>(6))));
    }
}

template <unsigned N, class Table> void tableMatchesMultiplication(int param, unsigned W)
{
    Context<N> c(param);
    std::unique_ptr<uint8_t[]> mem(new uint8_t[Table::block_size]);
    Table t(mem.get());
    ASSERT_TRUE(t.generate(c.G, c.mont));
    // Entry (0, 1) is G and entry (1, 1) is 2^W G, both with Z = one.
    Int<N> two_w(1);
    two_w <<= W;
    Point<N> e(c.curve);
    e.x = t.entry(0, 1).x;
    e.y = t.entry(0, 1).y;
    EXPECT_TRUE(same(affine(e), affine(c.G)));
    e.x = t.entry(1, 1).x;
    e.y = t.entry(1, 1).y;
    EXPECT_TRUE(same(affine(e), oracle<N>(param, two_w)));
    EXPECT_TRUE(t.entry(3, 0).is_infinity());
    // k = 0: infinity.
    EXPECT_TRUE((t * Int<N>()).is_infinity());
    // One non-zero digit d in window i: exactly entry (i, d) with Z = one.
    Int<N> k(0x5A);
    k <<= 3 * W;
    Point<N> r = t * k;
    EXPECT_EQ(r.z.value, c.curve.one.value);
    EXPECT_EQ(r.x.value, t.entry(3, 0x5A).x.value);
    EXPECT_EQ(r.y.value, t.entry(3, 0x5A).y.value);
    // Random scalars below q: the same as the multiplication without table.
    Operands ops(W);
    for (int i = 0; i < 8; ++i) {
        const Int<N> s = randomBelowQ(ops, c);
        Point<N> m = c.G;
        m.mul_point(s);
        EXPECT_TRUE(same(affine(t * s), affine(m)));
    }
    // And through an attached table.
    Point<N> g = c.G;
    g.has_table = 1;
    g.table = &t;
    Int<N> q1 = c.curve.q;
    q1 -= Int<N>(1);
    g *= q1;
    EXPECT_EQ(g.has_table, 0);
    EXPECT_TRUE(same(affine(g), oracle<N>(param, q1)));
}

TEST_F(SignerPoints, TablesMatchTheMultiplication)
{
    tableMatchesMultiplication<512, hlc::ec::PrecompW8<512>>(13, 8);
    tableMatchesMultiplication<256, hlc::ec::PrecompW16<256>>(3, 16);
}

TEST_F(SignerPoints, ImplementationChoice)
{
    const uint8_t saved = hlc::flags::supported_build;
    EXPECT_EQ(hlc::check_implementation(-1), 4);
    EXPECT_EQ(hlc::check_implementation(14), 4);
    hlc::flags::supported_build = 1;
    EXPECT_EQ(hlc::check_implementation(0), 2);
    EXPECT_EQ(hlc::check_implementation(9), 2);
    EXPECT_EQ(hlc::check_implementation(10), 3);
    EXPECT_EQ(hlc::check_implementation(13), 3);
    hlc::flags::supported_build = 0;
    EXPECT_EQ(hlc::check_implementation(0), 0);
    EXPECT_EQ(hlc::check_implementation(13), 1);
    // Before start-up: a portable signer, which asks for no table blocks.
    // (The handle's blocks are looked at, not the signer: the library is
    // built without run-time type information, which the sanitizer's
    // virtual-call check would need from this file.)
    SignerHandle *h = nullptr;
    ASSERT_EQ(hlcSignerInit(&h, 0), 0u);
    EXPECT_EQ(h->sign_block, nullptr);
    EXPECT_EQ(h->sign_memory, nullptr);
    const uint8_t d[32] = {5};
    genkey_t key{};
    __binstr_init(&key.secret, d, sizeof d);
    ASSERT_EQ(hlcSignerImportSecretKey(h, &key), 0u);
    ASSERT_EQ(hlcSignerCreatePublicKey(h), 0u);
    EXPECT_EQ(h->verify_block, nullptr);
    EXPECT_EQ(h->verify_memory, nullptr);
    hlcSignerRelease(h);
    // Afterwards the optimised signer with both blocks of its geometry.
    static_assert(hlc::SignerCxx<512>::Table::block_size == 0x240000, "512-bit table block");
    static_assert(hlc::SignerCxx<256>::Table::block_size == 0x5000000, "256-bit table block");
    hlc::flags::supported_build = 1;
    ASSERT_EQ(hlcSignerInit(&h, 12), 0u);
    EXPECT_NE(h->sign_block, nullptr);
    EXPECT_NE(h->sign_memory, nullptr);
    EXPECT_EQ(h->verify_memory, nullptr);
    const uint8_t d64[64] = {5};
    __binstr_init(&key.secret, d64, sizeof d64);
    ASSERT_EQ(hlcSignerImportSecretKey(h, &key), 0u);
    ASSERT_EQ(hlcSignerCreatePublicKey(h), 0u);
    EXPECT_NE(h->verify_memory, nullptr);
    hlcSignerRelease(h);
    hlc::flags::supported_build = saved;
}

// A handle of the optimised signer with a secret key d (one byte, the rest 0).
SignerHandle *handleWithKey(int param, uint8_t d)
{
    SignerHandle *h = nullptr;
    EXPECT_EQ(hlcSignerInit(&h, param), 0u);
    uint8_t key[64] = {d};
    genkey_t g{};
    __binstr_init(&g.secret, key, param >= 10 ? 64 : 32);
    EXPECT_EQ(hlcSignerImportSecretKey(h, &g), 0u);
    return h;
}

TEST_F(SignerPoints, HandlesOfOneSetShareTheirTables)
{
    hlc::flags::supported_build = hlc::flags::precomp_sign = hlc::flags::precomp_verify = 1;
    const size_t before = hlc::shared_table_count();
    SignerHandle *a = handleWithKey(12, 5), *b = handleWithKey(12, 5);
    ASSERT_NE(a->sign_memory, nullptr);
    EXPECT_EQ(a->sign_memory, b->sign_memory) << "one signing table per set";
    EXPECT_EQ(a->sign_block, b->sign_block);
    EXPECT_EQ(hlc::shared_table_count(), before + 1);
    // The same public key shares its verification table too.
    ASSERT_EQ(hlcSignerCreatePublicKey(a), 0u);
    ASSERT_EQ(hlcSignerCreatePublicKey(b), 0u);
    ASSERT_NE(a->verify_memory, nullptr);
    EXPECT_EQ(a->verify_memory, b->verify_memory);
    EXPECT_EQ(hlc::shared_table_count(), before + 2);
    // Another key gets a table of its own; the first key's stays for a.
    SignerHandle *c = handleWithKey(12, 7);
    ASSERT_EQ(hlcSignerCreatePublicKey(c), 0u);
    uint8_t other[128];
    ASSERT_EQ(hlcSignerExportPublicKey(c, other), 0u);
    ASSERT_EQ(hlcSignerImportPublicKey(b, other), 0u);
    EXPECT_EQ(b->verify_memory, c->verify_memory);
    EXPECT_NE(a->verify_memory, b->verify_memory);
    EXPECT_EQ(hlc::shared_table_count(), before + 3);
    const uint8_t digest[64] = {1, 2, 3}, k[64] = {9, 9, 9};
    uint8_t sa[128], sc[128];
    ASSERT_EQ(hlcSignerSign(a, digest, k, sa), 0u);
    ASSERT_EQ(hlcSignerSign(c, digest, k, sc), 0u);
    EXPECT_EQ(hlcSignerVerify(a, digest, sa), 0u);
    EXPECT_EQ(hlcSignerVerify(b, digest, sc), 0u);
    EXPECT_EQ(hlcSignerVerify(b, digest, sa), 1u);
    // Released with the last handle that uses them.
    hlcSignerRelease(a);
    EXPECT_EQ(hlc::shared_table_count(), before + 2) << "the first key's table went with a";
    EXPECT_EQ(hlcSignerVerify(b, digest, sc), 0u);
    hlcSignerRelease(b);
    EXPECT_EQ(hlc::shared_table_count(), before + 2) << "c still uses both";
    hlcSignerRelease(c);
    EXPECT_EQ(hlc::shared_table_count(), before);
}

TEST_F(SignerPoints, HandlesCreatedFromThreadsShareOneTable)
{
    hlc::flags::supported_build = hlc::flags::precomp_sign = hlc::flags::precomp_verify = 1;
    const size_t before = hlc::shared_table_count();
    constexpr int threads = 6;
    SignerHandle *h[threads] = {};
    uint8_t sig[threads][128] = {};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            h[i] = handleWithKey(i % 2 ? 11 : 13, 3);
            const uint8_t digest[64] = {4}, k[64] = {8};
            hlcSignerSign(h[i], digest, k, sig[i]);
        });
    for (auto &t : pool)
        t.join();
    for (int i = 2; i < threads; ++i) {
        EXPECT_EQ(h[i]->sign_memory, h[i % 2]->sign_memory);
        EXPECT_EQ(std::memcmp(sig[i], sig[i % 2], sizeof sig[i]), 0);
    }
    EXPECT_NE(h[0]->sign_memory, h[1]->sign_memory);
    EXPECT_EQ(hlc::shared_table_count(), before + 2);
    pool.clear();
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] { hlcSignerRelease(h[i]); });
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(hlc::shared_table_count(), before);
}

TEST_F(SignerPoints, StartUpSetsTheSwitches)
{
    hlc::flags::supported_build = hlc::flags::precomp_sign = hlc::flags::precomp_verify = 0;
    hlcpInstance_t inst{};
    EXPECT_EQ(elliptic_cxx_init(&inst), 0);
    EXPECT_EQ(hlc::flags::supported_build, 1);
    EXPECT_EQ(hlc::flags::supported_asm, 0);
    EXPECT_EQ(hlc::flags::adx, 0) << "ADX follows the kernels' switch";
    EXPECT_EQ(hlc::flags::precomp_sign, 1);
    EXPECT_EQ(hlc::flags::precomp_verify, 1);
    inst.features_in_use = HLC_CPU_BMI2;
    elliptic_cxx_init(&inst);
    EXPECT_EQ(hlc::flags::supported_asm, 1);
    EXPECT_EQ(hlc::flags::adx, hlc::processor_has_adx() ? 1 : 0);
    elliptic_cxx_init(&hlcpInstance);
}

} // namespace

} // namespace signer_point_itest
