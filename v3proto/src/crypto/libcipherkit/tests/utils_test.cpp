// The provider utilities: base64 (RFC 4648), the NTLM2 session response
// (MS-NLMP, and openssl's MD4/MD5/DES), hex texts, signatures, and the
// certificate and chain services over the openssl-made hierarchy.
#include "auth/scontainer.h"
#include "crypto_auth/utils.h"
#include "pki_fixtures.h"

#include "core/crypto.h"

#include <cstring>

namespace utils_test {

using pkifx::bytes;
using pkifx::str;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::randomBytes;
using vrt::test::toHex;

namespace {

// Searches for a part of any captured line. Lines pile up during a test, so clear them before
// checking for a text that an earlier step may already have logged.
bool logged(const std::string &text)
{
    for (const auto &l : cktest::capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Runs one openssl command over input and returns the file it wrote. MD4 and single DES live in
// the legacy provider; default is named as well, because loading a provider explicitly stops
// openssl from loading the default one by itself. Each call has its own directory, so the fixed
// names in and out never clash. args must not be empty, since args[0] decides how the input is
// passed.
Bytes opensslLegacy(const std::vector<std::string> &args, const Bytes &input)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), input);
    std::vector<std::string> all = args;
    for (const char *a : {"-provider", "legacy", "-provider", "default", "-out"})
        all.push_back(a);
    all.push_back(dir.file("out"));
    // dgst names its input last; enc takes it with -in.
    if (args[0] == "enc")
        all.push_back("-in");
    all.push_back(dir.file("in"));
    auto r = vrt::test::runOpenssl(all);
    EXPECT_EQ(r.status, 0) << r.output;
    return vrt::test::readFile(dir.file("out"));
}

// The NT response as openssl computes it: MD4 of the UTF-16LE password, DES
// of MD5(server || client)[0..8) under each 7-byte third.
Bytes opensslNtResponse(const Bytes &utf16Password, const Bytes &server, const Bytes &client)
{
    Bytes hash = opensslLegacy({"dgst", "-md4", "-binary"}, utf16Password);
    // The 16 digest bytes are filled with zeros to 21, which is three DES keys of 7 bytes. The
    // last key thus has two digest bytes and five zeros.
    hash.resize(21, 0);
    Bytes md5in(server);
    md5in.insert(md5in.end(), client.begin(), client.end());
    Bytes challenge = opensslLegacy({"dgst", "-md5", "-binary"}, md5in);
    challenge.resize(8);
    Bytes out;
    for (int i = 0; i < 3; ++i) {
        const uint8_t *k = hash.data() + 7 * i;
        // Spreads 56 bits over 8 bytes, seven in the upper bits of each; the lowest bit is the
        // parity bit, which DES ignores. The bit that falls on it is carried to the top of the
        // next byte: k[0] = 0x01 and k[1] = 0x80 give a second byte of 0x80 | 0x40 = 0xC0.
        Bytes key = {k[0],
                     uint8_t(k[0] << 7 | k[1] >> 1),
                     uint8_t(k[1] << 6 | k[2] >> 2),
                     uint8_t(k[2] << 5 | k[3] >> 3),
                     uint8_t(k[3] << 4 | k[4] >> 4),
                     uint8_t(k[4] << 3 | k[5] >> 5),
                     uint8_t(k[5] << 2 | k[6] >> 6),
                     uint8_t(k[6] << 1)};
        // Without padding the 8-byte challenge stays a single block, so the three keys give 3 * 8
        // = 24 bytes.
        Bytes block = opensslLegacy({"enc", "-des-ecb", "-nopad", "-K", toHex(key)}, challenge);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Tries a one-byte MD4 with the same provider options as opensslLegacy, so a test can skip itself
// instead of failing where the reference values cannot be computed.
bool opensslHasLegacy()
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("in"), Bytes{1});
    return vrt::test::runOpenssl({"dgst", "-md4", "-provider", "legacy", "-provider", "default", dir.file("in")})
               .status == 0;
}

class ObserverSpy : public V3Proto::KeyContainer::Observer {
public:
    // lastError starts at -1 because 0 is a real error value that a test expects. The calls are
    // counted, not just flagged, so a repeated report is seen.
    int successes = 0, errors = 0, lastError = -1;
    std::string record;
    void onKeyContainerConvertSuccess(const std::string &r) override
    {
        ++successes;
        record = r;
    }
    void onKeyContainerConvertError(Error e) override
    {
        ++errors;
        lastError = e;
    }
};

} // namespace

TEST(UtilsBase64, Rfc4648Vectors)
{
    Utils u;
    for (auto &v : vrt::test::readVectorFile(std::string(CK_VECTORS_DIR) + "/base64.txt")) {
        Bytes data = fromHex(v["Data"]);
        EXPECT_EQ(u.base64_encode(data.data(), data.size()), v["Base64"]) << v["Data"];
        EXPECT_EQ(bytes(u.base64_decode(v["Base64"])), data) << v["Base64"];
    }
    // Every byte value survives a round trip.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(i);
    EXPECT_EQ(bytes(u.base64_decode(u.base64_encode(all.data(), all.size()))), all);
}

TEST(UtilsBase64, DecodingSkipsWhitespaceAndRefusesForeignCharacters)
{
    Utils u;
    // Whitespace (line breaks of files) is skipped; any other character
    // outside the alphabet, or data after the padding, gives nothing.
    EXPECT_EQ(u.base64_decode("Zm9v\nYmFy"), "foobar");
    EXPECT_EQ(u.base64_decode("Zm9v\r\nYmFy\r\n"), "foobar");
    EXPECT_EQ(u.base64_decode(" Zm9v\tYg==\n"), "foob");
    EXPECT_EQ(u.base64_decode("Zm!9v"), "");
    // Zm9v and YmFy are complete groups worth foobar, yet the one foreign byte after them makes
    // the whole result empty: there is no partial output.
    EXPECT_EQ(u.base64_decode("Zm9vYmFy\x01"), "");
    EXPECT_EQ(u.base64_decode("Zm9vYg==Zm9v"), "");
    // Whitespace is skipped even between the two padding signs, so this reads as Zm9vYg==, which
    // is foo followed by b.
    EXPECT_EQ(u.base64_decode("Zm9vYg= ="), "foob");
    EXPECT_EQ(u.base64_decode("Z"), "");             // a lone character gives nothing
    EXPECT_EQ(u.base64_decode(""), "");
}

TEST(UtilsNtlm, RandomClientChallengeAndUtf8PasswordsAgainstOpenssl)
{
    CK_SKIP_WITHOUT_GOST();
    if (!opensslHasLegacy())
        GTEST_SKIP() << "openssl has no legacy provider here";
    Utils u;
    Bytes server = randomBytes(8, 31);
    struct Case {
        std::string password;
        Bytes utf16;
    } cases[] = {
        {"Secret1", {'S', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0, '1', 0}},
        // "Пароль" in UTF-8 becomes six UTF-16LE code units.
        {"\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
         {0x1F, 0x04, 0x30, 0x04, 0x40, 0x04, 0x3E, 0x04, 0x3B, 0x04, 0x4C, 0x04}},
        // A character outside the BMP takes a surrogate pair; a stray byte
        // stands for itself.
        {"\xF0\x9F\x94\x91\xFF", {0x3D, 0xD8, 0x11, 0xDD, 0xFF, 0x00}},
    };
    // The third password checks the surrogate arithmetic: U+1F511 minus 0x10000 is 0xF511, whose
    // upper ten bits 0x3D give 0xD83D and lower ten bits 0x111 give 0xDD11, stored low byte first.
    // The stray byte 0xFF becomes the code unit 0x00FF.
    for (const Case &c : cases) {
        std::string lm, nt;
        u.getNTLM2SessionResponse(c.password, server.data(), server.size(), lm, nt);
        ASSERT_EQ(lm.size(), 24u);
        ASSERT_EQ(nt.size(), 24u);
        EXPECT_EQ(lm.substr(8), std::string(16, '\0'));
        // The function draws the client challenge itself and hands it out as the first 8 bytes of
        // lm, with 16 zeros behind. The expected NT response can only be computed after reading it
        // back from there.
        Bytes client = bytes(lm.substr(0, 8));
        EXPECT_EQ(toHex(bytes(nt)), toHex(opensslNtResponse(c.utf16, server, client))) << c.password;
    }
}

TEST(UtilsHex, RoundTripAndStops)
{
    const unsigned char data[] = {0x0A, 0xFF};
    // Every byte is followed by a space, the last one too, so n bytes give 3n characters.
    EXPECT_EQ(CIPHERKIT::bytesToHexString(data, 2), "0A FF ");
    EXPECT_EQ(CIPHERKIT::bytesToHexString(data, 0), "");
    // Starting with one byte in the vector shows that the parser appends and does not clear.
    std::vector<unsigned char> out = {0x01};
    CIPHERKIT::bytesFromHexString("0A FF ", out);
    EXPECT_EQ(out, (std::vector<unsigned char>{0x01, 0x0A, 0xFF}));
    out.clear();
    CIPHERKIT::bytesFromHexString("1 123 zz 44", out);
    // Tokens are split at spaces. A single digit is a byte of its own, 123 keeps only its low
    // eight bits (0x123 becomes 0x23), and parsing ends at zz, so 44 is not reached.
    EXPECT_EQ(out, (std::vector<unsigned char>{0x01, 0x23}));
}

TEST(UtilsSignature, ChecksGostSignaturesOfTheGost94Hash)
{
    cktest::LogCapture capture;
    pkifx::KeyPair key(77);
    std::vector<char> data = {'s', 'i', 'g', 'n', 'e', 'd'};
    // The signature is made over a GOST R 34.11-94 hash with the CryptoPro S-box, and
    // check_signature has to hash the data the same way to accept it.
    auto hash = Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
    ASSERT_TRUE(hash->hash(data.data(), data.size()));
    auto sig = Crypto::create_sig_context();
    uint8_t signature[64];
    ASSERT_TRUE(sig->sign(key.priv.data(), hash, signature));
    std::string hex = CIPHERKIT::bytesToHexString(signature, 64);

    EXPECT_TRUE(CIPHERKIT::check_signature(data, hex, key.pub.data()));
    // The built-in key did not make it.
    EXPECT_FALSE(Utils().checkSignature(data, hex));
    EXPECT_TRUE(logged("signature error"));

    std::vector<char> other = data;
    other[0] ^= 1;
    EXPECT_FALSE(CIPHERKIT::check_signature(other, hex, key.pub.data()));
    // Earlier refusals have already logged lines; clearing them makes sure the next match comes
    // from the empty-data call.
    cktest::capturedLines().clear();
    EXPECT_FALSE(CIPHERKIT::check_signature({}, hex, key.pub.data()));
    EXPECT_TRUE(logged("supplied empty data"));
    // Two ways to miss the 64 signature bytes: zz yields no byte at all, and 60 characters at
    // three per byte yield only 20.
    for (const std::string &bad : {std::string("zz"), hex.substr(0, 60)}) {
        cktest::capturedLines().clear();
        EXPECT_FALSE(CIPHERKIT::check_signature(data, bad, key.pub.data()));
        EXPECT_TRUE(logged("invalid signature"));
    }
}

TEST(UtilsKnox, DecryptsHexTextWithTheGivenKey)
{
    cktest::LogCapture capture;
    Bytes key = randomBytes(32, 41), plain = randomBytes(24, 42);
    Crypto::KeyP k = Crypto::load_key(key.data());
    // The S-box belongs to the key and is set before the ECB context is made from it. Decryption
    // returns the plain text only if decryptKnoxKey uses the same S-box.
    k->set_sbox(Crypto::SboxHashCryptoPro);
    Bytes cipher(24);
    // 24 bytes are three whole 8-byte cipher blocks, so no padding is involved.
    Crypto::create_ecb_context(k)->encrypt(plain.data(), cipher.data(), 24);

    Utils u;
    // A filled string shows that the result replaces the old content instead of being appended to
    // it.
    std::string out = "old";
    ASSERT_TRUE(u.decryptKnoxKey(CIPHERKIT::bytesToHexString(cipher.data(), 24),
                                 CIPHERKIT::bytesToHexString(key.data(), 32), out));
    EXPECT_EQ(bytes(out), plain);

    std::string shortKey(63, 'A');
    EXPECT_FALSE(u.decryptKnoxKey("00", shortKey, out));
    EXPECT_TRUE(logged("decryptKnoxKey: wrong keysize"));
    // Long enough as text, but fewer than 32 key bytes.
    cktest::capturedLines().clear();
    // With no spaces the 70 digits form one token and so one byte. A check of the text length
    // alone would let this key through; the decoded bytes have to be counted too.
    EXPECT_FALSE(u.decryptKnoxKey("00", std::string(70, '1'), out));
    EXPECT_TRUE(logged("decryptKnoxKey: wrong keysize"));
}

TEST(UtilsChecksum, PassesItsArgumentsThrough)
{
    Utils u;
    Bytes data = randomBytes(1000, 43);
    const char prefix[] = "pre";
    // The length 3 leaves out the terminating zero of the array, which is 4 bytes long.
    EXPECT_EQ(u.generateCheckSum(prefix, 3, data.data(), data.size(), 100),
              hlcChecksumFsb(prefix, 3, data.data(), data.size(), 100));
    // Shows that the prefix affects the sum, so the comparison above would notice if the wrapper
    // dropped it.
    EXPECT_NE(u.generateCheckSum(prefix, 3, data.data(), data.size(), 100),
              u.generateCheckSum(nullptr, 0, data.data(), data.size(), 100));
}

TEST(UtilsConvert, ReportsTheConverterStatusOnce)
{
    cktest::LogCapture capture;
    ObserverSpy spy;
    Utils().convertKeyConteiner(spy, V3Proto::KeyContainer::Info{std::string(311, 'x'), "pw", std::string(40, 's')});
    // The counts are read right after the call, so the observer has to be told before
    // convertKeyConteiner returns. One error and no success rule out a second or a contradictory
    // report.
    EXPECT_EQ(spy.errors, 1);
    EXPECT_EQ(spy.successes, 0);
    EXPECT_EQ(spy.lastError, 0);
}

// ---- certificates and chains ----

TEST(UtilsPki, Descriptions)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    const auto &h = pkifx::hierarchy();
    Utils u;
    std::string root = h.derStr("root"), inter = h.derStr("inter");
    // The root is self-signed, so subject and issuer read the same.
    EXPECT_EQ(u.getX509CertDescription(root.data(), root.size()), "Subject: Test Root//Test, issuer:  Test Root//Test");
    // No organization: the subject part ends in "/".
    EXPECT_EQ(u.getX509CertDescription(inter.data(), inter.size()), "Subject: Test Inter//, issuer:  Test Root//Test");
    EXPECT_EQ(u.getX509CertDescription("junk", 4), "");
    EXPECT_TRUE(logged("Utils::getX509CertDescription: cert not valid"));

    Bytes bundle = h.bundle({"root", "inter"});
    auto list = u.getPkcs7ChainDescription(reinterpret_cast<const char *>(bundle.data()), bundle.size());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "Subject: Test Root//Test, issuer:  Test Root//Test");
    EXPECT_TRUE(u.getPkcs7ChainDescription("junk", 4).empty());
    EXPECT_TRUE(logged("Utils::getPkcs7ChainDescription: could not parse pkcs7 chain"));

    std::string cn, c, l, st, o, ou, d, e;
    unsigned to = 0, from = 0;
    V3Proto::ProtoVersion version = V3Proto::ProtoVersion0;
    ASSERT_TRUE(u.getX509CertDescription(reinterpret_cast<const unsigned char *>(root.data()), root.size(), cn, c, l,
                                         st, o, ou, d, e, &to, &from, &version));
    EXPECT_EQ(cn, "Test Root");
    EXPECT_EQ(o, "Test");
    // The end of validity comes before its start in the argument list. The difference is ten years
    // of 365 days, 3650 * 86400 = 315360000 seconds, which fits an unsigned int.
    EXPECT_EQ(to - from, 3650u * 86400u);
    EXPECT_EQ(version, V3Proto::ProtoVersion2); // id-GostR3410-2001
    EXPECT_FALSE(u.getX509CertDescription(nullptr, 0, cn, c, l, st, o, ou, d, e, &to, &from, nullptr));
    EXPECT_TRUE(logged("hlcryptParseDN: bad cert_data"));

    V3Proto::CrlInfo info{};
    ASSERT_TRUE(u.getCrlInfo(h.derStr("crl"), &info));
    EXPECT_EQ(info.issuer, "Test Root");
    EXPECT_EQ(info.lastUpdate, 1577836800); // 2020-01-01
    EXPECT_FALSE(u.getCrlInfo("junk", &info));
}

TEST(UtilsPki, SplitServerChainHashesTheRootLikeOpenssl)
{
    PKIFX_REQUIRE();
    const auto &h = pkifx::hierarchy();
    Utils u;
    // The root sits in the middle, so taking the first or last certificate would not find it.
    Bytes bundle = h.bundle({"server", "root", "inter"});
    std::string root, hash;
    std::vector<std::string> others = {"kept"};
    u.splitServerChain(reinterpret_cast<const char *>(bundle.data()), bundle.size(), root, hash, others);
    EXPECT_EQ(root, h.derStr("root"));
    // The hash is the raw 64-byte Streebog-512 digest of the root's DER bytes, not a hex text.
    EXPECT_EQ(toHex(bytes(hash)), toHex(cktest::opensslDigest("md_gost12_512", h.der("root"))));
    // The rest is appended behind what the vector already held, in bundle order and without the
    // root.
    EXPECT_EQ(others, (std::vector<std::string>{"kept", h.derStr("server"), h.derStr("inter")}));

    // Without a root the two outputs stay as they were.
    std::string root2 = "r", hash2 = "h";
    std::vector<std::string> others2;
    Bytes noRoot = h.bundle({"server", "inter"});
    u.splitServerChain(reinterpret_cast<const char *>(noRoot.data()), noRoot.size(), root2, hash2, others2);
    EXPECT_EQ(root2, "r");
    EXPECT_EQ(hash2, "h");
    EXPECT_EQ(others2.size(), 2u);
}

TEST(UtilsPki, VerifyServerChain)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    const auto &h = pkifx::hierarchy();
    Utils u;
    std::string chain = str(h.bundle({"server", "inter", "root"}));
    std::string root = str(h.bundle({"root"})), foreign = str(h.bundle({"foreignRoot"}));
    // The CRLs of both CAs, back to back.
    const std::string clear = str(pkifx::crls({"rootCrlEmpty", "interCrlPrefix"}));
    // Differs from the set above only in the CRL of the intermediate CA, so a changed result must
    // come from that list.
    const std::string revoking = str(pkifx::crls({"rootCrlEmpty", "interCrl"}));
    EXPECT_EQ(u.verifyServerChain(chain, {root}, clear), 1);
    // The first root that verifies settles it, whatever follows.
    EXPECT_EQ(u.verifyServerChain(chain, {root, foreign}, clear), 1);
    // A root that does not fit is no final answer; the search goes on to the next one.
    EXPECT_EQ(u.verifyServerChain(chain, {foreign, root}, clear), 1);
    // With no fitting root at all, only the absence of 1, the success value, is required; the
    // exact code is left open.
    EXPECT_NE(u.verifyServerChain(chain, {foreign}, clear), 1);
    // Revocation ends it at once.
    EXPECT_EQ(u.verifyServerChain(chain, {root, foreign}, revoking), 4);
    // An empty root list has its own code, 8, different from the 2 for a chain that cannot be
    // read.
    EXPECT_EQ(u.verifyServerChain(chain, {}, ""), 8);
    EXPECT_EQ(u.verifyServerChain("junk", {root}, ""), 2);
    EXPECT_TRUE(logged("verifyServerChain::server_chain_impl->getChainList().size() == 0"));
    // An unreadable root entry is logged and passed over, so the good one behind it still decides
    // the result.
    EXPECT_EQ(u.verifyServerChain(chain, {"junk", root}, clear), 1);
    EXPECT_TRUE(logged("verifyServerChain::current_local_root->getChainList().size() == 0"));
    // A CRL of the root alone leaves the server without its issuer's CRL.
    EXPECT_EQ(u.verifyServerChain(chain, {root}, h.derStr("rootCrlEmpty")), 6);
}

TEST(UtilsPki, VerifyUserCertOnRootCert)
{
    PKIFX_REQUIRE();
    cktest::LogCapture capture;
    const auto &h = pkifx::hierarchy();
    Utils u;
    std::string root = str(h.bundle({"root"}));
    EXPECT_EQ(u.verifyUserCertOnRootCert(h.derStr("inter"), {root}), 1);
    EXPECT_EQ(u.verifyUserCertOnRootCert(h.derStr("inter"), {str(h.bundle({"foreignRoot"})), root}), 1);
    EXPECT_EQ(u.verifyUserCertOnRootCert(h.derStr("inter"), {str(h.bundle({"foreignRoot"}))}), 2);
    // An empty list gives the same 2 as a list in which no root fits, so callers cannot tell the
    // two apart by the code.
    EXPECT_EQ(u.verifyUserCertOnRootCert(h.derStr("inter"), {}), 2);
    // The expired certificate gets 3 and not the 2 for a missing root, so the validity period is
    // reported separately.
    EXPECT_EQ(u.verifyUserCertOnRootCert(h.derStr("serverExpired"), {root}), 3);
    EXPECT_EQ(u.verifyUserCertOnRootCert("junk", {root}), 7);
    // An entry is a bundle meant to hold a single certificate. With two in it the entry is logged
    // and not used, so the result is 2 although the right root is inside.
    EXPECT_EQ(u.verifyUserCertOnRootCert(h.derStr("inter"), {str(h.bundle({"root", "inter"}))}), 2);
    EXPECT_TRUE(logged("verifyUserCertOnRootCert::current_list.size() error;"));
}

TEST(UtilsPki, PublicKeysFromCertificatesAndRequests)
{
    PKIFX_REQUIRE();
    const auto &h = pkifx::hierarchy();
    Utils u;
    std::string fromCert = u.getPublicKeyFromCert(h.derStr("server"));
    // The key is the bare 64-byte point, the form that the signature context takes.
    ASSERT_EQ(fromCert.size(), 64u);
    vrt::test::TempDir dir;
    ASSERT_EQ(vrt::test::runOpenssl({"req", "-in", h.path("server.csr"), "-outform", "DER", "-out", dir.file("r")})
                  .status,
              0);
    // The request is first converted to DER, the form this call reads. The certificate carries the
    // key of its request, so both calls must return the same bytes.
    EXPECT_EQ(u.getPublicKeyFromReq(str(vrt::test::readFile(dir.file("r")))), fromCert);
    // Failure is reported by an empty string alone, so callers must check the size before using
    // the bytes as a key.
    EXPECT_EQ(u.getPublicKeyFromReq("junk"), "");
    EXPECT_EQ(u.getPublicKeyFromCert("junk"), "");
}

} // namespace utils_test
