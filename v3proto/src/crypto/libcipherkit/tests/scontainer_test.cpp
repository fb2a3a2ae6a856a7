// Secret containers: wiping, masking and the contract checks.
#include "auth/mask_scontainer.h"
#include "auth/scontainer.h"
#include "ck_test_util.h"

#include <unistd.h>

namespace scontainer_test {

namespace {

using vrt::test::Bytes;

// Copies a pointer range, so a zero byte inside the content does not end it; comparing through
// toBytes then checks length and bytes together.
SecContainer bytesOf(const Bytes &b) { return SecContainer(b.data(), b.data() + b.size()); }
Bytes toBytes(const SecContainer &s) { return Bytes(s.begin(), s.end()); }

TEST(SecContainer, ByteStringBasics)
{
    Bytes a = vrt::test::randomBytes(20, 1), b = vrt::test::randomBytes(100, 2);
    SecContainer s = bytesOf(a);
    EXPECT_EQ(toBytes(s), a);

    SecContainer copy(s);
    // Had the copy shared storage with s, the flipped bit would show up in s as well.
    copy[0] ^= 1;
    EXPECT_EQ(toBytes(s), a) << "copies are independent";

    // Growth keeps the content and appends.
    s.append(bytesOf(b));
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(toBytes(s), ab);
    // Source and destination are the same object, so growing may move the very bytes being read. s
    // holds 20 + 100 = 120 bytes before the call and must hold 240 after it; only the length is
    // compared.
    s.append(s);
    EXPECT_EQ(s.size(), 2 * ab.size());

    s.assign(b.data(), 10);
    EXPECT_EQ(toBytes(s), Bytes(b.begin(), b.begin() + 10));
    // A piece of the string itself.
    s.assign(s.data() + 2, 5);
    // The source range lay inside the storage being overwritten. s held b[0..10), so offset 2 and
    // length 5 must give b[2..7).
    EXPECT_EQ(toBytes(s), Bytes(b.begin() + 2, b.begin() + 7));

    s.clear();
    EXPECT_TRUE(s.empty());
    SecContainer zeros(7);
    EXPECT_EQ(toBytes(zeros), Bytes(7, 0));
}

TEST(SecContainer, WipeReplacesEveryByteAndKeepsLength)
{
    Bytes v(64, 0xAB);
    SecContainer s = bytesOf(v);
    // Taken before the wipe, so that a wipe which moved to a new buffer and left the old bytes
    // behind would be noticed.
    const unsigned char *storage = s.data();
    wipeByteString(s);
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(s.data(), storage) << "the wipe works in place";
    int same = 0;
    for (size_t i = 0; i < 64; ++i)
        same += s[i] == 0xAB;
    // A random byte is 0xAB with chance 1/256, so about 64/256 = 0.25 matches are expected. The
    // bound of 8 tolerates chance hits, while an unwiped buffer would give 64.
    EXPECT_LT(same, 8) << "the old bytes must be overwritten with random ones";
}

TEST(MaskedSecContainer, FreshHoldsZerosSoBodyIsTheMask)
{
    MaskedSecContainer<32> m;
    EXPECT_EQ(m.size(), 32u);
    // buf is the stored, masked form. With zeros there, body() yields 0 ^ mask, which is how these
    // tests get hold of the mask.
    EXPECT_EQ(toBytes(m.buf), Bytes(32, 0));
    SecContainer mask;
    m.body(mask);
    EXPECT_EQ(mask.size(), 32u);
    EXPECT_NE(toBytes(mask), Bytes(32, 0));
    EXPECT_EQ(m.getMode(), RandomUseStrong);
}

TEST(MaskedSecContainer, AssignStoresMaskedAndBodyGivesPlain)
{
    MaskedSecContainer<32> m(RandomUseWeak);
    SecContainer mask;
    // The mask has to be read before assign(), since afterwards body() gives the plain value. The
    // loop below also relies on assign() keeping the same mask.
    m.body(mask);
    Bytes v = vrt::test::randomBytes(32, 3);
    m.assign(v.data(), v.size());
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(m.buf[i], v[i] ^ mask[i]) << i;

    // body(out) replaces what out held and leaves the container unchanged.
    SecContainer out = bytesOf(Bytes(5, 9));
    Bytes stored = toBytes(m.buf);
    m.body(out);
    EXPECT_EQ(toBytes(out), v);
    EXPECT_EQ(toBytes(m.buf), stored);

    // From a plain container and from a fixed-size one.
    Bytes w = vrt::test::randomBytes(32, 4);
    m.assign(bytesOf(w));
    m.body(out);
    EXPECT_EQ(toBytes(out), w);
    FixedSecContainer<32> fixed;
    fixed.assign(v.data(), 32);
    m.assign(fixed);
    m.body(out);
    EXPECT_EQ(toBytes(out), v);

    Bytes seed = vrt::test::randomBytes(40, 5);
    // This constructor gets no length and takes 40 bytes from the pointer, so the source must hold
    // at least as many as the template size.
    MaskedSecContainer<40> s(seed.data());
    SecContainer plain;
    s.body(plain);
    EXPECT_EQ(toBytes(plain), seed);
    EXPECT_NE(toBytes(s.buf), seed);
}

TEST(FixedSecContainer, AccessAndCopies)
{
    FixedSecContainer<64> f;
    EXPECT_EQ(toBytes(f.body()), Bytes(64, 0));
    Bytes v = vrt::test::randomBytes(64, 6);
    f.assign(bytesOf(v));
    EXPECT_EQ(Bytes(f.data(), f.data() + 64), v);
    Bytes out(64);
    // The copying overload wants a length equal to the container size; the death test below passes
    // 143 for 144 and stops.
    f.data(out.data(), out.size());
    EXPECT_EQ(out, v);
    SecContainer body = bytesOf(Bytes(3, 1));
    f.body(body);
    EXPECT_EQ(toBytes(body), v);
    EXPECT_EQ(Bytes(f.data(), f.data() + 64), v);

    FixedSecContainer<64> g;
    g.assign(f);
    EXPECT_EQ(toBytes(g.body()), v);
    MutualKeyInfo ki;
    EXPECT_EQ(ki.size(), 144u);
}

using ContainerDeathTest = ::testing::Test;

// Each death statement runs in a child process, so the stop does not end the test run, and its
// pattern is matched against the child's stderr.
TEST_F(ContainerDeathTest, MaskedSizeMismatchStops)
{
    // 33 bytes, so that the 31-byte and the 33-byte source both lie inside the buffer and only the
    // size check can fail.
    Bytes v(33, 1);
    EXPECT_DEATH(
        {
            MaskedSecContainer<32> m;
            m.assign(v.data(), 31);
        },
        "BaseSecContainer<Size>::buf.size\\(\\) == size");
    EXPECT_DEATH(
        {
            MaskedSecContainer<32> m;
            m.assign(v.data(), 33);
        },
        "BaseSecContainer<Size>::buf.size\\(\\) == size");
    EXPECT_DEATH(
        {
            MaskedSecContainer<32> m;
            m.assign(SecContainer(v.data(), v.data() + 33));
        },
        "buf.size\\(\\) == other.size\\(\\)");
}

TEST_F(ContainerDeathTest, MaskedPlainAccessStops)
{
    // The expected text goes through the log, so the child first points the log at stderr, where
    // the pattern is looked for.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            MaskedSecContainer<32> m;
            m.data();
        },
        "not implement");
    // The const object selects the const overload of body(), which carries its own message number.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            const MaskedSecContainer<32> m;
            m.body();
        },
        "not implement 3");
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            MaskedSecContainer<32> a;
            MaskedSecContainer<32> b;
            a.assign(b); // a masked source gives no plain bytes
        },
        "not implement 1");
    EXPECT_DEATH({ MaskedSecContainer<32> m(static_cast<RandomUseMode>(2)); }, "mode == RandomUseWeak");
}

TEST_F(ContainerDeathTest, FixedSizeMismatchLogsThenStops)
{
    // dst is one byte short of the container's 144. The pattern includes the log prefix with file
    // and line, so the record must be written before the process stops.
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            FixedSecContainer<144> f;
            uint8_t dst[143];
            f.data(dst, sizeof dst);
        },
        "ASSERT at .*scontainer.h:[0-9]+: BaseSecContainer<Size>::buf.size\\(\\) == len: MaskedSecContainer: "
        "could not assign at different size");
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            FixedSecContainer<32> f;
            uint8_t src[31] = {};
            f.assign(src, sizeof src);
        },
        "ASSERT at .*buf.size\\(\\) == size: FixedSecContainer: could not assign at different size");
    EXPECT_DEATH(
        {
            cktest::logToStderr();
            FixedSecContainer<32> f;
            f.assign(SecContainer(40));
        },
        "buf.size\\(\\) == other.size\\(\\): FixedSecContainer: could not assign at different size");
}

TEST_F(ContainerDeathTest, MaskNeedsTheLog)
{
    // The dup2 sends stdout to stderr, so text printed on either stream can match. The log is
    // detached only in the child; the parent keeps its own for the tests that follow.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            detachLog();
            MaskedSecContainer<40> m;
        },
        "instance not created");
}

} // namespace

} // namespace scontainer_test
