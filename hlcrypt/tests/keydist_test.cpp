// Key agreement: KEG and the VKO for GOST 28147-89 transport against
// openssl's derive (-pkeyopt ukmhex:), the UKM rules, and refused peer points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kdf_support.h"

namespace keydist_test {

using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Checks key agreement against openssl and against itself. In the openssl comparison two key pairs
// per curve are generated there, parsed from its text output and turned into little-endian bytes;
// both sides then derive, and the results must equal each other and openssl's. The remaining cases
// need no openssl and take their public points from a signature context or from the curve's base
// point. The fixture starts the library once for all of them.
class KeyAgreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

// Collects the hex digits that follow a label in openssl's text output, skipping colons, spaces
// and line breaks inside the number. The result is empty when the label is missing.
std::string field(const std::string &text, const std::string &name)
{
    size_t at = text.find(name);
    if (at == std::string::npos)
        return {};
    std::string hex;
    for (size_t i = at + name.size(); i < text.size(); ++i) {
        char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
        else if (c != ':' && c != ' ' && c != '\n')
            break;
        // A line that starts without indentation belongs to the next label. Without this stop, a
        // label beginning with a letter from a to f would add that letter to the number. Line
        // breaks before the first digit are passed over, so the number may start below its label.
        if (c == '\n' && !hex.empty() && i + 1 < text.size() && !std::isspace(static_cast<unsigned char>(text[i + 1])))
            break;
    }
    return hex;
}

// openssl prints big-endian numbers; the library takes little-endian bytes.
Bytes le(const std::string &hex, size_t n)
{
    // Short numbers are padded in front: for n = 32, 62 digits gain two zeros. The min keeps the
    // subtraction from wrapping when there are more than 2n digits, in which case the result is
    // longer than n bytes. Empty text gives n zero bytes.
    Bytes b = fromHex(std::string(2 * n - std::min(hex.size(), 2 * n), '0') + hex);
    std::reverse(b.begin(), b.end());
    return b;
}

// pem and pub are paths of key files; priv and point are the same key as little-endian bytes, with
// point holding x and then y.
struct Party {
    std::string pem, pub;
    Bytes priv, point;
};

// The returned paths lie inside dir, so dir must outlive the Party. Reusing a name overwrites the
// earlier files.
Party makeParty(const vrt::test::TempDir &dir, const std::string &name, const char *alg, const char *paramset, size_t n)
{
    Party p;
    p.pem = dir.file(name + ".pem");
    p.pub = dir.file(name + ".pub");
    EXPECT_EQ(vrt::test::runOpenssl({"genpkey", "-algorithm", alg, "-pkeyopt", std::string("paramset:") + paramset,
                                     "-out", p.pem})
                  .status,
              0);
    EXPECT_EQ(vrt::test::runOpenssl({"pkey", "-in", p.pem, "-pubout", "-out", p.pub}).status, 0);
    auto text = vrt::test::runOpenssl({"pkey", "-in", p.pem, "-text", "-noout"});
    p.priv = le(field(text.output, "Private key:"), n);
    p.point = le(field(text.output, "X:"), n);
    Bytes y = le(field(text.output, "Y:"), n);
    p.point.insert(p.point.end(), y.begin(), y.end());
    return p;
}

std::string opensslDerive(const Party &own, const Party &peer, const Bytes &ukm)
{
    vrt::test::TempDir dir;
    // The UKM is passed in the byte order the library gets, unlike the key numbers, which are
    // reversed.
    auto r = vrt::test::runOpenssl({"pkeyutl", "-derive", "-inkey", own.pem, "-peerkey", peer.pub, "-pkeyopt",
                                    "ukmhex:" + toHex(ukm), "-out", dir.file("k")});
    EXPECT_EQ(r.status, 0);
    return toHex(vrt::test::readFile(dir.file("k")));
}

// alg and paramset select the curve for openssl, params for the library; both must mean the same
// curve or the derived keys differ. n is the byte length of a private key and of one coordinate.
struct Curve {
    const char *alg, *paramset;
    const sign2012_par_t *params;
    size_t n;
};
const Curve kCurves[] = {
    {"gost2012_256", "TCA", &gost3410_param_tc26_gost_3410_12_256_paramSetA, 32},
    {"gost2012_256", "A", &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet, 32},
    {"gost2012_512", "A", &gost3410_param_tc26_gost_3410_12_512_paramSetA, 64},
    {"gost2012_512", "C", &gost3410_param_tc26_gost_3410_12_512_paramSetC, 64},
};

TEST_F(KeyAgreement, EqualsOpensslDerive)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    vrt::test::TempDir dir;
    // Raised at each draw, so no UKM or H repeats a seed from one curve to the next.
    uint64_t seed = 900;
    for (auto &c : kCurves) {
        SCOPED_TRACE(std::string(c.alg) + " " + c.paramset);
        Party a = makeParty(dir, "a", c.alg, c.paramset, c.n), b = makeParty(dir, "b", c.alg, c.paramset, c.n);
        ASSERT_EQ(a.priv.size(), c.n);
        // VKO KEK with an 8-byte UKM.
        Bytes ukm = vrt::test::randomBytes(8, seed++), kek(32), kek2(32);
        // Derived from both sides with the roles swapped. Agreement between them shows a shared
        // secret, and the openssl comparison then shows that it is the right one.
        ASSERT_EQ(hlcKEG28147(a.priv.data(), b.point.data(), ukm.data(), c.params, kek.data()), 0u);
        ASSERT_EQ(hlcKEG28147(b.priv.data(), a.point.data(), ukm.data(), c.params, kek2.data()), 0u);
        EXPECT_EQ(kek, kek2);
        EXPECT_EQ(toHex(kek), opensslDerive(a, b, ukm));
        // KEG with a 32-byte H. (An H whose first half is zero is left out:
        // there the library takes the UKM 1 while openssl's engine takes 2^120.)
        Bytes h = vrt::test::randomBytes(32, seed++), keg(64), keg2(64);
        ASSERT_EQ(hlcKEG(a.priv.data(), b.point.data(), h.data(), c.params, keg.data()), 0u);
        ASSERT_EQ(hlcKEG(b.priv.data(), a.point.data(), h.data(), c.params, keg2.data()), 0u);
        EXPECT_EQ(keg, keg2);
        EXPECT_EQ(toHex(keg), opensslDerive(a, b, h));
    }
}

// The first 16 bytes of H act as a big-endian UKM, and a value of 0 must give the same key as 1.
TEST_F(KeyAgreement, KegUkmOfZeroIsOne)
{
    auto *params = &gost3410_param_tc26_gost_3410_12_256_paramSetA;
    Bytes priv = vrt::test::randomBytes(32, 60);
    // Byte 31 is the highest in little-endian order; clearing its top two bits keeps the random
    // number below 2^254.
    priv[31] &= 0x3f;
    // Public key of a second private key, from the signature context.
    sign2012_ctx_t *ctx = nullptr;
    ASSERT_EQ(sign2012_ctx_alloc(&ctx, 32, GENKEY_MASK_NONE, 64, 0), 0u);
    ASSERT_EQ(__sign2012_ctx_init(ctx, params), 0u);
    Bytes other = vrt::test::randomBytes(32, 61);
    other[31] &= 0x3f;
    ASSERT_EQ(sign2012_info_load(ctx, other.data(), nullptr, nullptr, nullptr), 0u);
    ASSERT_EQ(sign2012_create_pub_key(ctx), 0u);
    // The 64 bytes are copied out here because they are reached through the context, which is
    // freed on the next line.
    Bytes pub(ctx->keys->pub.data, ctx->keys->pub.data + 64);
    sign2012_ctx_free(ctx);

    Bytes h0(32, 0), h1(32, 0), out0(64), out1(64), out2(64);
    // Both inputs get the same nonzero bytes after the UKM, so their outputs can differ only
    // through the UKM.
    for (int i = 16; i < 24; ++i)
        h0[i] = h1[i] = static_cast<uint8_t>(i);
    h1[15] = 1;
    ASSERT_EQ(hlcKEG(priv.data(), pub.data(), h0.data(), params, out0.data()), 0u);
    ASSERT_EQ(hlcKEG(priv.data(), pub.data(), h1.data(), params, out1.data()), 0u);
    EXPECT_EQ(out0, out1);
    h1[0] = 1; // UKM 2^120 + 1 now
    ASSERT_EQ(hlcKEG(priv.data(), pub.data(), h1.data(), params, out2.data()), 0u);
    // Proves that the UKM does enter the key; otherwise the equality above would hold for any two
    // values.
    EXPECT_NE(out2, out1);

    sign2012_par_t odd = *params;
    // 384 is neither of the sizes in use here, 256 and 512 bits, and both functions must refuse
    // it.
    odd.bits = 384;
    EXPECT_EQ(hlcKEG(priv.data(), pub.data(), h0.data(), &odd, out0.data()), 3u);
    EXPECT_EQ(hlcKEG(nullptr, pub.data(), h0.data(), params, out0.data()), 3u);
    EXPECT_EQ(hlcKEG(priv.data(), pub.data(), nullptr, params, out0.data()), 3u);
    EXPECT_EQ(hlcKEG28147(priv.data(), pub.data(), h0.data(), &odd, out0.data()), 3u);

    // An all-zero 8-byte UKM gives no key.
    Bytes zero(8, 0);
    // Here a zero UKM is not replaced by 1 as in hlcKEG. The status is 1, not the 3 of a refused
    // argument.
    EXPECT_EQ(hlcKEG28147(priv.data(), pub.data(), zero.data(), params, out0.data()), 1u);
}

TEST_F(KeyAgreement, BadPeerPointsAreRefused)
{
    for (auto &c : kCurves) {
        SCOPED_TRACE(std::string(c.alg) + " " + c.paramset);
        const size_t n = c.n;
        Bytes priv = vrt::test::randomBytes(n, 70);
        priv[n - 1] &= 0x3f;
        Bytes base(2 * n);
        for (size_t i = 0; i < n; ++i) {
            // The parameters hold 64-bit words, lowest first, and are spread into little-endian
            // bytes: byte 9 comes from word 1, shifted right by 8.
            base[i] = static_cast<uint8_t>(c.params->x[i / 8] >> (8 * (i % 8)));
            base[n + i] = static_cast<uint8_t>(c.params->y[i / 8] >> (8 * (i % 8)));
        }
        Bytes h(32, 3), ukm(8, 5), out(64);
        // The unchanged base point must be accepted by both functions, so that the refusals below
        // can be put down to the altered point.
        ASSERT_EQ(hlcKEG(priv.data(), base.data(), h.data(), c.params, out.data()), 0u);
        ASSERT_EQ(hlcKEG28147(priv.data(), base.data(), ukm.data(), c.params, out.data()), 0u);

        Bytes off = base;
        off[n] ^= 1; // y changed: off the curve
        Bytes zero(2 * n, 0);
        Bytes big = base; // x + p: the same residue, but not below p
        uint64_t carry = 0;
        for (size_t w = 0; w < n / 8; ++w) {
            // Two 64-bit words and a carry can need 65 bits, so the sum is taken in 128 bits and
            // its upper half becomes the carry into the next word.
            unsigned __int128 s = static_cast<unsigned __int128>(c.params->x[w]) + c.params->p[w] + carry;
            for (int b = 0; b < 8; ++b)
                big[8 * w + b] = static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * b));
            carry = static_cast<uint64_t>(s >> 64);
        }
        for (const Bytes *bad : {&off, &zero}) {
            EXPECT_EQ(hlcKEG(priv.data(), bad->data(), h.data(), c.params, out.data()), 3u);
            EXPECT_EQ(hlcKEG28147(priv.data(), bad->data(), ukm.data(), c.params, out.data()), 3u);
        }
        // With a carry left over, big holds only the low n bytes of the sum, which is a different
        // number from x + p and would not test the range rule.
        if (carry == 0) { // x + p still fits in n bytes
            EXPECT_EQ(hlcKEG(priv.data(), big.data(), h.data(), c.params, out.data()), 3u);
            EXPECT_EQ(hlcKEG28147(priv.data(), big.data(), ukm.data(), c.params, out.data()), 3u);
        }
        // Both coordinates are 2^(8n) - 1, the largest value n bytes can hold, so they fail as
        // coordinates on all the curves listed.
        Bytes ones(2 * n, 0xff);
        EXPECT_EQ(hlcKEG(priv.data(), ones.data(), h.data(), c.params, out.data()), 3u);
    }
}

} // namespace

namespace {

TEST(KeyDistributionSelfTest, Passes)
{
    // The case stands outside the KeyAgreement fixture, so it has to start the library itself.
    ASSERT_EQ(hlcInit(), 0u);
    EXPECT_EQ(KeyDistribution_self_test(nullptr), 0u);
}

} // namespace

} // namespace keydist_test
