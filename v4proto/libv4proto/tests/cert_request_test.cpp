// Request composition: the newer version's six fixed extensions, built once;
// subject failures numbered; the older version without its configuration.
#include "crypto/cert_request.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

namespace cert_request_test {

namespace {

using crypto::Pkcs10Result;
using vrt::test::Bytes;

// Makes a 32-byte key, within the masked container's 64-byte limit. Clearing the top two bits of
// the last byte, for example 0xFF to 0x3F, keeps the little-endian value below 2^254.
V4PKey testKey(uint64_t n)
{
    Bytes k = vrt::test::randomBytes(32, n);
    k[31] &= 0x3f; // below the group order, stored little-endian
    return V4PKey(k.data(), k.size());
}

// An empty result means that openssl failed on the request, so callers check for it before
// searching the text.
std::string opensslText(const std::vector<char> &der)
{
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("req"), Bytes(der.begin(), der.end()));
    auto r = vrt::test::runOpenssl({"req", "-inform", "DER", "-in", dir.file("req"), "-verify", "-text", "-noout"});
    return r.status == 0 ? r.output : std::string();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Skipping in SetUp keeps the test bodies from running where openssl cannot read GOST requests.
class CertRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl without GOST";
    }
};

TEST_F(CertRequest, NewerVersionCarriesTwoEntriesAndSixExtensionsOnceEachTime)
{
    crypto::pcks10Info info;
    info.commonName = "User";
    info.SNILS = "12345678901";
    info.DNSName = "ignored.example.ru"; // the composition takes no alternative names of its own
    // One request object serves both rounds; extensions left over from the first generate call
    // would show up as a count of two in the second.
    auto request = crypto::ICertRequest::createVarmondeV4(info);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<char> der;
        ASSERT_EQ(request->generate(testKey(1), der), Pkcs10Result::Success);
        std::string text = opensslText(der);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find("Subject: CN = User, SNILS = 12345678901"), std::string::npos) << text;
        const char *inOrder[] = {"URI:keycont://none", "CA:FALSE",
                                 "Digital Signature, Non Repudiation, Key Encipherment, Key Agreement",
                                 "TLS Web Client Authentication, E-mail Protection",
                                 "Policy: Class of Signing Tool KC1", "Halderin CSP"};
        // The search position moves to each hit, which enforces the listed order. After a miss it
        // stays put, so one absent extension does not make the later ones fail as well.
        size_t at = 0;
        for (const char *want : inOrder) {
            size_t p = text.find(want, at);
            EXPECT_NE(p, std::string::npos) << want << "\n" << text;
            at = p == std::string::npos ? at : p;
            EXPECT_EQ(count(text, want), 1u) << want;
        }
        EXPECT_EQ(text.find("ignored.example.ru"), std::string::npos);
        EXPECT_NE(text.find("id-GostR3410-2001-CryptoPro-XchA-ParamSet"), std::string::npos);
    }
}

TEST_F(CertRequest, RefusedSubjectEntryStopsWithItsNumber)
{
    struct Case {
        const char *country, *inn;
        // The number expected at the end of the log message, which tells the refused entries
        // apart: the three-letter country must log 156, the INN with letters 159.
        int number;
    } cases[] = {{"RUS", "", 156}, {"RU", "12ab", 159}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        crypto::pcks10Info info;
        info.commonName = "User";
        info.countryName = c.country;
        info.INN = c.inn;
        // Capturing has to begin before generate runs, or the message would be missed.
        v4test::LogCapture log;
        std::vector<char> der;
        EXPECT_EQ(crypto::ICertRequest::createVarmondeV4(info)->generate(testKey(2), der), Pkcs10Result::NotGenerated);
        EXPECT_TRUE(log.contains("osslwrap::x509NameAddEntryByNID generate:" + std::to_string(c.number))) << log.text();
        EXPECT_TRUE(der.empty());
    }
}

TEST_F(CertRequest, UnusableKeyAndOlderVersionWithoutConfiguration)
{
    crypto::pcks10Info info;
    info.commonName = "User";
    std::vector<char> der;
    // A default container holds no bytes, so the public key cannot be made; this has its own
    // result, distinct from a refused composition.
    EXPECT_EQ(crypto::ICertRequest::createVarmondeV4(info)->generate(V4PKey(), der), Pkcs10Result::PublicKeyFailed);
    // Starts after the first failure, so the message checked below can only come from the older
    // version's call.
    v4test::LogCapture log;
    EXPECT_EQ(crypto::ICertRequest::createVarmondeV3(info)->generate(testKey(3), der), Pkcs10Result::NotGenerated);
    EXPECT_TRUE(log.contains("CertRequest, generate failed get extention"));
    // Both calls were given the same vector, so this shows that neither failure wrote to it.
    EXPECT_TRUE(der.empty());
}

} // namespace

} // namespace cert_request_test
