// Fixed-base tables: for one point P, the affine multiples j 2^(W i) P of
// every W-bit digit j of every window i, so that k P costs one mixed
// addition per window and no doubling. The entries live in a block that the
// signer's caller allocates; the table object only refers to it.
#ifndef HLCRYPT_SIGNER_PRECOMP_H
#define HLCRYPT_SIGNER_PRECOMP_H

#include <cstdlib>
#include <new>

#include "point.h"

namespace hlc {
namespace ec {

// Brings 256 Jacobian points to Z = one with a single field inversion.
// A point whose Z is 0 (infinity) takes no part in the product and comes
// out as (0, 0); c and zs are scratch arrays of 256 elements each.
template <unsigned N, unsigned B>
void montgomery_trick(Point<N> *pts, const MontContext<N> &ctx, MontInt<N> *c, MontInt<N> *zs)
{
    static_assert(B == 256, "batches of 256 points");
    (void)ctx;
    const MontInt<N> &one = pts[0].curve->one;
    for (unsigned i = 0; i < B; ++i) {
        zs[i] = pts[i].z;
        if (zs[i].value.is_zero())
            zs[i] = one;
    }
    c[0] = zs[0];
    for (unsigned i = 1; i < B; ++i)
        c[i] = field::mul(c[i - 1], zs[i]);
    MontInt<N> u = field::inverse(c[B - 1]);
    for (unsigned i = B - 1; i >= 1; --i) {
        MontInt<N> zinv = field::mul(u, c[i - 1]);
        u *= zs[i];
        if (pts[i].z.value.is_zero())
            pts[i].set_infinity();
        else
            pts[i].normalize_jacobian_trick(zinv);
    }
    if (pts[0].z.value.is_zero())
        pts[0].set_infinity();
    else
        pts[0].normalize_jacobian_trick(u);
}

template <unsigned N, unsigned W> class Precomp : public PrecompBase<N> {
public:
    static constexpr unsigned windows = N / W;
    static constexpr unsigned entries = 1u << W;
    static constexpr size_t block_size = size_t(windows) * entries * sizeof(RawPoint<N>);

    explicit Precomp(void *memory) : memory(static_cast<RawPoint<N> *>(memory)), curve(nullptr), mctx(nullptr) {}

    const RawPoint<N> &entry(unsigned i, unsigned j) const { return memory[size_t(i) * entries + j]; }

    // Fills every entry for P. False, with the table unusable, only when the
    // work batch cannot be allocated.
    bool generate(const Point<N> &P, const MontContext<N> &ctx) override
    {
        constexpr unsigned batch_len = 256;
        curve = P.curve;
        mctx = &ctx;
        void *scratch = std::malloc(batch_len * (sizeof(Point<N>) + 2 * sizeof(MontInt<N>)));
        if (!scratch)
            return false;
        Point<N> *batch = static_cast<Point<N> *>(scratch);
        MontInt<N> *c = reinterpret_cast<MontInt<N> *>(batch + batch_len);
        MontInt<N> *zs = c + batch_len;
        for (unsigned j = 0; j < batch_len; ++j)
            new (&batch[j]) Point<N>(*curve);
        Point<N> B = P;
        B.has_table = 0;
        B.table = nullptr;
        for (unsigned i = 0; i < windows; ++i) {
            // The addend is kept apart: batch[1] is overwritten from j = 257 on.
            const Point<N> addend = with_unit_z(B);
            batch[0] = Point<N>(*curve);
            batch[1] = addend;
            Point<N> twice = B;
            if (twice.representation == REPR_AFFINE)
                twice.dbl_point_affine();
            else
                twice.dbl_point_jacobian();
            batch[2] = with_unit_z(twice);
            for (unsigned j = 3; j < entries; ++j) {
                Point<N> &cur = batch[j % batch_len];
                cur = batch[(j - 1) % batch_len];
                cur += addend;
                if (j % batch_len == batch_len - 1)
                    store(i, j - (batch_len - 1), batch, c, zs);
            }
            for (unsigned s = 0; s < W; ++s) {
                if (B.representation == REPR_AFFINE)
                    B.dbl_point_affine();
                else
                    B.dbl_point_jacobian();
            }
        }
        std::free(scratch);
        return true;
    }

    // k P as a Jacobian point without table. The accumulation selects by
    // mask and never branches on the digits of k; the table look-up itself
    // reads an entry whose address depends on the digit (a scan of every
    // entry of a window per look-up would cost more than the multiplication).
    Point<N> operator*(const Int<N> &k) const override
    {
        using namespace field;
        Point<N> R(*curve), S(*curve);
        uint64_t r_inf = ~uint64_t(0);
        for (unsigned i = 0; i < windows; ++i) {
            const unsigned bit = i * W;
            const unsigned d = static_cast<unsigned>((k.limbs[bit / 64] >> (bit % 64)) & (entries - 1));
            const RawPoint<N> &T = entry(i, d);
            const uint64_t t_inf = zero_mask(T.x.value) & zero_mask(T.y.value);
            S = R;
            const bool degenerate = S.madd_core(T.x, T.y) != AddCase::sum;
            if (degenerate & ((~r_inf & ~t_inf) != 0)) {
                // R = +-T: does not happen for k below the order of P.
                S = R;
                S.add_point_jacobian_madd(T);
            }
            select(S.x, T.x, r_inf);
            select(S.y, T.y, r_inf);
            select(S.z, curve->one, r_inf);
            select(R.x, S.x, ~t_inf);
            select(R.y, S.y, ~t_inf);
            select(R.z, S.z, ~t_inf);
            r_inf &= t_inf;
        }
        wipe(&S, sizeof S);
        return R;
    }

protected:
    RawPoint<N> *memory;
    const CurveParams<N> *curve;
    const MontContext<N> *mctx;

private:
    // The same point as Jacobian with Z = one.
    static Point<N> with_unit_z(Point<N> p)
    {
        if (p.representation == REPR_JACOBIAN)
            p.normalize_to_affine();
        p.z = p.curve->one;
        p.representation = REPR_JACOBIAN;
        return p;
    }

    void store(unsigned window, unsigned first, Point<N> *batch, MontInt<N> *c, MontInt<N> *zs)
    {
        montgomery_trick<N, 256>(batch, *mctx, c, zs);
        RawPoint<N> *dst = memory + size_t(window) * entries + first;
        for (unsigned j = 0; j < 256 && first + j < entries; ++j)
            dst[j] = batch[j].raw();
    }
};

template <unsigned N> class PrecompW16;
template <unsigned N> class PrecompW8;

template <> class PrecompW16<256> : public Precomp<256, 16> {
public:
    explicit PrecompW16(void *memory) : Precomp<256, 16>(memory) {}
};

template <> class PrecompW8<512> : public Precomp<512, 8> {
public:
    explicit PrecompW8(void *memory) : Precomp<512, 8>(memory) {}
};

static_assert(sizeof(RawPoint<256>) == 80 && sizeof(RawPoint<512>) == 144, "table entries are coordinate pairs");
static_assert(Precomp<256, 16>::block_size == 0x5000000, "256-bit table block");
static_assert(Precomp<512, 8>::block_size == 0x240000, "512-bit table block");
static_assert(sizeof(PrecompW16<256>) <= 32 && sizeof(PrecompW8<512>) <= 32, "table objects fit their 32-byte block");

} // namespace ec
} // namespace hlc

#endif
