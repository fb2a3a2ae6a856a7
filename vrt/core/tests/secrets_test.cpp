#include "secrets/sec_container.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace secrets_test {

namespace {

VrtSecContainer bytes(const std::string &s)
{
    VrtSecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

std::string text(const VrtSecContainer &c)
{
    return std::string(c.begin(), c.end());
}

std::string password(const VrtPasswd &p)
{
    VrtSecContainer out;
    p.getPasswdContainer(out);
    return text(out);
}

std::string stored(const VrtPasswd &p)
{
    return text(p.masked().buf);
}

TEST(SecContainer, AssignReplacesWithExactCopy)
{
    VrtSecContainer c = bytes("longer value");
    c.assign(reinterpret_cast<const uint8_t *>("abc"), 3);
    EXPECT_EQ(text(c), "abc");
    c.assign(nullptr, 0);
    EXPECT_TRUE(c.empty());

    VrtSecContainer copy = bytes("xyz");
    VrtSecContainer other(copy);
    other[0] = 'q';
    EXPECT_EQ(text(copy), "xyz");
    EXPECT_EQ(text(other), "qyz");
}

TEST(Passwd, NewIsEmpty)
{
    VrtPasswd p;
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(password(p), "");
}

TEST(Passwd, ShorterAssignReturnsOnlyItsBytes)
{
    VrtPasswd p;
    ASSERT_TRUE(p.assign(bytes("0123456789")));
    EXPECT_EQ(password(p), "0123456789");
    ASSERT_TRUE(p.assign(bytes("abc")));
    EXPECT_EQ(password(p), "abc");
}

TEST(Passwd, FullCapacityAcceptedOneMoreRefused)
{
    VrtPasswd p;
    const std::string full(65, 'f');
    ASSERT_TRUE(p.assign(bytes(full)));
    EXPECT_EQ(password(p), full);
    EXPECT_FALSE(p.assign(bytes(std::string(66, 'x'))));
    EXPECT_EQ(password(p), full);
}

TEST(Passwd, EqualPasswordsStoredUnderDifferentMasks)
{
    // All 65 bytes set: the bytes beyond a shorter password are random.
    const std::string secret(65, 's');
    VrtPasswd a, b;
    a.assign(bytes(secret));
    b.assign(bytes(secret));
    EXPECT_NE(stored(a), stored(b));
    VrtSecContainer bodyA, bodyB;
    a.masked().body(bodyA);
    b.masked().body(bodyB);
    EXPECT_EQ(text(bodyA), secret);
    EXPECT_EQ(text(bodyB), secret);
}

TEST(Passwd, CopiesAreIndependent)
{
    VrtPasswd src;
    src.assign(bytes("original"));
    VrtPasswd copy(src);
    EXPECT_EQ(password(copy), "original");
    EXPECT_NE(stored(copy), stored(src));
    copy.assign(bytes("changed!"));
    EXPECT_EQ(password(src), "original");

    VrtPasswd assigned;
    assigned = src;
    EXPECT_EQ(password(assigned), "original");
    src.wipe();
    EXPECT_EQ(password(assigned), "original");
}

TEST(Passwd, WipeEmptiesAndStaysUsable)
{
    VrtPasswd p;
    p.assign(bytes("to be wiped"));
    p.wipe();
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(password(p), "");
    p.assign(bytes("again"));
    EXPECT_EQ(password(p), "again");
}

TEST(Passwd, ConstMaskedFormIsSharedAndReversible)
{
    VrtPasswd a, b;
    a.assign(bytes("pa55word"));
    b.assign(bytes("pa55word"));
    VrtSecContainer ma, mb;
    a.getConstMaskedPasswdContainer(ma);
    b.getConstMaskedPasswdContainer(mb);
    EXPECT_EQ(ma.size(), 8u);
    EXPECT_EQ(text(ma), text(mb));
    EXPECT_NE(text(ma), "pa55word");
    EXPECT_EQ(text(applyMask(ma, vrt::settings::kPasswdMaskKey)), "pa55word");
}

TEST(ApplyMask, KeyDecodingAndCycling)
{
    struct Case {
        const char *key;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"AQID", "abcd", std::string{'a' ^ 1, 'b' ^ 2, 'c' ^ 3, 'd' ^ 1}},
        // Decoding ends at the pad character; what follows is ignored.
        {"AQ==AQID", "ab", std::string{'a' ^ 1, 'b' ^ 1}},
        // A trailing group of three characters gives two bytes, a lone one none.
        {"AQI", "abc", std::string{'a' ^ 1, 'b' ^ 2, 'c' ^ 1}},
        {"AQIDB", "abcd", std::string{'a' ^ 1, 'b' ^ 2, 'c' ^ 3, 'd' ^ 1}},
        {"AQID", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(applyMask(c.value, c.key), c.expected);
        EXPECT_EQ(applyMask(applyMask(c.value, c.key), c.key), c.value);
        EXPECT_EQ(text(applyMask(bytes(c.value), c.key)), c.expected);
    }
}

TEST(ApplyMask, BuiltInKeyIs128Bytes)
{
    EXPECT_EQ(sizeof(vrt::settings::kPasswdMaskKey) - 1, 172u);
    // With a 128-byte key, byte k and byte k + 128 are masked alike.
    const std::string zeros(129, '\0');
    const std::string mask = applyMask(zeros, vrt::settings::kPasswdMaskKey);
    EXPECT_EQ(mask[0], mask[128]);
}

TEST(MaskedContainerDeathTest, StorageAccessorsAreRefused)
{
    VrtMaskedSecContainer<65> c;
    const auto &cc = c;
    EXPECT_DEATH(static_cast<void>(cc.data()), "");
    EXPECT_DEATH(static_cast<void>(c.data()), "");
    EXPECT_DEATH(static_cast<void>(cc.body()), "");
}

} // namespace

} // namespace secrets_test
