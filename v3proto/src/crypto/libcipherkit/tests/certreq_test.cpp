// GOST certificate requests of the older protocol: openssl verifies them and
// reads their extensions; the generator's key records open again; its error
// reports follow its checks in order.
#include "auth/scontainer.h"
#include "pki_fixtures.h"

#include "core/certreq.h"
#include "core/crypto.h"
#include "core/keyfactory.h"
#include "crypto/cryptofactory.h"
#include "crypto_auth/utils.h"

#include <hlcrypt/hlcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace certreq_test {

using pkifx::bytes;
using pkifx::str;
using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

namespace {

// The request is searched for this value as one unbroken run, so the order and encoding of the
// extensions count, not only their meaning.
const Bytes kExtensions = vrt::test::fromHex("302F300E0603551D0F0101FF0404030203E8301D0603551D25041630140608"
                                             "2B0601050507030206082B06010505070304");

// Keeps what the generator reports. lastError starts at -1 because 0 is itself an error code here
// (a generator that is not ready), so a run without an error stays distinct from it.
struct Spy : V3Proto::CertRequest::Observer {
    int errors = 0, successes = 0, lastError = -1;
    std::string request, record;
    V3Proto::CertRequest::PrintableFormInfo form;
    void onCertReqGenError(Error e) override
    {
        ++errors;
        lastError = e;
    }
    void onCertReqGenSuccess(const std::string &r, const std::string &k,
                             const V3Proto::CertRequest::PrintableFormInfo &f) override
    {
        ++successes;
        request = r;
        record = k;
        form = f;
    }
};

// A request that passes every check of the generator: the seed has the required 40 bytes. With an
// empty key the generator still succeeds, and the tests recover the key it used from the record.
// ErrorReports spoils one field at a time from this base.
V3Proto::CertRequest::Info info(int kind, const std::string &key = "")
{
    V3Proto::CertRequest::Info i;
    i.commonName = "Ivan Petrov";
    i.organization = "Org";
    i.organizationalUnit = "Unit";
    i.stateOrProvince = "77";
    i.locality = "Moscow";
    i.country = "RU";
    i.email = "ivan@example.test";
    i.description = "desc";
    i.password = "request pw";
    i.kind = kind;
    i.privateKey = key;
    i.seed = std::string(40, '\x11');
    return i;
}

// The report must arrive before generate() returns, since the spy lives on this stack and is
// counted at once. Exactly one callback is expected, either error or success. The check is an
// EXPECT, so a miscount is recorded and the caller still gets the spy.
Spy generate(const V3Proto::CertRequest::Info &i)
{
    std::unique_ptr<V3Proto::CertRequest::Generator> g(
        V3Proto::CryptoFactory::instance()->createCertRequestGenerator());
    Spy spy;
    g->generate(spy, i);
    EXPECT_EQ(spy.errors + spy.successes, 1);
    return spy;
}

std::string text(const std::vector<unsigned char> &v) { return std::string(v.begin(), v.end()); }

// Starts the random generator again from a fixed seed after a test has revoked its entropy. The
// cast keeps the low byte once i * 11 passes 255; for example, i = 1 gives 0x3c ^ 0x0b = 0x37.
void reseedGenerator()
{
    random_seed_t seed, next;
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0x3c ^ (i * 11));
    ASSERT_EQ(random_set_custom_seed(nullptr, &seed, &next), HLC_STATUS_OK);
}

// One subject attribute. The tests compare oid and type by address with the library's own objects,
// while value is a copy that outlives the parsed request.
struct Rdn {
    const hlcASNOid_t *oid;
    const hlcASNType_t *type;
    std::string value;
};
// Lists the subject's attributes in their encoded order. A parse failure is an EXPECT because
// ASSERT needs a function returning void.
std::vector<Rdn> subjectOf(const std::string &der)
{
    hlcPKCS10_t req;
    std::memset(&req, 0, sizeof req);
    binstr_t d{der.size(), reinterpret_cast<uint8_t *>(const_cast<char *>(der.data()))};
    std::vector<Rdn> out;
    EXPECT_EQ(hlcPKCS10ParseBinary(&req, &d), HLC_STATUS_OK);
    // The callback captures nothing, so it converts to a plain function pointer, and the vector
    // travels through the user pointer. Returning 0 keeps the walk going. The values must be
    // copied here, before the request is freed below.
    hlcX509NameForEach(
        &req.subject,
        [](const hlcX509NameValue_t *v, void *u) {
            static_cast<std::vector<Rdn> *>(u)->push_back(
                {v->oid, v->type, std::string(reinterpret_cast<const char *>(v->value.data), v->value.len)});
            return 0;
        },
        &out);
    hlcPKCS10Free(&req);
    return out;
}

} // namespace

TEST(CertRequestPeer, OpensslVerifiesTheRequestAndReadsItsExtensions)
{
    CK_SKIP_WITHOUT_GOST();
    Spy spy = generate(info(0));
    ASSERT_EQ(spy.successes, 1);
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("req.der"), bytes(spy.request));
    auto r = vrt::test::runOpenssl({"req", "-verify", "-noout", "-inform", "DER", "-in", dir.file("req.der")});
    EXPECT_EQ(r.status, 0) << r.output;
    auto t = vrt::test::runOpenssl({"req", "-text", "-noout", "-inform", "DER", "-in", dir.file("req.der")});
    EXPECT_NE(t.output.find("Digital Signature, Non Repudiation, Key Encipherment, Key Agreement"), std::string::npos)
        << t.output;
    EXPECT_NE(t.output.find("TLS Web Client Authentication, E-mail Protection"), std::string::npos);
    EXPECT_NE(t.output.find("CN = Ivan Petrov"), std::string::npos);
    // The extension value is the fixed 49 bytes.
    Bytes der = bytes(spy.request);
    // openssl's text shows only what the extensions mean; this search also pins their exact bytes.
    EXPECT_NE(std::search(der.begin(), der.end(), kExtensions.begin(), kExtensions.end()), der.end());

    // The printable values: the key, the GOST R 34.11-94 digest of the signed
    // request info (as openssl computes it), the signature reversed.
    EXPECT_EQ(text(spy.form.keyAlgorithm), "id-GostR3410-2001");
    EXPECT_EQ(text(spy.form.signatureAlgorithm), "id-GostR3411-94-with-GostR3410-2001");
    EXPECT_EQ(text(spy.form.digestAlgorithm), "id-GostR3411-94-CryptoProParamSet");
    EXPECT_EQ(text(spy.form.publicKey), Utils().getPublicKeyFromReq(spy.request));
    hlcPKCS10_t req;
    std::memset(&req, 0, sizeof req);
    binstr_t d{spy.request.size(), reinterpret_cast<uint8_t *>(&spy.request[0])};
    ASSERT_EQ(hlcPKCS10ParseBinary(&req, &d), HLC_STATUS_OK);
    // Both ranges point into the parsed request, so they are copied before hlcPKCS10Free.
    Bytes body(req.body.data, req.body.data + req.body.len);
    Bytes sig(req.signature.data, req.signature.data + req.signature.len);
    hlcPKCS10Free(&req);
    // The form shows the signature in the opposite byte order to the request: its first byte is
    // the last one of the encoded signature.
    std::reverse(sig.begin(), sig.end());
    EXPECT_EQ(Bytes(spy.form.signature.begin(), spy.form.signature.end()), sig);
    EXPECT_EQ(toHex(Bytes(spy.form.digest.begin(), spy.form.digest.end())),
              toHex(cktest::opensslDigest("md_gost94", body)));

    // The key record opens with the request's password and holds the key of
    // the request's public key.
    ASSERT_EQ(spy.record.size(), 120u);
    StoredPrivateKey record;
    // The record is the raw image of the structure, so it is copied over one. The size check has
    // to come first, or a short string would be read past its end.
    std::memcpy(&record, spy.record.data(), sizeof record);
    MaskedSecContainer<32> key;
    SecContainer pw(reinterpret_cast<const uint8_t *>("request pw"), reinterpret_cast<const uint8_t *>("request pw") + 10);
    ASSERT_TRUE(KeyFactory::decryptKeyOnly(record, &key, pw));
    SecContainer plain;
    key.body(plain);
    uint8_t pub[64];
    // With a private key passed in, the public half is computed from it. Equality with the printed
    // key proves that the record and the request belong to one pair.
    ASSERT_TRUE(Crypto::create_sig_context()->generate_key_pair(pub, plain.data()));
    EXPECT_EQ(Bytes(pub, pub + 64), Bytes(spy.form.publicKey.begin(), spy.form.publicKey.end()));
}

// Kinds 0 and 2 share a digest and differ only in the name of the key algorithm, so both names are
// checked. Digest and signature sizes are the same for all three: 32 and 64 bytes.
TEST(CertRequest, KindsChooseTheKeyAlgorithm)
{
    struct Case {
        int kind;
        const char *key, *digest;
    } cases[] = {{0, "id-GostR3410-2001", "id-GostR3411-94-CryptoProParamSet"},
                 {1, "id-hlcsp-gost3410-2012-key", "id-tc26-gost3411-12-256"},
                 {2, "id-hlcsp-gost3410-2001-key", "id-GostR3411-94-CryptoProParamSet"}};
    for (const Case &c : cases) {
        Spy spy = generate(info(c.kind));
        ASSERT_EQ(spy.successes, 1) << c.kind;
        EXPECT_EQ(text(spy.form.keyAlgorithm), c.key);
        EXPECT_EQ(text(spy.form.digestAlgorithm), c.digest);
        EXPECT_EQ(spy.form.digest.size(), 32u);
        EXPECT_EQ(spy.form.signature.size(), 64u);
    }
}

// decryptKey returns the seed along with the key, unlike decryptKeyOnly in the test above, so both
// inputs can be compared with what was sealed.
TEST(CertRequest, AGivenKeyIsSealedWithTheGivenSeed)
{
    Bytes key = randomBytes(32, 900);
    Spy spy = generate(info(0, str(key)));
    ASSERT_EQ(spy.successes, 1);
    StoredPrivateKey record;
    std::memcpy(&record, spy.record.data(), sizeof record);
    MaskedSecContainer<32> k;
    MaskedSecContainer<40> s;
    SecContainer pw(reinterpret_cast<const uint8_t *>("request pw"), reinterpret_cast<const uint8_t *>("request pw") + 10);
    ASSERT_TRUE(KeyFactory::decryptKey(record, &k, &s, pw));
    SecContainer pk, ps;
    k.body(pk);
    s.body(ps);
    EXPECT_EQ(Bytes(pk.begin(), pk.end()), key);
    EXPECT_EQ(std::string(ps.begin(), ps.end()), std::string(40, '\x11'));
}

// The expected codes: 1 for a seed of 39 bytes or a key of 31, 2 for a key of 32 zero bytes, 0 for
// a generator that is not ready.
TEST(CertRequest, ErrorReports)
{
    cktest::LogCapture capture;
    auto badSeed = info(0);
    badSeed.seed.pop_back();
    EXPECT_EQ(generate(badSeed).lastError, 1);
    EXPECT_EQ(generate(info(0, std::string(31, 'k'))).lastError, 1);
    EXPECT_EQ(generate(info(0, std::string(32, '\0'))).lastError, 2);

    // A generator that is not ready refuses even a given key; the seed
    // check still comes first.
    random_revoke_all_entropy(nullptr);
    EXPECT_EQ(generate(info(0, std::string(32, 'k'))).lastError, 0);
    // Two things are wrong at once here, the seed and the generator; code 1 instead of 0 shows
    // which check runs first.
    EXPECT_EQ(generate(badSeed).lastError, 1);
    // The request itself is never signed from a generator that was not
    // started by its owner.
    std::map<unsigned int, SecContainer> out;
    uint8_t pub[64] = {1};
    EXPECT_EQ(Crypto::make_cert_request({}, 3, pub, pub, out, std::string(40, 's')).size(), 0u);
    // Later tests in the same process also sign requests, so the generator has to be started
    // again. The checks above are EXPECTs, which do not return early and so cannot skip this call.
    reseedGenerator();
}

// Calls make_cert_request directly. Its kinds run from 1 to 3, one above those of Info: 2 here
// gives the names that Info kind 1 gives.
TEST(CertRequest, SubjectNamesAndPrintableMap)
{
    Bytes priv = randomBytes(32, 901);
    uint8_t pub[64];
    ASSERT_TRUE(Crypto::create_sig_context()->generate_key_pair(pub, priv.data()));
    std::map<unsigned int, SecContainer> out;
    // An earlier value under a used number must be replaced, not kept: out[0] is expected to hold
    // the public key afterwards.
    out[0].assign(reinterpret_cast<const uint8_t *>("old"), 3);
    // The attributes are given as 6 then 3 and come out as 3 (common name) then 6 (country). The
    // explicit length 5 keeps the zero byte inside the string; without it the literal would
    // already end at "Na".
    shared_membuf der = Crypto::make_cert_request({{6, "RU"}, {3, std::string("Na\0me", 5)}}, 2, pub, priv.data(),
                                                  out, std::string(40, 's'));
    ASSERT_GT(der.size(), 0u);
    auto rdns = subjectOf(std::string(der.data(), der.size()));
    ASSERT_EQ(rdns.size(), 2u);
    EXPECT_EQ(rdns[0].oid, &hlcASNOidid_at_commonName);
    EXPECT_EQ(rdns[0].value, "Na"); // cut at the zero byte
    EXPECT_EQ(rdns[1].oid, &hlcASNOidid_at_countryName);
    EXPECT_EQ(rdns[1].type, &hlcASNTypePrintableString);
    // The map's numbers: 0 is the raw 64-byte public key, 3 the key algorithm, 4 the signature
    // algorithm and 5 the digest algorithm.
    EXPECT_EQ(std::string(out[0].begin(), out[0].end()), std::string(reinterpret_cast<char *>(pub), 64));
    EXPECT_EQ(std::string(out[3].begin(), out[3].end()), "id-hlcsp-gost3410-2012-key");
    EXPECT_EQ(std::string(out[5].begin(), out[5].end()), "id-tc26-gost3411-12-256");
    EXPECT_EQ(std::string(out[4].begin(), out[4].end()), "id-hlcsp-gost3410-2012");

    std::map<unsigned int, SecContainer> out2;
    // None of these numbers stands for a subject attribute. They are dropped without an error, and
    // the request is still signed.
    shared_membuf none = Crypto::make_cert_request({{1, "a"}, {2, "b"}, {4, "c"}, {5, "d"}, {9, "e"}, {12, "f"}, {14, "g"}},
                                                   1, pub, priv.data(), out2, std::string(40, 's'));
    ASSERT_GT(none.size(), 0u);
    // CertificationRequestInfo: version 0, then an empty subject SEQUENCE.
    const Bytes emptySubject = {0x02, 0x01, 0x00, 0x30, 0x00};
    Bytes noneDer(none.data(), none.data() + none.size());
    EXPECT_NE(std::search(noneDer.begin(), noneDer.end(), emptySubject.begin(), emptySubject.end()), noneDer.end());

    cktest::LogCapture capture;
    // Refusals come back as an empty buffer: first a seed one byte short, then a kind just above
    // the highest one.
    EXPECT_EQ(Crypto::make_cert_request({}, 1, pub, priv.data(), out2, std::string(39, 's')).size(), 0u);
    EXPECT_EQ(Crypto::make_cert_request({}, 4, pub, priv.data(), out2, std::string(40, 's')).size(), 0u);
}

} // namespace certreq_test
