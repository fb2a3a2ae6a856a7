/*
 * Plays the server side of a GOST-based authentication exchange for tests and makes the
 * certificates for it. The free functions compute hashes, MACs, encryption and key agreement, with
 * the version number choosing the hash. AuthServer combines them: checkClientDh() checks the
 * client's signed key, auth3() builds the server's answer, and clientValue() and keyInfo() derive
 * values from the same common key. auth3() stores commonRecord, which clientValue() hashes, so it
 * has to run first, and transcript must be filled in before either. authPki() supplies a root, an
 * intermediate and two end certificates, made with openssl.
 */
#include "v3_auth_server.h"

#include "auth/auth.h"
#include "auth/scontainer.h"
#include "core/keyfactory.h"
#include "frame/frame_cipher.h"

#include <hlcrypt/hlcrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>

namespace v3server {

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Version 1 selects GOST R 34.11-2012 with 256 bits; every other number falls to GOST R 34.11-94
// with the CryptoPro S-box. Both give 32 bytes, which hmac() and prf() rely on.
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
        // Reads exactly 32 key bytes, so a shorter key must not be passed, and bytes after the
        // 32nd have no effect.
        for (int i = 0; i < 32; ++i) {
            ipad[i] = uint8_t(key[i] ^ 0x36);
            opad[i] = uint8_t(key[i] ^ 0x5c);
        }
        return versionHash(1, cat({opad, versionHash(1, cat({ipad, data}))}));
    }
    hlcHMACCtx c;
    // binstr_t holds a non-const pointer, hence the casts. Both structs borrow the callers'
    // buffers and copy nothing.
    binstr_t k{key.size(), const_cast<uint8_t *>(key.data())}, d{data.size(), const_cast<uint8_t *>(data.data())};
    EXPECT_EQ(hlcHMACInit(&c, &k, HLC_HMAC_GOST94), HLC_STATUS_OK);
    hlcHMACUpdate(&c, &d);
    Bytes out(32);
    hlcHMACFinalize(&c, out.data());
    return out;
}

// Expands a key to n bytes. The first HMAC only starts the chain and is not output; after that
// each block is the HMAC of the previous block and the seed, and is both output and next chain
// value. TLS's P_hash differs in keeping its chain apart from the output. For n = 48, round one
// adds 32 bytes and round two the remaining 16; for n = 12, one round is cut short.
Bytes prf(int version, const Bytes &key, const Bytes &seed, size_t n)
{
    Bytes chain = hmac(version, key, seed), out;
    while (out.size() < n) {
        chain = hmac(version, key, cat({chain, seed}));
        out.insert(out.end(), chain.begin(), chain.begin() + std::min<size_t>(32, n - out.size()));
    }
    return out;
}

// Takes a 32-byte key. An empty iv leaves the cipher state unset, which is how the ECB callers use
// it. No padding is added and the output is as long as the input, so ECB input must be whole
// 8-byte blocks.
Bytes gost89(uint32_t mode, const Bytes &key, const Bytes &iv, const Bytes &in, bool decrypt)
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

// Returns the full 8-byte MAC state; wrap() keeps the first 4 bytes. There is no IV parameter, so
// a caller that needs one has to mix it into the data.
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

// Derives a 32-byte key from our private key, the peer's public key and ukm: the library computes
// a 64-byte curve point, which is then hashed with the version's hash. Expects 32 private and 64
// public bytes.
Bytes vko(int version, const Bytes &priv, const Bytes &peerPub, const Bytes &ukm)
{
    genkey_pair_t kp{};
    EXPECT_EQ(genkey_pair_alloc(&kp, 32, GENKEY_MASK_NONE, 64), HLC_STATUS_OK);
    std::memcpy(kp.key.secret.data, priv.data(), 32);
    sign2012_ctx_t ctx{};
    __sign2012_ctx_init(&ctx, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
    ctx.keys = &kp;
    // The ukm is filled up with zeros to 32 bytes, so 8 bytes of ukm are followed by 24 zero
    // bytes. ctx.aux only points into this copy, which therefore has to live until the VKO call is
    // done.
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
    // Only the public half of the pair is filled in, as verification needs no secret. The result
    // is stored before the pair is freed because ctx refers to it.
    std::memcpy(kp.pub.data, pub.data(), 64);
    sign2012_ctx_t ctx{};
    __sign2012_ctx_init(&ctx, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet);
    ctx.keys = &kp;
    bool ok = sign2012_verify(&ctx, signature.data(), digest.data()) == HLC_STATUS_OK;
    genkey_pair_free(&kp);
    return ok;
}

namespace {

// The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would not fit
// a signed int.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

// CryptoPro key wrap: kek is first diversified with ukm, then the resulting key encrypts cek and
// computes its MAC. Needs a 32-byte kek, at least 8 bytes of ukm, a cek of whole 8-byte blocks and
// a non-null mac, which receives 4 bytes.
Bytes wrap(const Bytes &kek, const Bytes &ukm, const Bytes &cek, Bytes *mac)
{
    Bytes k = kek;
    for (int i = 0; i < 8; ++i) {
        uint32_t s1 = 0, s2 = 0;
        // Each bit of the ukm byte sends one of the eight key words to s1 if set or to s2 if
        // clear, with sums wrapping modulo 2^32. For a byte of 0x05, words 0 and 2 go to s1 and
        // the other six to s2. The sums, little-endian with s1 first, form the IV under which the
        // key encrypts itself.
        for (int j = 0; j < 8; ++j)
            (ukm[i] >> j & 1 ? s1 : s2) += le32(&k[4 * j]);
        Bytes iv(8);
        for (int b = 0; b < 4; ++b) {
            iv[b] = uint8_t(s1 >> (8 * b));
            iv[4 + b] = uint8_t(s2 >> (8 * b));
        }
        k = gost89(hlcID_GOST89_MODE_CFB, k, iv, k);
    }
    // The wrap's MAC takes ukm as its IV. XORing it into the first block of the data has the same
    // effect as starting the MAC from that IV, which gost89Mac() cannot do itself. The MAC covers
    // the plain cek, not the encrypted one.
    Bytes ivData = cek;
    for (int i = 0; i < 8; ++i)
        ivData[i] ^= ukm[i];
    Bytes m = gost89Mac(k, ivData);
    mac->assign(m.begin(), m.begin() + 4);
    return gost89(hlcID_GOST89_MODE_ECB, k, {}, cek);
}

// A certificate that does not load records a test failure, but EXPECT does not stop the function,
// so a 64-byte buffer is returned even then.
Bytes publicKeyOf(const std::string &der)
{
    auto c = Crypto::load_cert(der.data(), der.size());
    Bytes pub(64);
    EXPECT_TRUE(c && c->public_key(pub.data()));
    return pub;
}

// auth3() sends this table to the client after the common key, and serverState() sets up the frame
// cipher with it, so both sides work from the same table.
const uint8_t kFrameSbox[64] = {
    0x39, 0xEE, 0x3B, 0xB1, 0x76, 0x74, 0xA5, 0xAD, 0xE3, 0xA6, 0xD1, 0xF2, 0x92, 0xC2, 0xC9, 0x59,
    0x88, 0xDB, 0x18, 0x07, 0xAB, 0x13, 0x2D, 0xCA, 0xF1, 0x3D, 0x0F, 0xE6, 0x07, 0x98, 0xB0, 0x80,
    0x5A, 0x0C, 0x7E, 0x68, 0x24, 0x2F, 0x54, 0x2C, 0x6E, 0xB5, 0x92, 0x34, 0xCF, 0x4A, 0x43, 0x95,
    0xBC, 0xF0, 0x8C, 0x1F, 0x40, 0x87, 0xF7, 0x73, 0xDD, 0x51, 0xEA, 0xDB, 0x15, 0x69, 0x66, 0x4E,
};

// ki supplies the key in its first 32 bytes, read as little-endian words, and the IV at ivOffset.
// keyInfo() yields 48 bytes, which leaves 16 after the key for IVs. The mask words are zero, so
// the key goes in unmasked.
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

// A generator that is already at 100 percent is left alone. Otherwise it gets a fixed pattern
// (0xa5, 0xa8, 0xbf and so on), so the seed is the same on each run. ASSERT_EQ needs a void
// function and returns from this one only, not from the calling test.
void readyGenerator()
{
    if (random_get_ready_percent(nullptr) == 100)
        return;
    random_seed_t seed, next;
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0xa5 ^ (i * 13));
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, &next), HLC_STATUS_OK);
}

// Needs at least 32 bytes of key and 40 of seed. The string holds the raw bytes of the record and
// may contain zero bytes, so its length must be taken from size().
std::string sealKeyRecord(const Bytes &key, const Bytes &seed, const std::string &password)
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

// ---- the exchange ----

AuthServer::AuthServer(int v, const Bytes &serverPrivateKey) : version(v), serverKey(serverPrivateKey) {}

bool AuthServer::checkClientDh(const Bytes &dh, const Bytes &signature, const std::string &certificate) const
{
    // The block is a 36-byte header followed by 64 bytes. The sizes are tested first, so the
    // header comparison stays inside the buffer.
    if (dh.size() != 100 || signature.size() != 64 || !std::equal(dh.begin(), dh.begin() + 36, DHkey_header))
        return false;
    // The signature arrives in the opposite byte order to the one sign2012_verify takes. The
    // digest covers all 100 bytes, header included.
    Bytes reversed(signature.rbegin(), signature.rend());
    return verifySignature(publicKeyOf(certificate), versionHash(version, dh), reversed);
}

// Agrees on a key from the server's private key and the client's ephemeral one, wraps transit
// under it, encrypts the common key under transit, and proves knowledge of common with
// serverValue. Each Tamper case spoils one part and leaves the rest valid, so a test can tell
// which check rejected the message.
Auth3 AuthServer::auth3(const Bytes &clientEphemeral, Tamper tamper)
{
    Bytes kek = vko(version, serverKey, clientEphemeral, ukm), mac;
    Bytes wrapped = wrap(kek, ukm, transit, &mac);
    if (tamper == Tamper::TransitMac)
        mac[0] ^= 1;
    Auth3 a;
    // With an 8-byte ukm and a 32-byte transit key the record is 16 + 8 + 32 + 4 + 11 = 71 bytes.
    // TransitShort then removes the last byte of the tail, while TransitMac has kept the length
    // and changed one bit of the MAC.
    a.transitKey = cat({Bytes(tkey_header, tkey_header + 16), ukm, wrapped, mac, Bytes(tkey_tail, tkey_tail + 11)});
    if (tamper == Tamper::TransitShort)
        a.transitKey.pop_back();
    // Kept as a member because clientValue() hashes the same encrypted bytes later.
    commonRecord = gost89(hlcID_GOST89_MODE_ECB, transit, {}, cat({common, Bytes(kFrameSbox, kFrameSbox + 64)}));
    a.commonKey = commonRecord;
    a.serverValue =
        prf(version, common, cat({bytes("server finished"), versionHash(version, cat({transcript, commonRecord}))}), 12);
    // Changes the top bit of the last of the 12 bytes, so a comparison that stops early would miss
    // it.
    if (tamper == Tamper::ServerValue)
        a.serverValue[11] ^= 0x80;
    return a;
}

// The hash covers transcript, auth3Hashed and commonRecord in that order. The label goes into the
// PRF byte for byte: it has an underscore where the one in auth3() has a space, and making them
// alike would change the value.
Bytes AuthServer::clientValue(const Bytes &auth3Hashed) const
{
    return prf(version, common,
               cat({bytes("client_finished"), versionHash(version, cat({transcript, auth3Hashed, commonRecord}))}), 12);
}

// The seed is the client's random, then the server's, then the label, which comes last here but
// first in the two finished values. The 48 bytes take two PRF rounds.
Bytes AuthServer::keyInfo(const Bytes &clientRandom) const
{
    return prf(version, common, cat({clientRandom, serverRandom, bytes("mutual key")}), 48);
}

// ECB without padding, so plain must be a multiple of 8 bytes long.
Bytes AuthServer::seal(const Bytes &plain) const { return gost89(hlcID_GOST89_MODE_ECB, transit, {}, plain); }

// ---- the PKI ----

namespace {

// "label" followed by a big-endian hex number in `openssl pkey -text`, as
// 32 little-endian bytes.
Bytes leField(const std::string &text, const std::string &label)
{
    // The label is pasted into the pattern unescaped, so it is read as regular expression text.
    // The captured class takes in line breaks and colons, so a number spread over several lines is
    // matched whole, up to the first other character.
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + R"(\s*([0-9A-Fa-f:\s]+))")))
        return {};
    std::string hex;
    for (char ch : m[1].str())
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            hex += ch;
    // openssl may print a number without its leading zeros, so 62 digits become 64 with "00" in
    // front. After the reversal those zeros are the last bytes, the most significant ones in
    // little-endian order.
    while (hex.size() < 64)
        hex.insert(hex.begin(), '0');
    Bytes b = vrt::test::fromHex(hex);
    std::reverse(b.begin(), b.end());
    return b;
}

bool run(const std::vector<std::string> &args)
{
    auto r = vrt::test::runOpenssl(args);
    if (r.status != 0)
        ADD_FAILURE() << "openssl " << args[0] << " failed: " << r.output;
    return r.status == 0;
}

void writeText(const std::string &path, const std::string &s) { vrt::test::writeFile(path, bytes(s)); }

bool makePki(const std::string &d)
{
    auto p = [&d](const std::string &n) { return d + "/" + n; };
    writeText(p("ca.cnf"), "[ca]\ndefault_ca = CA_default\n"
                           "[CA_default]\ndatabase = " + p("index.txt") + "\nnew_certs_dir = " + d +
                               "\nserial = " + p("serial") + "\ncrlnumber = " + p("crlnumber") +
                               "\ndefault_md = default\npolicy = pol\nunique_subject = no\n"
                               "[pol]\ncommonName = optional\n"
                               "[req]\ndistinguished_name = dn\n[dn]\n"
                               "[v3_root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                               "[v3_inter]\nbasicConstraints = CA:TRUE\n"
                               "keyUsage = digitalSignature,keyEncipherment,keyCertSign,cRLSign\n"
                               "[v3_server]\nbasicConstraints = CA:FALSE\n"
                               "keyUsage = digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement\n"
                               "extendedKeyUsage = serverAuth\n"
                               "[v3_client]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage = clientAuth\n");
    writeText(p("index.txt"), "");
    writeText(p("crlnumber"), "01\n");
    // Every later step is guarded by ok, so after the first failure no further openssl command is
    // run.
    bool ok = true;
    for (const char *k : {"root", "inter", "server", "client"})
        ok = ok && run({"genpkey", "-algorithm", "gost2001", "-pkeyopt", "paramset:A", "-out", p(std::string(k) + ".key")});
    auto toDer = [&](const std::string &n) {
        return run({"x509", "-in", p(n + ".pem"), "-outform", "DER", "-out", p(n + ".der")});
    };
    // Makes a request and signs it with the named CA, whose PEM and key must already exist. x509
    // does not use the ca database, so index.txt stays empty and serials are given explicitly.
    auto issued = [&](const std::string &n, const std::string &subj, const std::string &ext, const std::string &ca,
                      const std::string &serial) {
        return run({"req", "-new", "-key", p(n + ".key"), "-subj", subj, "-config", p("ca.cnf"), "-out", p(n + ".csr")}) &&
               run({"x509", "-req", "-in", p(n + ".csr"), "-CA", p(ca + ".pem"), "-CAkey", p(ca + ".key"),
                    "-set_serial", serial, "-days", "3650", "-extfile", p("ca.cnf"), "-extensions", ext, "-out",
                    p(n + ".pem")}) &&
               toDer(n);
    };
    // The two CRLs therefore revoke nobody. Their dates are fixed from 2020 to 2040, while the
    // certificates run 3650 days from the day they are made.
    auto crl = [&](const std::string &n, const std::string &ca) {
        return run({"ca", "-gencrl", "-config", p("ca.cnf"), "-cert", p(ca + ".pem"), "-keyfile", p(ca + ".key"),
                    "-crl_lastupdate", "20200101000000Z", "-crl_nextupdate", "20400101000000Z", "-out", p(n + ".pem")}) &&
               run({"crl", "-in", p(n + ".pem"), "-outform", "DER", "-out", p(n + ".der")});
    };
    ok = ok && run({"req", "-x509", "-new", "-key", p("root.key"), "-subj", "/CN=V3 Root/O=Test", "-days", "3650",
                    "-config", p("ca.cnf"), "-extensions", "v3_root", "-set_serial", "0x7F", "-out", p("root.pem")}) &&
         toDer("root");
    // The intermediate comes before server and client because it signs both; the chain is root,
    // inter, then the end certificate.
    ok = ok && issued("inter", "/CN=V3 Inter", "v3_inter", "root", "0x10");
    ok = ok && issued("server", "/CN=server.v3", "v3_server", "inter", "0x20");
    ok = ok && issued("client", "/CN=client.v3", "v3_client", "inter", "0x30");
    ok = ok && crl("rootCrl", "root") && crl("interCrl", "inter");
    return ok;
}

} // namespace

// Runs openssl on each call and returns the number in little-endian order, the form vko() copies
// into the key pair. If the label is not in the output, the result is empty.
Bytes AuthPki::privateKey(const std::string &keyName) const
{
    auto r = vrt::test::runOpenssl({"pkey", "-in", path(keyName + ".key"), "-text", "-noout"});
    return leField(r.output, "Private key:");
}

// The certificates are packed in the order of names. The file is read while scratch still exists,
// since the return value is made before locals are destroyed.
Bytes AuthPki::bundle(const std::vector<std::string> &names) const
{
    vrt::test::TempDir scratch;
    const std::string out = scratch.file("bundle.p7b");
    std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", out};
    for (const auto &n : names) {
        args.push_back("-certfile");
        args.push_back(path(n + ".pem"));
    }
    EXPECT_EQ(vrt::test::runOpenssl(args).status, 0);
    return vrt::test::readFile(out);
}

const AuthPki *authPki()
{
    // The initialiser runs once even with several threads, and a null result is kept as well. The
    // object is not deleted, so the pointer stays valid until the process ends.
    static const AuthPki *pki = [] () -> const AuthPki * {
        if (!vrt::test::opensslHasGost())
            return nullptr;
        std::string dir = vrt::test::sharedFixtureDir("v3-auth-pki", makePki);
        if (dir.empty())
            return nullptr;
        return new AuthPki{dir};
    }();
    return pki;
}

} // namespace v3server
