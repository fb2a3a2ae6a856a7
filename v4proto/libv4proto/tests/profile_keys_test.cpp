// Profile key files: signatures, top-secret key files and CSP containers
// made by the test writers, opened, named and converted.
#include "crypto/pkey_container.h"
#include "pki_fixtures.h"
#include "profile_writers.h"
#include "ras_profile/profile_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace profile_keys_test {

namespace {

using namespace v4proto::profile;
using v4test::Bytes;
using v4test::secretOf;

// Unmasks a container into plain bytes, because the masked form cannot be compared with the
// expected key directly.
Bytes plainOf(const V4MaskedSecContainer &c)
{
    V4SecContainer p;
    c.body(p);
    return p.bytes;
}

// Makes a seed of 40 bytes, the length the conversions accept; the 39-byte seed further down is
// refused with status 4.
V4MaskedSecContainer seedOf(uint64_t n)
{
    Bytes s = vrt::test::randomBytes(40, n);
    return V4MaskedSecContainer(s.data(), s.size());
}

TEST(ProfileKeys, FileSignatures)
{
    Bytes mk = {0x74, 0x23, 0x96, 0x32, 0x82, 0x34, 0x00, 0x35};
    EXPECT_TRUE(validateMKEncryptConfig(mk));
    // One byte less than the full signature is refused, so the check must look at the length
    // before comparing.
    EXPECT_FALSE(validateMKEncryptConfig(Bytes(mk.begin(), mk.end() - 1)));
    Bytes pu = {0x89, 0x92, 0x47, 0x34, 0x12, 0x00, 0x82, 0x57};
    // The right signature is not enough for this format: 15 bytes are refused and 16 are accepted,
    // whatever the bytes after the signature hold.
    pu.resize(15);
    v4test::LogCapture log;
    EXPECT_FALSE(validatePUConfig(pu));
    EXPECT_TRUE(log.contains("validatePUConfig wrong input data"));
    pu.push_back(0);
    EXPECT_TRUE(validatePUConfig(pu));
    EXPECT_FALSE(validatePUConfig(mk));
}

TEST(ProfileKeys, TopSecretFileShapes)
{
    Bytes key = vrt::test::randomBytes(32, 1);
    Bytes file = v4test::topSecretFile(key, "pw", 1600000000);
    EXPECT_TRUE(validateTopSecretKey(file));
    EXPECT_FALSE(validateTopSecretKey(Bytes(file.begin(), file.end() - 1)));
    Bytes bad = file;
    // The size stays right and one bit changes, so only a check of the content can refuse this
    // copy.
    bad[10] ^= 1;
    EXPECT_FALSE(validateTopSecretKey(bad));
    EXPECT_TRUE(validateTopSecretKey(v4test::topSecretFile(key, "pw", 1600000000, 100)));

    topsecretkey_struct s{};
    // This variant also fills the struct, whose pu member is what decryptPrivateKey reads. It
    // therefore has to succeed before the decryption below.
    ASSERT_TRUE(validateTopSecretKeyImpl(file, &s));
    V4MaskedSecContainer out;
    EXPECT_EQ(decryptPrivateKey(&s.pu, secretOf("pw"), out), 0);
    EXPECT_EQ(plainOf(out), key);
    // Filled with sevens beforehand, so that the comparison after the wrong password shows that
    // status 3 leaves the output as it was.
    V4MaskedSecContainer untouched(Bytes(32, 7).data(), 32);
    EXPECT_EQ(decryptPrivateKey(&s.pu, secretOf("px"), untouched), 3);
    EXPECT_EQ(plainOf(untouched), Bytes(32, 7));
}

TEST(ProfileKeys, WindowsTicks)
{
    // The tick count of 1970-01-01. A tick is 100 nanoseconds, so 10000000 more ticks make one
    // second.
    const int64_t epoch = 116444736000000000LL;
    EXPECT_EQ(windowsTickToUnixSeconds(epoch), 0);
    EXPECT_EQ(windowsTickToUnixSeconds(epoch + 10000000), 1);
    // Two seconds before 1970 must come out negative, not wrapped to a huge positive number.
    EXPECT_LT(windowsTickToUnixSeconds(epoch - 20000000), 0);
}

TEST(ProfileKeys, CspContainerKeyTimeAndName)
{
    Bytes key = vrt::test::randomBytes(32, 2);
    std::string c = v4test::cspContainer(key, "secret", 1700000000, u"Ключ 1");
    V4MaskedSecContainer out;
    unsigned long time = 0;
    EXPECT_EQ(CSPDecryptPrivateKeyImpl(c, secretOf("secret"), out, time), 0);
    EXPECT_EQ(plainOf(out), key);
    EXPECT_EQ(time, 1700000000ul);
    // Status 3 means a wrong password; a container of the wrong size gives 1 instead, as the end
    // of this test shows.
    EXPECT_EQ(CSPDecryptPrivateKeyImpl(c, secretOf("wrong"), out, time), 3);

    // Starts non-empty to show that the name is appended, not assigned. That is why the string is
    // cleared before the later calls.
    std::wstring name = L"x";
    EXPECT_EQ(CSPGetPrivateKeyName(c, name), 0);
    EXPECT_EQ(name, L"xКлюч 1");
    // A name of 64 characters must come back whole, with none given up for a terminator.
    std::u16string full(64, u'Z');
    name.clear();
    EXPECT_EQ(CSPGetPrivateKeyName(v4test::cspContainer(key, "s", 0, full), name), 0);
    EXPECT_EQ(name.size(), 64u);
    name.clear();
    EXPECT_EQ(CSPGetPrivateKeyName(v4test::cspContainer(key, "s", 0, u""), name), 0);
    EXPECT_TRUE(name.empty());

    v4test::LogCapture log;
    // The container has one fixed size of 445 bytes: 444 bytes are refused here and 446 below,
    // both with status 1.
    EXPECT_EQ(CSPGetPrivateKeyName(c.substr(0, 444), name), 1);
    EXPECT_TRUE(log.contains("sizeof(CSPDRV_CONTAINER) != content.size() 445 != 444"));
    EXPECT_EQ(CSPDecryptPrivateKeyImpl(c + "x", secretOf("secret"), out, time), 1);
}

TEST(ProfileKeys, ConversionsAppendOneOpenableContainerEach)
{
    Bytes key = vrt::test::randomBytes(32, 3);
    Bytes file = v4test::topSecretFile(key, "pw", 1650000000);
    ProfileAdaptParams<char> params;
    ASSERT_EQ(convertTopSecretKeyPkcs15(file, secretOf("pw"), seedOf(1), params), 0);
    // The length of one container, kept to show below that a second conversion into the same
    // params appends: the total becomes twice this value. A caller who wants a single container
    // must start with empty params.
    size_t first = params.keyContainer.size();
    // The factory gets only the stored bytes and picks the container type from them.
    auto c = crypto::getCurrenContainerFactory()->create(params.keyContainer);
    ASSERT_TRUE(c);
    V4MaskedSecContainer opened;
    ASSERT_EQ(c->extractPkey(opened, secretOf("pw")), crypto::Success);
    EXPECT_EQ(plainOf(opened), key);
    ASSERT_EQ(convertTopSecretKeyPkcs15(file, secretOf("pw"), seedOf(2), params), 0);
    EXPECT_EQ(params.keyContainer.size(), 2 * first);

    ProfileAdaptParams<char> p2;
    ASSERT_EQ(convertTopSecretKeyPBKDF2(file, secretOf("pw"), seedOf(3), p2), 0);
    // This container type is 120 bytes long, and the key must come out of it under the same
    // password.
    ASSERT_EQ(p2.keyContainer.size(), 120u);
    auto pb = crypto::createPBKDF2Container();
    ASSERT_TRUE(pb->load(p2.keyContainer));
    ASSERT_EQ(pb->extractPkey(opened, secretOf("pw")), crypto::Success);
    EXPECT_EQ(plainOf(opened), key);

    ProfileAdaptParams<char> p3;
    // The three refusals have their own codes: 3 for the password, 1 for the file's shape and 4
    // for the seed. They share p3, which must still be empty at the end, so a failed conversion
    // leaves no partial container behind.
    EXPECT_EQ(convertTopSecretKeyPkcs15(file, secretOf("px"), seedOf(4), p3), 3);
    EXPECT_EQ(convertTopSecretKeyPBKDF2(Bytes(file.begin(), file.begin() + 311), secretOf("pw"), seedOf(4), p3), 1);
    // A seed that is not 40 bytes is refused before the random source sees it.
    V4MaskedSecContainer shortSeed(Bytes(39, 1).data(), 39);
    EXPECT_EQ(convertTopSecretKeyPkcs15(file, secretOf("pw"), shortSeed, p3), 4);
    EXPECT_TRUE(p3.keyContainer.empty());
}

// The password time of a top-secret file is not checked by anything (the
// file's imit covers the key only): a time in the future, as a damaged or
// edited file may hold, becomes now in the new container, so it cannot
// postpone the password's expiry. A past time is kept.
TEST(ProfileKeys, FuturePasswordTimesBecomeNow)
{
    Bytes key = vrt::test::randomBytes(32, 5);
    // Taken before the conversions, so the replaced times can be compared with a value close to
    // the moment of conversion.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    struct {
        const char *what;
        int64_t stored;
        // True when the stored time must come back exactly, false when the current time must
        // replace it. A time before 1970 is replaced just like one in the future.
        bool kept;
    } cases[] = {
        {"past", 1650000000, true},
        {"next year", before + 365 * 86400, false},
        {"beyond 32 bits", 5000000000LL, false},
        {"before 1970", -86400, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProfileAdaptParams<char> params;
        ASSERT_EQ(convertTopSecretKeyPkcs15(v4test::topSecretFile(key, "pw", c.stored), secretOf("pw"), seedOf(9),
                                            params),
                  0);
        auto container = crypto::getCurrenContainerFactory()->create(params.keyContainer);
        ASSERT_TRUE(container);
        long passwordTime = 0;
        unsigned int seedTime = 0;
        ASSERT_EQ(container->passwordSetTime(secretOf("pw"), passwordTime, seedTime), crypto::Success);
        if (c.kept) {
            EXPECT_EQ(passwordTime, c.stored);
        } else {
            // The container's clock counts local wall-clock fields as UTC.
            EXPECT_LE(passwordTime, before + 2 * 86400);
            // Time zones differ from UTC by less than a day, so two days either way absorb the
            // shift. The bounds still exclude the stored values, the nearest of which lies 365
            // days ahead.
            EXPECT_GE(passwordTime, before - 2 * 86400);
        }
    }
    // A whole FILETIME of 0xff bytes in a CSP container: a time, never a crash.
    std::string csp = v4test::cspContainer(key, "secret", 0, u"k");
    // The time is the last field: bytes 437 to 444 are the 8 bytes of a FILETIME in the 445-byte
    // container.
    std::fill(csp.begin() + 437, csp.end(), char(0xff));
    V4MaskedSecContainer out;
    unsigned long time = 7;
    // The password and the key are intact, so the call succeeds. The time it reports is left
    // unchecked, since no particular value is required.
    EXPECT_EQ(CSPDecryptPrivateKeyImpl(csp, secretOf("secret"), out, time), 0);
    EXPECT_EQ(plainOf(out), key);
}

} // namespace

} // namespace profile_keys_test
