// One GOST R 34.10-2012 key on one curve: the curve constants, the field's
// Montgomery context, the base point G, the public key Q and a reference to
// the masked private key; signing, verification, public-key computation and
// VKO (RFC 7836).
//
// Byte formats (L = N / 8): digest, random value, private key and UKM are
// L-byte little-endian numbers; a signature is s then r, each big-endian;
// a public key or VKO result is x then y, each little-endian.
#ifndef HLCRYPT_SIGNER_CONTEXT_H
#define HLCRYPT_SIGNER_CONTEXT_H

#include "hlcrypt/hlc_genkey.h"
#include "hlcrypt/hlc_sign.h"
#include "precomp.h"

namespace hlc {
namespace ec {

// The portable parameter table of a parameter number 0 to 13, or null.
const sign2012_par_t *parameter_table(int parameter);
// The width of a parameter number: 256, 512, or 0 when unknown.
unsigned parameter_bits(int parameter);

template <unsigned N> class Context;
// The read-only context of a built-in set, one per process, built on first
// use and never released. Tables shared between signer handles are built on
// its curve, so that they outlive any one handle.
template <unsigned N> const Context<N> &shared_context(int parameter);

template <unsigned N> void load_le(Int<N> &v, const uint8_t *src);
template <unsigned N> void store_le(uint8_t *dst, const Int<N> &v);
template <unsigned N> void load_be(Int<N> &v, const uint8_t *src);
template <unsigned N> void store_be(uint8_t *dst, const Int<N> &v);

template <unsigned N> class Context {
public:
    static constexpr unsigned L = N / 8;

    explicit Context(int parameter);
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // 0; 3 for k = 0 or k >= q; 1 when r, d or s is 0; 6 without a private key.
    hlcStatus_t sign(const uint8_t *digest, const uint8_t *random, uint8_t *signature);
    // 0 valid; 1 not valid or no public key.
    hlcStatus_t verify(const uint8_t *digest, const uint8_t *signature) const;
    // 0; 6 without a private key. Q := d G.
    hlcStatus_t create_public_key();
    // 0; 1 for a peer point that is not a point of the curve's group or a
    // shared point at infinity; 6 without a private key.
    hlcStatus_t generate_vko(const uint8_t *ukm, const uint8_t *peer, uint8_t *out);

    // Reads x then y (little-endian) and checks that they make a point of
    // the subgroup of order q: coordinates below p, not (0, 0), on the curve
    // and, where the cofactor is not 1 and subgroup is set, q P = O. On a
    // curve of cofactor 1 every point but O has order q, so the curve
    // equation suffices.
    bool load_public_point(const uint8_t *bytes, Point<N> &out, bool subgroup = true) const;
    // 0 < d < q.
    bool private_key_in_range(const Int<N> &d) const;
    // a b mod q for a, b < q (a may reach 2^N when b < q).
    Int<N> mul_mod_q(const Int<N> &a, const Int<N> &b) const;
    // (a + b) mod q for a, b < q.
    Int<N> add_mod_q(const Int<N> &a, const Int<N> &b) const;
    // v mod q for any v below 2^N.
    Int<N> reduce_q(Int<N> v) const;
    // The digest as a number mod q, 1 in place of 0.
    Int<N> digest_to_e(const uint8_t *digest) const;
    // Whether the affine x of P, reduced mod q, is r (0 < r < q), without an
    // inversion: X = x Z^2 for x = r or, where it is below p, x = r + q.
    bool x_matches(const Point<N> &P, const Int<N> &r) const;
    // The affine x (and y when asked) of a point computed from a secret
    // scalar, with a constant-time inversion (Fermat); 0 for infinity.
    Int<N> affine_x_ct(const Point<N> &P, Int<N> *y = nullptr) const;

    const genkey_t *secret_key;
    MontContext<N> mont;
    CurveParams<N> curve;
    Point<N> G;
    Point<N> Q;

private:
    // The field of scalars for the products modulo q, and R^2 mod q there.
    MontContext<N> qmont;
    MontInt<N> q_rr;

    hlcStatus_t unmask(Int<N> &d) const;
};

} // namespace ec
} // namespace hlc

#endif
