// GOST R 34.10 signature contexts: the standard's examples and further
// known answers, VKO points, the edge cases of key generation, signing and
// verification, and OpenSSL's GOST engine as a peer in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "gost3410_support.h"

namespace gost3410_sign_test {

using namespace gost3410test;
using vrt::test::fromHex;
using vrt::test::readVectorFile;
using vrt::test::toHex;

namespace {

class Gost3410Sign : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// A context allocated by the library, freed at scope exit.
struct AllocCtx {
    sign2012_ctx_t *ctx = nullptr;
    AllocCtx(const sign2012_par_t *par, uint64_t aux_len, int32_t kind = GENKEY_MASK_NONE)
    {
        const uint64_t n = par->bits / 8;
        EXPECT_EQ(sign2012_ctx_alloc(&ctx, n, kind, 2 * n, aux_len), 0u);
        EXPECT_EQ(__sign2012_ctx_init(ctx, par), 0u);
    }
    ~AllocCtx() { sign2012_ctx_free(ctx); }
    sign2012_ctx_t *operator->() { return ctx; }
    Bytes pub() const { return Bytes(ctx->keys->pub.data, ctx->keys->pub.data + ctx->keys->pub.len); }
};

// A context laid out by the caller, as the certificate code and the other
// libraries do: key pair and aux in the caller's storage.
struct StackCtx {
    sign2012_ctx_t ctx{};
    genkey_pair_t kp{};
    Bytes aux;
    explicit StackCtx(const sign2012_par_t *par)
    {
        const uint64_t n = par ? par->bits / 8 : 32;
        EXPECT_EQ(genkey_pair_alloc(&kp, n, GENKEY_MASK_NONE, 2 * n), 0u);
        memset(kp.pub.data, 0, kp.pub.len);
        __sign2012_ctx_init(&ctx, par);
        ctx.keys = &kp;
    }
    ~StackCtx() { genkey_pair_free(&kp); }
    void setAux(const Bytes &b)
    {
        aux = b;
        __binstr_init(&ctx.aux, aux.data(), aux.size());
    }
};

struct SignVector {
    std::string name;
    const sign2012_par_t *par;
    size_t n;
    Bytes d, pub, digest, k, sig;  // library byte forms; sig with big-endian halves
};

std::vector<SignVector> signVectors()
{
    std::vector<SignVector> out;
    for (auto &v : readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_sign.txt")) {
        SignVector s;
        s.name = v["Name"];
        s.par = tableByName(v["Table"]);
        s.n = s.par->bits / 8;
        s.d = leBytes(v["D"], s.n);
        s.pub = leBytes(v["Qx"], s.n);
        Bytes qy = leBytes(v["Qy"], s.n);
        s.pub.insert(s.pub.end(), qy.begin(), qy.end());
        s.digest = leBytes(v["E"], s.n);
        s.k = leBytes(v["K"], s.n);
        s.sig = fromHex(v["S"] + v["R"]);
        out.push_back(s);
    }
    return out;
}

Bytes halvesReversed(Bytes sig)
{
    const size_t n = sig.size() / 2;
    std::reverse(sig.begin(), sig.begin() + n);
    std::reverse(sig.begin() + n, sig.end());
    return sig;
}

TEST_F(Gost3410Sign, KnownAnswers)
{
    auto vectors = signVectors();
    ASSERT_EQ(vectors.size(), 6u);
    for (auto &v : vectors) {
        SCOPED_TRACE(v.name);
        AllocCtx c(v.par, v.n);
        ASSERT_EQ(sign2012_generate_pair(c.ctx, v.d.data()), 0u);
        EXPECT_EQ(toHex(c.pub()), toHex(v.pub));
        ASSERT_EQ(sign2012_info_load(c.ctx, nullptr, nullptr, nullptr, v.k.data()), 0u);
        Bytes sig(2 * v.n), again(2 * v.n);
        ASSERT_EQ(sign2012_sign(c.ctx, sig.data(), v.digest.data()), 0u);
        EXPECT_EQ(toHex(sig), toHex(v.sig));
        ASSERT_EQ(sign2012_sign(c.ctx, again.data(), v.digest.data()), 0u);
        EXPECT_EQ(again, sig) << "same key, k and digest give the same signature";
        EXPECT_EQ(sign2012_verify(c.ctx, v.sig.data(), v.digest.data()), 0u);

        Bytes bad = v.digest;
        bad[0] ^= 1;
        EXPECT_EQ(sign2012_verify(c.ctx, v.sig.data(), bad.data()), 1u);
        bad = v.sig;
        bad[v.n + 5] ^= 0x10;
        EXPECT_EQ(sign2012_verify(c.ctx, bad.data(), v.digest.data()), 1u);

        // Little-endian halves: the same numbers, each half byte-reversed.
        c->flags &= ~static_cast<uint32_t>(SIGN2012_FLAG_BIG_ENDIAN);
        ASSERT_EQ(sign2012_sign(c.ctx, sig.data(), v.digest.data()), 0u);
        EXPECT_EQ(sig, halvesReversed(v.sig));
        EXPECT_EQ(sign2012_verify(c.ctx, sig.data(), v.digest.data()), 0u);
        EXPECT_EQ(sign2012_verify(c.ctx, v.sig.data(), v.digest.data()), 1u);
    }
}

TEST_F(Gost3410Sign, MaskedKeysAndCallerLaidOutContexts)
{
    auto vectors = signVectors();
    for (int32_t kind : {GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
        auto &v = vectors[kind == GENKEY_MASK_XOR ? 0 : 1];
        SCOPED_TRACE(v.name);
        // The stored form of the key is masked with the mask that comes with it.
        Bytes mask = vrt::test::randomBytes(v.n, 7 + kind), stored(v.n);
        for (size_t i = 0; i < v.n; i += 4) {
            uint32_t dw, mw, sw;
            memcpy(&dw, v.d.data() + i, 4);
            memcpy(&mw, mask.data() + i, 4);
            sw = kind == GENKEY_MASK_XOR ? dw ^ mw : dw + mw;
            memcpy(stored.data() + i, &sw, 4);
        }
        AllocCtx c(v.par, v.n, kind);
        ASSERT_EQ(sign2012_info_load(c.ctx, stored.data(), mask.data(), nullptr, v.k.data()), 0u);
        ASSERT_EQ(sign2012_create_pub_key(c.ctx), 0u);
        EXPECT_EQ(toHex(c.pub()), toHex(v.pub));
        Bytes sig(2 * v.n);
        ASSERT_EQ(sign2012_sign(c.ctx, sig.data(), v.digest.data()), 0u);
        EXPECT_EQ(toHex(sig), toHex(v.sig));
        EXPECT_EQ(Bytes(c->keys->key.secret.data, c->keys->key.secret.data + v.n), stored)
            << "the key stays masked in the holder";
        // Without a mask the plain key is taken with a zero mask, over the
        // mask the load before left.
        ASSERT_EQ(sign2012_info_load(c.ctx, v.d.data(), nullptr, nullptr, nullptr), 0u);
        const genkey_t &held = c->keys->key;
        EXPECT_EQ(Bytes(held.mask.data, held.mask.data + held.mask.len), Bytes(held.mask.len, 0));
        ASSERT_EQ(sign2012_sign(c.ctx, sig.data(), v.digest.data()), 0u);
        EXPECT_EQ(toHex(sig), toHex(v.sig));
    }
    for (auto &v : vectors) {
        SCOPED_TRACE(v.name);
        StackCtx s(v.par);
        s.setAux(v.k);
        ASSERT_EQ(sign2012_generate_pair(&s.ctx, v.d.data()), 0u);
        Bytes sig(2 * v.n);
        ASSERT_EQ(sign2012_sign(&s.ctx, sig.data(), v.digest.data()), 0u);
        EXPECT_EQ(toHex(sig), toHex(v.sig));
        // Verification needs only the public key.
        StackCtx ver(v.par);
        memcpy(ver.kp.pub.data, v.pub.data(), v.pub.size());
        EXPECT_EQ(sign2012_verify(&ver.ctx, v.sig.data(), v.digest.data()), 0u);
        // The workers behind the entries take the digest first.
        if (v.n == 32) {
            EXPECT_EQ(sign2001_create_DS(&s.ctx, v.digest.data(), sig.data()), 0u);
            EXPECT_EQ(sign2001_check_DS(&ver.ctx, v.digest.data(), sig.data()), 0u);
            EXPECT_EQ(sign2012_create_DS(&s.ctx, v.digest.data(), sig.data()), 3u) << "size mismatch";
        } else {
            EXPECT_EQ(sign2012_create_DS(&s.ctx, v.digest.data(), sig.data()), 0u);
            EXPECT_EQ(sign2012_check_DS_512_bit(&ver.ctx, v.digest.data(), sig.data()), 0u);
            EXPECT_EQ(sign2001_check_DS(&ver.ctx, v.digest.data(), sig.data()), 3u) << "size mismatch";
        }
        EXPECT_EQ(toHex(sig), toHex(v.sig));
    }
}

TEST_F(Gost3410Sign, VkoPoints)
{
    for (auto &v : readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_vko.txt")) {
        SCOPED_TRACE(v["Table"]);
        const sign2012_par_t *par = tableByName(v["Table"]);
        const size_t n = par->bits / 8;
        const Bytes ukm = fromHex(v["UKM"]), point = fromHex(v["Point"]);
        for (int side = 0; side < 2; ++side) {
            const Bytes priv = fromHex(v[side ? "PrivB" : "PrivA"]), peer = fromHex(v[side ? "PubA" : "PubB"]);
            AllocCtx c(par, ukm.size());
            ASSERT_EQ(sign2012_info_load(c.ctx, priv.data(), nullptr, nullptr, ukm.data()), 0u);
            Bytes out(2 * n);
            ASSERT_EQ(sign2012_generate_VKO(c.ctx, out.data(), peer.data()), 0u);
            EXPECT_EQ(toHex(out), toHex(point)) << "side " << side;
            ASSERT_EQ((n == 32 ? sign2001_VKO_256 : sign2012_VKO_512)(c.ctx, out.data(), peer.data()), 0u);
            EXPECT_EQ(toHex(out), toHex(point));
            // The public key of the private key is the published one.
            ASSERT_EQ(sign2012_create_pub_key(c.ctx), 0u);
            EXPECT_EQ(c.pub(), fromHex(v[side ? "PubB" : "PubA"]));
        }
    }
}

TEST_F(Gost3410Sign, VkoWithHashGivesRfc7836Keks)
{
    auto v = readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_vko.txt").at(0);
    const sign2012_par_t *par = tableByName(v["Table"]);
    const Bytes ukm = fromHex(v["UKM"]), privA = fromHex(v["PrivA"]), privB = fromHex(v["PrivB"]);
    const Bytes pubA = fromHex(v["PubA"]), pubB = fromHex(v["PubB"]);
    for (size_t len : {32u, 64u}) {
        SCOPED_TRACE(len);
        const Bytes expect = fromHex(v[len == 32 ? "KEK256" : "KEK512"]);
        Bytes out(len);
        ASSERT_EQ(sign2012_VKO_example(ukm.data(), ukm.size(), privA.data(), pubB.data(), len, par, out.data()), 0u);
        EXPECT_EQ(toHex(out), toHex(expect));
        ASSERT_EQ(sign2012_VKO_example(ukm.data(), ukm.size(), privB.data(), pubA.data(), len, par, out.data()), 0u);
        EXPECT_EQ(toHex(out), toHex(expect));
    }
    // No UKM stands for 1, the same as the one-byte UKM 01.
    Bytes none(32), one(32);
    const uint8_t u1 = 1;
    ASSERT_EQ(sign2012_VKO_example(nullptr, 0, privA.data(), pubB.data(), 32, par, none.data()), 0u);
    ASSERT_EQ(sign2012_VKO_example(&u1, 1, privA.data(), pubB.data(), 32, par, one.data()), 0u);
    EXPECT_EQ(none, one);
    // Refused: a UKM length without bytes or wider than the numbers, other
    // output lengths, missing pieces.
    EXPECT_EQ(sign2012_VKO_example(nullptr, 8, privA.data(), pubB.data(), 32, par, one.data()), 3u);
    const Bytes wide(par->bits / 8 + 1, 0x01);
    EXPECT_EQ(sign2012_VKO_example(wide.data(), wide.size(), privA.data(), pubB.data(), 32, par, one.data()), 3u);
    EXPECT_EQ(sign2012_VKO_example(ukm.data(), ukm.size(), privA.data(), pubB.data(), 48, par, one.data()), 3u);
    EXPECT_EQ(sign2012_VKO_example(ukm.data(), ukm.size(), privA.data(), pubB.data(), 32, nullptr, one.data()), 3u);
    EXPECT_EQ(sign2012_VKO_example(ukm.data(), ukm.size(), nullptr, pubB.data(), 32, par, one.data()), 3u);
}

// The operations computed the long way with the exported affine routines,
// for comparison with the contexts.
struct Reference {
    const sign2012_par_t *par;
    size_t n;
    Arith ar;
    Num p, a, q, gx, gy;
    explicit Reference(const sign2012_par_t *t)
        : par(t), n(t->bits / 8), ar{t->bits == 512}, p(fieldOf(t->p)), a(fieldOf(t->a)), q(fieldOf(t->q)),
          gx(fieldOf(t->x)), gy(fieldOf(t->y))
    {
    }
    Bytes point(const Num &x, const Num &y) const
    {
        Bytes out = numBytes(x, n), yb = numBytes(y, n);
        out.insert(out.end(), yb.begin(), yb.end());
        return out;
    }
    Bytes publicKey(const Bytes &d) const
    {
        Num x{}, y{};
        ar.mulK(numFromLe(d.data(), n), gx, gy, x, y, a, p);
        return point(x, y);
    }
    // s then r, each little-endian.
    Bytes sign(const Bytes &d, const Bytes &digest, const Bytes &k) const
    {
        Num e = numFromLe(digest.data(), n), kk = numFromLe(k.data(), n), r{}, ry{}, s{}, t{};
        ar.mod(e, q);
        if (e == Num{})
            e = Num{1};
        ar.mod(kk, q);
        ar.mulK(kk, gx, gy, r, ry, a, p);
        ar.mod(r, q);
        ar.mulMod(s, r, numFromLe(d.data(), n), q);
        ar.mulMod(t, kk, e, q);
        ar.addMod(s, s, t, q);
        return point(s, r);
    }
    Bytes vko(const Bytes &d, const Bytes &ukm, const Bytes &peer) const
    {
        Num t = numFromLe(ukm.data(), ukm.size()), h{}, x{}, y{};
        EXPECT_EQ(sign2012_div_complete_512_bit(h.data(), par->m, par->q), 0u);
        ar.mulMod(t, h, t, q);
        ar.mulMod(t, t, numFromLe(d.data(), n), q);
        ar.mulK(t, numFromLe(peer.data(), n), numFromLe(peer.data() + n, n), x, y, a, p);
        return point(x, y);
    }
};

const sign2012_par_t *const kAllTables[14] = {
    &gost3410_param_GostR3410_2001_CryptoPro_TestParamSet, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet,   &gost3410_param_GostR3410_2001_CryptoPro_C_ParamSet,
    &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_XchB_ParamSet,
    &gost3410_param_tc26_gost_3410_12_256_paramSetA,       &gost3410_param_tc26_gost_3410_12_256_paramSetB,
    &gost3410_param_tc26_gost_3410_12_256_paramSetC,       &gost3410_param_tc26_gost_3410_12_256_paramSetD,
    &gost3410_param_tc26_gost_3410_12_512_paramSetTest,    &gost3410_param_tc26_gost_3410_12_512_paramSetA,
    &gost3410_param_tc26_gost_3410_12_512_paramSetB,       &gost3410_param_tc26_gost_3410_12_512_paramSetC,
};

// Random n bytes below 2^(8n - 2), and so below every q of the tables.
Bytes scalar(size_t n, uint64_t seed)
{
    Bytes b = vrt::test::randomBytes(n, seed);
    b[n - 1] &= 0x3F;
    return b;
}

TEST_F(Gost3410Sign, ContextsMatchTheAffineRoutinesOnEveryTable)
{
    for (int set = 0; set < 14; ++set) {
        const sign2012_par_t *par = kAllTables[set];
        SCOPED_TRACE(set);
        const Reference ref(par);
        const size_t n = ref.n;
        const Bytes d = scalar(n, 100 + set), k = scalar(n, 200 + set), digest = vrt::test::randomBytes(n, 300 + set);
        const Bytes peerD = scalar(n, 400 + set), ukm = vrt::test::randomBytes(8, 500 + set);

        // Key pair and public key, also from a stored key that is not reduced.
        StackCtx s(par);
        ASSERT_EQ(sign2012_generate_pair(&s.ctx, d.data()), 0u);
        const Bytes pub(s.kp.pub.data, s.kp.pub.data + 2 * n);
        EXPECT_EQ(toHex(pub), toHex(ref.publicKey(d)));
        // d + q, or d + q - 2^(8n) where that passes 2^(8n): either way the
        // long way gives the public key of that number.
        Num big = numFromLe(d.data(), n), q = fieldOf(par->q);
        (n == 64 ? sign2012_add_512_bit : sign2001_add_256_bit)(big.data(), big.data(), q.data());
        StackCtx unreduced(par);
        binstr_t bs;
        const Bytes bigBytes = numBytes(big, n);
        ASSERT_EQ(genkey_load(&unreduced.kp.key, __binstr_init(&bs, bigBytes.data(), n), nullptr), 0u);
        ASSERT_EQ(sign2012_create_pub_key(&unreduced.ctx), 0u);
        EXPECT_EQ(toHex(Bytes(unreduced.kp.pub.data, unreduced.kp.pub.data + 2 * n)), toHex(ref.publicKey(bigBytes)));

        // Signing with little-endian halves, against the long way.
        s.setAux(k);
        s.ctx.flags = 0;
        Bytes sig(2 * n);
        ASSERT_EQ(sign2012_sign(&s.ctx, sig.data(), digest.data()), 0u);
        EXPECT_EQ(toHex(sig), toHex(ref.sign(d, digest, k)));
        EXPECT_EQ(sign2012_verify(&s.ctx, sig.data(), digest.data()), 0u);
        Bytes bad = sig;
        bad[0] ^= 1;
        EXPECT_EQ(sign2012_verify(&s.ctx, bad.data(), digest.data()), 1u);
        // A k of n bytes at or above q (or wrapped past 2^(8n)) is taken modulo q.
        const Bytes kBig = numBytes([&] {
            Num v = numFromLe(k.data(), n);
            (n == 64 ? sign2012_add_512_bit : sign2001_add_256_bit)(v.data(), v.data(), q.data());
            return v;
        }(), n);
        s.setAux(kBig);
        Bytes sig2(2 * n);
        ASSERT_EQ(sign2012_sign(&s.ctx, sig2.data(), digest.data()), 0u);
        EXPECT_EQ(toHex(sig2), toHex(ref.sign(d, digest, kBig)));

        // VKO with a peer of the same table, against the long way.
        StackCtx peer(par);
        ASSERT_EQ(sign2012_generate_pair(&peer.ctx, peerD.data()), 0u);
        const Bytes peerPub(peer.kp.pub.data, peer.kp.pub.data + 2 * n);
        s.setAux(ukm);
        Bytes shared(2 * n);
        ASSERT_EQ(sign2012_generate_VKO(&s.ctx, shared.data(), peerPub.data()), 0u);
        EXPECT_EQ(toHex(shared), toHex(ref.vko(d, ukm, peerPub)));
        peer.setAux(ukm);
        Bytes back(2 * n);
        ASSERT_EQ(sign2012_generate_VKO(&peer.ctx, back.data(), pub.data()), 0u);
        EXPECT_EQ(back, shared);

        // A copy of the table elsewhere in memory gives the same results.
        const sign2012_par_t copy = *par;
        StackCtx c(&copy);
        ASSERT_EQ(sign2012_generate_pair(&c.ctx, d.data()), 0u);
        EXPECT_EQ(Bytes(c.kp.pub.data, c.kp.pub.data + 2 * n), pub);
    }
}

// k G through the shared window table, with scalars that sit on its edges:
// the smallest ones, the largest below q, digits that carry into the next
// window or do not, and single bits on both sides of window and word
// boundaries. Keys and the signing k give the same points as the long way
// on every table. One test per table: the long way is slow in an
// unoptimised sanitizer build, and the tables then run side by side, each
// well within the per-test time limit.
class Gost3410SignEdges : public Gost3410Sign, public ::testing::WithParamInterface<int> {};

TEST_P(Gost3410SignEdges, WindowTableEdgeScalars)
{
    const int set = GetParam();
    const sign2012_par_t *par = kAllTables[set];
    const Reference ref(par);
    const size_t n = ref.n, bits = 8 * n;
    const Num q = fieldOf(par->q);
    const auto below_q = [&](uint64_t m) {
        Num v = q, sub{m};
        (n == 64 ? sign2012_sub_512_bit : sign2001_sub_256_bit)(v.data(), v.data(), sub.data());
        return numBytes(v, n);
    };
    const auto bit = [&](size_t b) {
        Num v{};
        v[b / 64] = uint64_t(1) << (b % 64);
        return numBytes(v, n);
    };
    const auto fill = [&](uint8_t byte, uint8_t lowest) {
        Bytes v(n, byte);
        v[0] = lowest;
        return v;
    };
    std::vector<Bytes> scalars = {numBytes(Num{1}, n), numBytes(Num{2}, n), numBytes(Num{15}, n),
                                  numBytes(Num{16}, n), numBytes(Num{17}, n), below_q(1), below_q(2),
                                  below_q(15), below_q(16), fill(0xFF, 0xFF), fill(0xFF, 0xF0),
                                  fill(0xF0, 0xF0), fill(0x0F, 0x0F), fill(0x00, 0xF0)};
    for (size_t b : {size_t(3), size_t(4), size_t(5), size_t(9), size_t(10), size_t(59), size_t(60), size_t(63),
                     size_t(64), size_t(65), size_t(127), size_t(128), bits / 2 - 1, bits - 6, bits - 5, bits - 4,
                     bits - 2, bits - 1})
        scalars.push_back(bit(b));
    // Digit patterns repeated every 4 and every 5 bits: 16 (the largest
    // digit without a carry), 17 and 31 (negative digits whose carries
    // run through the whole scalar), 8 and 15.
    for (const auto &[width, digit] : std::vector<std::pair<size_t, uint64_t>>{
             {5, 16}, {5, 17}, {5, 31}, {4, 8}, {4, 15}, {5, 1}}) {
        Num v{};
        for (size_t at = 0; at + width <= bits - 2; at += width)
            for (size_t j = 0; j < width; ++j)
                if ((digit >> j) & 1)
                    v[(at + j) / 64] |= uint64_t(1) << ((at + j) % 64);
        scalars.push_back(numBytes(v, n));
    }
    for (uint64_t small : {31u, 32u, 33u})
        scalars.push_back(numBytes(Num{small}, n));
    const Bytes d = scalar(n, 600 + set), digest = vrt::test::randomBytes(n, 700 + set);
    StackCtx signer(par);
    ASSERT_EQ(sign2012_generate_pair(&signer.ctx, d.data()), 0u);
    for (const Bytes &k : scalars) {
        SCOPED_TRACE(toHex(k));
        // The long way takes the key reduced: its ladder is not meant to
        // pass through a multiple of q.
        Num reduced = numFromLe(k.data(), n);
        ref.ar.mod(reduced, q);
        StackCtx owner(par);
        binstr_t bs;
        ASSERT_EQ(genkey_load(&owner.kp.key, __binstr_init(&bs, k.data(), n), nullptr), 0u);
        ASSERT_EQ(sign2012_create_pub_key(&owner.ctx), 0u);
        const Bytes kG = ref.publicKey(numBytes(reduced, n));
        EXPECT_EQ(toHex(Bytes(owner.kp.pub.data, owner.kp.pub.data + 2 * n)), toHex(kG));

        // The signature from that point: r = x mod q, s = r d + k e mod q.
        Num r = numFromLe(kG.data(), n), e = numFromLe(digest.data(), n), sv{}, t{};
        ref.ar.mod(r, q);
        ref.ar.mod(e, q);
        if (e == Num{})
            e = Num{1};
        ref.ar.mulMod(sv, r, numFromLe(d.data(), n), q);
        ref.ar.mulMod(t, reduced, e, q);
        ref.ar.addMod(sv, sv, t, q);
        const Bytes expected = ref.point(sv, r);
        signer.setAux(k);
        signer.ctx.flags = 0;
        Bytes sig(2 * n);
        if (std::all_of(expected.begin() + n, expected.end(), [](uint8_t b) { return b == 0; })) {
            // G of the sets whose base point has x = 0: r = 0 for k = 1.
            EXPECT_EQ(sign2012_sign(&signer.ctx, sig.data(), digest.data()), 11u);
            continue;
        }
        ASSERT_EQ(sign2012_sign(&signer.ctx, sig.data(), digest.data()), 0u);
        EXPECT_EQ(toHex(sig), toHex(expected));
        EXPECT_EQ(sign2012_verify(&signer.ctx, sig.data(), digest.data()), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTable, Gost3410SignEdges, ::testing::Range(0, 14));

TEST_F(Gost3410Sign, OutsidePointsAreRefused)
{
    for (int set : {1, 6, 11, 13}) {
        const sign2012_par_t *par = kAllTables[set];
        SCOPED_TRACE(set);
        const Reference ref(par);
        const size_t n = ref.n;
        const Bytes d = scalar(n, 600 + set), digest = vrt::test::randomBytes(n, 601 + set);
        StackCtx s(par);
        ASSERT_EQ(sign2012_generate_pair(&s.ctx, d.data()), 0u);
        const Bytes pub(s.kp.pub.data, s.kp.pub.data + 2 * n);
        Bytes offCurve = pub;
        offCurve[n] ^= 1;
        std::vector<Bytes> bad = {Bytes(2 * n, 0), offCurve};
        if (set == 6 || set == 13) {
            // A point of the curve with a component of small order.
            bad.push_back(pointOutsideSubgroup(par));
            ASSERT_EQ(bad.back().size(), 2 * n);
        }
        for (const Bytes &peer : bad) {
            Bytes out(2 * n, 0xEE);
            EXPECT_EQ(sign2012_generate_VKO(&s.ctx, out.data(), peer.data()), 1u);
            EXPECT_EQ(out, Bytes(2 * n, 0xEE));
        }
        // A signature does not verify under a key that is no point of the curve.
        s.setAux(scalar(n, 602 + set));
        Bytes sig(2 * n);
        ASSERT_EQ(sign2012_sign(&s.ctx, sig.data(), digest.data()), 0u);
        memcpy(s.kp.pub.data, offCurve.data(), 2 * n);
        EXPECT_EQ(sign2012_verify(&s.ctx, sig.data(), digest.data()), 1u);
    }
}

TEST_F(Gost3410Sign, SelfTestPasses)
{
    EXPECT_EQ(sign2012_self_test(&hlcpInstance), 0u);
}

TEST_F(Gost3410Sign, VkoUkmEdges)
{
    const sign2012_par_t *par = &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet;
    const Bytes priv = vrt::test::randomBytes(32, 11), peerPriv = vrt::test::randomBytes(32, 12);
    StackCtx peer(par);
    ASSERT_EQ(sign2012_generate_pair(&peer.ctx, peerPriv.data()), 0u);
    const Bytes peerPub(peer.kp.pub.data, peer.kp.pub.data + 64);

    StackCtx s(par);
    binstr_t privStr;
    ASSERT_EQ(genkey_load(&s.kp.key, __binstr_init(&privStr, priv.data(), 32), nullptr), 0u);
    Bytes none(64), one(64), zero(64);
    ASSERT_EQ(sign2012_generate_VKO(&s.ctx, none.data(), peerPub.data()), 0u);
    s.setAux(Bytes{0x01});
    ASSERT_EQ(sign2012_generate_VKO(&s.ctx, one.data(), peerPub.data()), 0u);
    EXPECT_EQ(none, one) << "an empty aux stands for UKM 1";
    s.setAux(Bytes(8, 0));
    ASSERT_EQ(sign2012_generate_VKO(&s.ctx, zero.data(), peerPub.data()), 0u);
    EXPECT_EQ(zero, Bytes(64, 0)) << "an all-zero UKM is the number 0";
    s.setAux(Bytes(33, 1));
    EXPECT_EQ(sign2012_generate_VKO(&s.ctx, zero.data(), peerPub.data()), 3u) << "UKM wider than n";
}

TEST_F(Gost3410Sign, KeyPairCandidates)
{
    for (const sign2012_par_t *par : {&gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet,
                                      &gost3410_param_tc26_gost_3410_12_512_paramSetA}) {
        SCOPED_TRACE(par->bits);
        const size_t n = par->bits / 8;
        const Num q = fieldOf(par->q);
        StackCtx s(par);
        Bytes before(s.kp.pub.data, s.kp.pub.data + 2 * n);

        EXPECT_EQ(sign2012_generate_pair(&s.ctx, numBytes(q, n).data()), 1u) << "candidate = q";
        EXPECT_EQ(sign2012_generate_pair(&s.ctx, Bytes(n, 0).data()), 3u) << "candidate = 0";
        EXPECT_EQ(Bytes(s.kp.pub.data, s.kp.pub.data + 2 * n), before) << "a failure writes nothing";

        Num q1 = q;
        q1[0] += 1;  // no carry: the low word of q is odd
        ASSERT_EQ(sign2012_generate_pair(&s.ctx, numBytes(q1, n).data()), 0u);
        Bytes g = numBytes(fieldOf(par->x), n), gy = numBytes(fieldOf(par->y), n);
        g.insert(g.end(), gy.begin(), gy.end());
        EXPECT_EQ(toHex(Bytes(s.kp.pub.data, s.kp.pub.data + 2 * n)), toHex(g)) << "q + 1 gives d = 1, Q = G";
        EXPECT_EQ(numFromLe(s.kp.key.secret.data, n), (Num{1})) << "d stored reduced";

        // A key pair without a public-key buffer, or a holder of another size.
        StackCtx nopub(par);
        binstr_free(&nopub.kp.pub);
        EXPECT_EQ(sign2012_generate_pair(&nopub.ctx, numBytes(q1, n).data()), 3u);
        EXPECT_EQ(sign2012_generate_pair(&s.ctx, nullptr), 3u);
        genkey_pair_t odd{};
        ASSERT_EQ(genkey_pair_alloc(&odd, n / 2, GENKEY_MASK_NONE, 2 * n), 0u);
        sign2012_ctx_t oc{};
        __sign2012_ctx_init(&oc, par);
        oc.keys = &odd;
        EXPECT_EQ(sign2012_generate_pair(&oc, numBytes(q1, n).data()), 3u);
        EXPECT_EQ(sign2012_create_pub_key(&oc), 3u);
        genkey_pair_free(&odd);
    }
}

TEST_F(Gost3410Sign, SigningEdges)
{
    auto vectors = signVectors();
    for (size_t i : {0u, 1u}) {
        auto &v = vectors[i];
        SCOPED_TRACE(v.name);
        const Num q = fieldOf(v.par->q);
        StackCtx s(v.par);
        ASSERT_EQ(sign2012_generate_pair(&s.ctx, v.d.data()), 0u);

        // k = 0 and k = q give r = 0: status 11, nothing written.
        for (const Bytes &k : {Bytes(v.n, 0), numBytes(q, v.n)}) {
            s.setAux(k);
            Bytes sig(2 * v.n, 0xA5);
            EXPECT_EQ(sign2012_sign(&s.ctx, sig.data(), v.digest.data()), 11u);
            EXPECT_EQ(sig, Bytes(2 * v.n, 0xA5));
        }
        // A k buffer shorter than n is refused.
        s.setAux(Bytes(v.n - 1, 1));
        Bytes sig(2 * v.n);
        EXPECT_EQ(sign2012_sign(&s.ctx, sig.data(), v.digest.data()), 3u);

        // A digest of 0 or of q is signed and verified as e = 1.
        s.setAux(v.k);
        Bytes one = numBytes(Num{1}, v.n), s1(2 * v.n), s0(2 * v.n), sq(2 * v.n);
        ASSERT_EQ(sign2012_sign(&s.ctx, s1.data(), one.data()), 0u);
        ASSERT_EQ(sign2012_sign(&s.ctx, s0.data(), Bytes(v.n, 0).data()), 0u);
        ASSERT_EQ(sign2012_sign(&s.ctx, sq.data(), numBytes(q, v.n).data()), 0u);
        EXPECT_EQ(s0, s1);
        EXPECT_EQ(sq, s1);
        EXPECT_EQ(sign2012_verify(&s.ctx, s1.data(), Bytes(v.n, 0).data()), 0u);
        EXPECT_EQ(sign2012_verify(&s.ctx, s1.data(), numBytes(q, v.n).data()), 0u);
    }
}

TEST_F(Gost3410Sign, VerificationRefusesOutOfRangeHalves)
{
    auto vectors = signVectors();
    for (size_t i : {0u, 1u}) {
        auto &v = vectors[i];
        SCOPED_TRACE(v.name);
        const Num q = fieldOf(v.par->q);
        StackCtx s(v.par);
        memcpy(s.kp.pub.data, v.pub.data(), v.pub.size());
        auto withHalves = [&](const Bytes &sHalf, const Bytes &rHalf) {
            Bytes sig = sHalf;
            sig.insert(sig.end(), rHalf.begin(), rHalf.end());
            return sig;  // big-endian halves
        };
        const Bytes sOk(v.sig.begin(), v.sig.begin() + v.n), rOk(v.sig.begin() + v.n, v.sig.end());
        Bytes qBe = numBytes(q, v.n);
        std::reverse(qBe.begin(), qBe.end());
        Bytes qPlusR = qBe;  // r + q: the same residue, out of range
        {
            Num r = numFromHex(toHex(rOk)), rq{};
            (v.n == 64 ? sign2012_add_512_bit : sign2001_add_256_bit)(rq.data(), r.data(), q.data());
            qPlusR = numBytes(rq, v.n);
            std::reverse(qPlusR.begin(), qPlusR.end());
        }
        const Bytes zero(v.n, 0);
        EXPECT_EQ(sign2012_verify(&s.ctx, withHalves(sOk, rOk).data(), v.digest.data()), 0u);
        EXPECT_EQ(sign2012_verify(&s.ctx, withHalves(zero, rOk).data(), v.digest.data()), 1u) << "s = 0";
        EXPECT_EQ(sign2012_verify(&s.ctx, withHalves(qBe, rOk).data(), v.digest.data()), 1u) << "s = q";
        EXPECT_EQ(sign2012_verify(&s.ctx, withHalves(sOk, zero).data(), v.digest.data()), 1u) << "r = 0";
        EXPECT_EQ(sign2012_verify(&s.ctx, withHalves(sOk, qBe).data(), v.digest.data()), 1u) << "r = q";
        EXPECT_EQ(sign2012_verify(&s.ctx, withHalves(sOk, qPlusR).data(), v.digest.data()), 1u) << "r + q";
        EXPECT_EQ(sign2012_verify(&s.ctx, Bytes(2 * v.n, 0xFF).data(), v.digest.data()), 1u);

        // A public-key buffer too short for x and y is refused, not read past.
        StackCtx shortPub(v.par);
        binstr_free(&shortPub.kp.pub);
        ASSERT_EQ(binstr_alloc(&shortPub.kp.pub, v.n), 0u);
        EXPECT_EQ(sign2012_verify(&shortPub.ctx, v.sig.data(), v.digest.data()), 3u);
    }
}

TEST_F(Gost3410Sign, UnsupportedSizesAndMissingPieces)
{
    sign2012_par_t odd = gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet;
    odd.bits = 384;
    StackCtx s(&odd);
    s.setAux(Bytes(48, 1));
    Bytes buf(256), in(256, 1);
    EXPECT_EQ(sign2012_sign(&s.ctx, buf.data(), in.data()), 3u);
    EXPECT_EQ(sign2012_verify(&s.ctx, in.data(), in.data()), 3u);
    EXPECT_EQ(sign2012_generate_pair(&s.ctx, in.data()), 3u);
    EXPECT_EQ(sign2012_create_pub_key(&s.ctx), 3u);
    EXPECT_EQ(sign2012_generate_VKO(&s.ctx, buf.data(), in.data()), 3u);
    EXPECT_EQ(Bytes(s.kp.pub.data, s.kp.pub.data + s.kp.pub.len), Bytes(s.kp.pub.len, 0)) << "nothing touched";

    // A null context or table is refused by every entry.
    StackCtx none(nullptr);
    EXPECT_EQ(none.ctx.params, nullptr);
    EXPECT_EQ(none.ctx.flags, 1u);
    EXPECT_EQ(__sign2012_ctx_init(&none.ctx, nullptr), 3u);
    EXPECT_EQ(__sign2012_ctx_init(nullptr, &odd), 3u);
    EXPECT_EQ(sign2012_sign(&none.ctx, buf.data(), in.data()), 3u);
    EXPECT_EQ(sign2012_verify(nullptr, in.data(), in.data()), 3u);
    EXPECT_EQ(sign2012_generate_VKO(nullptr, buf.data(), in.data()), 3u);
    EXPECT_EQ(sign2001_gen_key_pair(nullptr, in.data()), 3u);
    EXPECT_EQ(sign2012_gen_pub_key(&none.ctx), 3u);

    // A context without a key pair.
    sign2012_ctx_t bare{};
    __sign2012_ctx_init(&bare, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
    EXPECT_EQ(sign2012_sign(&bare, buf.data(), in.data()), 3u);
    EXPECT_EQ(sign2012_verify(&bare, in.data(), in.data()), 3u);
    EXPECT_EQ(sign2012_generate_pair(&bare, in.data()), 3u);
    EXPECT_EQ(sign2012_generate_VKO(&bare, buf.data(), in.data()), 3u);
}

TEST_F(Gost3410Sign, ContextLoadingAndByteOrderRoutines)
{
    const sign2012_par_t *par = &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet;
    EXPECT_EQ(sign2012_info_load(nullptr, nullptr, nullptr, nullptr, nullptr), 3u);
    AllocCtx c(par, 32);
    EXPECT_EQ(c->flags, 1u);
    EXPECT_EQ(sign2012_info_load(c.ctx, nullptr, nullptr, nullptr, nullptr), 1u) << "nothing to load";
    const Bytes pub = vrt::test::randomBytes(64, 3), aux = vrt::test::randomBytes(32, 4);
    EXPECT_EQ(sign2012_info_load(c.ctx, nullptr, nullptr, pub.data(), aux.data()), 0u);
    EXPECT_EQ(c.pub(), pub);
    EXPECT_EQ(Bytes(c->aux.data, c->aux.data + c->aux.len), aux);
    sign2012_ctx_free(nullptr);

    Bytes b(64), b2(128);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < b2.size(); ++i) b2[i] = static_cast<uint8_t>(i);
    const Bytes r1 = halvesReversed(b), r2 = halvesReversed(b2);
    sign2001_rotate_DS_RFC4490(b.data());
    sign2012_rotate_DS_TC26(b2.data());
    EXPECT_EQ(b, r1);
    EXPECT_EQ(b2, r2);
}

// ---- OpenSSL's GOST engine as a peer ----
//
// Byte orders, checked against the engine: `openssl pkey -text` prints the
// private key and the public X and Y as big-endian hex numbers, which the
// library holds as little-endian bytes (each reversed). `pkeyutl -sign`
// takes the digest file as a little-endian number, the library's own digest
// order, so the digest bytes pass unchanged. The engine's signature is s then
// r, each half big-endian: the library's form with the big-endian flag set,
// so signatures also pass unchanged.

struct PeerCase {
    const char *algorithm;
    const sign2012_par_t *par;
};

std::string field(const std::string &text, const std::string &label)
{
    // "label" then hex digits and colons/whitespace, up to the next label.
    std::regex re(label + R"(\s*([0-9A-Fa-f:\s]+))");
    std::smatch m;
    if (!std::regex_search(text, m, re))
        return {};
    std::string hex;
    for (char ch : m[1].str())
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
    // The engine prints numbers without leading zeros.
    if (hex.size() % 2)
        hex.insert(hex.begin(), '0');
    return hex;
}

TEST_F(Gost3410Sign, OpensslEngineInteroperates)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    for (const PeerCase &pc : {PeerCase{"gost2012_256", &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet},
                               PeerCase{"gost2012_512", &gost3410_param_tc26_gost_3410_12_512_paramSetA}}) {
        SCOPED_TRACE(pc.algorithm);
        const size_t n = pc.par->bits / 8;
        vrt::test::TempDir dir;
        const std::string key = dir.file("key.pem");
        ASSERT_EQ(vrt::test::runOpenssl({"genpkey", "-algorithm", pc.algorithm, "-pkeyopt", "paramset:A", "-out", key}).status, 0);
        auto text = vrt::test::runOpenssl({"pkey", "-in", key, "-text", "-noout"});
        ASSERT_EQ(text.status, 0);
        const std::string d = field(text.output, "Private key:"), x = field(text.output, "X:"), y = field(text.output, "Y:");
        ASSERT_FALSE(d.empty());
        ASSERT_FALSE(x.empty());
        ASSERT_FALSE(y.empty());

        // The library derives the engine's public key from the engine's private key.
        StackCtx s(pc.par);
        ASSERT_EQ(sign2012_generate_pair(&s.ctx, leBytes(d, n).data()), 0u);
        Bytes expectPub = leBytes(x, n), py = leBytes(y, n);
        expectPub.insert(expectPub.end(), py.begin(), py.end());
        ASSERT_EQ(toHex(Bytes(s.kp.pub.data, s.kp.pub.data + 2 * n)), toHex(expectPub));

        for (int round = 0; round < 2; ++round) {
            const Bytes digest = vrt::test::randomBytes(n, 100 + round);
            const std::string dg = dir.file("digest.bin"), sigFile = dir.file("sig.bin");
            vrt::test::writeFile(dg, digest);

            // Engine signs, library verifies.
            ASSERT_EQ(vrt::test::runOpenssl({"pkeyutl", "-sign", "-inkey", key, "-in", dg, "-out", sigFile}).status, 0);
            const Bytes theirs = vrt::test::readFile(sigFile);
            ASSERT_EQ(theirs.size(), 2 * n);
            EXPECT_EQ(sign2012_verify(&s.ctx, theirs.data(), digest.data()), 0u);
            Bytes other = digest;
            other[n - 1] ^= 0x80;
            EXPECT_EQ(sign2012_verify(&s.ctx, theirs.data(), other.data()), 1u);

            // Library signs, engine verifies.
            s.setAux(vrt::test::randomBytes(n, 200 + round));
            Bytes ours(2 * n);
            ASSERT_EQ(sign2012_sign(&s.ctx, ours.data(), digest.data()), 0u);
            vrt::test::writeFile(sigFile, ours);
            auto ver = vrt::test::runOpenssl({"pkeyutl", "-verify", "-inkey", key, "-in", dg, "-sigfile", sigFile});
            EXPECT_EQ(ver.status, 0) << ver.output;
            EXPECT_NE(ver.output.find("Signature Verified Successfully"), std::string::npos) << ver.output;
            // And refuses it for another digest.
            vrt::test::writeFile(dg, other);
            ver = vrt::test::runOpenssl({"pkeyutl", "-verify", "-inkey", key, "-in", dg, "-sigfile", sigFile});
            EXPECT_NE(ver.status, 0);
        }
    }
}

}  // namespace

} // namespace gost3410_sign_test
