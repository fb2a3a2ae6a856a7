/*
 * Pins down the plain and the masked secret containers. The plain one exposes its bytes and can be
 * overwritten in place, while the masked one holds a masked form in stored and gives the value out
 * through body(out). Values enter the masked container by assign or a constructor and come back
 * into a plain one. A masked value has at most 64 bytes.
 */
#include "secstore/mask_scontainer.h"

#include <gtest/gtest.h>

namespace mask_scontainer_test {

namespace {

std::vector<uint8_t> seq(size_t n, uint8_t start = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(start + i);
    return v;
}

} // namespace

TEST(V4SecContainer, WipeKeepsSizeAndOverwrites)
{
    V4SecContainer c;
    c.wipe();
    EXPECT_TRUE(c.bytes.empty());

    // Starting from zeros shows that the wipe writes something else than zeros, since a zero fill
    // would leave the bytes equal.
    std::vector<uint8_t> zeros(64, 0);
    c.assign(zeros.data(), zeros.size());
    c.wipe();
    EXPECT_EQ(c.bytes.size(), 64u);
    EXPECT_NE(c.bytes, zeros);
}

TEST(V4SecContainer, AssignHoldsExactCopy)
{
    auto v = seq(5);
    V4SecContainer c;
    c.assign(v.data(), v.size());
    EXPECT_EQ(c.bytes, v);
    c.assign(v.data(), 2);
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(v.begin(), v.begin() + 2));

    V4SecContainer copy(c), assigned;
    assigned = c;
    EXPECT_EQ(copy.bytes, c.bytes);
    EXPECT_EQ(assigned.bytes, c.bytes);
    V4SecContainer moved(std::move(copy));
    EXPECT_EQ(moved.bytes, c.bytes);
}

TEST(V4MaskedSecContainer, SizedContainerGivesRandomValue)
{
    V4MaskedSecContainer a(40), b(40);
    V4SecContainer va, vb;
    a.body(va);
    b.body(vb);
    EXPECT_EQ(va.bytes.size(), 40u);
    EXPECT_EQ(a.stored.bytes.size(), 40u);
    EXPECT_NE(va.bytes, vb.bytes);
}

TEST(V4MaskedSecContainer, StoredBytesAreMaskedAndBodyIsPlain)
{
    auto key = seq(32, 0x10);
    V4MaskedSecContainer c;
    ASSERT_TRUE(c.assign(key.data(), key.size()));
    EXPECT_EQ(c.stored.bytes.size(), 32u);
    EXPECT_NE(c.stored.bytes, key);

    V4SecContainer out;
    // out starts shorter than the key, so body has to grow it from 10 to 32 bytes; the next test
    // covers shrinking.
    auto ten = seq(10, 0x80);
    out.assign(ten.data(), ten.size());
    c.body(out);
    EXPECT_EQ(out.bytes, key);
    // Reading twice gives the same value; the container is unchanged.
    std::vector<uint8_t> storedBefore = c.stored.bytes;
    c.body(out);
    EXPECT_EQ(out.bytes, key);
    EXPECT_EQ(c.stored.bytes, storedBefore);
}

TEST(V4MaskedSecContainer, ShortValueReplacesLongerOut)
{
    auto three = seq(3);
    V4MaskedSecContainer c(three.data(), three.size());
    V4SecContainer out;
    auto ten = seq(10, 0x50);
    out.assign(ten.data(), ten.size());
    c.body(out);
    EXPECT_EQ(out.bytes, three);
}

TEST(V4MaskedSecContainer, AssignFromPlainContainerAndCopies)
{
    auto seed = seq(40, 0x20);
    V4SecContainer plain;
    plain.assign(seed.data(), seed.size());
    V4PSeed s;
    ASSERT_TRUE(s.assign(plain));
    V4PSeed copy(s);
    V4SecContainer out;
    copy.body(out);
    EXPECT_EQ(out.bytes, seed);
}

TEST(V4MaskedSecContainer, ValueLongerThanMaskIsRefused)
{
    auto ok = seq(64);
    auto tooLong = seq(65);
    V4MaskedSecContainer c;
    EXPECT_TRUE(c.assign(ok.data(), ok.size()));
    // The refusal also drops the 64-byte value stored just before, so a caller must not count on
    // the old one after a false.
    EXPECT_FALSE(c.assign(tooLong.data(), tooLong.size()));
    V4SecContainer out;
    c.body(out);
    EXPECT_TRUE(out.bytes.empty());

    // Constructors return no result; a refused length shows as an empty stored.
    V4MaskedSecContainer built(tooLong.data(), tooLong.size());
    EXPECT_TRUE(built.stored.bytes.empty());
    V4MaskedSecContainer sized(65);
    EXPECT_TRUE(sized.stored.bytes.empty());
}

TEST(V4MaskedSecContainerDeathTest, PlainAccessStopsTheProcess)
{
    // The threadsafe style runs the test program again for the dying statement instead of merely
    // forking, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto v = seq(8);
    V4MaskedSecContainer masked(v.data(), v.size());
    const V4MaskedSecContainer &cm = masked;
    EXPECT_DEATH(cm.data(), "");
    EXPECT_DEATH(masked.body(), "");
    V4MaskedSecContainer other;
    EXPECT_DEATH(other.assign(static_cast<const V4BaseSecContainer &>(masked)), "");
}

} // namespace mask_scontainer_test
