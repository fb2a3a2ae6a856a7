// Password-protected key containers: each kind and size generated,
// recognised, opened and refused; password changes both ways; seed renewals;
// the stored-info MAC against openssl; the PBKDF2 record.
#include "crypto/pkey_container.h"
#include "pki_fixtures.h"
#include "platform/linux/platform.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace pkey_container_test {

namespace {

using vrt::test::Bytes;
using vrt::test::randomBytes;
using vrt::test::toHex;

// The length comes from size() and not from a terminator, so a zero byte inside the string stays
// part of the password.
V4SecContainer secret(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// Overload for raw bytes: salts, and passwords built to an exact length such as Bytes(256, 'a').
V4SecContainer secret(const Bytes &b)
{
    V4SecContainer c;
    c.assign(b.data(), b.size());
    return c;
}

// body() writes the masked content into a plain container first, so expectations can compare
// ordinary bytes.
Bytes plainOf(const V4MaskedSecContainer &c)
{
    V4SecContainer p;
    c.body(p);
    return p.bytes;
}

// Whole seconds since 1970-01-01 on platform::time(), so a test can bracket a time stored in a
// container between two readings.
int64_t nowSeconds()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (platform::time() - epoch).total_seconds();
}

struct Material {
    Bytes key, seed, salt;
};

// The three draws use the random seeds s, s + 1 and s + 2, so callers that want unrelated material
// must step s by at least 3; the table tests step by 10. The 24-byte default salt suits the pkcs15
// kind, while the pbkdf2 tests ask for 32.
Material material(size_t keyLength, uint64_t s, size_t saltLength = 24)
{
    return {randomBytes(keyLength, s), randomBytes(40, s + 1), randomBytes(saltLength, s + 2)};
}

// Flags 0 gives the 905-byte stored-info format and flags 1 the longer tail format. Failure is
// reported with EXPECT_TRUE because the ASSERT_ macros need a function returning void; the
// container is returned even then, and the caller's own checks run on it.
std::shared_ptr<crypto::pkeyContainer> generated(const Material &m, const std::string &password,
                                                 unsigned short usage, unsigned int flags, unsigned long time = 0)
{
    auto c = crypto::createPcks15Container();
    V4MaskedSecContainer key(m.key.data(), m.key.size()), seed(m.seed.data(), m.seed.size());
    EXPECT_TRUE(c->generate(key, seed, secret(password), secret(m.salt), time, usage, flags));
    return c;
}

// Hands only the bytes to the factory, so what is opened afterwards cannot lean on state left in
// the object that made them. The pointer is null when the bytes are not recognised.
std::shared_ptr<crypto::pkeyContainer> reloaded(const std::shared_ptr<crypto::pkeyContainer> &c)
{
    return crypto::getCurrenContainerFactory()->create(c->getBinary());
}

// A failed ASSERT_ leaves only this function and the calling test goes on. The salt in m is not
// compared, so a caller may pass the old one after a seed renewal.
void expectOpens(crypto::pkeyContainer &c, const std::string &password, const Material &m)
{
    V4MaskedSecContainer key, seed;
    ASSERT_EQ(c.extractPkey(key, secret(password)), crypto::Success);
    EXPECT_EQ(plainOf(key), m.key);
    ASSERT_EQ(c.extractSeed(seed, secret(password)), crypto::Success);
    EXPECT_EQ(plainOf(seed), m.seed);
}

TEST(Pkcs15Container, EachKindAndSizeRoundTrips)
{
    // The sizes add up from the part and what follows it. A 32-byte key has a part of 866 bytes,
    // or 867 with usage 0x40: 866 + 39 = 905 for stored-info, 866 + 179 = 1045 and 867 + 179 =
    // 1046 for the tail format. A 64-byte key adds 32 bytes, as in 1045 + 32 = 1077.
    struct {
        size_t keyLength;
        unsigned short usage;
        unsigned int flags;
        size_t size;
    } cases[] = {
        {32, 0x80, 0, 905},  // stored-info format: key usage 0x10 whatever is passed
        {32, 0x40, 0, 905},  {32, 0x80, 1, 1045}, {32, 0x40, 1, 1046}, {32, 0x08, 1, 1046},
        {32, 0, 1, 1046},    {64, 0x80, 1, 1077}, {64, 0x40, 1, 1078},
    };
    uint64_t s = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyLength << " usage " << c.usage << " flags " << c.flags);
        Material m = material(c.keyLength, s += 10);
        auto made = generated(m, "pass word", c.usage, c.flags);
        ASSERT_EQ(made->getBinary().size(), c.size);
        auto loaded = reloaded(made);
        ASSERT_TRUE(std::dynamic_pointer_cast<crypto::pkcs15Container>(loaded));
        expectOpens(*loaded, "pass word", m);
        // The output starts with four known bytes, so the comparison after the refused call shows
        // that a wrong password leaves the caller's container untouched.
        V4MaskedSecContainer key(m.key.data(), 4);
        v4test::LogCapture log;
        // Only the last letter differs from the right password.
        EXPECT_EQ(loaded->extractPkey(key, secret("pass wort")), crypto::WrongPassword);
        EXPECT_TRUE(log.contains("pkcs15Container::extractPkey wrong passw or possible pkcs15New"));
        EXPECT_EQ(plainOf(key), Bytes(m.key.begin(), m.key.begin() + 4));
        V4MaskedSecContainer seed;
        EXPECT_EQ(loaded->extractSeed(seed, secret("")), crypto::WrongPassword);
    }
}

// A store keeps a key's name right after its container: the container says
// where it ends, in each of its forms, and nothing else is taken for one.
TEST(Pkcs15Container, StoredLengthOfEachFormWithANameBehind)
{
    struct {
        size_t keyLength;
        unsigned short usage;
        unsigned int flags;
        size_t size;
    } forms[] = {{32, 0x80, 0, 905}, {32, 0x80, 1, 1045}, {32, 0x40, 1, 1046}, {64, 0x80, 1, 1077}, {64, 0x40, 1, 1078}};
    uint64_t s = 500;
    const std::string name = "work key \xd0\x9a";
    for (const auto &f : forms) {
        SCOPED_TRACE(f.size);
        // Taken as a copy, because the generated container is a temporary that is gone at the end
        // of this statement.
        const std::vector<char> bytes = generated(material(f.keyLength, s += 10), "pw", f.usage, f.flags)->getBinary();
        ASSERT_EQ(bytes.size(), f.size);
        Bytes stored(bytes.begin(), bytes.end());
        EXPECT_EQ(crypto::storedContainerLength(stored.data(), stored.size()), f.size);
        stored.insert(stored.end(), name.begin(), name.end());
        // The buffer is now longer than the container, so the answer has to come from the content
        // and not from the size passed in.
        EXPECT_EQ(crypto::storedContainerLength(stored.data(), stored.size()), f.size) << "a name behind";
        // Cut inside its tail or record: no container.
        EXPECT_EQ(crypto::storedContainerLength(stored.data(), f.size - 1), 0u);
    }
    // Bytes that are no container of ours: an older record, a name, zeros.
    const Bytes record = randomBytes(905, 7), zeros(1100, 0);
    // 905 is a valid stored-info size, so this refusal shows that a matching length alone is not
    // enough. The 1100 zeros are longer than the largest form, 1078, and so leave room for each of
    // them.
    EXPECT_EQ(crypto::storedContainerLength(record.data(), record.size()), 0u);
    EXPECT_EQ(crypto::storedContainerLength(zeros.data(), zeros.size()), 0u);
    // A null pointer with a non-zero length must be refused before a byte is read.
    EXPECT_EQ(crypto::storedContainerLength(nullptr, 1100), 0u);
}

TEST(Pkcs15Container, TimesOfBothFormats)
{
    Material m = material(32, 200);
    int64_t before = nowSeconds();
    // A time in the future is replaced by now; a past one is kept.
    auto future = generated(m, "pw", 0, 0, static_cast<unsigned long>(before + 100000));
    auto past = generated(m, "pw", 0x80, 1, 1000000000ul);
    long passwordTime = 0;
    // Starts at 77 so that the later check for 0 proves the call wrote the value.
    unsigned int seedTime = 77;
    ASSERT_EQ(reloaded(future)->passwordSetTime(secret("pw"), passwordTime, seedTime), crypto::Success);
    // The stored time must lie between the clock reading before generation and one taken now,
    // which rules out the requested time 100000 seconds ahead.
    EXPECT_GE(passwordTime, before);
    EXPECT_LE(passwordTime, nowSeconds());
    EXPECT_EQ(seedTime, 0u); // the stored-info format keeps no seed time
    auto tail = reloaded(past);
    ASSERT_EQ(tail->passwordSetTime(secret("pw"), passwordTime, seedTime), crypto::Success);
    EXPECT_EQ(passwordTime, 1000000000L);
    // In the tail format the time given to generate serves as both password time and seed time.
    EXPECT_EQ(seedTime, 1000000000u);
    // A marker value: after a wrong password the output must still be 5.
    passwordTime = 5;
    EXPECT_EQ(tail->passwordSetTime(secret("pX"), passwordTime, seedTime), crypto::WrongPassword);
    EXPECT_EQ(passwordTime, 5);
}

TEST(Pkcs15Container, RefusesBadInput)
{
    v4test::LogCapture log;
    auto c = crypto::createPcks15Container();
    // The 23-byte salt is one byte short of the 24 the container takes, and the log message names
    // the size it was given.
    Material m = material(32, 300, 23);
    V4MaskedSecContainer key(m.key.data(), 32), seed(m.seed.data(), 40);
    EXPECT_FALSE(c->generate(key, seed, secret("pw"), secret(m.salt), 0, 0, 0));
    EXPECT_TRUE(log.contains("pkcs15Container::generate wrong salt size 23"));

    // Beyond 255 bytes the password would be taken modulo 256.
    Bytes salt = randomBytes(24, 301);
    // 256 modulo 256 is 0, so such a password would count as having no length; 255 on the next
    // line is the longest accepted.
    EXPECT_FALSE(c->generate(key, seed, secret(Bytes(256, 'a')), secret(salt), 0, 0, 1));
    // This success also fills c, and the refusal further down relies on it having a container to
    // keep.
    EXPECT_TRUE(c->generate(key, seed, secret(Bytes(255, 'a')), secret(salt), 0, 0, 1));

    // A 512-bit key has no room for the stored-info record: refused, and the
    // object keeps the container it had.
    std::vector<char> had = c->getBinary();
    Bytes k64 = randomBytes(64, 302);
    V4MaskedSecContainer key64(k64.data(), 64);
    EXPECT_FALSE(c->generate(key64, seed, secret("pw"), secret(salt), 0, 0, 0));
    EXPECT_EQ(c->getBinary(), had);

    // Nothing loaded: the size check refuses before any derivation.
    auto empty = crypto::createPcks15Container();
    EXPECT_EQ(empty->extractPkey(key, secret("pw")), crypto::WrongPassword);
    EXPECT_TRUE(log.contains("pkcs15Container::extractInfo illegal size 0 wait_size 905"));

    // 906 is one more than the stored-info size and below the smallest tail size, 1045, so it
    // matches no form.
    EXPECT_FALSE(empty->load(std::vector<char>(906, 0)));
    EXPECT_TRUE(log.contains("pkcs15Container::load, illegal size 906"));
}

// The part's header announces its length through the key type (offset 5)
// and the key usage (offsets 6-7). A header that disagrees with the bytes the
// container holds is refused at load, and the primitives never read beyond
// the part they were given, whatever the password.
TEST(Pkcs15Container, HeaderLengthMustMatchTheHeldPart)
{
    Material m = material(32, 350);
    const std::vector<char> stored = generated(m, "pw", 0, 0)->getBinary(); // 905: a part of 866
    const std::vector<char> tail = generated(m, "pw", 0x40, 1)->getBinary(); // 1046: a part of 867
    ASSERT_EQ(stored.size(), 905u);
    ASSERT_EQ(tail.size(), 1046u);
    // The rows hold references to stored and tail, so both vectors must outlive the table and stay
    // unchanged; each round damages its own copy. The cast on 0x80 is needed because 128 does not
    // fit a signed char, and brace initialisation rejects the narrowing.
    struct {
        const char *what;
        const std::vector<char> &bytes;
        size_t at;
        char value;
    } cases[] = {
        {"key type 1 -> 2", stored, 5, 2},       {"usage 0x10 -> 0x40", stored, 6, 0x40},
        {"usage 0x10 -> 0x08", stored, 6, 0x08}, {"usage 0x10 -> 0", stored, 6, 0},
        {"usage 0x40 -> 0x80", tail, 6, char(0x80)}, {"key type 1 -> 2 (tail)", tail, 5, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> damaged = c.bytes;
        damaged[c.at] = c.value;
        v4test::LogCapture log;
        auto p15 = crypto::createPcks15Container();
        EXPECT_FALSE(p15->load(damaged));
        EXPECT_TRUE(log.contains("pkcs15Container::load, part header does not fit a container of"));
        // A refused load must leave the object empty, not holding the damaged bytes.
        EXPECT_TRUE(p15->getBinary().empty());
        // The factory must give a null pointer for the same bytes and not fall back to another
        // kind.
        EXPECT_FALSE(crypto::getCurrenContainerFactory()->create(damaged));
    }
    // A bare part of 866 bytes that claims a 512-bit key: the upgrade reads
    // no further than the 866 bytes, whatever the password.
    std::vector<char> part(stored.begin(), stored.begin() + 866);
    // Offset 5 is the key type: 2 announces a 512-bit key, which needs 32 bytes more than the 866
    // held here.
    part[5] = 2;
    auto c = std::dynamic_pointer_cast<crypto::pkcs15Container>(crypto::createPcks15Container());
    Bytes salt = randomBytes(24, 351);
    // The right and the wrong password give the same result, since the length mismatch decides and
    // not the password.
    EXPECT_EQ(c->upgrage(part, secret("pw"), secret(salt)), crypto::GeneralFailure);
    EXPECT_EQ(c->upgrage(part, secret("other"), secret(salt)), crypto::GeneralFailure);
    EXPECT_TRUE(c->getBinary().empty());
    // The same part undamaged still upgrades.
    part[5] = 1;
    ASSERT_EQ(c->upgrage(part, secret("pw"), secret(salt)), crypto::Success);
    expectOpens(*reloaded(c), "pw", m);
}

TEST(Pkcs15Container, LoadRefusesOtherVersionsQuietly)
{
    v4test::LogCapture log;
    // 905 zeros pass the size check, so the refusal comes from the content. Unlike a wrong size,
    // it must leave no log line.
    EXPECT_FALSE(crypto::createPcks15Container()->load(std::vector<char>(905, 0)));
    EXPECT_EQ(log.text(), "");
}

TEST(Pkcs15Container, FactoryRecognisesStoredBytes)
{
    Material m = material(32, 400, 32);
    auto pb = crypto::createPBKDF2Container();
    V4MaskedSecContainer key(m.key.data(), 32), seed(m.seed.data(), 40);
    ASSERT_TRUE(pb->generate(key, seed, secret("pw"), secret(m.salt), 0, 0, 0));
    // The 120-byte pbkdf2 record is shorter than the smallest pkcs15 form, so size is enough to
    // tell the two kinds apart.
    ASSERT_EQ(pb->getBinary().size(), 120u);

    v4test::LogCapture log;
    auto factory = crypto::getCurrenContainerFactory();
    EXPECT_TRUE(std::dynamic_pointer_cast<crypto::pbkdf2Container>(factory->create(pb->getBinary())));
    // The factory offers the bytes to the pkcs15 load too, and its logged refusal does not stop
    // the record from being recognised.
    EXPECT_TRUE(log.contains("pkcs15Container::load, illegal size 120"));
    EXPECT_TRUE(std::dynamic_pointer_cast<crypto::pkcs15Container>(
        factory->create(generated(material(32, 410), "pw", 0, 0)->getBinary())));
    // 100 bytes fit neither kind, and an empty vector must give a null pointer as well.
    EXPECT_FALSE(factory->create(std::vector<char>(100, 1)));
    EXPECT_FALSE(factory->create(std::vector<char>()));
}

TEST(Pkcs15Container, ChangePasswordBothWays)
{
    Material m = material(32, 500);
    // Mind the last argument of changePassword below: 0 leads to the tail format and 1 to
    // stored-info, the reverse of the flags given to generate.
    auto c = reloaded(generated(m, "old", 0x80, 0));
    int64_t before = nowSeconds();

    v4test::LogCapture log;
    EXPECT_EQ(c->changePassword(secret("wrong"), secret("new"), 0), crypto::WrongPassword);
    EXPECT_TRUE(log.contains("pkcs15Container::changePassword wrong passw"));

    // Stored-info to tail format.
    ASSERT_EQ(c->changePassword(secret("old"), secret("new"), 0), crypto::Success);
    ASSERT_EQ(c->getBinary().size(), 1045u); // key usage 0x10 read from the container
    auto tail = reloaded(c);
    expectOpens(*tail, "new", m);
    V4MaskedSecContainer key;
    EXPECT_EQ(tail->extractPkey(key, secret("old")), crypto::WrongPassword);
    long passwordTime = 0;
    unsigned int seedTime = 1;
    ASSERT_EQ(tail->passwordSetTime(secret("new"), passwordTime, seedTime), crypto::Success);
    EXPECT_GE(passwordTime, before);
    // The stored-info format had no seed time to carry over, so the converted container reports 0,
    // while the password time is set anew.
    EXPECT_EQ(seedTime, 0u);

    // Tail back to the stored-info format, on the same object.
    ASSERT_EQ(tail->changePassword(secret("new"), secret("newer"), 1), crypto::Success);
    ASSERT_EQ(tail->getBinary().size(), 905u);
    // Checked on the object itself and then on its reloaded bytes, because a change of format has
    // to keep the two in step.
    expectOpens(*tail, "newer", m);
    expectOpens(*reloaded(tail), "newer", m);

    // A refused new password changes nothing.
    std::vector<char> had = tail->getBinary();
    // 300 bytes exceed the limit of 255. The old password is right, so only the new one can cause
    // the failure.
    EXPECT_EQ(tail->changePassword(secret("newer"), secret(Bytes(300, 'z')), 0), crypto::GeneralFailure);
    EXPECT_EQ(tail->getBinary(), had);

    // A 512-bit key cannot move to the stored-info format.
    Material m64 = material(64, 510);
    // Flags must be 1 here, since generate refuses a 64-byte key in the stored-info format.
    auto c64 = reloaded(generated(m64, "old", 0x80, 1));
    had = c64->getBinary();
    EXPECT_EQ(c64->changePassword(secret("old"), secret("new"), 1), crypto::InternalError);
    EXPECT_EQ(c64->getBinary(), had);
    expectOpens(*reloaded(c64), "old", m64);
}

TEST(Pkcs15Container, UpdateSeedKeepsKeyAndPasswordTime)
{
    for (unsigned int flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        Material m = material(32, 600 + flags);
        // The fixed past time is kept by generate, so a renewal that wrongly restamped the
        // password time would show up as a different value.
        auto c = reloaded(generated(m, "pw", 0x80, flags, 1000000000ul));
        Bytes fresh = randomBytes(40, 620 + flags);
        V4MaskedSecContainer newSeed(fresh.data(), fresh.size());
        std::vector<char> had = c->getBinary();
        EXPECT_EQ(c->updateSeed(newSeed, secret("bad")), crypto::WrongPassword);
        EXPECT_EQ(c->getBinary(), had);

        // Read before the renewal, as the lower bound for the new seed time.
        int64_t before = nowSeconds();
        ASSERT_EQ(c->updateSeed(newSeed, secret("pw")), crypto::Success);
        // An unchanged size means the renewal stayed in the same format.
        EXPECT_EQ(c->getBinary().size(), had.size());
        auto after = reloaded(c);
        // The key is the old one and the seed the new one; the salt only fills the struct.
        expectOpens(*after, "pw", {m.key, fresh, m.salt});
        long passwordTime = 0;
        unsigned int seedTime = 0;
        ASSERT_EQ(after->passwordSetTime(secret("pw"), passwordTime, seedTime), crypto::Success);
        EXPECT_EQ(passwordTime, 1000000000L);
        if (flags) {
            // Only the tail format records when the seed was renewed.
            EXPECT_GE(static_cast<int64_t>(seedTime), before);
        } else {
            EXPECT_EQ(seedTime, 0u);
        }
    }
}

TEST(Pkcs15Container, StoredInfoMacEqualsOpenssl)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST";
    Material m = material(32, 700);
    auto c = generated(m, "MAC password", 0, 0);
    const std::vector<char> &b = c->getBinary();
    ASSERT_EQ(b.size(), 905u);
    // Layout after the 866-byte part: 35 bytes of record (866 to 900), whose last 24 (877 to 900)
    // are the salt, then the 4-byte MAC (901 to 904). The MAC covers the record alone, not the
    // part.
    Bytes record(b.begin() + 866, b.begin() + 901), salt(b.begin() + 877, b.begin() + 901),
        stored(b.begin() + 901, b.end());
    EXPECT_EQ(salt, m.salt);
    EXPECT_EQ(record[0], 2); // version

    // Derives the 32-byte MAC key independently: PBKDF2 over the 512-bit GOST hash with 2000
    // iterations and the record's salt.
    auto kdf = vrt::test::runOpenssl({"kdf", "-keylen", "32", "-kdfopt", "digest:md_gost12_512", "-kdfopt",
                                      "pass:MAC password", "-kdfopt", "hexsalt:" + toHex(salt), "-kdfopt",
                                      "iter:2000", "PBKDF2"});
    ASSERT_EQ(kdf.status, 0);
    vrt::test::TempDir dir;
    vrt::test::writeFile(dir.file("record"), record);
    auto mac = vrt::test::runOpenssl(
        {"mac", "-macopt", "hexkey:" + toHex(vrt::test::fromHex(kdf.output)), "-in", dir.file("record"), "magma-mac"});
    ASSERT_EQ(mac.status, 0);
    // The container keeps a shortened MAC, so only the first 8 hex digits, 4 bytes, of the openssl
    // result are compared.
    EXPECT_EQ(toHex(vrt::test::fromHex(mac.output)).substr(0, 8), toHex(stored));

    V4SecContainer data;
    data.assign(reinterpret_cast<const uint8_t *>(b.data()), b.size());
    EXPECT_TRUE(c->checkPKCS15OldMac(data, secret("MAC password")));
    EXPECT_FALSE(c->checkPKCS15OldMac(data, secret("other")));
    // One byte short of 905: even the right password must not make the check succeed.
    data.bytes.resize(904);
    EXPECT_FALSE(c->checkPKCS15OldMac(data, secret("MAC password")));
}

TEST(Pkcs15Container, UpgradeRebuildsInTheStoredInfoFormat)
{
    Material m = material(32, 800);
    // The source is in the tail format, 1045 bytes, so the 905 bytes at the end prove a real
    // conversion.
    auto old = generated(m, "pw", 0x80, 1);
    auto c = std::dynamic_pointer_cast<crypto::pkcs15Container>(crypto::createPcks15Container());
    Bytes salt = randomBytes(24, 801);
    v4test::LogCapture log;
    EXPECT_EQ(c->upgrage(old->getBinary(), secret("pw"), secret(Bytes(8, 1))), crypto::GeneralFailure);
    EXPECT_TRUE(log.contains("pkcs15Container::upgrage wrong salt size 8"));
    // A wrong password is reported here as GeneralFailure, not as the WrongPassword that
    // extractPkey returns.
    EXPECT_EQ(c->upgrage(old->getBinary(), secret("px"), secret(salt)), crypto::GeneralFailure);
    EXPECT_EQ(c->upgrage(std::vector<char>(10), secret("pw"), secret(salt)), crypto::GeneralFailure);
    // The same object went through three refusals before this call, so none of them may leave it
    // unusable.
    ASSERT_EQ(c->upgrage(old->getBinary(), secret("pw"), secret(salt)), crypto::Success);
    ASSERT_EQ(c->getBinary().size(), 905u);
    expectOpens(*reloaded(c), "pw", m);
}

TEST(Pbkdf2Container, RecordLifecycle)
{
    Material m = material(32, 900, 32);
    auto c = crypto::createPBKDF2Container();
    V4MaskedSecContainer key(m.key.data(), 32), seed(m.seed.data(), 40);
    // The 24-byte salt that suits the pkcs15 kind is refused here; this kind takes 32 bytes.
    EXPECT_FALSE(c->generate(key, seed, secret("pw"), secret(Bytes(24, 1)), 0, 0, 0));
    ASSERT_TRUE(c->generate(key, seed, secret("pw"), secret(m.salt), 0, 0, 0));
    // The salt opens the record in the clear, as its first 32 bytes.
    EXPECT_EQ(Bytes(c->getBinary().begin(), c->getBinary().begin() + 32), m.salt);

    v4test::LogCapture log;
    V4MaskedSecContainer out;
    // Generating does not make the object ready to open: extraction fails even with the right
    // password until load has accepted a record.
    EXPECT_EQ(c->extractPkey(out, secret("pw")), crypto::GeneralFailure);
    EXPECT_TRUE(log.contains("pbkdf2Container::extractPkey, no load valid data"));
    // The explicit copy keeps load from being handed the object's own buffer.
    ASSERT_TRUE(c->load(std::vector<char>(c->getBinary())));
    expectOpens(*c, "pw", m);
    EXPECT_EQ(c->extractPkey(out, secret("px")), crypto::WrongPassword);
    EXPECT_FALSE(c->load(std::vector<char>(121)));
    EXPECT_TRUE(log.contains("pbkdf2Container::load, illegal size 121"));

    long passwordTime = 3;
    unsigned int seedTime = 4;
    // The refusal must leave both outputs at their marker values 3 and 4.
    EXPECT_EQ(c->passwordSetTime(secret("pw"), passwordTime, seedTime), crypto::GeneralFailure);
    EXPECT_EQ(passwordTime, 3);
    EXPECT_EQ(seedTime, 4u);
    EXPECT_EQ(c->changePassword(secret("pw"), secret("new"), 0), crypto::GeneralFailure);
    V4SecContainer data;
    EXPECT_FALSE(c->checkPKCS15OldMac(data, secret("pw")));
}

TEST(Pbkdf2Container, UpdateSeedDrawsAFreshSalt)
{
    Material m = material(32, 950, 32);
    auto c = crypto::createPBKDF2Container();
    V4MaskedSecContainer key(m.key.data(), 32), seed(m.seed.data(), 40);
    ASSERT_TRUE(c->generate(key, seed, secret("pw"), secret(m.salt), 0, 0, 0));
    // updateSeed needs a loaded record, as extraction does, so the generated bytes are loaded back
    // first.
    ASSERT_TRUE(c->load(std::vector<char>(c->getBinary())));
    std::vector<char> had = c->getBinary();

    Bytes fresh = randomBytes(40, 951);
    V4MaskedSecContainer newSeed(fresh.data(), 40);
    EXPECT_EQ(c->updateSeed(newSeed, secret("bad")), crypto::WrongPassword);
    EXPECT_EQ(c->getBinary(), had);
    ASSERT_EQ(c->updateSeed(newSeed, secret("pw")), crypto::Success);
    // A new salt, so the seed is never encrypted twice with one keystream.
    EXPECT_NE(Bytes(c->getBinary().begin(), c->getBinary().begin() + 32), m.salt);
    // m.salt is already out of date here, which does no harm because expectOpens ignores it.
    expectOpens(*c, "pw", {m.key, fresh, m.salt});

    auto never = crypto::createPBKDF2Container();
    // With nothing generated or loaded the answer is GeneralFailure, so a caller can tell this
    // from a wrong password.
    EXPECT_EQ(never->updateSeed(newSeed, secret("pw")), crypto::GeneralFailure);
}

} // namespace

} // namespace pkey_container_test
