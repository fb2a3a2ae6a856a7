// PKCS#10 requests: requests made here pass openssl's verification and
// parse back; requests made by openssl parse and verify here; attributes,
// refusals and damaged requests.
#include <gtest/gtest.h>

#include <string>

#include "x509_fixtures.h"

namespace pkcs10_test {

using vrt::test::Bytes;
using namespace x509fx;

namespace {

// Signing draws random numbers, so the library's generator is seeded once before the first test of
// the suite. The generator is shared: a test that revokes its entropy must seed it again before it
// ends.
class Pkcs10 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { seedLibraryGenerator(); }
};

// A view, not a copy: b must outlive the result, and the result must not go to binstr_free. The
// const_cast is needed only because binstr_t holds a non-const pointer.
binstr_t bin(const Bytes &b) { return binstr_t{b.size(), const_cast<uint8_t *>(b.data())}; }
// Makes an independent copy, so the source can be freed straight afterwards.
Bytes bytesOf(const binstr_t &b) { return Bytes(b.data, b.data + b.len); }

// Ties Init and Free to scope, so a failed ASSERT, which returns from the test early, still
// releases the request. Tests that parse call hlcPKCS10Free first and parse into the same object;
// the destructor then frees what the parse left. Do not copy a Request, since both copies would
// free the same contents.
struct Request {
    hlcPKCS10_t r{};
    Request() { EXPECT_EQ(hlcPKCS10Init(&r), HLC_STATUS_OK); }
    ~Request() { hlcPKCS10Free(&r); }
    hlcPKCS10_t *operator->() { return &r; }
};

// A subject of two UTF8String values, the organization first and the common name second, released
// with the scope. Note the argument order of the constructor: the common name comes first there.
struct Name {
    hlcX509Name_t n{};
    Name(const std::string &cn, const std::string &o)
    {
        hlcX509NameInit(&n);
        binstr_t a{o.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(o.data()))};
        binstr_t b{cn.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(cn.data()))};
        EXPECT_EQ(hlcX509NameAddValue(&n, &hlcASNOidid_at_organizationName, &hlcASNTypeUTF8String, &a, 0), 0u);
        EXPECT_EQ(hlcX509NameAddValue(&n, &hlcASNOidid_at_commonName, &hlcASNTypeUTF8String, &b, 0), 0u);
    }
    ~Name() { hlcX509NameFree(&n); }
};

// One key variant. The first three OIDs go into the request through setKey, sig_alg is the
// signature algorithm the library is expected to choose for them, and par is the curve on which
// the test key is generated.
struct KeyType {
    const char *name;
    const hlcASNOid_t *alg, *key_params, *digest_params, *sig_alg;
    const sign2012_par_t *par;
};

// Tests pick rows by position (0, 2 and 3), so new rows belong at the end. Row 2 must keep a
// 256-bit curve, because the refusal test pairs its key with a 512-bit parameter set.
const std::vector<KeyType> &keyTypes()
{
    static const std::vector<KeyType> k = {
        {"2012-256 CryptoPro A", &hlcASNOidid_tc26_gost3410_12_256, &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet,
         &hlcASNOidid_tc26_gost3411_12_256, &hlcASNOidid_tc26_signwithdigest_gost3410_12_256,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet},
        {"2012-256 CryptoPro XchA", &hlcASNOidid_tc26_gost3410_12_256,
         &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet, &hlcASNOidid_tc26_gost3411_12_256,
         &hlcASNOidid_tc26_signwithdigest_gost3410_12_256, &gost3410_param_GostR3410_2001_CryptoPro_XchA_ParamSet},
        {"2001 CryptoPro A", &hlcASNOidid_GostR3410_2001, &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet,
         &hlcASNOidid_GostR3411_94_CryptoProParamSet, &hlcASNOidid_GostR3411_94_with_GostR3410_2001,
         &gost3410_param_GostR3410_2001_CryptoPro_A_ParamSet},
        {"2012-512 A", &hlcASNOidid_tc26_gost3410_12_512, &hlcASNOidid_tc26_gost_3410_12_512_paramSetA,
         &hlcASNOidid_tc26_gost3411_12_512, &hlcASNOidid_tc26_signwithdigest_gost3410_12_512,
         &gost3410_param_tc26_gost_3410_12_512_paramSetA},
    };
    return k;
}

// Fills in only the OIDs. The public key is not set here; it reaches the request from the key pair
// given to hlcPKCS10CreateRequest.
void setKey(hlcPKCS10_t *r, const KeyType &t)
{
    r->spki.algorithm = t.alg;
    r->spki.key_params = t.key_params;
    r->spki.digest_params = t.digest_params;
}

// What `openssl req -verify` says about a DER request. It reports on
// standard error and exits with 0 either way, so both streams are read.
std::string opensslReqVerify(const std::string &file)
{
    auto r = vrt::test::runOpenssl({"version"});  // sets OPENSSL_CONF for the shell below
    EXPECT_EQ(r.status, 0);
    // With sh -c, the first argument after the script becomes $0. The path therefore arrives as
    // data and, being quoted, is not split or expanded by the shell.
    r = vrt::test::runCommand({"sh", "-c", "exec openssl req -inform DER -in \"$0\" -verify -noout 2>&1", file});
    return r.output;
}

// Path of the attributes [0] in CertificationRequest { info { version, subject, spki, [0] } ... }.
const std::vector<size_t> kAttributes = {0, 3};

// For each key variant, a request is created, shown to openssl and then parsed by the library
// itself, so an error made alike in the library's encoder and decoder can still be caught by
// openssl.
TEST_F(Pkcs10, RequestsMadeHerePassOpensslAndParseBack)
{
    // Without GOST support in openssl the peer checks are left out, while the round trip through
    // the library still runs.
    const bool peer = vrt::test::opensslHasGost();
    vrt::test::TempDir dir;
    uint64_t seed = 1;
    for (const auto &t : keyTypes()) {
        SCOPED_TRACE(t.name);
        // The seed goes up with each variant, 1 to 4, so the variants do not share a seed.
        KeyPair keys(t.par, seed++, GENKEY_MASK_XOR);
        Name subject("req " + std::string(t.name), "Org");
        Bytes der;
        {
            // The inner scope destroys the request before anything is parsed, so the checks below
            // depend on the copy in der alone.
            Request req;
            ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &subject.n), HLC_STATUS_OK);
            setKey(&req.r, t);
            // An attribute value is handed over as a complete DER element: tag 13, length 06, then
            // the six letters.
            Bytes pw = vrt::test::fromHex("1306736563726574");  // PrintableString "secret"
            binstr_t pwb = bin(pw);
            ASSERT_EQ(hlcPKCS10AttributeAdd(&req.r, &hlcASNOidpkcs9_challengePassword, &pwb), HLC_STATUS_OK);
            // Starts out empty; on success the caller owns the buffer and releases it with
            // binstr_free.
            binstr_t out{0, nullptr};
            ASSERT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &out), HLC_STATUS_OK);
            der = bytesOf(out);
            binstr_free(&out);
            // Creation records the signature algorithm derived from the key's algorithm but leaves
            // body and signature unset. Those two are filled when a request is parsed.
            EXPECT_EQ(req->signature_algorithm, t.sig_alg);
            EXPECT_EQ(req->body.data, nullptr);
            EXPECT_EQ(req->signature.data, nullptr);
        }
        if (peer) {
            vrt::test::writeFile(dir.file("req.der"), der);
            std::string out;
            EXPECT_TRUE(run({"req", "-inform", "DER", "-in", dir.file("req.der"), "-noout", "-text"}, &out));
            EXPECT_NE(out.find("challengePassword"), std::string::npos) << out;
            EXPECT_TRUE(run({"asn1parse", "-inform", "DER", "-in", dir.file("req.der")}));
            // The whole output is compared, final newline included, so an extra warning line from
            // openssl also fails the test.
            EXPECT_EQ(opensslReqVerify(dir.file("req.der")), "Certificate request self-signature verify OK\n");
            // openssl does check: one flipped signature bit fails its verification.
            Bytes bad = der;
            // The signature is the last element of the request and is at least 64 octets long, so
            // the fifth octet from the end lies inside it. Lengths and tags stay as they were, and
            // only the verification can fail.
            bad[bad.size() - 5] ^= 1;
            vrt::test::writeFile(dir.file("bad.der"), bad);
            EXPECT_EQ(opensslReqVerify(dir.file("bad.der")), "Certificate request self-signature verify failure\n");
        }

        Request back;
        // The constructor has already initialized the object; that state is released before the
        // parser fills it anew.
        hlcPKCS10Free(&back.r);
        binstr_t b = bin(der);
        ASSERT_EQ(hlcPKCS10ParseBinary(&back.r, &b), HLC_STATUS_OK);
        EXPECT_EQ(back->version, 0);
        EXPECT_EQ(hlcX509NameCompare(&back->subject, &subject.n), 0);
        EXPECT_EQ(back->spki.algorithm, t.alg);
        EXPECT_EQ(back->spki.key_params, t.key_params);
        EXPECT_EQ(back->spki.digest_params, t.digest_params);
        // setKey never sets par: the parser finds the curve from the parameter set named in the
        // request, and it has to be the one the key was made on.
        EXPECT_EQ(back->spki.par, t.par);
        EXPECT_EQ(bytesOf(back->spki.public_key), bytesOf(keys.kp.pub));
        // The password attribute was sent, yet parsing does not list it in attributes. It is still
        // part of body, the octets the signature covers.
        EXPECT_EQ(back->attributes.count, 0u);
        EXPECT_EQ(back->signature_algorithm, t.sig_alg);
        // A request is signed with the key it carries, so both the key description and the public
        // key come from the parsed request itself.
        EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&back->spki, &back->spki.public_key, &back->body, &back->signature),
                  HLC_STATUS_OK);
    }
}

// Values added under one type are gathered into one attribute. Attributes stand in the order in
// which their types first appeared, and values in the order they were added. Comparing the raw
// encoding is what shows this, since parsing does not report attributes.
TEST_F(Pkcs10, AttributesInOrderOfAddition)
{
    const KeyType &t = keyTypes()[0];
    KeyPair keys(t.par, 21);
    Name subject("a", "b");
    // Small complete elements: PrintableString "a", UTF8String "b" and PrintableString "c". As v2
    // begins with 0C and v1 with 13, expecting v1 before v2 shows that values are not sorted by
    // encoding.
    Bytes v1 = vrt::test::fromHex("130161"), v2 = vrt::test::fromHex("0C0162"), v3 = vrt::test::fromHex("130163");
    binstr_t b1 = bin(v1), b2 = bin(v2), b3 = bin(v3);
    // Builds the expected Attribute: a SEQUENCE (30) of the OID and a SET (31) of the values. der
    // already has its tag and length, so it is inserted as it is.
    auto attribute = [](const hlcASNOid_t &o, std::vector<Bytes> values) {
        return element(0x30, concat({Bytes(o.der->data, o.der->data + o.der->len), element(0x31, concat(values))}));
    };
    // In the last case the calls add v3 under unstructuredName, v1 under challengePassword and v2
    // under unstructuredName again. The result is two attributes, {v3, v2} and then {v1}. With no
    // calls at all, the [0] element is still written, as A0 00.
    struct Case {
        const char *what;
        std::vector<std::pair<const hlcASNOid_t *, binstr_t *>> adds;
        Bytes expected;
    } cases[] = {
        {"none", {}, vrt::test::fromHex("A000")},
        {"two values of one type",
         {{&hlcASNOidpkcs9_challengePassword, &b1}, {&hlcASNOidpkcs9_challengePassword, &b2}},
         element(0xA0, attribute(hlcASNOidpkcs9_challengePassword, {v1, v2}))},
        {"two types",
         {{&hlcASNOidpkcs9_unstructuredName, &b3}, {&hlcASNOidpkcs9_challengePassword, &b1},
          {&hlcASNOidpkcs9_unstructuredName, &b2}},
         element(0xA0, concat({attribute(hlcASNOidpkcs9_unstructuredName, {v3, v2}),
                               attribute(hlcASNOidpkcs9_challengePassword, {v1})}))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Request req;
        ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &subject.n), HLC_STATUS_OK);
        setKey(&req.r, t);
        for (auto [type, value] : c.adds)
            ASSERT_EQ(hlcPKCS10AttributeAdd(&req.r, type, value), HLC_STATUS_OK);
        binstr_t out{0, nullptr};
        ASSERT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &out), HLC_STATUS_OK);
        Bytes der = bytesOf(out);
        binstr_free(&out);
        // The slice includes the element's own header, so the A0 tag and the length are compared
        // too.
        EXPECT_EQ(slice(der, elementAt(der, kAttributes)), c.expected);
    }
}

// Each GOST signature uses a fresh random number, so signing the same content twice gives
// different signatures while everything else stays the same. It also shows that a request can be
// used again after creation.
TEST_F(Pkcs10, SameRequestTwiceDiffersOnlyInTheSignature)
{
    const KeyType &t = keyTypes()[3];
    KeyPair keys(t.par, 31);
    Name subject("twice", "Org"), other("renamed", "Org");
    Request req;
    ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &subject.n), HLC_STATUS_OK);
    // Setting the subject again replaces it.
    ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &other.n), HLC_STATUS_OK);
    setKey(&req.r, t);
    binstr_t a{0, nullptr}, b{0, nullptr};
    ASSERT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &a), HLC_STATUS_OK);
    ASSERT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &b), HLC_STATUS_OK);
    Bytes da = bytesOf(a), db = bytesOf(b);
    binstr_free(&a);
    binstr_free(&b);
    // The signature has a fixed width for a given curve, so a new random number cannot change the
    // total size.
    ASSERT_EQ(da.size(), db.size());
    // The top-level elements are the signed request info {0}, the signature algorithm {1} and the
    // signature {2}; only the last may differ.
    EXPECT_EQ(slice(da, elementAt(da, {0})), slice(db, elementAt(db, {0})));
    EXPECT_EQ(slice(da, elementAt(da, {1})), slice(db, elementAt(db, {1})));
    EXPECT_NE(slice(da, elementAt(da, {2})), slice(db, elementAt(db, {2})));
    Request back;
    hlcPKCS10Free(&back.r);
    binstr_t bb = bin(db);
    ASSERT_EQ(hlcPKCS10ParseBinary(&back.r, &bb), HLC_STATUS_OK);
    EXPECT_EQ(hlcX509NameCompare(&back->subject, &other.n), 0);
}

// Every case starts from a valid request and applies one tweak, so the status can be put down to
// that tweak. The key pair stays the same 256-bit one throughout.
TEST_F(Pkcs10, RefusedBeforeAnythingIsSigned)
{
    const KeyType &t = keyTypes()[2];
    KeyPair keys(t.par, 41);
    Name subject("x", "y");
    struct Case {
        const char *what;
        // A plain function pointer is enough, because the lambdas capture nothing.
        void (*tweak)(hlcPKCS10_t *);
        hlcStatus_t status;
        const hlcASNOid_t *sig_alg;
    } cases[] = {
        {"GOST R 34.10-94 key", [](hlcPKCS10_t *r) { r->spki.algorithm = &hlcASNOidid_GostR3410_94; },
         HLC_STATUS_UNSUPPORTED, &hlcASNOidid_GostR3411_94_with_GostR3410_94},
        {"no key set", [](hlcPKCS10_t *r) { r->spki.key_params = nullptr; }, HLC_STATUS_BAD_ARGUMENT, nullptr},
        {"no algorithm", [](hlcPKCS10_t *r) { r->spki.algorithm = nullptr; }, HLC_STATUS_BAD_ARGUMENT, nullptr},
        {"RSA algorithm", [](hlcPKCS10_t *r) { r->spki.algorithm = &hlcASNOidsha256WithRSAEncryption; },
         HLC_STATUS_UNSUPPORTED, nullptr},
        {"512-bit set for a 256-bit key",
         [](hlcPKCS10_t *r) {
             // All three OIDs change together so that the description is consistent in itself;
             // what remains wrong is its size against the 256-bit key pair.
             r->spki.algorithm = &hlcASNOidid_tc26_gost3410_12_512;
             r->spki.key_params = &hlcASNOidid_tc26_gost_3410_12_512_paramSetA;
             r->spki.digest_params = &hlcASNOidid_tc26_gost3411_12_512;
         },
         HLC_STATUS_BAD_LENGTH, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Request req;
        ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &subject.n), HLC_STATUS_OK);
        setKey(&req.r, t);
        c.tweak(&req.r);
        binstr_t out{0, nullptr};
        EXPECT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &out), c.status);
        // A refusal leaves the output untouched, so there is nothing to free.
        EXPECT_EQ(out.data, nullptr);
        // The signature algorithm may be recorded before the refusal: the 34.10-94 key has one and
        // is refused afterwards, while the other cases leave it null.
        EXPECT_EQ(req->signature_algorithm, c.sig_alg);
    }

    // An unseeded generator: no request.
    Request req;
    ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &subject.n), HLC_STATUS_OK);
    setKey(&req.r, t);
    // This changes state shared by the whole process, so the generator is seeded again below
    // before other tests sign.
    random_revoke_all_entropy(nullptr);
    binstr_t out{0, nullptr};
    EXPECT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &out), HLC_STATUS_TEST_FAILED);
    EXPECT_EQ(out.data, nullptr);
    seedLibraryGenerator();
    // The same request succeeds once the generator is seeded, so the earlier failure did not spoil
    // it.
    EXPECT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &out), HLC_STATUS_OK);
    binstr_free(&out);
}

// Creation is given the XchA set and a 34.11-2012 digest, but parsing reports CryptoPro A and the
// 34.11-94 digest set: for this key algorithm the parser fills in defaults. Code that reads such a
// request back must not expect the parameters it put in.
TEST_F(Pkcs10, HlcspKeyParsesWithDefaultParameters)
{
    const KeyType &t = keyTypes()[0];
    KeyPair keys(t.par, 51);
    Name subject("hlcsp", "Org");
    Request req;
    ASSERT_EQ(hlcPKCS10SetSubjectName(&req.r, &subject.n), HLC_STATUS_OK);
    setKey(&req.r, t);
    // Replaces two of the values from setKey; digest_params keeps the 34.11-2012 value, which
    // makes the default seen after parsing stand out.
    req->spki.algorithm = &hlcASNOidid_hlcsp_gost3410_2012_key;
    req->spki.key_params = &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet;
    binstr_t out{0, nullptr};
    // The request names XchA; an hlcsp key's parameters are not read back.
    ASSERT_EQ(hlcPKCS10CreateRequest(&req.r, &keys.kp, &out), HLC_STATUS_OK);
    EXPECT_EQ(req->signature_algorithm, &hlcASNOidid_hlcsp_gost3410_2012);
    Bytes der = bytesOf(out);
    binstr_free(&out);
    Request back;
    hlcPKCS10Free(&back.r);
    binstr_t b = bin(der);
    ASSERT_EQ(hlcPKCS10ParseBinary(&back.r, &b), HLC_STATUS_OK);
    EXPECT_EQ(back->spki.algorithm, &hlcASNOidid_hlcsp_gost3410_2012_key);
    EXPECT_EQ(back->spki.key_params, &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet);
    EXPECT_EQ(back->spki.digest_params, &hlcASNOidid_GostR3411_94_CryptoProParamSet);
    EXPECT_EQ(back->signature_algorithm, &hlcASNOidid_hlcsp_gost3410_2012);
}

// The opposite direction to the first test: openssl wrote these requests, and the library has to
// parse them, recognize their algorithms and verify their signatures.
TEST_F(Pkcs10, OpensslRequestsParseAndVerify)
{
    X509FX_REQUIRE();
    const auto &f = files();
    for (const auto &l : leaves()) {
        SCOPED_TRACE(l.name);
        Bytes der = f.der(std::string(l.name) + ".csr.der");
        Request req;
        hlcPKCS10Free(&req.r);
        binstr_t b = bin(der);
        ASSERT_EQ(hlcPKCS10ParseBinary(&req.r, &b), HLC_STATUS_OK);
        // Fixture names decide the expected OIDs: "gost2001" means the 2001 algorithms and any
        // other value 2012-256; likewise "A" means CryptoPro A and any other set XchA. The
        // std::string makes this a comparison of text, not of pointers.
        const bool is2001 = std::string(l.alg) == "gost2001";
        EXPECT_EQ(req->spki.algorithm, is2001 ? &hlcASNOidid_GostR3410_2001 : &hlcASNOidid_tc26_gost3410_12_256);
        EXPECT_EQ(req->spki.key_params, std::string(l.paramset) == "A"
                                            ? &hlcASNOidid_GostR3410_2001_CryptoPro_A_ParamSet
                                            : &hlcASNOidid_GostR3410_2001_CryptoPro_XchA_ParamSet);
        EXPECT_EQ(req->signature_algorithm, is2001 ? &hlcASNOidid_GostR3411_94_with_GostR3410_2001
                                                   : &hlcASNOidid_tc26_signwithdigest_gost3410_12_256);
        // The check relies on the fixtures putting the common name second in the subject.
        auto *cn = static_cast<const hlcX509NameValue_t *>(hlcpVectorValue(&req->subject, 1));
        EXPECT_EQ(std::string(cn->value.data, cn->value.data + cn->value.len), l.name);
        EXPECT_EQ(hlcpPKIXGost3410VerifySignature(&req->spki, &req->spki.public_key, &req->body, &req->signature),
                  HLC_STATUS_OK);
        // The same key as in the certificate issued for it.
        hlcX509Cert_st cert;
        Bytes cd = f.der(std::string(l.name) + ".der");
        binstr_t cb = bin(cd);
        ASSERT_EQ(hlcX509CertParseBinary(&cert, &cb), HLC_STATUS_OK);
        EXPECT_TRUE(binstr_equals(&cert.spki.public_key, &req->spki.public_key));
        hlcX509CertFree(&cert);
    }
}

// Each case damages one place in a valid request. The table fixes not only that parsing fails but
// also which status it gives, and the object has to come back empty.
TEST_F(Pkcs10, DamagedRequestsAreRefused)
{
    X509FX_REQUIRE();
    const Bytes csr = files().der("leaf12a.csr.der");
    struct Case {
        const char *what;
        Bytes der;
        hlcStatus_t status;
    };
    // The content of the BIT STRING begins with the unused-bits octet, so the inner OCTET STRING
    // starts at offset 1, the offset given to tlvAt below.
    const Bytes key = contentOf(csr, elementAt(csr, {0, 2, 1}));  // unused-bits octet, then OCTET STRING
    // 02 02 00 00 is still zero, but not in its shortest form, so DER forbids it. A0 00 05 00 is
    // an empty attribute element followed by a stray NULL. A 256-bit public key takes 64 octets,
    // so 65 is one too many. The truncated request ends three octets before its outer length says.
    const Case cases[] = {
        {"version 1", replaceAt(csr, {0, 0}, vrt::test::fromHex("020101")), HLC_STATUS_BAD_FORMAT},
        {"two-octet version", replaceAt(csr, {0, 0}, vrt::test::fromHex("02020000")), HLC_STATUS_BAD_FORMAT},
        {"an empty subject", replaceAt(csr, {0, 1}, vrt::test::fromHex("3000")), HLC_STATUS_BAD_FORMAT},
        {"the version in the high-tag-number form", replaceAt(csr, {0, 0}, highTagElement(0x02, Bytes{0})),
         HLC_STATUS_BAD_FORMAT},
        {"the key's OCTET STRING in the high-tag-number form",
         replaceAt(csr, {0, 2, 1},
                   element(0x03, concat({Bytes{0}, highTagElement(0x04, contentOf(key, tlvAt(key, 1)))}))),
         HLC_STATUS_BAD_FORMAT},
        {"bytes after the attributes", replaceAt(csr, {0, 3}, vrt::test::fromHex("A0000500")), HLC_STATUS_BAD_FORMAT},
        {"a key of 65 bytes",
         replaceAt(csr, {0, 2, 1}, element(0x03, concat({Bytes{0}, element(0x04, Bytes(65, 1))}))),
         HLC_STATUS_BAD_LENGTH},
        {"truncated", Bytes(csr.begin(), csr.end() - 3), HLC_STATUS_BAD_LENGTH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the table itself: a replacement that changed nothing would test a valid request.
        ASSERT_NE(c.der, csr);
        Request req;
        hlcPKCS10Free(&req.r);
        binstr_t b = bin(c.der);
        EXPECT_EQ(hlcPKCS10ParseBinary(&req.r, &b), c.status);
        // After a failed parse, neither the input nor the subject may be left behind, and the
        // destructor still runs on this object.
        EXPECT_EQ(req->asn.input.data, nullptr);
        EXPECT_EQ(req->subject.data, nullptr);
    }
}

} // namespace

} // namespace pkcs10_test
