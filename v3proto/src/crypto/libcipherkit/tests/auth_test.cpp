// Mutual authentication of the older protocol against a server side played
// here with libhlcrypt's primitives: VKO, the CryptoPro key wrap, GOST
// 28147-89 ECB, HMAC and the running hashes; then the frame sessions of both
// ends. The key-transport unwrap is also checked against openssl pkeyutl.
#include "auth/scontainer.h"
#include "pki_fixtures.h"
#include "v3_auth_server.h"

#include "auth/auth.h"
#include "core/keyfactory.h"
#include "crypto_auth/crypto_auth.h"

#include <hlcrypt/hlcrypt.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace auth_test {

using pkifx::bytes;
using pkifx::str;
using v3server::cat;
using v3server::gost89;
using v3server::kFrameSbox;
using v3server::prf;
using v3server::publicKeyOf;
using v3server::sealKeyRecord;
using v3server::serverState;
using v3server::verifySignature;
using v3server::versionHash;
using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;
using Tamper = v3server::Tamper;

namespace {

bool logged(const std::string &text)
{
    for (const auto &l : cktest::capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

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

// Makes the process generator ready again after a test stopped it.
void reseedGenerator()
{
    random_seed_t seed, next;
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0xa5 ^ (i * 13));
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, &next), HLC_STATUS_OK);
}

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
        creds.record = sealKeyRecord(h.privateKey("client"), randomBytes(40, 505), creds.password);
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
        v3server::AuthServer server(version, h.privateKey("server"));
        server.serverRandom = serverRandom;
        server.common = common;
        server.transit = transit;
        server.ukm = ukm;
        server.transcript = transcript;
        v3server::Auth3 a = server.auth3(clientEphemeral, tamper);
        commonRecord = server.commonRecord;
        if (!auth->checkValidationValue(str(a.commonKey), str(a.transitKey), str(a.serverValue)))
            return false;
        Bytes auth3 = randomBytes(60, 511);
        feed(auth3);
        EXPECT_TRUE(auth->createValidationValue(*clientValue));
        EXPECT_EQ(toHex(bytes(*clientValue)), toHex(server.clientValue(auth3)));
        return true;
    }

    Bytes keyInfo() { return prf(version, common, cat({clientRandom, serverRandom, bytes("mutual key")}), 48); }
};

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

    // The host's packets and the connection's control frames are sealed from
    // two threads at once: every frame gets a counter of its own and opens.
    const Bytes packet = randomBytes(200, 550);
    constexpr int kPerThread = 2000;
    std::vector<std::string> sealedBy[2];
    auto sealMany = [&](std::vector<std::string> *frames) {
        for (int i = 0; i < kPerThread; ++i) {
            std::string frame = str(packet);
            session->encryptFrame(frame);
            frames->push_back(std::move(frame));
        }
    };
    std::thread other(sealMany, &sealedBy[1]);
    sealMany(&sealedBy[0]);
    other.join();
    std::map<uint64_t, std::string> byCounter;
    for (const auto &frames : sealedBy) {
        for (const std::string &frame : frames) {
            uint64_t counter = 0;
            for (size_t i = 0; i < 8; ++i)
                counter = counter << 8 | static_cast<unsigned char>(frame[packet.size() + i]);
            byCounter.emplace(counter, frame);
        }
    }
    ASSERT_EQ(byCounter.size(), 2u * kPerThread) << "frames sealed under the same counter";
    auto opener = serverState(expected, 32);
    for (const auto &entry : byCounter) {
        Bytes wire = bytes(entry.second);
        ASSERT_EQ(CRYPTO::DecryptFrame(opener.get(), reinterpret_cast<char *>(wire.data()), wire.size()),
                  int(packet.size()))
            << entry.first;
        ASSERT_EQ(Bytes(wire.begin(), wire.begin() + packet.size()), packet);
    }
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
        x.creds.record = sealKeyRecord(h.privateKey("client"), seed, x.creds.password);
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
        x.creds.record = sealKeyRecord(h.privateKey("client"), seed, x.creds.password);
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

} // namespace auth_test
