// The hlcSigner interface: published examples, the optimised and the
// portable signer against each other with and without tables, checks of
// outside points and keys, and OpenSSL's GOST engine as a peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>

#include "gost3410_support.h"
#include "hlcrypt/hlc_signer_flags.h"

namespace signer_test {

using namespace gost3410test;
using vrt::test::fromHex;
using vrt::test::readVectorFile;
using vrt::test::toHex;

namespace {

// Which signer hlcSignerInit builds, set through the start-up switches.
enum class Impl { tables, plain, portable };

// The names go into SCOPED_TRACE messages, so a failure tells which implementation was running.
const char *implName(Impl i) { return i == Impl::tables ? "optimised+tables" : i == Impl::plain ? "optimised" : "portable"; }

// Sets the switches for one implementation and restores the started state.
struct ImplScope {
    // The switches are read when a handle is built, so open the scope before constructing a
    // Signer. A handle keeps its implementation after the scope ends, which
    // SignaturesVerifyAcrossImplementations relies on.
    explicit ImplScope(Impl i)
    {
        // Portable turns off all three switches. Plain leaves supported_build on and drops both
        // tables, one for signing and one for verifying.
        hlc::flags::supported_build = i != Impl::portable;
        hlc::flags::precomp_sign = i == Impl::tables;
        hlc::flags::precomp_verify = i == Impl::tables;
    }
    // The destructor writes 1 to each switch and does not bring back the values found at
    // construction. Scopes therefore do not nest: once an inner one ends, an outer Impl::portable
    // is no longer in force. Code that calls peerOf, which opens its own scope, must have built
    // its handle first.
    ~ImplScope()
    {
        hlc::flags::supported_build = 1;
        hlc::flags::precomp_sign = 1;
        hlc::flags::precomp_verify = 1;
    }
};

// Gives the number hlcSignerInit takes for a parameter table. The search compares addresses, not
// contents, so only a pointer to one of the library's own tables is found; anything else, null
// included, gives -1.
int parameterOf(const sign2012_par_t *par)
{
    // The position in this array is the parameter number, so the order must match hlcSignerInit
    // and the names in tableOf. lenOf also depends on it: the 256-bit sets fill 0 to 9 and the
    // 512-bit sets 10 to 13.
    static const sign2012_par_t *const order[14] = {
        &gost3410_param_GostR3410_2001_CryptoPro_TestParamSet, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet,
        &gost3410_param_GostR3410_2001_CryptoPro_B_ParamSet,   &gost3410_param_GostR3410_2001_CryptoPro_C_ParamSet,
        &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet, &gost3410_param_GostR3410_2001_CryptoPro_XchB_ParamSet,
        &gost3410_param_tc26_gost_3410_12_256_paramSetA,       &gost3410_param_tc26_gost_3410_12_256_paramSetB,
        &gost3410_param_tc26_gost_3410_12_256_paramSetC,       &gost3410_param_tc26_gost_3410_12_256_paramSetD,
        &gost3410_param_tc26_gost_3410_12_512_paramSetTest,    &gost3410_param_tc26_gost_3410_12_512_paramSetA,
        &gost3410_param_tc26_gost_3410_12_512_paramSetB,       &gost3410_param_tc26_gost_3410_12_512_paramSetC,
    };
    for (int i = 0; i < 14; ++i)
        if (order[i] == par)
            return i;
    return -1;
}

// The inverse of parameterOf, going through the name. There is no range check, so the parameter
// must be 0 to 13.
const sign2012_par_t *tableOf(int parameter)
{
    // Same order as the array in parameterOf; a change to one needs the same change in the other.
    static const char *const names[14] = {
        "GostR3410_2001_CryptoPro_TestParamSet", "GostR3410_2001_CryptoPro_A_ParamSet",
        "GostR3410_2001_CryptoPro_B_ParamSet",   "GostR3410_2001_CryptoPro_C_ParamSet",
        "GostR3410_2001_CryptoPro_XchA_ParamSet", "GostR3410_2001_CryptoPro_XchB_ParamSet",
        "tc26_gost_3410_12_256_paramSetA",       "tc26_gost_3410_12_256_paramSetB",
        "tc26_gost_3410_12_256_paramSetC",       "tc26_gost_3410_12_256_paramSetD",
        "tc26_gost_3410_12_512_paramSetTest",    "tc26_gost_3410_12_512_paramSetA",
        "tc26_gost_3410_12_512_paramSetB",       "tc26_gost_3410_12_512_paramSetC",
    };
    return tableByName(names[parameter]);
}

// Bytes in one number of the set: a coordinate, scalar, digest or UKM. Public keys, signatures and
// VKO points take twice this, so parameter 9 has 64-byte public keys and parameter 10 has 128-byte
// ones.
size_t lenOf(int parameter) { return parameter >= 10 ? 64 : 32; }

// A masked key holder made the way callers make them.
struct Key {
    genkey_t g{};
    // The length of d becomes the length of the holder and is not checked against a parameter set,
    // which lets a test make a holder that is too short. The key is loaded in the clear and masked
    // afterwards.
    Key(const Bytes &d, int32_t kind = GENKEY_MASK_XOR)
    {
        EXPECT_EQ(genkey_alloc(&g, d.size(), kind), 0u);
        binstr_t s;
        __binstr_init(&s, d.data(), d.size());
        EXPECT_EQ(genkey_load(&g, &s, nullptr), 0u);
        if (kind != GENKEY_MASK_NONE)
            genkey_mask(&g);
    }
    ~Key() { genkey_free(&g); }
};

// A signer handle, released at scope exit.
struct Signer {
    // h must stay declared before initStatus. Members are initialised in declaration order, so h
    // is first set to null and then filled by hlcSignerInit; the other way round, the null would
    // overwrite the new handle.
    SignerHandle *h = nullptr;
    // Kept as a member so that a test can assert on it after construction.
    hlcStatus_t initStatus;
    size_t n;
    explicit Signer(int parameter) : initStatus(hlcSignerInit(&h, parameter)), n(lenOf(parameter)) {}
    ~Signer() { hlcSignerRelease(h); }
    // The holder is freed when this returns, so the handle has to carry its own copy of the key
    // for later calls. The status is returned unchecked because some tests expect a refusal.
    hlcStatus_t importKey(const Bytes &d, int32_t kind = GENKEY_MASK_XOR)
    {
        Key k(d, kind);
        return hlcSignerImportSecretKey(h, &k.g);
    }
    // Returns x then y, each n little-endian bytes.
    Bytes pub()
    {
        Bytes out(2 * n);
        EXPECT_EQ(hlcSignerExportPublicKey(h, out.data()), 0u);
        return out;
    }
    // No lengths are passed to the library, so digest and k must each hold n bytes. The result is
    // s then r, both big-endian, unlike the little-endian inputs.
    Bytes sign(const Bytes &digest, const Bytes &k, hlcStatus_t expect = 0)
    {
        Bytes sig(2 * n);
        EXPECT_EQ(hlcSignerSign(h, digest.data(), k.data(), sig.data()), expect);
        return sig;
    }
    hlcStatus_t verify(const Bytes &digest, const Bytes &sig) { return hlcSignerVerify(h, digest.data(), sig.data()); }
    // The 0xEE filling keeps an output that was never written from looking like a result of zeros.
    Bytes vko(const Bytes &ukm, const Bytes &peer, hlcStatus_t expect = 0)
    {
        Bytes out(2 * n, 0xEE);
        EXPECT_EQ(hlcSignerGenerateVKO(h, ukm.data(), peer.data(), out.data()), expect);
        return out;
    }
};

// A number below q in the library's byte form.
Bytes scalarBelowQ(int parameter, uint64_t seed)
{
    const size_t n = lenOf(parameter);
    Bytes b = vrt::test::randomBytes(n, seed);
    Num v = numFromLe(b.data(), n);
    Arith{n == 64}.mod(v, fieldOf(tableOf(parameter)->q));
    // A random value that is a multiple of q reduces to 0, which is neither a valid key nor a
    // valid k, so 1 takes its place.
    if (std::all_of(v.begin(), v.end(), [](uint64_t w) { return w == 0; }))
        v[0] = 1;
    return numBytes(v, n);
}

// Gives q + delta as n little-endian bytes, to probe the upper edge of the scalar range: delta 0
// is the first value out of range and -1 the last one in it. The carry or borrow is dropped, so
// delta must be small enough for the sum to fit.
Bytes qBytes(int parameter, int64_t delta)
{
    const size_t n = lenOf(parameter);
    Num q = fieldOf(tableOf(parameter)->q), d{};
    // Num is unsigned, so the size of delta goes here and its sign picks subtraction or addition
    // below.
    d[0] = static_cast<uint64_t>(delta < 0 ? -delta : delta);
    Num r;
    if (delta < 0)
        (n == 64 ? sign2012_sub_512_bit : sign2001_sub_256_bit)(r.data(), q.data(), d.data());
    else
        (n == 64 ? sign2012_add_512_bit : sign2001_add_256_bit)(r.data(), q.data(), d.data());
    return numBytes(r, n);
}

// Zeros at the end are the high bytes of a little-endian number, so its value is unchanged: the
// bytes 05 01 and 05 01 00 00 both mean 261. Input longer than n would be cut.
Bytes padded(Bytes b, size_t n)
{
    b.resize(n, 0);
    return b;
}

class SignerTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite and so before any handle is built.
    static void SetUpTestSuite() { ASSERT_EQ(hlcInit(), 0u); }
};

TEST_F(SignerTest, PublishedExamplesWithEveryImplementation)
{
    for (auto &v : readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_sign.txt")) {
        const int param = parameterOf(tableByName(v["Table"]));
        // Stops on a table name that maps to no parameter, before -1 can reach lenOf or
        // hlcSignerInit.
        ASSERT_GE(param, 0);
        const size_t n = lenOf(param);
        Bytes pub = leBytes(v["Qx"], n), qy = leBytes(v["Qy"], n);
        pub.insert(pub.end(), qy.begin(), qy.end());
        const Bytes d = leBytes(v["D"], n), e = leBytes(v["E"], n), k = leBytes(v["K"], n);
        // The signature is taken as written, s first and big-endian, whereas the other numbers are
        // turned into little-endian bytes.
        const Bytes sig = fromHex(v["S"] + v["R"]);
        for (Impl impl : {Impl::tables, Impl::plain, Impl::portable}) {
            SCOPED_TRACE(v["Name"] + " / " + implName(impl));
            ImplScope scope(impl);
            Signer s(param);
            ASSERT_EQ(s.initStatus, 0u);
            ASSERT_EQ(s.importKey(d), 0u);
            ASSERT_EQ(hlcSignerCreatePublicKey(s.h), 0u);
            EXPECT_EQ(toHex(s.pub()), toHex(pub));
            EXPECT_EQ(toHex(s.sign(e, k)), toHex(sig));
            EXPECT_EQ(s.verify(e, sig), 0u);
            Bytes other = sig;
            // Byte n - 1 is the lowest byte of the big-endian s, so s moves by one while r stays
            // right.
            other[n - 1] ^= 1;
            EXPECT_EQ(s.verify(e, other), 1u);
        }
    }
}

// One key pair, digest, k, UKM and peer per parameter set, run through one
// implementation; the results are compared across implementations.
struct Outcome {
    Bytes pub, sig, vko;
};

// The inputs depend on param alone, so each implementation gets the same ones and the outcomes can
// be compared byte by byte. The seed bases are 20 apart and param is below 14, so the key, k,
// digest, UKM and peer key never share a seed: for param 13 they are 23, 43, 63, 83 and 103.
Outcome runOnce(int param, Impl impl, const Bytes &peerPub)
{
    ImplScope scope(impl);
    Signer s(param);
    EXPECT_EQ(s.initStatus, 0u);
    const Bytes d = scalarBelowQ(param, 10 + param), k = scalarBelowQ(param, 30 + param);
    const Bytes digest = vrt::test::randomBytes(s.n, 50 + param), ukm = vrt::test::randomBytes(s.n, 70 + param);
    EXPECT_EQ(s.importKey(d), 0u);
    EXPECT_EQ(hlcSignerCreatePublicKey(s.h), 0u);
    Outcome o;
    o.pub = s.pub();
    o.sig = s.sign(digest, k);
    // Checked inside one implementation here; the caller then compares the signature bytes with
    // those of the others.
    EXPECT_EQ(s.verify(digest, o.sig), 0u);
    o.vko = s.vko(ukm, peerPub);
    return o;
}

// The public key of a second party, made from its own seed. Its scope leaves the switches all on
// when it returns, so call it after building the handle under test, or before opening a scope.
Bytes peerOf(int param)
{
    ImplScope scope(Impl::plain);
    Signer s(param);
    EXPECT_EQ(s.importKey(scalarBelowQ(param, 90 + param)), 0u);
    EXPECT_EQ(hlcSignerCreatePublicKey(s.h), 0u);
    return s.pub();
}

TEST_F(SignerTest, OptimisedAndPortableAgreeOnEveryParameterSet)
{
    for (int param = 0; param < 14; ++param) {
        SCOPED_TRACE(param);
        const Bytes peer = peerOf(param);
        // The two 80 MiB tables of a 256-bit handle take a second to build:
        // one 256-bit set (with cofactor 4) runs with them.
        const bool withTables = param >= 10 || param == 6;
        // The portable results are the reference for both optimised forms.
        const Outcome portable = runOnce(param, Impl::portable, peer);
        const Outcome plain = runOnce(param, Impl::plain, peer);
        EXPECT_EQ(toHex(plain.pub), toHex(portable.pub));
        EXPECT_EQ(toHex(plain.sig), toHex(portable.sig));
        EXPECT_EQ(toHex(plain.vko), toHex(portable.vko));
        if (withTables) {
            const Outcome tables = runOnce(param, Impl::tables, peer);
            EXPECT_EQ(toHex(tables.pub), toHex(portable.pub));
            EXPECT_EQ(toHex(tables.sig), toHex(portable.sig));
            EXPECT_EQ(toHex(tables.vko), toHex(portable.vko));
        }
    }
}

TEST_F(SignerTest, SignaturesVerifyAcrossImplementations)
{
    for (int param : {1, 11, 13}) {
        SCOPED_TRACE(param);
        const Bytes d = scalarBelowQ(param, 100 + param);
        // Held by pointer because both handles must outlive the scopes that chose their
        // implementations and then be used side by side.
        std::unique_ptr<Signer> fast, slow;
        {
            ImplScope scope(param >= 10 ? Impl::tables : Impl::plain);
            fast.reset(new Signer(param));
            ASSERT_EQ(fast->importKey(d), 0u);
            ASSERT_EQ(hlcSignerCreatePublicKey(fast->h), 0u);
        }
        {
            ImplScope scope(Impl::portable);
            slow.reset(new Signer(param));
            // The portable side gets its public key by import, not by deriving it, so the exported
            // form is tried across implementations too.
            ASSERT_EQ(hlcSignerImportPublicKey(slow->h, fast->pub().data()), 0u);
            ASSERT_EQ(slow->importKey(d), 0u);
        }
        for (int round = 0; round < 4; ++round) {
            const Bytes digest = vrt::test::randomBytes(fast->n, 200 + round), k = scalarBelowQ(param, 300 + round);
            // Each direction signs the same digest with the same k, so a failure in only one of
            // them points to the side at fault.
            EXPECT_EQ(slow->verify(digest, fast->sign(digest, k)), 0u);
            EXPECT_EQ(fast->verify(digest, slow->sign(digest, k)), 0u);
        }
    }
}

TEST_F(SignerTest, VkoGivesTheRfc7836Points)
{
    for (auto &v : readVectorFile(std::string(HLC_VECTORS_DIR) + "/gost3410_vko.txt")) {
        const int param = parameterOf(tableByName(v["Table"]));
        const size_t n = lenOf(param);
        const Bytes ukm = padded(fromHex(v["UKM"]), n);
        // VKO takes no table; the 256-bit signing table is not built for it.
        for (Impl impl : {n == 64 ? Impl::tables : Impl::plain, Impl::portable}) {
            SCOPED_TRACE(v["Table"] + " / " + implName(impl));
            ImplScope scope(impl);
            // Both parties must reach the same point: A's private key with B's public key, then
            // the reverse. No public key is created in the handle, since VKO needs only the
            // private one.
            for (int side = 0; side < 2; ++side) {
                Signer s(param);
                ASSERT_EQ(s.importKey(fromHex(v[side ? "PrivB" : "PrivA"])), 0u);
                EXPECT_EQ(toHex(s.vko(ukm, fromHex(v[side ? "PubA" : "PubB"]))), toHex(fromHex(v["Point"])));
            }
        }
    }
}

// With UKM 1 the shared point is h d (e P), which equals (h d e) P. That is the public key of the
// private key h d e mod q, so VKO can be checked against plain key generation. For d = 3, e = 5
// and h = 4 both sides are 60 P.
TEST_F(SignerTest, VkoWithUkmOneIsTheCofactorTimesDTimesP)
{
    ImplScope scope(Impl::plain);
    for (int param : {1, 6, 10, 13}) {
        SCOPED_TRACE(param);
        const size_t n = lenOf(param);
        const bool wide = n == 64;
        const Num q = fieldOf(tableOf(param)->q);
        const Bytes d = scalarBelowQ(param, 400 + param), e = scalarBelowQ(param, 500 + param);
        const Bytes peer = [&] {
            Signer p(param);
            EXPECT_EQ(p.importKey(e), 0u);
            EXPECT_EQ(hlcSignerCreatePublicKey(p.h), 0u);
            return p.pub();
        }();
        Bytes one(n, 0);
        one[0] = 1;
        Signer s(param);
        ASSERT_EQ(s.importKey(d), 0u);
        const Bytes shared = s.vko(one, peer);
        // The public key of h d e mod q.
        Num h{}, t;
        // The cofactor is 4 for parameters 6 and 13 and 1 for the other two in the loop.
        h[0] = (param == 6 || param == 13) ? 4 : 1;
        Arith ar{wide};
        ar.mulMod(t, numFromLe(d.data(), n), numFromLe(e.data(), n), q);
        // The product cannot be 0 modulo the prime q, because d and e lie in 1 to q - 1 and h is 1
        // or 4. The import below therefore accepts it.
        ar.mulMod(t, t, h, q);
        Signer x(param);
        ASSERT_EQ(x.importKey(numBytes(t, n)), 0u);
        ASSERT_EQ(hlcSignerCreatePublicKey(x.h), 0u);
        EXPECT_EQ(toHex(shared), toHex(x.pub()));
    }
}

TEST_F(SignerTest, SigningEdges)
{
    for (Impl impl : {Impl::tables, Impl::portable}) {
        for (int param : {1, 11}) {
            SCOPED_TRACE(std::string(implName(impl)) + " " + std::to_string(param));
            ImplScope scope(impl);
            Signer s(param);
            const size_t n = s.n;
            ASSERT_EQ(s.importKey(scalarBelowQ(param, 600)), 0u);
            ASSERT_EQ(hlcSignerCreatePublicKey(s.h), 0u);
            const Bytes k = scalarBelowQ(param, 601);
            // A digest of 0 or q signs as the digest 1.
            Bytes one(n, 0);
            one[0] = 1;
            const Bytes sigOne = s.sign(one, k);
            // With k fixed the signature depends only on the key and digest, so equal bytes show
            // that the digest was replaced by 1.
            EXPECT_EQ(s.sign(Bytes(n, 0), k), sigOne);
            EXPECT_EQ(s.sign(qBytes(param, 0), k), sigOne);
            EXPECT_EQ(s.verify(Bytes(n, 0), sigOne), 0u);
            EXPECT_EQ(s.verify(qBytes(param, 0), sigOne), 0u);
            // k = q - 1 is taken.
            EXPECT_EQ(s.verify(one, s.sign(one, qBytes(param, -1))), 0u);
            // r or s of 0 or q never verifies.
            Bytes qBe = qBytes(param, 0);
            // qBytes is little-endian but the halves of a signature are big-endian, so q has to be
            // reversed before it is put in.
            std::reverse(qBe.begin(), qBe.end());
            // Half 0 replaces s and half 1 replaces r; the other half stays valid, so the refusal
            // can only come from the replaced one.
            for (int half = 0; half < 2; ++half) {
                Bytes zero = sigOne, atQ = sigOne;
                std::fill(zero.begin() + half * n, zero.begin() + (half + 1) * n, 0);
                std::copy(qBe.begin(), qBe.end(), atQ.begin() + half * n);
                EXPECT_EQ(s.verify(one, zero), 1u);
                EXPECT_EQ(s.verify(one, atQ), 1u);
            }
            // The portable signer is left out of these two cases.
            if (impl != Impl::portable) {
                // The optimised signer refuses k = 0 and k = q and writes nothing.
                Bytes sig(2 * n, 0x5A);
                EXPECT_EQ(hlcSignerSign(s.h, one.data(), Bytes(n, 0).data(), sig.data()), 3u);
                EXPECT_EQ(hlcSignerSign(s.h, one.data(), qBytes(param, 0).data(), sig.data()), 3u);
                EXPECT_EQ(sig, Bytes(2 * n, 0x5A));
            }
        }
    }
}

TEST_F(SignerTest, KeysAreNeededBeforeUse)
{
    for (Impl impl : {Impl::plain, Impl::tables, Impl::portable}) {
        // One set of each width. The skip below avoids building the large 256-bit tables.
        for (int param : {0, 10}) {
            if (impl == Impl::tables && param < 10)
                continue;
            SCOPED_TRACE(std::string(implName(impl)) + " " + std::to_string(param));
            ImplScope scope(impl);
            Signer s(param);
            const size_t n = s.n;
            const Bytes digest(n, 7), k = scalarBelowQ(param, 1);
            Bytes out(2 * n);
            // No private key: 6.
            EXPECT_EQ(hlcSignerSign(s.h, digest.data(), k.data(), out.data()), 6u);
            EXPECT_EQ(hlcSignerCreatePublicKey(s.h), 6u);
            // The peer is a valid point, so 6 can only stand for the missing private key. peerOf
            // changes the switches here, but s is already built.
            EXPECT_EQ(hlcSignerGenerateVKO(s.h, k.data(), peerOf(param).data(), out.data()), 6u);
            // No public key: zeros out, nothing verifies.
            EXPECT_EQ(s.pub(), Bytes(2 * n, 0));
            ASSERT_EQ(s.importKey(scalarBelowQ(param, 2)), 0u);
            // Signing works with the private key alone. Importing it does not create the public
            // key, so verify still answers 1.
            const Bytes sig = s.sign(digest, k);
            EXPECT_EQ(s.verify(digest, sig), 1u);
        }
    }
}

TEST_F(SignerTest, SecondPublicKeyReplacesTheFirst)
{
    for (Impl impl : {Impl::tables, Impl::plain, Impl::portable}) {
        SCOPED_TRACE(implName(impl));
        ImplScope scope(impl);
        const int param = 12;
        // v holds only public keys and never a private one.
        Signer a(param), b(param), v(param);
        ASSERT_EQ(a.importKey(scalarBelowQ(param, 700)), 0u);
        ASSERT_EQ(b.importKey(scalarBelowQ(param, 701)), 0u);
        const Bytes digest = vrt::test::randomBytes(64, 702), k = scalarBelowQ(param, 703);
        // Both use the same digest and k, so the two signatures share r and differ only in s.
        // Telling them apart depends entirely on the public key.
        const Bytes sigA = a.sign(digest, k), sigB = b.sign(digest, k);
        ASSERT_EQ(hlcSignerCreatePublicKey(a.h), 0u);
        ASSERT_EQ(hlcSignerCreatePublicKey(b.h), 0u);
        ASSERT_EQ(hlcSignerImportPublicKey(v.h, a.pub().data()), 0u);
        EXPECT_EQ(v.verify(digest, sigA), 0u);
        EXPECT_EQ(v.verify(digest, sigB), 1u);
        ASSERT_EQ(hlcSignerImportPublicKey(v.h, b.pub().data()), 0u);
        EXPECT_EQ(v.pub(), b.pub());
        // The first key must leave no trace: a table or point kept from it would let sigA still
        // verify.
        EXPECT_EQ(v.verify(digest, sigA), 1u);
        EXPECT_EQ(v.verify(digest, sigB), 0u);
    }
}

// Points from outside that are not points of the curve's group.
std::vector<std::pair<std::string, Bytes>> badPoints(int param, const Bytes &good)
{
    const size_t n = lenOf(param);
    const Num p = fieldOf(tableOf(param)->p);
    std::vector<std::pair<std::string, Bytes>> out;
    out.push_back({"infinity", Bytes(2 * n, 0)});
    Bytes off = good;
    // Byte n is the lowest byte of y, so y moves by one. For a given x only y and p - y are on the
    // curve.
    off[n] ^= 1;
    out.push_back({"off the curve", off});
    Bytes xp = good;
    // x + p: the same x modulo p, but not below p (when it fits).
    Num x = numFromLe(good.data(), n), sum;
    uint32_t carry = (n == 64 ? sign2012_add_512_bit : sign2001_add_256_bit)(sum.data(), x.data(), p.data());
    // x + p fits only when x is below 2^(8n) - p. With 8-bit numbers and p = 251, x = 3 gives 254
    // and is tried, while x = 10 gives 261, carries and is left out. For a p close to the full
    // width this entry is therefore usually missing.
    if (!carry) {
        std::copy_n(numBytes(sum, n).begin(), n, xp.begin());
        out.push_back({"x not below p", xp});
    }
    Bytes yp = good;
    // All bits set is the largest n-byte number, so it is not below p in any set.
    std::fill(yp.begin() + n, yp.end(), 0xFF);
    out.push_back({"y not below p", yp});
    // Only a curve with a cofactor above 1 has points outside the subgroup of order q.
    if (param == 6 || param == 13)
        out.push_back({"outside the subgroup", pointOutsideSubgroup(tableOf(param))});
    return out;
}

TEST_F(SignerTest, OutsidePointsAndKeysAreChecked)
{
    for (Impl impl : {Impl::plain, Impl::portable}) {
        for (int param : {1, 6, 11, 13}) {
            SCOPED_TRACE(std::string(implName(impl)) + " " + std::to_string(param));
            ImplScope scope(impl);
            Signer s(param);
            const size_t n = s.n;
            // s is built before peerOf runs, because peerOf leaves the optimised switches on.
            const Bytes d = scalarBelowQ(param, 800), good = peerOf(param), ukm(n, 3);
            ASSERT_EQ(s.importKey(d), 0u);
            ASSERT_EQ(hlcSignerImportPublicKey(s.h, good.data()), 0u);
            const Bytes digest(n, 9), sig = s.sign(digest, scalarBelowQ(param, 801));
            for (auto &bad : badPoints(param, good)) {
                SCOPED_TRACE(bad.first);
                // The same bad point has two answers: 3 from the import, 1 from VKO.
                EXPECT_EQ(hlcSignerImportPublicKey(s.h, bad.second.data()), 3u);
                Bytes out(2 * n, 0xEE);
                EXPECT_EQ(hlcSignerGenerateVKO(s.h, ukm.data(), bad.second.data(), out.data()), 1u);
                EXPECT_EQ(out, Bytes(2 * n, 0xEE));
            }
            // The previous public key stays.
            EXPECT_EQ(s.pub(), good);
            // A UKM of 0 gives the point at infinity: no key.
            s.vko(Bytes(n, 0), good, 1);

            // Private keys 0 and q are refused and the old key stays.
            const Bytes before = s.sign(digest, scalarBelowQ(param, 802));
            // Both ends of the range are tried, and q under XOR and additive masking, so the
            // refusal has to hold for the key itself whatever the mask. Signing again with the
            // same k then shows that d did not change.
            EXPECT_EQ(s.importKey(Bytes(n, 0)), 1u);
            EXPECT_EQ(s.importKey(qBytes(param, 0)), 1u);
            EXPECT_EQ(s.importKey(qBytes(param, 0), GENKEY_MASK_ADD), 1u);
            EXPECT_EQ(s.sign(digest, scalarBelowQ(param, 802)), before);
            // Malformed holders.
            Key shortKey(Bytes(n - 4, 1));
            EXPECT_EQ(hlcSignerImportSecretKey(s.h, &shortKey.g), 3u);
            Key odd(d);
            // Set after the holder is built, so allocation and masking still see a known kind.
            odd.g.kind = 7;
            EXPECT_EQ(hlcSignerImportSecretKey(s.h, &odd.g), 3u);
            // Each mask kind gives the same key.
            for (int32_t kind : {GENKEY_MASK_NONE, GENKEY_MASK_XOR, GENKEY_MASK_ADD}) {
                ASSERT_EQ(s.importKey(d, kind), 0u);
                // sig was made with this digest and k at the start. With those fixed, s changes
                // whenever d does, so equal bytes mean an equal key.
                EXPECT_EQ(s.sign(digest, scalarBelowQ(param, 801)), sig);
            }
        }
    }
}

TEST_F(SignerTest, HandlesAndArguments)
{
    // A non-null starting value; hlcSignerInit replaces it even when it fails.
    SignerHandle *h = reinterpret_cast<SignerHandle *>(1);
    // -1 and 14 lie just outside the range 0 to 13. Init reports 5 but still hands out a handle,
    // which the caller must release.
    for (int bad : {-1, 14, 1000}) {
        EXPECT_EQ(hlcSignerInit(&h, bad), 5u);
        ASSERT_NE(h, nullptr);
        uint8_t buf[128] = {};
        // A handle without signer only answers 3, and can be released.
        EXPECT_EQ(hlcSignerSign(h, buf, buf, buf), 3u);
        EXPECT_EQ(hlcSignerVerify(h, buf, buf), 3u);
        EXPECT_EQ(hlcSignerCreatePublicKey(h), 3u);
        EXPECT_EQ(hlcSignerImportPublicKey(h, buf), 3u);
        EXPECT_EQ(hlcSignerExportPublicKey(h, buf), 3u);
        EXPECT_EQ(hlcSignerGenerateVKO(h, buf, buf, buf), 3u);
        hlcSignerRelease(h);
    }
    EXPECT_EQ(hlcSignerInit(nullptr, 0), 3u);
    // 128 bytes hold the largest public key, signature or point, two 64-byte numbers.
    uint8_t buf[128] = {};
    EXPECT_EQ(hlcSignerSign(nullptr, buf, buf, buf), 3u);
    EXPECT_EQ(hlcSignerVerify(nullptr, buf, buf), 3u);
    EXPECT_EQ(hlcSignerCreatePublicKey(nullptr), 3u);
    EXPECT_EQ(hlcSignerImportSecretKey(nullptr, nullptr), 3u);
    EXPECT_EQ(hlcSignerExportPublicKey(nullptr, buf), 3u);
    hlcSignerRelease(nullptr);

    ImplScope scope(Impl::plain);
    Signer s(10);
    ASSERT_EQ(s.initStatus, 0u);
    // One argument is null at a time. s has no key, yet signing and VKO answer 3 and not 6, so
    // arguments are checked before the key.
    EXPECT_EQ(hlcSignerSign(s.h, nullptr, buf, buf), 3u);
    EXPECT_EQ(hlcSignerSign(s.h, buf, nullptr, buf), 3u);
    EXPECT_EQ(hlcSignerSign(s.h, buf, buf, nullptr), 3u);
    EXPECT_EQ(hlcSignerVerify(s.h, buf, nullptr), 3u);
    EXPECT_EQ(hlcSignerImportSecretKey(s.h, nullptr), 3u);
    EXPECT_EQ(hlcSignerImportPublicKey(s.h, nullptr), 3u);
    EXPECT_EQ(hlcSignerExportPublicKey(s.h, nullptr), 3u);
    EXPECT_EQ(hlcSignerGenerateVKO(s.h, nullptr, buf, buf), 3u);
}

// ---- OpenSSL's GOST engine as a peer ----
//
// The engine prints private keys and coordinates as big-endian hex (the
// library's little-endian bytes reversed), takes a digest file as the
// library's little-endian digest, and writes signatures as s then r, each
// big-endian: the signer's own form. A derived key is GOST R 34.11-2012-256
// of the VKO point (x then y, little-endian) with the UKM as a little-endian
// number.

std::string field(const std::string &text, const std::string &label)
{
    std::regex re(label + R"(\s*([0-9A-Fa-f:\s]+))");
    std::smatch m;
    if (!std::regex_search(text, m, re))
        return {};
    std::string hex;
    for (char ch : m[1].str())
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
    // The printed number may lack a leading zero: ABC becomes 0ABC, which keeps the value and
    // gives whole bytes.
    if (hex.size() % 2)
        hex.insert(hex.begin(), '0');
    return hex;
}

// The paths are for the openssl commands; d and pub hold the same key in the library's
// little-endian form, pub as x then y.
struct EngineKey {
    std::string file, pubFile;
    Bytes d, pub;
};

// Generates the key, writes its public half to a second file and reads the numbers from the text
// dump. The files lie in dir, so dir must outlive the use of the returned paths.
EngineKey engineKey(const vrt::test::TempDir &dir, const std::string &name, const char *alg, const char *paramset,
                    size_t n)
{
    EngineKey k;
    k.file = dir.file(name + ".pem");
    k.pubFile = dir.file(name + ".pub.pem");
    EXPECT_EQ(vrt::test::runOpenssl({"genpkey", "-algorithm", alg, "-pkeyopt", std::string("paramset:") + paramset,
                                     "-out", k.file})
                  .status,
              0);
    EXPECT_EQ(vrt::test::runOpenssl({"pkey", "-in", k.file, "-pubout", "-out", k.pubFile}).status, 0);
    auto text = vrt::test::runOpenssl({"pkey", "-in", k.file, "-text", "-noout"});
    k.d = leBytes(field(text.output, "Private key:"), n);
    k.pub = leBytes(field(text.output, "X:"), n);
    Bytes y = leBytes(field(text.output, "Y:"), n);
    k.pub.insert(k.pub.end(), y.begin(), y.end());
    return k;
}

// Hashes in one call and returns 32 bytes. The interoperability test uses it for the 512-bit sets
// too, since the derived key has that length either way.
Bytes streebog256(const Bytes &data)
{
    hlcGostHash2012Ctx c;
    EXPECT_EQ(hlcGostHash2012Init(&c, HLC_HASH2012_256), 0u);
    EXPECT_EQ(hlcGostHash2012Update(&c, data.data(), data.size()), 0u);
    Bytes out(32);
    EXPECT_EQ(hlcGostHash2012Finalize(&c, out.data()), 0u);
    return out;
}

TEST_F(SignerTest, OpensslEngineInteroperates)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl without GOST";
    struct Case {
        int param;
        const char *alg, *paramset;
        Impl fast;
    };
    // Each case pairs a parameter number with the engine's name for the same curve. Among the
    // 256-bit sets only parameter 1 runs with tables, which limits the slow table builds.
    for (const Case &c : {Case{1, "gost2012_256", "A", Impl::tables}, Case{6, "gost2012_256", "TCA", Impl::plain},
                          Case{9, "gost2012_256", "XB", Impl::plain}, Case{11, "gost2012_512", "A", Impl::tables},
                          Case{13, "gost2012_512", "C", Impl::tables}}) {
        SCOPED_TRACE(c.param);
        const size_t n = lenOf(c.param);
        vrt::test::TempDir dir;
        const EngineKey a = engineKey(dir, "a", c.alg, c.paramset, n), b = engineKey(dir, "b", c.alg, c.paramset, n);
        // Catches a text dump that could not be parsed before its bytes are used as a key.
        ASSERT_EQ(a.d.size(), n);
        // The engine keys are made once per case and shared by both implementations.
        for (Impl impl : {c.fast, Impl::portable}) {
            SCOPED_TRACE(implName(impl));
            ImplScope scope(impl);
            Signer s(c.param);
            ASSERT_EQ(s.importKey(a.d), 0u);
            ASSERT_EQ(hlcSignerCreatePublicKey(s.h), 0u);
            // Equal public keys show that both sides mean the same curve and that the private key
            // was read in the right byte order. The steps below make no sense without that, so it
            // is an ASSERT.
            ASSERT_EQ(toHex(s.pub()), toHex(a.pub));

            const Bytes digest = vrt::test::randomBytes(n, 900 + c.param);
            const std::string dg = dir.file("digest.bin"), sigFile = dir.file("sig.bin");
            vrt::test::writeFile(dg, digest);
            // Engine signs, the signer verifies.
            ASSERT_EQ(vrt::test::runOpenssl({"pkeyutl", "-sign", "-inkey", a.file, "-in", dg, "-out", sigFile}).status, 0);
            // Read now, because the signer's own signature overwrites the same file below.
            const Bytes theirs = vrt::test::readFile(sigFile);
            EXPECT_EQ(s.verify(digest, theirs), 0u);
            // The signer signs, the engine verifies.
            vrt::test::writeFile(sigFile, s.sign(digest, scalarBelowQ(c.param, 950)));
            auto ver = vrt::test::runOpenssl({"pkeyutl", "-verify", "-pubin", "-inkey", a.pubFile, "-in", dg, "-sigfile", sigFile});
            // The outcome is taken from the printed message, and the full output is shown on
            // failure.
            EXPECT_NE(ver.output.find("Signature Verified Successfully"), std::string::npos) << ver.output;

            // VKO with an 8-byte UKM against the engine's derivation.
            const std::string ukmHex = "1D80603C8544C727";
            const std::string kek = dir.file("kek.bin");
            ASSERT_EQ(vrt::test::runOpenssl({"pkeyutl", "-derive", "-inkey", a.file, "-peerkey", b.pubFile, "-pkeyopt",
                                             "ukmhex:" + ukmHex, "-out", kek})
                          .status,
                      0);
            const Bytes ukm = fromHex(ukmHex); // the engine reads these bytes as a little-endian number
            // The signer reads n bytes of UKM, so the 8 given bytes are extended with high zeros,
            // which keeps the number the engine used.
            const Bytes shared = s.vko(padded(ukm, n), b.pub);
            EXPECT_EQ(toHex(streebog256(shared)), toHex(vrt::test::readFile(kek)));
        }
    }
}

} // namespace

} // namespace signer_test
