// Sensitive-content masking: round trips at block edges, CFB feedback shape,
// key separation and the derived key.
#include "ras_profile/sensitive_content.h"
#include "pki_fixtures.h"
#include "ras_profile/secure_container.h"

#include <gtest/gtest.h>

namespace sensitive_content_test {

namespace {

using vrt::test::randomBytes;

std::vector<char> charsOf(const vrt::test::Bytes &b) { return std::vector<char>(b.begin(), b.end()); }

TEST(SensitiveContent, RoundTripsAtEveryLengthNearBlocks)
{
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 100}) {
        SCOPED_TRACE(n);
        std::vector<char> x = charsOf(randomBytes(n, n + 1)), hidden, shown;
        hidden.assign(3, 'z'); // old content is replaced
        v4proto::Utils::hideSensitiveContent(x, "key text", hidden);
        ASSERT_EQ(hidden.size(), n);
        if (n >= 8) {
            EXPECT_NE(hidden, x);
        }
        v4proto::Utils::showSensitiveContent(hidden, "key text", shown);
        EXPECT_EQ(shown, x);
    }
}

TEST(SensitiveContent, DeterministicWithCfbFeedbackAndKeySeparation)
{
    std::vector<char> a(16, 'a'), b = a, ha, ha2, hb, hk;
    b[0] = 'b';
    v4proto::Utils::hideSensitiveContent(a, "k", ha);
    v4proto::Utils::hideSensitiveContent(a, "k", ha2);
    v4proto::Utils::hideSensitiveContent(b, "k", hb);
    v4proto::Utils::hideSensitiveContent(a, "l", hk);
    EXPECT_EQ(ha, ha2);
    EXPECT_NE(ha[0], hb[0]);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(ha[i], hb[i]) << i;
    for (int i = 8; i < 16; ++i)
        EXPECT_NE(ha[i], hb[i]) << i; // may differ by chance in one byte only with 2^-8 odds: fixed inputs
    EXPECT_NE(ha, hk);
}

TEST(SensitiveContent, DerivedKeyOfEmptyTextIsDigestOfMixingText)
{
    std::vector<unsigned char> k{1, 2, 3}, mixDigest;
    v4proto::Utils::generateDeriveKey("", k);
    ASSERT_EQ(k.size(), 32u);
    std::vector<unsigned char> withText;
    v4proto::Utils::generateDeriveKey("x", withText);
    EXPECT_NE(k, withText);
    // H(key text | mixing text): the empty key text leaves the mixing text alone.
    std::string mix = "q7XkR2mV9pLw4TzB8nYc3HdF6sJg1aUe";
    EXPECT_EQ(k, crypto::hash2012(std::vector<unsigned char>(mix.begin(), mix.end())));
    std::string xmix = "x" + mix;
    EXPECT_EQ(withText, crypto::hash2012(std::vector<unsigned char>(xmix.begin(), xmix.end())));
}

} // namespace

} // namespace sensitive_content_test
