// GOST R 34.10 keys in X.509: validation of the key parameters, reading a
// SubjectPublicKeyInfo, and signatures over DER data checked both ways
// against openssl's GOST engine.
#include <gtest/gtest.h>

#include <string>

#include "x509_fixtures.h"

namespace pkix_test {

using vrt::test::Bytes;
using namespace x509fx;

namespace {

// Checks GOST R 34.10 public key records and the signatures made and verified with them. A record
// comes either from a generated pair through recordFor or from DER through parseSpki. Validation
// turns its OIDs into curve, hash and S-box parameters, so tests that build a record by hand
// validate it before signing. Signatures are then verified by the library and, where openssl has
// the key type, by openssl, and the other way round. Signing draws random numbers from a generator
// shared by the tests: suite set-up seeds it, and a test that empties it must seed it again.
class Pkix : public ::testing::Test {
protected:
    static void SetUpTestSuite() { seedLibraryGenerator(); }
};

// Borrows the bytes of b, so b must outlive the result and binstr_free must not be called on it.
// The cast is there because binstr_t has a non-const pointer.
binstr_t bin(const Bytes &b) { return binstr_t{b.size(), const_cast<uint8_t *>(b.data())}; }
// Makes a copy, which lets a buffer allocated by the library be freed straight afterwards.
Bytes bytesOf(const binstr_t &b) { return Bytes(b.data, b.data + b.len); }
// Gives the whole DER element, tag and length included, so the results can be joined directly into
// a SEQUENCE.
Bytes der(const hlcASNOid_t &o) { return Bytes(o.der->data, o.der->data + o.der->len); }

// par is the curve the test key is generated on and must be the set that key_params names:
// validation finds the curve from the OID by itself, and a disagreement would make the signatures
// fail.
struct KeyType {
    const char *name;
    const hlcASNOid_t *alg, *key_params, *digest_params;
    const sign2012_par_t *par;
    const char *md;  // openssl digest option, or null when openssl has no such key
};

// Some tests pick entries by position: 2 as a 256-bit key and 0 for the generator test. Add new
// entries at the end.
const std::vector<KeyType> &keyTypes()
{
    static const std::vector<KeyType> k = {
        {"2001 CryptoPro A", &hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet,
         &hlcASNOidid_GostR3411_94_CryptoProParamSet, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet,
         "-md_gost94"},
        {"2001 test sets", &hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3410_2001_CryptoPro_TestParamSet,
         &hlcASNOidid_GostR3411_94_TestParamSet, &gost3410_param_GostR3410_2001_CryptoPro_TestParamSet, nullptr},
        {"2012-256 CryptoPro XchA", &hlcASNOidid_tc26_gost3410_12_256,
         &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet, &hlcASNOidid_tc26_gost3411_12_256,
         &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet, "-md_gost12_256"},
        {"2012-512 A", &hlcASNOidid_tc26_gost3410_12_512, &hlcASNOidid_tc26_gost_3410_12_512_paramSetA,
         &hlcASNOidid_tc26_gost3411_12_512, &gost3410_param_tc26_gost_3410_12_512_paramSetA, "-md_gost12_512"},
        {"2012-512 B", &hlcASNOidid_tc26_gost3410_12_512, &hlcASNOidid_tc26_gost_3410_12_512_paramSetB,
         &hlcASNOidid_tc26_gost3411_12_512, &gost3410_param_tc26_gost_3410_12_512_paramSetB, "-md_gost12_512"},
    };
    return k;
}

// Leaves cipher_params null, so validation fills in a default, and par unset until then.
// public_key shares the pair's buffer, so the pair must outlive the record and keeps ownership.
hlcX509SubjectPKInfo_t recordFor(const KeyType &t, const genkey_pair_t &kp)
{
    hlcX509SubjectPKInfo_t s{};
    s.algorithm = t.alg;
    s.key_params = t.key_params;
    s.digest_params = t.digest_params;
    s.public_key = kp.pub;
    return s;
}

// Each half of an s||r signature reversed: the little-endian form.
Bytes halvesReversed(Bytes s)
{
    // The halves stay in their places: in a 64-byte signature bytes 0 to 31 are reversed among
    // themselves, then bytes 32 to 63.
    size_t n = s.size() / 2;
    std::reverse(s.begin(), s.begin() + n);
    std::reverse(s.begin() + n, s.end());
    return s;
}

TEST_F(Pkix, SignaturesVerifyHereAndInOpenssl)
{
    const bool peer = vrt::test::opensslHasGost();
    vrt::test::TempDir dir;
    const Bytes data = vrt::test::randomBytes(1000, 7);
    vrt::test::writeFile(dir.file("data"), data);
    // The five keys take seeds 100 to 104, and an odd seed means a masked private key: 101 and
    // 103. The mask kind is worked out before seed++ in the loop body, so it belongs to the seed
    // the key is made from.
    uint64_t seed = 100;
    for (const auto &t : keyTypes()) {
        // Every other key is held masked.
        for (int32_t kind : {seed % 2 ? GENKEY_MASK_XOR : GENKEY_MASK_NONE}) {
            SCOPED_TRACE(std::string(t.name) + (kind ? " masked" : ""));
            KeyPair keys(t.par, seed++, kind);
            hlcX509SubjectPKInfo_t spki = recordFor(t, keys.kp);
            ASSERT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&spki), HLC_STATUS_OK);
            // Size of one half: 32 bytes on a 256-bit curve and 64 on a 512-bit one, giving
            // signatures of 64 and 128 bytes.
            const size_t n = t.par->bits / 8;
            // A null data pointer asks the library to allocate the signature, which the caller
            // then frees with binstr_free.
            binstr_t d = bin(data), sig{0, nullptr};
            ASSERT_EQ(hlcpPKIXGost3410CreateSignature(&spki, &keys.kp, &d, &sig), HLC_STATUS_OK);
            ASSERT_EQ(sig.len, 2 * n);
            Bytes s = bytesOf(sig);
            binstr_free(&sig);
            binstr_t sb = bin(s), key = keys.kp.pub;
            EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&spki, &key, &d, &sb), HLC_STATUS_OK);

            // Three inputs that must be refused: the right length with the byte order of each half
            // turned round, data with one bit flipped, and a signature one byte short. Each counts
            // as a failed verification, not as a bad argument.
            Bytes rev = halvesReversed(s), other = data, shorter(s.begin(), s.end() - 1);
            other[0] ^= 0x80;
            binstr_t rb = bin(rev), ob = bin(other), shb = bin(shorter);
            EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&spki, &key, &d, &rb), HLC_STATUS_FAIL);
            EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&spki, &key, &ob, &sb), HLC_STATUS_FAIL);
            EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&spki, &key, &d, &shb), HLC_STATUS_FAIL);

            // k is drawn anew: a second signature differs and verifies too.
            binstr_t again{0, nullptr};
            ASSERT_EQ(hlcpPKIXGost3410CreateSignature(&spki, &keys.kp, &d, &again), HLC_STATUS_OK);
            // Equal signatures over the same data would mean a repeated k, and two different
            // messages signed with one k give away the private key.
            EXPECT_NE(bytesOf(again), s);
            EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&spki, &key, &d, &again), HLC_STATUS_OK);
            binstr_free(&again);

            if (!peer || !t.md)
                continue;
            vrt::test::writeFile(dir.file("pub.der"), spkiDer(spki));
            vrt::test::writeFile(dir.file("sig"), s);
            // Turning the DER key into PEM also proves that openssl can decode what spkiDer wrote.
            ASSERT_TRUE(run({"pkey", "-pubin", "-inform", "DER", "-in", dir.file("pub.der"), "-out", dir.file("pub.pem")}));
            std::string out;
            EXPECT_TRUE(run({"dgst", t.md, "-verify", dir.file("pub.pem"), "-signature", dir.file("sig"), dir.file("data")},
                            &out));
            EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
        }
    }
}

TEST_F(Pkix, OpensslSignaturesVerifyHere)
{
    X509FX_REQUIRE();
    const auto &f = files();
    vrt::test::TempDir dir;
    const Bytes data = vrt::test::randomBytes(333, 9);
    vrt::test::writeFile(dir.file("data"), data);
    for (const auto &l : leaves()) {
        SCOPED_TRACE(l.name);
        const bool is2001 = std::string(l.alg) == "gost2001";
        // The digest has to match the key: GOST R 34.11-94 for 2001 keys and the 256-bit GOST R
        // 34.11-2012 for the other leaves.
        ASSERT_TRUE(run({"dgst", is2001 ? "-md_gost94" : "-md_gost12_256", "-sign", f.path(std::string(l.name) + ".key"),
                         "-out", dir.file("sig"), dir.file("data")}));
        Bytes der = f.der(std::string(l.name) + ".der"), sig = vrt::test::readFile(dir.file("sig"));
        hlcX509Cert_st cert;
        binstr_t b = bin(der);
        ASSERT_EQ(hlcX509CertParseBinary(&cert, &b), HLC_STATUS_OK);
        // key points at memory of the parsed certificate, so the certificate is freed after the
        // last verification. Its spki needs no separate validation call here; parsing has left it
        // ready for use.
        binstr_t d = bin(data), s = bin(sig), key = cert.spki.public_key;
        EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&cert.spki, &key, &d, &s), HLC_STATUS_OK);
        // The certificate-level call must agree with the one that takes the key record.
        EXPECT_EQ(hlcX509CertVerifyBlob(&cert, &d, &s), HLC_STATUS_OK);
        hlcX509CertFree(&cert);
    }
}

TEST_F(Pkix, SignatureBuffersAndJobs)
{
    const KeyType &t = keyTypes()[2];  // 256-bit
    KeyPair keys(t.par, 55);
    hlcX509SubjectPKInfo_t spki = recordFor(t, keys.kp);
    ASSERT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&spki), HLC_STATUS_OK);
    Bytes data{1, 2, 3};
    binstr_t d = bin(data);

    // A signature on this curve has 64 bytes. A caller's buffer of 65 is refused with
    // BUFFER_TOO_SMALL although it is longer, and keeps its 0xAA fill; the buffer of 64 is filled
    // in place.
    Bytes wrong(65, 0xAA), exact(64, 0);
    binstr_t wb = bin(wrong), eb = bin(exact), key = keys.kp.pub;
    EXPECT_EQ(hlcpPKIXGost3410CreateSignature(&spki, &keys.kp, &d, &wb), HLC_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(wrong, Bytes(65, 0xAA));
    EXPECT_EQ(hlcpPKIXGost3410CreateSignature(&spki, &keys.kp, &d, &eb), HLC_STATUS_OK);
    EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&spki, &key, &d, &eb), HLC_STATUS_OK);

    // The 2012 dispatch goes by key lengths: 48 bytes are neither size.
    genkey_pair_t odd{};
    // A 48-byte private and a 96-byte public key, between the 32/64 and 64/128 byte sizes of the
    // two GOST R 34.10-2012 variants.
    ASSERT_EQ(genkey_pair_alloc(&odd, 48, GENKEY_MASK_NONE, 96), HLC_STATUS_OK);
    binstr_t out{0, nullptr};
    hlcpGost3410Request_t job = {HLC_PKIX_GOST3410_2012_256, t.par, 0, nullptr, &odd, &d, &out};
    EXPECT_EQ(hlcpGost3410CreateSignature2012(&job), HLC_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(out.data, nullptr);
    // The same job now serves verification: the private key goes, the public one comes in, and the
    // signature is the good one made above, so the key length is what gets refused.
    job.private_key = nullptr;
    job.public_key = &odd.pub;
    job.signature = &eb;
    EXPECT_EQ(hlcpGost3410VerifySignature2012(&job), HLC_STATUS_BAD_ARGUMENT);
    genkey_pair_free(&odd);
    // With the proper key the job verifies, which shows that the two refusals after it come from
    // the alg word alone.
    job.public_key = &key;
    EXPECT_EQ(hlcpGost3410VerifySignature(&job), HLC_STATUS_OK);
    job.alg = HLC_PKIX_GOST3410_94;
    EXPECT_EQ(hlcpGost3410VerifySignature(&job), HLC_STATUS_BAD_ARGUMENT);
    job.alg = HLC_PKIX_NOT_GOST;
    EXPECT_EQ(hlcpGost3410VerifySignature(&job), HLC_STATUS_BAD_ARGUMENT);
}

// An unseeded generator would give every process the same k.
TEST_F(Pkix, SigningWaitsForTheGenerator)
{
    const KeyType &t = keyTypes()[0];
    KeyPair keys(t.par, 77);
    hlcX509SubjectPKInfo_t spki = recordFor(t, keys.kp);
    ASSERT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&spki), HLC_STATUS_OK);
    Bytes data{9};
    binstr_t d = bin(data), sig{0, nullptr};
    // Takes the generator below ready. Signing must then stop with an error and allocate nothing,
    // rather than go on with a predictable k.
    random_revoke_all_entropy(nullptr);
    ASSERT_LT(random_get_ready_percent(nullptr), 100);
    EXPECT_EQ(hlcpPKIXGost3410CreateSignature(&spki, &keys.kp, &d, &sig), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(sig.data, nullptr);
    // The generator is shared by the process, so this seeding serves the tests that run later as
    // well as the check below.
    seedLibraryGenerator();
    EXPECT_EQ(hlcpPKIXGost3410CreateSignature(&spki, &keys.kp, &d, &sig), HLC_STATUS_OK);
    binstr_free(&sig);
}

TEST_F(Pkix, Validation)
{
    // Constant bytes stand in for public keys, sized 64 for a 256-bit curve and 128 for a 512-bit
    // one; 65 suits neither.
    Bytes k64(64, 1), k65(65, 1), k128(128, 1);
    // The fields after status describe the validated record. Rows that expect an error leave them
    // at their defaults, and the loop does not compare them.
    struct Case {
        const char *what;
        const hlcASNOid_t *alg, *key, *digest, *cipher;
        const Bytes *pub;
        hlcStatus_t status;
        const sign2012_par_t *par = nullptr;
        uint64_t hash = 0, sbox = 0;
        const hlcASNOid_t *cipher_after = nullptr;
    };
    const auto &A = hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet;
    const auto &D94 = hlcASNOidid_GostR3411_94_CryptoProParamSet;
    const auto &D256 = hlcASNOidid_tc26_gost3411_12_256;
    // The default cipher set follows the algorithm: CryptoPro A for 2001 and for the hlcsp 2012
    // key, param-Z for the TC26 algorithms, while a set named in the record is kept. The key
    // length follows the curve and not the algorithm: the 2012-256 algorithm with a 512-bit set
    // passes with a 128-byte key.
    const Case cases[] = {
        {"2001", &hlcASNOidid_GostR3410_2001, &A, &D94, nullptr, &k64, 0,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet, 0x01010102, 0x01010104,
         &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet},
        {"2012-256 takes param-Z", &hlcASNOidid_tc26_gost3410_12_256, &A, &D256, nullptr, &k64, 0,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet, 0, 0x01010108, &hlcASNOidid_tc26_gost_28147_param_Z},
        {"hlcsp 2012 key", &hlcASNOidid_hlcsp_gost3410_2012_key, &A, &D256, nullptr, &k64, 0,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet, 0, 0x01010104,
         &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet},
        {"explicit cipher set", &hlcASNOidid_tc26_gost3410_12_256, &A, &D256,
         &hlcASNOidid_Gost28147_89_CryptoPro_C_ParamSet, &k64, 0, &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet,
         0, 0x01010106, &hlcASNOidid_Gost28147_89_CryptoPro_C_ParamSet},
        {"2012-256 algorithm with a 512-bit set", &hlcASNOidid_tc26_gost3410_12_256,
         &hlcASNOidid_tc26_gost_3410_12_512_paramSetA, &hlcASNOidid_tc26_gost3411_12_512, nullptr, &k128, 0,
         &gost3410_param_tc26_gost_3410_12_512_paramSetA, 0, 0x01010108, &hlcASNOidid_tc26_gost_28147_param_Z},
        {"no algorithm", nullptr, &A, &D94, nullptr, &k64, HLC_STATUS_BAD_ARGUMENT},
        {"RSA algorithm", &hlcASNOidsha256WithRSAEncryption, &A, &D94, nullptr, &k64, HLC_STATUS_UNSUPPORTED},
        {"no key set", &hlcASNOidid_GostR3410_2001, nullptr, &D94, nullptr, &k64, HLC_STATUS_BAD_ARGUMENT},
        {"GOST R 34.10-94 set", &hlcASNOidid_GostR3410_94, &hlcASNOidid_GostR3410_94_CryptoPro_A_ParamSet, &D94,
         nullptr, &k64, HLC_STATUS_UNSUPPORTED},
        {"a set that is no curve", &hlcASNOidid_GostR3410_2001, &hlcASNOidid_at_commonName, &D94, nullptr, &k64,
         HLC_STATUS_UNSUPPORTED},
        {"no digest set", &hlcASNOidid_GostR3410_2001, &A, nullptr, nullptr, &k64, HLC_STATUS_BAD_ARGUMENT},
        {"unknown digest set", &hlcASNOidid_GostR3410_2001, &A, &hlcASNOidid_at_commonName, nullptr, &k64,
         HLC_STATUS_BAD_FORMAT},
        {"unknown cipher set", &hlcASNOidid_GostR3410_2001, &A, &D94, &hlcASNOidid_at_commonName, &k64,
         HLC_STATUS_UNSUPPORTED},
        {"65-byte key", &hlcASNOidid_GostR3410_2001, &A, &D94, nullptr, &k65, HLC_STATUS_BAD_LENGTH},
        {"512-bit set with a 64-byte key", &hlcASNOidid_tc26_gost3410_12_512,
         &hlcASNOidid_tc26_gost_3410_12_512_paramSetA, &hlcASNOidid_tc26_gost3411_12_512, nullptr, &k64,
         HLC_STATUS_BAD_LENGTH},
        // The 2001 signer works with 32-byte digests only.
        {"2001 algorithm with a 512-bit set", &hlcASNOidid_GostR3410_2001,
         &hlcASNOidid_tc26_gost_3410_12_512_paramSetA, &D94, nullptr, &k128, HLC_STATUS_UNSUPPORTED},
    };
    EXPECT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(nullptr), HLC_STATUS_BAD_ARGUMENT);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row from zeroed fields, so nothing that validation wrote for the row before
        // carries over.
        hlcX509SubjectPKInfo_t s{};
        s.algorithm = c.alg;
        s.key_params = c.key;
        s.digest_params = c.digest;
        s.cipher_params = c.cipher;
        s.public_key = bin(*c.pub);
        EXPECT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&s), c.status);
        if (c.status != HLC_STATUS_OK)
            continue;
        EXPECT_EQ(s.par, c.par);
        EXPECT_EQ(s.hash_param, c.hash);
        EXPECT_EQ(s.cipher_sbox, c.sbox);
        // Validation writes into the record: a null cipher_params comes back as the default set.
        EXPECT_EQ(s.cipher_params, c.cipher_after);
    }
}

// ---- reading a SubjectPublicKeyInfo ----

Bytes spki(const Bytes &alg, const Bytes &params, const Bytes &key)
{
    // Builds SEQUENCE { SEQUENCE { alg, params }, BIT STRING }. The zero byte before the key is
    // the BIT STRING's count of unused bits. Empty params leave the inner SEQUENCE with the OID
    // alone.
    return element(0x30, concat({element(0x30, concat({alg, params})), element(0x03, concat({{0}, key}))}));
}

// The outcome of a parse that outlives the decoded object: the OID pointers refer to the library's
// own objects, and the key pointer is cleared before return.
struct Parsed {
    hlcStatus_t st;
    hlcX509SubjectPKInfo_t s{};
};

Parsed parseSpki(const Bytes &d)
{
    Parsed r;
    hlcASNObject_t o;
    binstr_t b = bin(d);
    // The outer structure must decode for each input, so the errors the tests expect come from the
    // GOST step that follows.
    EXPECT_EQ(hlcASNObjectDecodeBinary(&o, &hlcASNTypeX509SubjectPublicKeyInfo, &b), HLC_STATUS_OK);
    // Value 2 is the algorithm's OID, after the outer SEQUENCE and the AlgorithmIdentifier. It
    // goes into the record before the parse, and the iterator carries the record along as its user
    // argument.
    r.s.algorithm = hlcpASNOidTableLookup(&hlcpASNObjectValue(&o, 2)->content);
    hlcpASNObjectIterator_t it;
    hlcpASNObjectIteratorInit(&it, &o, &r.s);
    r.st = hlcpPKIXGost3410ParseSubjectPublicKeyInfo(&it);
    if (r.st == HLC_STATUS_OK) {
        // The key is not copied: it lies in the decoded input.
        EXPECT_TRUE(r.s.public_key.data > o.input.data && r.s.public_key.data < o.input.data + o.input.len);
        // Would point into freed memory once the object is released below.
        r.s.public_key.data = nullptr;
    }
    hlcASNObjectFree(&o);
    return r;
}

TEST_F(Pkix, ReadingSubjectPublicKeyInfo)
{
    const Bytes k64(64, 7), k65(65, 7), k128(128, 7);
    auto oct = [](const Bytes &k) { return element(0x04, k); };
    // Builds the parameter SEQUENCE in the order key set, digest set, cipher set; a shorter list
    // leaves out the later ones.
    auto params = [](std::vector<const hlcASNOid_t *> oids) {
        Bytes c;
        for (auto *o : oids)
            c = concat({c, der(*o)});
        return element(0x30, c);
    };
    const auto &alg256 = hlcASNOidid_tc26_gost3410_12_256, &alg512 = hlcASNOidid_tc26_gost3410_12_512;
    const auto &A = hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet, &A512 = hlcASNOidid_tc26_gost_3410_12_512_paramSetA;
    struct Case {
        const char *what;
        Bytes der;
        hlcStatus_t status;
        const hlcASNOid_t *key = nullptr, *digest = nullptr, *cipher = nullptr;
    };
    // A missing digest set is filled in to match the 2012 algorithm, 256 or 512 bits. An hlcsp key
    // ignores its written parameters: given the 512-bit set A512 it still comes out with curve A,
    // and for that reason 128 key bytes are a bad length. An OID missing from the table leaves no
    // key set, which gives the same BAD_ARGUMENT as a null one in Validation.
    const Case cases[] = {
        {"512-bit key without digest set", spki(der(alg512), params({&A512}), oct(k128)), 0, &A512,
         &hlcASNOidid_tc26_gost3411_12_512, &hlcASNOidid_tc26_gost_28147_param_Z},
        {"256-bit key without digest set", spki(der(alg256), params({&A}), oct(k64)), 0, &A,
         &hlcASNOidid_tc26_gost3411_12_256, &hlcASNOidid_tc26_gost_28147_param_Z},
        {"all three sets",
         spki(der(alg512), params({&A512, &hlcASNOidid_tc26_gost3411_12_512, &hlcASNOidid_Gost28147_89_CryptoPro_B_ParamSet}),
              oct(k128)),
         0, &A512, &hlcASNOidid_tc26_gost3411_12_512, &hlcASNOidid_Gost28147_89_CryptoPro_B_ParamSet},
        {"hlcsp key takes the defaults", spki(der(hlcASNOidid_hlcsp_gost3410_2001_key), params({&A512}), oct(k64)), 0,
         &A, &hlcASNOidid_GostR3411_94_CryptoProParamSet, &hlcASNOidid_Gost28147_89_CryptoPro_A_ParamSet},
        {"hlcsp key of 128 bytes", spki(der(hlcASNOidid_hlcsp_gost3410_2012_key), vrt::test::fromHex("0500"), oct(k128)),
         HLC_STATUS_BAD_LENGTH},
        {"no parameters", spki(der(alg256), {}, oct(k64)), HLC_STATUS_BAD_FORMAT},
        // 2001 parameters still need the digest set: without it they do not decode.
        {"2001 key without digest set", spki(der(hlcASNOidid_GostR3410_2001), params({&A}), oct(k64)),
         HLC_STATUS_BAD_FORMAT},
        {"65-byte key", spki(der(alg256), params({&A, &hlcASNOidid_tc26_gost3411_12_256}), oct(k65)),
         HLC_STATUS_BAD_LENGTH},
        {"TC26 256-bit set A, which the OID table lacks",
         spki(der(alg256), element(0x30, vrt::test::fromHex("06092A8503070102010101")), oct(k64)),
         HLC_STATUS_BAD_ARGUMENT},
        {"GOST R 34.10-94 set", spki(der(hlcASNOidid_GostR3410_2001), params({&hlcASNOidid_GostR3410_94_CryptoPro_A_ParamSet, &hlcASNOidid_GostR3411_94_CryptoProParamSet}), oct(k64)),
         HLC_STATUS_UNSUPPORTED},
        {"key without OCTET STRING", spki(der(alg256), params({&A}), element(0x02, k64)), HLC_STATUS_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p = parseSpki(c.der);
        EXPECT_EQ(p.st, c.status);
        if (c.status != HLC_STATUS_OK)
            continue;
        // Comparing addresses is enough, since a lookup returns the library's one object for an
        // OID.
        EXPECT_EQ(p.s.key_params, c.key);
        EXPECT_EQ(p.s.digest_params, c.digest);
        EXPECT_EQ(p.s.cipher_params, c.cipher);
    }
}

TEST_F(Pkix, WrittenKeyReadsBack)
{
    for (const auto &t : keyTypes()) {
        SCOPED_TRACE(t.name);
        KeyPair keys(t.par, 9);
        hlcX509SubjectPKInfo_t s = recordFor(t, keys.kp);
        // Has to come before writing: it fills in cipher_params, which recordFor leaves null and
        // the encoder requires.
        ASSERT_EQ(hlcpPKIXGost3410SubjectPublicKeyInfoValidate(&s), HLC_STATUS_OK);
        Parsed p = parseSpki(spkiDer(s));
        ASSERT_EQ(p.st, HLC_STATUS_OK);
        EXPECT_EQ(p.s.key_params, s.key_params);
        EXPECT_EQ(p.s.digest_params, s.digest_params);
        EXPECT_EQ(p.s.cipher_params, s.cipher_params);
        EXPECT_EQ(p.s.par, s.par);
    }
    // Only GOST keys are written, and only with all three sets.
    hlcX509SubjectPKInfo_t s{};
    hlcASNObject_t o;
    hlcASNObjectInit(&o);
    hlcpASNObjectIterator_t it;
    hlcpASNEncodeIteratorInit(&it, &o, nullptr);
    s.algorithm = &hlcASNOidsha256WithRSAEncryption;
    // This record has no parameter sets either, yet the answer is UNSUPPORTED: the algorithm is
    // checked first. With a GOST algorithm the missing sets are what is reported.
    EXPECT_EQ(hlcpX509SubjectPKInfoEncode(&s, &it), HLC_STATUS_UNSUPPORTED);
    s.algorithm = &hlcASNOidid_GostR3410_2001;
    EXPECT_EQ(hlcpX509SubjectPKInfoEncode(&s, &it), HLC_STATUS_BAD_ARGUMENT);
    hlcASNObjectFree(&o);
}

} // namespace

} // namespace pkix_test
