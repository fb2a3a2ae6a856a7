// Mutual authentication of the older protocol against a server side played
// here with libhlcrypt's primitives: VKO, the CryptoPro key wrap, GOST
// 28147-89 ECB, HMAC and the running hashes; then the frame sessions of both
// ends. The key-transport unwrap is also checked against openssl pkeyutl.
#include "auth/scontainer.h"
#include "pki_fixtures.h"

#include "auth/auth.h"
#include "core/keyfactory.h"
#include "crypto_auth/crypto_auth.h"

#include <hlcrypt/hlcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

using pkifx::bytes;
using pkifx::str;
using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

namespace {

bool logged(const std::string &text)
{
    for (const auto &l : cktest::capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- the server's primitives, straight from libhlcrypt ----

Bytes versionHash(int version, const Bytes &data)
{
    Bytes out(32);
    if (version == 1) {
        hlcGostHash2012Ctx c;
        EXPECT_EQ(hlcGostHash2012Init(&c, 256), HLC_STATUS_OK);
        hlcGostHash2012Update(&c, data.data(), data.size());
        hlcGostHash2012Finalize(&c, out.data());
    } else {
        hlcGostHash94Ctx c;
        EXPECT_EQ(hlcGostHash94Init(&c, HLC_SBOX_R3411_94_CRYPTOPRO, nullptr), HLC_STATUS_OK);
        hlcGostHash94Update(&c, data.data(), data.size());
        hlcGostHash94Finalize(&c, out.data());
    }
    return out;
}

// Version 0 and 2: libhlcrypt's HMAC over GOST R 34.11-94. Version 1: the
// protocol's HMAC over GOST R 34.11-2012-256 with a 32-byte block (not the
// 64-byte block of RFC 7836), written out from RFC 2104.
Bytes hmac(int version, const Bytes &key, const Bytes &data)
{
    if (version == 1) {
        Bytes ipad(32), opad(32);
        for (int i = 0; i < 32; ++i) {
            ipad[i] = uint8_t(key[i] ^ 0x36);
            opad[i] = uint8_t(key[i] ^ 0x5c);
        }
        return versionHash(1, cat({opad, versionHash(1, cat({ipad, data}))}));
    }
    hlcHMACCtx c;
    binstr_t k{key.size(), const_cast<uint8_t *>(key.data())}, d{data.size(), const_cast<uint8_t *>(data.data())};
    EXPECT_EQ(hlcHMACInit(&c, &k, HLC_HMAC_GOST94), HLC_STATUS_OK);
    hlcHMACUpdate(&c, &d);
    Bytes out(32);
    hlcHMACFinalize(&c, out.data());
    return out;
}

// A = HMAC(K, seed); block n = HMAC(K, previous block || seed).
Bytes prf(int version, const Bytes &key, const Bytes &seed, size_t n)
{
    Bytes chain = hmac(version, key, seed), out;
    while (out.size() < n) {
        chain = hmac(version, key, cat({chain, seed}));
        out.insert(out.end(), chain.begin(), chain.begin() + std::min<size_t>(32, n - out.size()));
    }
    return out;
}

Bytes gost89(uint32_t mode, const Bytes &key, const Bytes &iv, const Bytes &in, bool decrypt = false)
{
    hlcGost89Ctx *ctx = nullptr;
    EXPECT_EQ(hlcGost89CtxAllocInitialized(&ctx, 1, HLC_SBOX_CRYPTOPRO_A), HLC_STATUS_OK);
    hlcGost89SetMode(ctx, mode, 0);
    if (!iv.empty())
        hlcGost89SetStateSimple(ctx, iv.data());
    genkey_t k = {{32, const_cast<uint8_t *>(key.data())}, {0, nullptr}, {0, nullptr}, GENKEY_MASK_NONE};
    Bytes out(in.size());
    if (decrypt)
        hlcGost89DecryptSimple(ctx, &k, in.data(), out.data(), in.size());
    else
        hlcGost89EncryptSimple(ctx, &k, in.data(), out.data(), in.size());
    hlcGost89CtxFree(ctx);
    return out;
}

Bytes gost89Mac(const Bytes &key, const Bytes &data)
{
    hlcGost89Ctx *ctx = nullptr;
    EXPECT_EQ(hlcGost89CtxAllocInitialized(&ctx, 1, HLC_SBOX_CRYPTOPRO_A), HLC_STATUS_OK);
    hlcGost89SetMode(ctx, hlcID_GOST89_MODE_MAC, 0);
    genkey_t k = {{32, const_cast<uint8_t *>(key.data())}, {0, nullptr}, {0, nullptr}, GENKEY_MASK_NONE};
    hlcGost89MACSimple(ctx, &k, data.data(), data.size());
    Bytes out(8);
    hlcGost89MACGetValue(ctx, out.data());
    hlcGost89CtxFree(ctx);
    return out;
}

// VKO GOST R 34.10-2001 of our private key and the peer's public key, hashed
// as the protocol version says.
Bytes vko(int version, const Bytes &priv, const Bytes &peerPub, const Bytes &ukm)
{
    genkey_pair_t kp{};
    EXPECT_EQ(genkey_pair_alloc(&kp, 32, GENKEY_MASK_NONE, 64), HLC_STATUS_OK);
    std::memcpy(kp.key.secret.data, priv.data(), 32);
    sign2012_ctx_t ctx{};
    __sign2012_ctx_init(&ctx, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
    ctx.keys = &kp;
    Bytes aux(ukm);
    aux.resize(32, 0);
    ctx.aux = {aux.size(), aux.data()};
    Bytes point(64);
    EXPECT_EQ(sign2012_generate_VKO(&ctx, point.data(), peerPub.data()), HLC_STATUS_OK);
    genkey_pair_free(&kp);
    return versionHash(version, point);
}

bool verifySignature(const Bytes &pub, const Bytes &digest, const Bytes &signature)
{
    genkey_pair_t kp{};
    EXPECT_EQ(genkey_pair_alloc(&kp, 32, GENKEY_MASK_NONE, 64), HLC_STATUS_OK);
    std::memcpy(kp.pub.data, pub.data(), 64);
    sign2012_ctx_t ctx{};
    __sign2012_ctx_init(&ctx, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
    ctx.keys = &kp;
    bool ok = sign2012_verify(&ctx, signature.data(), digest.data()) == HLC_STATUS_OK;
    genkey_pair_free(&kp);
    return ok;
}

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// CryptoPro key wrap (RFC 4357 6.3 with the 6.5 diversification).
Bytes wrap(const Bytes &kek, const Bytes &ukm, const Bytes &cek, Bytes *mac)
{
    Bytes k = kek;
    for (int i = 0; i < 8; ++i) {
        uint32_t s1 = 0, s2 = 0;
        for (int j = 0; j < 8; ++j)
            (ukm[i] >> j & 1 ? s1 : s2) += le32(&k[4 * j]);
        Bytes iv(8);
        for (int b = 0; b < 4; ++b) {
            iv[b] = uint8_t(s1 >> (8 * b));
            iv[4 + b] = uint8_t(s2 >> (8 * b));
        }
        k = gost89(hlcID_GOST89_MODE_CFB, k, iv, k);
    }
    Bytes ivData = cek;
    for (int i = 0; i < 8; ++i)
        ivData[i] ^= ukm[i];
    Bytes m = gost89Mac(k, ivData);
    mac->assign(m.begin(), m.begin() + 4);
    return gost89(hlcID_GOST89_MODE_ECB, k, {}, cek);
}

const uint8_t kFrameSbox[64] = {
    0x39, 0xEE, 0x3B, 0xB1, 0x76, 0x74, 0xA5, 0xAD, 0xE3, 0xA6, 0xD1, 0xF2, 0x92, 0xC2, 0xC9, 0x59,
    0x88, 0xDB, 0x18, 0x07, 0xAB, 0x13, 0x2D, 0xCA, 0xF1, 0x3D, 0x0F, 0xE6, 0x07, 0x98, 0xB0, 0x80,
    0x5A, 0x0C, 0x7E, 0x68, 0x24, 0x2F, 0x54, 0x2C, 0x6E, 0xB5, 0x92, 0x34, 0xCF, 0x4A, 0x43, 0x95,
    0xBC, 0xF0, 0x8C, 0x1F, 0x40, 0x87, 0xF7, 0x73, 0xDD, 0x51, 0xEA, 0xDB, 0x15, 0x69, 0x66, 0x4E,
};

// ---- the client's credentials ----

class Credentials : public V3Proto::ICredProvider {
public:
    std::string record, password = "user pw";
    bool give = true, storeOk = true;
    std::vector<std::string> stored;

    bool getValue(const std::string &, V3Proto::Credentials *out) override
    {
        out->keyContainer = record;
        out->password = password;
        return give;
    }
    void erase() override {}
    bool updateKeyContainer(const char *data, size_t len) override
    {
        stored.emplace_back(data, len);
        return storeOk;
    }
    bool acceptServerCertificate(const std::string &, const std::string &, const std::vector<std::string> &,
                                 bool) override
    {
        return true;
    }
};

std::string sealRecord(const Bytes &key, const Bytes &seed, const std::string &password)
{
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    k.assign(key.data(), 32);
    s.assign(seed.data(), 40);
    SecContainer pw(reinterpret_cast<const uint8_t *>(password.data()),
                    reinterpret_cast<const uint8_t *>(password.data()) + password.size());
    StoredPrivateKey record{};
    EXPECT_TRUE(KeyFactory::encryptKey(k, s, &record, pw));
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

Bytes publicKeyOf(const std::string &der)
{
    auto c = Crypto::load_cert(der.data(), der.size());
    Bytes pub(64);
    EXPECT_TRUE(c && c->public_key(pub.data()));
    return pub;
}

// Makes the process generator ready again after a test stopped it.
void reseedGenerator()
{
    random_seed_t seed, next;
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0xa5 ^ (i * 13));
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, &next), HLC_STATUS_OK);
}

enum class Tamper { None, ServerValue, TransitMac, TransitShort };

// One client and the server side, driven in the protocol's order.
struct Exchange {
    const pkifx::Hierarchy &h = pkifx::hierarchy();
    int version;
    Credentials creds;
    std::unique_ptr<V3Proto::Auth> auth{V3Proto::CryptoFactory::instance()->createAuth()};
    Bytes transcript, clientRandom, serverRandom = randomBytes(32, 501), common = randomBytes(32, 502),
                                     transit = randomBytes(32, 503), ukm = randomBytes(8, 504);
    Bytes commonRecord;

    explicit Exchange(int v) : version(v)
    {
        creds.record = sealRecord(h.privateKey("client"), randomBytes(40, 505), creds.password);
    }

    int init(const std::string &crl = "")
    {
        // By default the CRLs of both CAs, revoking nobody on the path.
        const std::string lists = crl.empty() ? str(pkifx::crls({"rootCrlEmpty", "interCrlPrefix"})) : crl;
        return auth->init("client-1", creds, h.derStr("client"), str(h.bundle({"root", "inter"})), lists,
                          V3Proto::ProtoVersion(version));
    }

    void feed(const Bytes &msg)
    {
        auth->calcHash(reinterpret_cast<const char *>(msg.data()), msg.size());
    }

    // AUTH1 and AUTH2 with their answers; the server checks the signed DH
    // value. The client's ephemeral public key.
    Bytes handshake()
    {
        Bytes auth1 = randomBytes(48, 510);
        feed(auth1);
        std::string cr, ver;
        EXPECT_TRUE(auth->generateClientRandom(cr));
        EXPECT_TRUE(auth->getClientVersion(ver));
        EXPECT_EQ(toHex(bytes(ver)), version == 1 ? "37000003" : "36003003");
        clientRandom = bytes(cr);
        EXPECT_EQ(clientRandom.size(), 32u);
        Bytes answer1 = cat({Bytes(32, 0), clientRandom, bytes(ver)});
        feed(answer1);

        Bytes auth2 = cat({serverRandom, h.bundle({"server", "inter", "root"})});
        feed(auth2);
        EXPECT_TRUE(auth->setServerRandom(str(serverRandom)));
        EXPECT_TRUE(auth->setServerCertChain(str(h.bundle({"server", "inter", "root"}))));
        EXPECT_TRUE(auth->verifyServerCertChain());
        std::string dh, sig, cert;
        EXPECT_TRUE(auth->createDH(dh, sig));
        EXPECT_TRUE(auth->getClientCert(cert));
        EXPECT_EQ(cert, h.derStr("client"));
        EXPECT_EQ(dh.size(), 100u);
        EXPECT_EQ(toHex(bytes(dh.substr(0, 36))), toHex(Bytes(DHkey_header, DHkey_header + 36)));
        Bytes signature = bytes(sig);
        std::reverse(signature.begin(), signature.end());
        EXPECT_TRUE(verifySignature(publicKeyOf(cert), versionHash(version, bytes(dh)), signature));
        Bytes answer2 = cat({bytes(dh), bytes(sig), bytes(cert)});
        feed(answer2);
        transcript = cat({auth1, answer1, auth2, answer2});
        return bytes(dh.substr(36));
    }

    // AUTH3: the wrapped transit key, the common key and the server's value;
    // then the client's value. True when the client accepted.
    bool finish(const Bytes &clientEphemeral, Tamper tamper, std::string *clientValue)
    {
        Bytes kek = vko(version, h.privateKey("server"), clientEphemeral, ukm), mac;
        Bytes wrapped = wrap(kek, ukm, transit, &mac);
        if (tamper == Tamper::TransitMac)
            mac[0] ^= 1;
        Bytes tk = cat({Bytes(tkey_header, tkey_header + 16), ukm, wrapped, mac, Bytes(tkey_tail, tkey_tail + 11)});
        if (tamper == Tamper::TransitShort)
            tk.pop_back();
        commonRecord = gost89(hlcID_GOST89_MODE_ECB, transit, {}, cat({common, Bytes(kFrameSbox, kFrameSbox + 64)}));
        Bytes sv = prf(version, common, cat({bytes("server finished"), versionHash(version, cat({transcript, commonRecord}))}), 12);
        if (tamper == Tamper::ServerValue)
            sv[11] ^= 0x80;
        if (!auth->checkValidationValue(str(commonRecord), str(tk), str(sv)))
            return false;
        Bytes auth3 = randomBytes(60, 511);
        feed(auth3);
        EXPECT_TRUE(auth->createValidationValue(*clientValue));
        Bytes expected = prf(version, common,
                             cat({bytes("client_finished"), versionHash(version, cat({transcript, auth3, commonRecord}))}), 12);
        EXPECT_EQ(toHex(bytes(*clientValue)), toHex(expected));
        return true;
    }

    Bytes keyInfo() { return prf(version, common, cat({clientRandom, serverRandom, bytes("mutual key")}), 48); }
};

// The server's frame state of one direction.
std::unique_ptr<enc_info> serverState(const Bytes &ki, size_t ivOffset)
{
    std::unique_ptr<enc_info> s(new enc_info);
    std::memset(s.get(), 0, sizeof *s);
    uint32_t key[8], mask[8] = {};
    for (int i = 0; i < 8; ++i)
        key[i] = le32(&ki[4 * i]);
    CRYPTO::InitEncryptKey(s.get(), key, mask, &ki[ivOffset], kFrameSbox);
    return s;
}

} // namespace

class AuthVersions : public ::testing::TestWithParam<int> {};

TEST_P(AuthVersions, BothSidesAgreeAndExchangeFrames)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    Exchange x(GetParam());
    ASSERT_EQ(x.init(), 1);
    EXPECT_TRUE(x.creds.stored.empty()); // the generator was ready: nothing reseeded
    Bytes eph = x.handshake();
    std::string clientValue;
    ASSERT_TRUE(x.finish(eph, Tamper::None, &clientValue));

    // Networks the server sends are decrypted with the transit key.
    Bytes nets = randomBytes(16, 520);
    Bytes sealed = gost89(hlcID_GOST89_MODE_ECB, x.transit, {}, nets);
    ASSERT_TRUE(x.auth->decodeECB(reinterpret_cast<char *>(sealed.data()), sealed.size()));
    EXPECT_EQ(sealed, nets);

    // The key information equals the server's.
    MutualKeyInfo ki;
    ASSERT_TRUE(dynamic_cast<CryptoAuth &>(*x.auth).GenerateKI(&ki));
    Bytes expected = x.keyInfo();
    EXPECT_EQ(toHex(Bytes(ki.data(), ki.data() + 48)), toHex(expected));
    EXPECT_EQ(Bytes(ki.data() + 80, ki.data() + 144), Bytes(kFrameSbox, kFrameSbox + 64));

    // Mirrored sessions: the server sends with the client's incoming iv.
    std::unique_ptr<V3Proto::Session> session(V3Proto::CryptoFactory::instance()->createSession(*x.auth));
    ASSERT_TRUE(session->init());
    auto serverOut = serverState(expected, 40), serverIn = serverState(expected, 32);
    for (int i = 0; i < 3; ++i) {
        Bytes payload = randomBytes(100 + i, 530 + i);
        std::string frame = str(payload);
        ASSERT_TRUE(session->encryptFrame(frame));
        ASSERT_EQ(frame.size(), payload.size() + 16);
        Bytes wire = bytes(frame);
        ASSERT_EQ(CRYPTO::DecryptFrame(serverIn.get(), reinterpret_cast<char *>(wire.data()), wire.size()),
                  int(payload.size()));
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + payload.size()), payload);

        Bytes reply = randomBytes(64, 540 + i);
        reply.resize(80);
        CRYPTO::EncryptFrame(serverOut.get(), reply.data(), 64);
        std::string in = str(reply);
        ASSERT_TRUE(session->decryptFrame(in));
        EXPECT_EQ(bytes(in), Bytes(randomBytes(64, 540 + i)));
        // The same frame again is refused; a tampered one too.
        std::string again = str(reply);
        EXPECT_FALSE(session->decryptFrame(again));
        EXPECT_TRUE(again.empty());
    }
    Bytes forged(80, 0);
    CRYPTO::EncryptFrame(serverOut.get(), forged.data(), 64);
    forged[5] ^= 1;
    std::string f = str(forged);
    EXPECT_FALSE(session->decryptFrame(f));
    std::string empty;
    ASSERT_TRUE(session->encryptFrame(empty));
    EXPECT_EQ(empty.size(), 16u);
    // An empty frame from the server opens to an empty payload.
    Bytes emptyReply(16, 0);
    CRYPTO::EncryptFrame(serverOut.get(), emptyReply.data(), 0);
    std::string e = str(emptyReply);
    EXPECT_TRUE(session->decryptFrame(e));
    EXPECT_TRUE(e.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, AuthVersions, ::testing::Values(0, 1, 2));

TEST(Auth, RefusedServerValuesAndTransitKeys)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    struct Case {
        Tamper tamper;
        const char *line;
    } cases[] = {{Tamper::ServerValue, "EAP: incorrect validation value"},
                 {Tamper::TransitMac, "Auth::CheckValidationValue: tkey imit"},
                 {Tamper::TransitShort, "Auth::CheckValidationValue: wrong size of transit key"}};
    for (const Case &c : cases) {
        cktest::capturedLines().clear();
        Exchange x(0);
        ASSERT_EQ(x.init(), 1);
        Bytes eph = x.handshake();
        std::string value;
        EXPECT_FALSE(x.finish(eph, c.tamper, &value));
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

TEST(Auth, InitResults)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    const auto &h = pkifx::hierarchy();
    {
        Exchange x(0);
        x.creds.give = false;
        x.creds.record.clear();
        EXPECT_EQ(x.init(), 2);
    }
    {
        Exchange x(0);
        x.creds.give = false;
        EXPECT_EQ(x.init(), 0);
    }
    {
        Exchange x(0);
        x.creds.record.pop_back();
        EXPECT_EQ(x.init(), 0);
    }
    {
        Exchange x(0);
        x.creds.password = "wrong";
        EXPECT_EQ(x.init(), 0);
        EXPECT_TRUE(logged("Auth::Init: could not get user's private key"));
    }
    {
        Exchange x(0);
        EXPECT_EQ(x.init("junk"), 3);
    }
    {
        Exchange x(0);
        EXPECT_EQ(x.auth->init("c", x.creds, h.derStr("client"), "junk", "", V3Proto::ProtoVersion0), 3);
        EXPECT_TRUE(logged("CryptoAuth::init root.p7b cannot be parsed"));
    }
    {
        // No CRL at all skips the revocation step.
        Exchange x(0);
        EXPECT_EQ(x.auth->init("c", x.creds, h.derStr("client"), str(h.bundle({"root", "inter"})), "",
                               V3Proto::ProtoVersion0),
                  1);
    }
}

// A generator that is not ready starts from the seed stored with the key,
// and the record goes back with a fresh successor before anything is
// signed; when it cannot be stored the generator stops again.
TEST(Auth, StartsTheGeneratorFromTheStoredSeedAndStoresItsSuccessor)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    const auto &h = pkifx::hierarchy();
    Bytes seed = randomBytes(40, 600);
    {
        Exchange x(1);
        x.creds.record = sealRecord(h.privateKey("client"), seed, x.creds.password);
        random_revoke_all_entropy(nullptr);
        ASSERT_NE(random_get_ready_percent(nullptr), 100);
        ASSERT_EQ(x.init(), 1);
        EXPECT_EQ(random_get_ready_percent(nullptr), 100);
        ASSERT_EQ(x.creds.stored.size(), 1u);
        StoredPrivateKey record;
        std::memcpy(&record, x.creds.stored[0].data(), sizeof record);
        MaskedSecContainer<32> key;
        MaskedSecContainer<40> next;
        SecContainer pw(reinterpret_cast<const uint8_t *>(x.creds.password.data()),
                        reinterpret_cast<const uint8_t *>(x.creds.password.data()) + x.creds.password.size());
        ASSERT_TRUE(KeyFactory::decryptKey(record, &key, &next, pw));
        SecContainer k, s;
        key.body(k);
        next.body(s);
        EXPECT_EQ(Bytes(k.begin(), k.end()), h.privateKey("client"));
        EXPECT_NE(Bytes(s.begin(), s.end()), seed);
        // The handshake signs with the started generator.
        Bytes eph = x.handshake();
        std::string value;
        EXPECT_TRUE(x.finish(eph, Tamper::None, &value));
    }
    {
        Exchange x(0);
        x.creds.record = sealRecord(h.privateKey("client"), seed, x.creds.password);
        x.creds.storeOk = false;
        random_revoke_all_entropy(nullptr);
        EXPECT_EQ(x.init(), 4);
        EXPECT_NE(random_get_ready_percent(nullptr), 100);
        std::string dh, sig;
        EXPECT_FALSE(x.auth->createDH(dh, sig));
    }
    reseedGenerator();
}

// A second connection has its own key bundle: the first one still works.
TEST(Auth, EachConnectionOwnsItsKeyBundle)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    Exchange first(0);
    ASSERT_EQ(first.init(), 1);
    {
        Exchange second(2);
        ASSERT_EQ(second.init(), 1);
    }
    Bytes eph = first.handshake();
    std::string value;
    EXPECT_TRUE(first.finish(eph, Tamper::None, &value));
}

TEST(Auth, PrfChainsTheOutputBlocks)
{
    Bytes key = randomBytes(32, 700), seed = randomBytes(47, 701);
    for (int v : {0, 1}) {
        Bytes expected = prf(v, key, seed, 64);
        for (size_t n : {12u, 48u, 64u}) {
            Bytes out(n);
            ASSERT_TRUE(CIPHERKIT::PRF_GOST(key.data(), 32, seed.data(), 47, V3Proto::ProtoVersion(v), out.data(),
                                            static_cast<u_int>(n)));
            EXPECT_EQ(out, Bytes(expected.begin(), expected.begin() + n)) << v << " " << n;
        }
    }
}

// openssl's GOST 2001 key transport (pkeyutl -encrypt) wraps a key for the
// server certificate: VKO of the server key with the ephemeral key, then the
// CryptoPro key wrap, open here with the same steps as the TransitKey.
TEST(AuthPeer, UnwrapsOpensslKeyTransport)
{
    PKIFX_REQUIRE();
    const auto &h = pkifx::hierarchy();
    vrt::test::TempDir dir;
    Bytes cek = randomBytes(32, 800);
    vrt::test::writeFile(dir.file("cek"), cek);
    auto r = vrt::test::runOpenssl({"pkeyutl", "-encrypt", "-certin", "-inkey", h.path("server.pem"), "-in",
                                    dir.file("cek"), "-out", dir.file("blob")});
    ASSERT_EQ(r.status, 0) << r.output;
    Bytes blob = vrt::test::readFile(dir.file("blob"));

    // GostR3410-KeyTransport: SEQUENCE { SEQUENCE { OCTET(32) encryptedKey,
    // OCTET(4) macKey }, [0] { OID, [0] SubjectPublicKeyInfo, OCTET(8) ukm } }.
    struct Tlv {
        uint8_t tag;
        size_t start, len;
    };
    auto read = [&blob](size_t pos) {
        Tlv t{blob[pos], 0, 0};
        size_t l = blob[pos + 1], p = pos + 2;
        if (l & 0x80) {
            size_t n = l & 0x7f;
            l = 0;
            for (size_t i = 0; i < n; ++i)
                l = l << 8 | blob[p++];
        }
        t.start = p;
        t.len = l;
        return t;
    };
    Tlv outer = read(0);
    Tlv encKey = read(outer.start);
    Tlv enc = read(encKey.start);
    Tlv mac = read(enc.start + enc.len);
    ASSERT_EQ(enc.len, 32u);
    ASSERT_EQ(mac.len, 4u);
    Tlv params = read(encKey.start + encKey.len);
    Tlv paramSet = read(params.start);
    Tlv spki = read(paramSet.start + paramSet.len);
    Tlv ukm = read(spki.start + spki.len);
    ASSERT_EQ(ukm.len, 8u);
    // The public key: the BIT STRING of the SubjectPublicKeyInfo holds an
    // OCTET STRING of 64 bytes.
    Tlv algId = read(spki.start);
    Tlv bits = read(algId.start + algId.len);
    Tlv octets = read(bits.start + 1);
    ASSERT_EQ(octets.len, 64u);
    Bytes eph(blob.begin() + octets.start, blob.begin() + octets.start + 64);
    Bytes u(blob.begin() + ukm.start, blob.begin() + ukm.start + 8);

    auto sig = Crypto::create_sig_context();
    sig->setProtoVer(V3Proto::ProtoVersion0);
    Bytes priv = h.privateKey("server");
    Crypto::KeyP kek = sig->make_key(eph.data(), priv.data(), u.data());
    ASSERT_TRUE(kek);
    uint8_t kekBytes[32], out[32];
    kek->dump_unmasked(kekBytes);
    ASSERT_TRUE(CIPHERKIT::unwrapCryptoPro(kekBytes, u.data(), &blob[enc.start], &blob[mac.start], out));
    EXPECT_EQ(toHex(Bytes(out, out + 32)), toHex(cek));
    Bytes badMac(blob.begin() + mac.start, blob.begin() + mac.start + 4);
    badMac[3] ^= 1;
    EXPECT_FALSE(CIPHERKIT::unwrapCryptoPro(kekBytes, u.data(), &blob[enc.start], badMac.data(), out));
}
