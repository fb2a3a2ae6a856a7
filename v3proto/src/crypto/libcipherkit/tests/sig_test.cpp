// The signature context: sign and check with openssl's GOST engine as the
// peer in both directions, public keys, and VKO against pkeyutl -derive.
#include "ck_test_util.h"
#include "core/crypto.h"

#include <hlcrypt/hlc_random.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace sig_test {

namespace {

using cktest::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

// "label" followed by a big-endian hex number in `openssl pkey -text`,
// returned as 32 little-endian bytes (the library's form).
Bytes leField(const std::string &text, const std::string &label)
{
    std::smatch m;
    // The capture also takes colons and line breaks, so it runs on to the first character that is
    // neither those nor a hex digit. Whatever follows a field must start with such a character, as
    // the label Y does after X. A missing label gives an empty result.
    if (!std::regex_search(text, m, std::regex(label + R"(\s*([0-9A-Fa-f:\s]+))")))
        return {};
    std::string hex;
    for (char ch : m[1].str())
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
    // A number printed without its leading zeros is filled up to 64 digits: 62 digits get 00 in
    // front, which the reversal turns into the last of the 32 bytes.
    while (hex.size() < 64)
        hex.insert(hex.begin(), '0');
    Bytes b = vrt::test::fromHex(hex);
    std::reverse(b.begin(), b.end());
    return b;
}

// A key pair made by openssl, with its private key and public point in the
// library's byte form.
struct PeerKey {
    std::string pem, pubPem;
    Bytes priv, pub;
};

PeerKey peerKey(const vrt::test::TempDir &dir, const std::string &alg, const std::string &name)
{
    PeerKey k;
    k.pem = dir.file(name + ".pem");
    k.pubPem = dir.file(name + ".pub.pem");
    // Failures here are EXPECT and not ASSERT, because ASSERT can only be used in a function
    // returning void. The caller therefore still gets a PeerKey and has to check what it needs.
    EXPECT_EQ(vrt::test::runOpenssl({"genpkey", "-algorithm", alg, "-pkeyopt", "paramset:A", "-out", k.pem}).status,
              0);
    EXPECT_EQ(vrt::test::runOpenssl({"pkey", "-in", k.pem, "-pubout", "-out", k.pubPem}).status, 0);
    auto text = vrt::test::runOpenssl({"pkey", "-in", k.pem, "-text", "-noout"});
    k.priv = leField(text.output, "Private key:");
    k.pub = leField(text.output, "X:");
    Bytes y = leField(text.output, "Y:");
    // The public key is X followed by Y, each 32 little-endian bytes, 64 in total.
    k.pub.insert(k.pub.end(), y.begin(), y.end());
    return k;
}

// Returns the context with the message already absorbed, since sign and check take the context
// itself and not a digest.
boost::shared_ptr<Crypto::Hash_Context> hashOver(const Bytes &m)
{
    auto h = Crypto::create_hash_12_context(256);
    h->hash(m.data(), m.size());
    return h;
}

TEST(Sig, SignAndCheck)
{
    auto sig = Crypto::create_sig_context();
    ASSERT_TRUE(sig);
    Bytes priv = randomBytes(32, 1), pub(64), msg = randomBytes(50, 2);
    // The private key is an input here: the call computes the public point that belongs to it.
    ASSERT_TRUE(sig->generate_key_pair(pub.data(), priv.data()));
    Bytes s(64);
    auto h = hashOver(msg);
    ASSERT_TRUE(sig->sign(priv.data(), h, s.data()));
    auto h2 = hashOver(msg);
    EXPECT_EQ(sig->check(pub.data(), h2, s.data()), 0);

    // Every changed bit of the signature is refused.
    for (size_t bit : {0u, 7u, 255u, 256u, 511u}) {
        // The bits are picked at the edges: 0 and 7 in the first byte, 255 and 256 on both sides
        // of the border between the 32-byte halves, 511 at the very end. Bit 255, for example, is
        // byte 31 with mask 0x80.
        Bytes bad = s;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        auto h3 = hashOver(msg);
        EXPECT_NE(sig->check(pub.data(), h3, bad.data()), 0) << bit;
    }
    // Another digest is refused; two signatures of one digest differ (fresh k).
    auto other = hashOver(randomBytes(50, 3));
    EXPECT_NE(sig->check(pub.data(), other, s.data()), 0);
    Bytes s2(64);
    auto h4 = hashOver(msg);
    ASSERT_TRUE(sig->sign(priv.data(), h4, s2.data()));
    EXPECT_NE(s, s2);
}

// No signature comes from a generator that is not ready: false, signature
// untouched, and the process goes on.
TEST(Sig, UnreadyGeneratorRefusesToSign)
{
    auto sig = Crypto::create_sig_context();
    Bytes priv = randomBytes(32, 4), s(64, 0xAA);
    // This drops the entropy of the generator that main() seeded once for the whole run. The test
    // must seed it again before it ends, or later tests that sign would be refused.
    random_revoke_all_entropy(nullptr);
    ASSERT_LT(random_get_ready_percent(nullptr), 100);
    auto h = hashOver(priv);
    EXPECT_FALSE(sig->sign(priv.data(), h, s.data()));
    EXPECT_EQ(s, Bytes(64, 0xAA));
    random_seed_t seed{}, next;
    seed.bytes[0] = 1;
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, &next), HLC_STATUS_OK);
    // The same hash context is used again, so the refused attempt must have left it fit for
    // signing.
    EXPECT_TRUE(sig->sign(priv.data(), h, s.data()));
}

TEST(Sig, ZeroPrivateKeyIsRefused)
{
    auto sig = Crypto::create_sig_context();
    Bytes zero(32, 0), pub(64, 0xEE);
    // Zero times the base point is the point at infinity, which is no usable public key. The 0xEE
    // filling shows that nothing was written on refusal.
    EXPECT_FALSE(sig->generate_key_pair(pub.data(), zero.data()));
    EXPECT_EQ(pub, Bytes(64, 0xEE));
}

TEST(SigOpenssl, SignaturesCrossBothWays)
{
    CK_SKIP_WITHOUT_GOST();
    vrt::test::TempDir dir;
    PeerKey k = peerKey(dir, "gost2012_256", "a");
    // An openssl failure or an unmatched label leaves the key empty; stopping here keeps a short
    // buffer from being passed on as a bare pointer.
    ASSERT_EQ(k.priv.size(), 32u);
    auto sig = Crypto::create_sig_context();
    Bytes pub(64);
    ASSERT_TRUE(sig->generate_key_pair(pub.data(), k.priv.data()));
    // Agreement here confirms both the point computation and the byte order that leField produces.
    EXPECT_EQ(toHex(pub), toHex(k.pub));

    for (int round = 0; round < 2; ++round) {
        Bytes msg = randomBytes(100, 10 + round);
        auto h = hashOver(msg);
        // pkeyutl signs and verifies a ready digest, not the message, so the 32 digest bytes go to
        // the file while this library hashes the message itself.
        Bytes digest(h->result(), h->result() + 32);
        std::string dg = dir.file("digest"), sf = dir.file("sig");
        vrt::test::writeFile(dg, digest);

        // openssl signs, this context checks.
        ASSERT_EQ(vrt::test::runOpenssl({"pkeyutl", "-sign", "-inkey", k.pem, "-in", dg, "-out", sf}).status, 0);
        Bytes theirs = vrt::test::readFile(sf);
        auto hc = hashOver(msg);
        EXPECT_EQ(sig->check(k.pub.data(), hc, theirs.data()), 0);

        // This context signs, openssl verifies.
        Bytes ours(64);
        auto hs = hashOver(msg);
        ASSERT_TRUE(sig->sign(k.priv.data(), hs, ours.data()));
        vrt::test::writeFile(sf, ours);
        auto ver = vrt::test::runOpenssl({"pkeyutl", "-verify", "-pubin", "-inkey", k.pubPem, "-in", dg, "-sigfile", sf});
        EXPECT_NE(ver.output.find("Signature Verified Successfully"), std::string::npos) << ver.output;
        ours[5] ^= 1;
        vrt::test::writeFile(sf, ours);
        ver = vrt::test::runOpenssl({"pkeyutl", "-verify", "-pubin", "-inkey", k.pubPem, "-in", dg, "-sigfile", sf});
        // A missing success text could also come from a broken command, but the same command
        // succeeded just above with the unchanged signature.
        EXPECT_EQ(ver.output.find("Signature Verified Successfully"), std::string::npos);
    }
}

Bytes keyBytes(const Crypto::KeyP &k)
{
    Bytes b(32);
    // Writes the 32 plain key bytes with no length passed, so the buffer must have that size;
    // comparing keys needs this form.
    k->dump_unmasked(b.data());
    return b;
}

// Version 1 hashes the VKO point with Streebog-256 (openssl's gost2012_256
// derive), versions 0 and 2 with GOST R 34.11-94 (its gost2001 derive).
TEST(SigOpenssl, VkoEqualsDerive)
{
    CK_SKIP_WITHOUT_GOST();
    vrt::test::TempDir dir;
    Bytes ukm = randomBytes(8, 20);
    struct Case {
        const char *alg;
        V3Proto::ProtoVersion version;
    };
    for (Case c : {Case{"gost2012_256", V3Proto::ProtoVersion1}, Case{"gost2001", V3Proto::ProtoVersion0},
                   Case{"gost2001", V3Proto::ProtoVersion2}}) {
        SCOPED_TRACE(c.alg);
        PeerKey a = peerKey(dir, c.alg, "a"), b = peerKey(dir, c.alg, "b");
        auto r = vrt::test::runOpenssl({"pkeyutl", "-derive", "-inkey", a.pem, "-peerkey", b.pubPem, "-pkeyopt",
                                        "ukmhex:" + toHex(ukm), "-out", dir.file("kek")});
        ASSERT_EQ(r.status, 0);
        Bytes theirs = vrt::test::readFile(dir.file("kek"));
        auto sig = Crypto::create_sig_context();
        // The version selects the hash over the shared point, so it has to be set before make_key.
        sig->setProtoVer(c.version);
        Crypto::KeyP ab = sig->make_key(b.pub.data(), a.priv.data(), ukm.data());
        // The opposite side: a's private key with b's point and b's private key with a's point
        // lead to the same shared point, since x(yP) = y(xP). With the same UKM the keys must be
        // equal.
        Crypto::KeyP ba = sig->make_key(a.pub.data(), b.priv.data(), ukm.data());
        ASSERT_TRUE(ab && ba);
        EXPECT_EQ(toHex(keyBytes(ab)), toHex(theirs));
        EXPECT_EQ(keyBytes(ab), keyBytes(ba));
    }
}

TEST(Sig, VkoVersionsAndAgreement)
{
    auto sig = Crypto::create_sig_context();
    Bytes a = randomBytes(32, 30), b = randomBytes(32, 31), pa(64), pb(64), ukm = randomBytes(8, 32);
    ASSERT_TRUE(sig->generate_key_pair(pa.data(), a.data()));
    ASSERT_TRUE(sig->generate_key_pair(pb.data(), b.data()));
    Bytes v1 = keyBytes(sig->make_key(pb.data(), a.data(), ukm.data())); // version 1 by default
    sig->setProtoVer(V3Proto::ProtoVersion0);
    Bytes v0 = keyBytes(sig->make_key(pb.data(), a.data(), ukm.data()));
    Bytes v0b = keyBytes(sig->make_key(pa.data(), b.data(), ukm.data()));
    EXPECT_EQ(v0, v0b);
    // Keys, point and UKM are the same in both calls; only the hash chosen by the version differs.
    EXPECT_NE(v0, v1);
    Bytes otherUkm = ukm;
    otherUkm[0] ^= 1;
    EXPECT_NE(keyBytes(sig->make_key(pb.data(), a.data(), otherUkm.data())), v0);
    // The derived key has no S-box yet.
    EXPECT_DEATH({ Crypto::create_ecb_context(sig->make_key(pb.data(), a.data(), ukm.data())); }, "sbox < 3");
    // The setter accepts 3 without complaint, as it runs outside the death statement. The range
    // check sits in make_key, so a bad version shows only when a key is derived.
    sig->setProtoVer(static_cast<V3Proto::ProtoVersion>(3));
    EXPECT_DEATH({ sig->make_key(pb.data(), a.data(), ukm.data()); }, "m_version >= 0 && m_version <= 2");
}

} // namespace

} // namespace sig_test
