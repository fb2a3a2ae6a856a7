// Connection profiles of both formats, written by the test writers, decrypted
// into key containers, certificates and seeds; wrong passwords, damaged and
// foreign files.
#include "crypto/p7b.h"
#include "crypto/pkey_container.h"
#include "pki_fixtures.h"
#include "profile_writers.h"
#include "ras_profile/profile.h"

#include <gtest/gtest.h>

#include <ctime>

namespace profile_test {

namespace {

using namespace v4proto::profile;
using v4test::Bytes;
using v4test::secretOf;

// Unmasks a container so that the extracted key can be compared with the one the fixture made.
Bytes plainOf(const V4MaskedSecContainer &c)
{
    V4SecContainer p;
    c.body(p);
    return p.bytes;
}

// Gives the older format its 40-byte seed as an argument. The newer format carries its seed inside
// the profile, so its tests pass plain bytes to v4Json instead.
V4MaskedSecContainer seedOf(uint64_t n)
{
    Bytes s = vrt::test::randomBytes(40, n);
    return V4MaskedSecContainer(s.data(), s.size());
}

std::string b64(const std::vector<char> &v) { return v4test::base64(std::string(v.begin(), v.end())); }

using v4test::escapeSlashes;

// Brings both element types to Bytes: the older format's results hold unsigned char and the newer
// one's hold char, while the fixture's files are vectors of char.
template <typename T>
Bytes bytesOf(const std::vector<T> &v)
{
    return Bytes(v.begin(), v.end());
}

// Shared material for both formats: the user's certificate as DER and PEM, two certificate
// bundles, and one CSP container that holds a random key under the password "keypw". A test puts
// the parts it needs into JSON and, where the case needs it, wraps that text with puProfile or
// sealedProfile.
class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Null when openssl cannot make GOST certificates. The skip returns at once, leaving the
        // other members empty, and GoogleTest then does not run the test body.
        pki = v4test::pki();
        if (!pki)
            GTEST_SKIP() << "openssl without GOST";
        userDer = v4test::derOf(pki->userPem);
        userPem = v4test::fileChars(pki->userPem);
        bundle3 = v4test::fileChars(pki->bundleDer);
        // A bundle of the CA and then the user: the user is last.
        auto r = vrt::test::runOpenssl({"crl2pkcs7", "-nocrl", "-certfile", pki->caPem, "-certfile", pki->userPem,
                                        "-outform", "DER"});
        ASSERT_EQ(r.status, 0);
        userChain.assign(r.output.begin(), r.output.end());
        key = vrt::test::randomBytes(32, 77);
        // The time lies in the past, so conversions keep it. The name "user key" is what the
        // variants without a key password must report.
        csp = v4test::cspContainer(key, "keypw", 1650000000, u"user key");
    }

    // A part that is switched off is passed on as an empty string. A key without a chain is a
    // refused combination, which the tests use on purpose.
    std::string v3Json(bool withKey, bool withChain, const std::vector<char> &chain)
    {
        return v4test::olderProfileJson(withKey ? csp : std::string(),
                                        withChain ? std::string(chain.begin(), chain.end()) : std::string());
    }

    // The root goes in as ready text: callers encode it as base64 and escape its slashes first, or
    // pass an empty string for none. The user certificate is given as PEM here, though the
    // decrypted profile returns it as DER.
    std::string v4Json(bool withUser, bool withKeys, const std::string &root, const Bytes &seed)
    {
        return v4test::newerProfileJson(withUser ? std::string(userPem.begin(), userPem.end()) : std::string(),
                                        withKeys ? csp : std::string(), seed, root);
    }

    // Borrowed from v4test::pki() and not released by the fixture.
    const v4test::Pki *pki = nullptr;
    std::vector<char> userDer, userPem, bundle3, userChain;
    Bytes key;
    // Both JSON builders read this member, so a test can replace it before building the text, as
    // the password time test does.
    std::string csp;
};

TEST_F(Profile, OlderFormatWithKeyMakesAPkcs15ContainerOnly)
{
    Bytes file = v4test::puProfile(v3Json(true, true, userChain), "profile pw");
    ProfileAdaptParams<unsigned char> p;
    // The first two passwords open the profile and the key. The third would protect the new
    // container; left empty, it keeps the key's own password, which is why "keypw" opens the
    // result below.
    ASSERT_EQ(decryptRasProfileV3(file, secretOf("profile pw"), secretOf("keypw"), V4SecContainer(), seedOf(1), p),
              0);
    // The profile holds only the chain, so the user's certificate must have been taken from it.
    // The chain itself comes back byte for byte.
    EXPECT_EQ(bytesOf(p.userCertificate), bytesOf(userDer));
    EXPECT_EQ(bytesOf(p.certificateChain), bytesOf(userChain));
    EXPECT_NE(p.profileText.find("vpn.example.ru"), std::string::npos);
    // Copied because load takes a vector of char, while this format's results hold unsigned char.
    std::vector<char> stored(p.keyContainer.begin(), p.keyContainer.end());
    auto c = crypto::createPcks15Container();
    ASSERT_TRUE(c->load(stored)) << stored.size();
    V4MaskedSecContainer opened;
    ASSERT_EQ(c->extractPkey(opened, secretOf("keypw")), crypto::Success);
    EXPECT_EQ(plainOf(opened), key);

    // A new key password protects the new container.
    ProfileAdaptParams<unsigned char> q;
    ASSERT_EQ(decryptRasProfileV3(file, secretOf("profile pw"), secretOf("keypw"), secretOf("new"), seedOf(2), q), 0);
    auto c2 = crypto::createPcks15Container();
    ASSERT_TRUE(c2->load(std::vector<char>(q.keyContainer.begin(), q.keyContainer.end())));
    EXPECT_EQ(c2->extractPkey(opened, secretOf("new")), crypto::Success);
    // Once a new password is given, the old one must stop working.
    EXPECT_NE(c2->extractPkey(opened, secretOf("keypw")), crypto::Success);
}

TEST_F(Profile, OlderFormatPasswordsAndShapes)
{
    Bytes file = v4test::puProfile(v3Json(true, true, userChain), "profile pw");
    {
        v4test::LogCapture log;
        ProfileAdaptParams<unsigned char> p;
        // Status 5 stands for a profile that could not be opened, and 3 further down for a key
        // that could not be, so a caller knows which password to ask for again.
        EXPECT_EQ(decryptRasProfileV3(file, secretOf("wrong"), secretOf("keypw"), V4SecContainer(), seedOf(1), p), 5);
        EXPECT_TRUE(log.contains("decryptRasProfileV3 wrong json password"));
    }
    ProfileAdaptParams<unsigned char> p;
    EXPECT_EQ(decryptRasProfileV3(file, secretOf("profile pw"), secretOf("wrongkey"), V4SecContainer(), seedOf(1), p),
              3);
    // The profile password was right here, yet the failed key must not leave a container behind.
    EXPECT_TRUE(p.keyContainer.empty());
    // Not a PU file; a length pointing past the body.
    ProfileAdaptParams<unsigned char> q;
    // A file without the signature gives the same 5 as a wrong password, and so do the damaged
    // copies below. The status alone does not tell these cases apart.
    EXPECT_EQ(decryptRasProfileV3NoKey(Bytes(40, 0x11), secretOf("profile pw"), q), 5);
    Bytes bad = file;
    bad[12] = 0xff;
    bad[13] = 0xff;
    EXPECT_EQ(decryptRasProfileV3NoKey(bad, secretOf("profile pw"), q), 5);
    // With the last three bytes gone, the file no longer holds the body its header announces.
    Bytes truncated(file.begin(), file.end() - 3);
    EXPECT_EQ(decryptRasProfileV3NoKey(truncated, secretOf("profile pw"), q), 5);
    // No "auth": only the text.
    ProfileAdaptParams<unsigned char> r;
    EXPECT_EQ(decryptRasProfileV3(v4test::puProfile("{\"server\": 1}", "pw"), secretOf("pw"), secretOf("k"),
                                  V4SecContainer(), seedOf(1), r),
              0);
    // A profile without credentials is a success, so status 0 does not promise a key container.
    EXPECT_EQ(r.profileText, "{\"server\": 1}");
    EXPECT_TRUE(r.keyContainer.empty() && r.userCertificate.empty());
    // A key without a chain.
    v4test::LogCapture log;
    ProfileAdaptParams<unsigned char> s;
    // Both passwords are right, but without a chain there is no user certificate to go with the
    // key, and the call fails with 1.
    EXPECT_EQ(decryptRasProfileV3(v4test::puProfile(v3Json(true, false, {}), "pw"), secretOf("pw"), secretOf("keypw"),
                                  V4SecContainer(), seedOf(1), s),
              1);
    EXPECT_TRUE(log.contains("checkPkeyPassword user certificate wrong format"));
}

TEST_F(Profile, OlderFormatWithoutKeyTakesNameAndLastCertificate)
{
    Bytes file = v4test::puProfile(v3Json(true, true, bundle3), "pw");
    ProfileAdaptParams<unsigned char> p;
    ASSERT_EQ(decryptRasProfileV3NoKey(file, secretOf("pw"), p), 0);
    // The name is readable without the key's password, which this variant does not take.
    EXPECT_EQ(p.keyName, L"user key");
    crypto::p7b b;
    ASSERT_TRUE(b.load(bundle3));
    ASSERT_EQ(b.getCerts().size(), 3u);
    // The position in the bundle decides: the last of the three certificates is taken as the
    // user's. A bundle in another order would yield another certificate.
    EXPECT_EQ(bytesOf(p.userCertificate), bytesOf(b.getCerts().back()->getDer()));
    EXPECT_EQ(bytesOf(p.certificateChain), bytesOf(bundle3));
    EXPECT_TRUE(p.keyContainer.empty());
}

TEST_F(Profile, NewerFormatPlainAndSealedDecrypt)
{
    Bytes seed = vrt::test::randomBytes(40, 5);
    std::string root = escapeSlashes(b64(bundle3));
    std::string text = v4Json(true, true, root, seed);
    Bytes plain(text.begin(), text.end());
    Bytes sealed = v4test::sealedProfile(text, "profile pw");
    // Runs the same expectations on both forms of one text. The plain form has no profile
    // password, so its overload takes one argument less.
    for (int sealedForm = 0; sealedForm < 2; ++sealedForm) {
        SCOPED_TRACE(sealedForm);
        ProfileAdaptParams<char> p;
        int st = sealedForm ? decryptRasProfileV4(sealed, secretOf("profile pw"), secretOf("keypw"), V4SecContainer(), p)
                            : decryptRasProfileV4(plain, secretOf("keypw"), V4SecContainer(), p);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(bytesOf(p.userCertificate), bytesOf(userDer));
        // The text must be the decrypted JSON exactly as it was written, also when it came out of
        // the sealed file.
        EXPECT_EQ(p.profileText, text);
        EXPECT_EQ(p.nextSeed.bytes.size(), 40u);
        // The conversion hands back a new 40-byte seed that differs from the one in the profile,
        // so the next use need not repeat the old one.
        EXPECT_NE(p.nextSeed.bytes, seed);
        auto c = crypto::createPcks15Container();
        ASSERT_TRUE(c->load(p.keyContainer));
        V4MaskedSecContainer opened;
        ASSERT_EQ(c->extractPkey(opened, secretOf("keypw")), crypto::Success);
        EXPECT_EQ(plainOf(opened), key);
        crypto::p7b b;
        ASSERT_TRUE(b.load(p.certificateChain));
        EXPECT_EQ(b.getCerts().size(), 3u);
    }
    // One result object serves the three failing calls. They give 5 for the profile password, 3
    // for the key password and 1 for a file that is not in the sealed form.
    ProfileAdaptParams<char> w;
    EXPECT_EQ(decryptRasProfileV4(sealed, secretOf("wrong"), secretOf("keypw"), V4SecContainer(), w), 5);
    EXPECT_EQ(decryptRasProfileV4(plain, secretOf("wrong key"), V4SecContainer(), w), 3);
    EXPECT_EQ(decryptRasProfileV4(plain, secretOf("profile pw"), secretOf("keypw"), V4SecContainer(), w), 1);
    // PEM-armoured root bundle.
    auto pem = vrt::test::runOpenssl({"pkcs7", "-inform", "DER", "-in", pki->bundleDer});
    ASSERT_EQ(pem.status, 0);
    ProfileAdaptParams<char> q;
    std::string pemText = v4Json(false, false, escapeSlashes(pem.output), seed);
    // The root may be PEM text as well as bare base64, and the chain is filled without any key
    // password.
    EXPECT_EQ(decryptRasProfileV4NoKey(Bytes(pemText.begin(), pemText.end()), q), 0);
    EXPECT_FALSE(q.certificateChain.empty());
}

// The CSP container's password time is checked by nothing: one in the
// future becomes now in the new container, the key's own past time is kept.
TEST_F(Profile, FutureCspPasswordTimeBecomesNow)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // The first value is in the past and must survive unchanged; the second lies ten years ahead
    // and must be replaced.
    for (int64_t stored : {int64_t(1650000000), before + 10 * 365 * 86400}) {
        SCOPED_TRACE(stored);
        csp = v4test::cspContainer(key, "keypw", stored, u"user key");
        std::string text = v4Json(false, true, "", vrt::test::randomBytes(40, 8));
        ProfileAdaptParams<char> p;
        ASSERT_EQ(decryptRasProfileV4(Bytes(text.begin(), text.end()), secretOf("keypw"), V4SecContainer(), p), 0);
        auto c = crypto::createPcks15Container();
        ASSERT_TRUE(c->load(p.keyContainer));
        long passwordTime = 0;
        unsigned int seedTime = 0;
        ASSERT_EQ(c->passwordSetTime(secretOf("keypw"), passwordTime, seedTime), crypto::Success);
        // An upper bound is enough for the replaced time: the stored value was about 3650 days
        // ahead, far beyond the two days allowed for the time zone.
        if (stored < before)
            EXPECT_EQ(passwordTime, stored);
        else
            EXPECT_LE(passwordTime, before + 2 * 86400); // local wall-clock fields counted as UTC
    }
}

TEST_F(Profile, NewerFormatEdges)
{
    Bytes seed = vrt::test::randomBytes(40, 6);
    // Keys without a user: key usage 0, still converted.
    std::string t1 = v4Json(false, true, "", seed);
    ProfileAdaptParams<char> p;
    ASSERT_EQ(decryptRasProfileV4(Bytes(t1.begin(), t1.end()), secretOf("keypw"), V4SecContainer(), p), 0);
    EXPECT_FALSE(p.keyContainer.empty());
    // A root that is no bundle: 1, after the container was appended.
    std::string t2 = v4Json(true, true, "AAAA", seed);
    ProfileAdaptParams<char> q;
    // The key is converted before the root is read, so a container is present although the call
    // failed. Callers must go by the status and not by whether keyContainer is empty.
    EXPECT_EQ(decryptRasProfileV4(Bytes(t2.begin(), t2.end()), secretOf("keypw"), V4SecContainer(), q), 1);
    EXPECT_FALSE(q.keyContainer.empty());
    // No keys: nothing converted, text untouched; the variant without key sets the text.
    std::string t3 = v4Json(true, false, "", seed);
    ProfileAdaptParams<char> r;
    // Set to a marker, because an empty string could not show the difference between text left
    // alone and text cleared.
    r.profileText = "before";
    EXPECT_EQ(decryptRasProfileV4(Bytes(t3.begin(), t3.end()), secretOf("keypw"), V4SecContainer(), r), 0);
    EXPECT_EQ(r.profileText, "before");
    EXPECT_TRUE(r.keyContainer.empty());
    ProfileAdaptParams<char> n;
    EXPECT_EQ(decryptRasProfileV4NoKey(Bytes(t1.begin(), t1.end()), n), 0);
    EXPECT_EQ(n.profileText, t1);
    // The profile text and the key's name are available without the key password.
    EXPECT_EQ(n.keyName, L"user key");
    // A seed that is not 40 bytes is refused.
    std::string t4 = v4Json(false, true, "", Bytes(39, 1));
    ProfileAdaptParams<char> s;
    // The length is checked before a container is appended, so this failure leaves keyContainer
    // empty, unlike the bad root above.
    EXPECT_EQ(decryptRasProfileV4(Bytes(t4.begin(), t4.end()), secretOf("keypw"), V4SecContainer(), s), 1);
    EXPECT_TRUE(s.keyContainer.empty());
    // Not JSON; a sealed call on a file without the signature.
    v4test::LogCapture log;
    EXPECT_EQ(decryptRasProfileV4NoKey(Bytes{'{', 'x'}, s), 1);
    EXPECT_TRUE(log.contains("decryptRasProfileV4, cant parse config"));
    // This overload expects a sealed file, so plain JSON is refused with 1 before the password
    // matters.
    EXPECT_EQ(decryptRasProfileV4NoKey(Bytes(t1.begin(), t1.end()), secretOf("pw"), s), 1);
}

TEST(ProfileConfig, ValidateMKConfigAndContainsUserKey)
{
    auto ok = [](const std::string &s) { return validateMKConfig(Bytes(s.begin(), s.end())); };
    EXPECT_TRUE(ok("{\"version\": 7}"));
    // The version must be a JSON number; the same digit in quotes does not count.
    EXPECT_FALSE(ok("{\"version\": \"7\"}"));
    EXPECT_FALSE(ok("{}"));
    EXPECT_FALSE(ok("[1, 2]"));
    EXPECT_FALSE(ok("not json"));

    bool has = false;
    // The password is wrong and the JSON has no key, yet the answer is success and true. The older
    // format is therefore recognised without being decrypted, and it counts as holding a key.
    EXPECT_EQ(profileContainsUserKey(v4test::puProfile("{}", "pw"), secretOf("x"), has), 0);
    EXPECT_TRUE(has);
    // A sealed file does have to be opened. The presence of "keys" decides, so even an empty array
    // counts as a key.
    EXPECT_EQ(profileContainsUserKey(v4test::sealedProfile("{\"keys\": []}", "pw"), secretOf("pw"), has), 0);
    EXPECT_TRUE(has);
    EXPECT_EQ(profileContainsUserKey(v4test::sealedProfile("{\"version\": 1}", "pw"), secretOf("pw"), has), 0);
    EXPECT_FALSE(has);
    // A sealed file with the wrong password gives 5, while a file of neither format gives 1 below.
    EXPECT_EQ(profileContainsUserKey(v4test::sealedProfile("{}", "pw"), secretOf("px"), has), 5);
    EXPECT_EQ(profileContainsUserKey(Bytes(20, 1), secretOf("pw"), has), 1);
}

} // namespace

} // namespace profile_test
