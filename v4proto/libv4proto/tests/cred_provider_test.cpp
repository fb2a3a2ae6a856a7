// Credential providers: construction from bytes, extract's result codes on
// openssl-made certificates and key containers, seed and container hand-over
// to the owner, and each provider's own subscriptions to the random bridge.
#include "crypto/cred_provider.h"
#include "crypto/rand_adapter.h"
#include "cred_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cred_provider_test {

namespace {

using Chars = std::vector<char>;
using vrt::test::Bytes;
using vrt::test::randomBytes;

// Copies exactly the characters of the string, with no terminating zero, so "junk" becomes four
// bytes.
Chars chars(const std::string &s) { return Chars(s.begin(), s.end()); }

// Builds the input of extract. The second argument to randomBytes follows the length, so a 40-byte
// seed is made with 51 and a 39-byte one with 50. Lengths other than 40 serve to provoke the
// wrong-length result.
std::shared_ptr<v4proto::CryptoBundle_t> bundleWith(const std::string &password, size_t seedLength = 40)
{
    auto b = std::make_shared<v4proto::CryptoBundle_t>();
    b->password = v4test::secretOf(password);
    b->seed.bytes = randomBytes(seedLength, seedLength + 11);
    return b;
}

// The owner's side of a provider: what it was handed.
struct Owner {
    std::vector<Bytes> seeds;
    std::vector<Chars> containers;
    std::vector<v4proto::Errors> failures;
    // The answer both update callbacks give. Set to false, it plays an owner that cannot store
    // what it was handed, which extract reports as 9.
    bool accept = true;

    // The callbacks hold a pointer to this Owner, so it must not move or go away while the
    // provider can still call them.
    void attach(crypto::credProvider &p)
    {
        // The seed is recorded before the answer is given, so a refused hand-over still counts as
        // one entry in seeds.
        p.setOnUpdateSeed([this](const V4SecContainer &s) {
            seeds.push_back(s.bytes);
            return accept;
        });
        p.setOnUpdateCryptoContainer([this](const std::vector<char> &c) {
            containers.push_back(c);
            return accept;
        });
        // Failures are only recorded; this callback has no answer to give, so accept plays no part
        // here.
        p.setOnRandomFail([this](v4proto::Errors e) { failures.push_back(e); });
    }
};

// Declares C and P in the calling scope. GTEST_SKIP returns from the enclosing function, so this
// has to stand directly in a test body, ahead of anything that uses the fixtures. The cast to void
// keeps tests that do not use P free of an unused-variable warning.
#define NEED_PKI()                                                                                                   \
    const v4test::CredPki *C = v4test::credPki();                                                                    \
    if (!C) {                                                                                                        \
        GTEST_SKIP() << "openssl has no GOST";                                                                       \
    }                                                                                                                \
    const v4test::Pki &P = *C->base;                                                                                \
    (void)P

// Each row builds a provider from a comma-separated list of fixture certificates and expects one
// code from extract. The rows work in pairs: "ca,user" gives 12 with the CRL checked and 0 without
// it, while "ca,user2" passes even with the check, because user2's revocation date still lies
// ahead.
TEST(OnesideCprovider, ExtractResultCodes)
{
    NEED_PKI();
    Chars crl = v4test::fileChars(P.crlPem);
    struct {
        std::string roots;
        Chars crl;
        bool checkCrl;
        size_t seedLength;
        bool ownerAccepts;
        int code;
        // Lines that must appear in the log, not the complete log: extra lines are accepted, and
        // an empty list checks nothing.
        std::vector<const char *> log;
    } cases[] = {
        {"ca", {}, false, 40, true, 0, {}},
        {"ca,user2", crl, true, 40, true, 0, {}},
        {"ca512,ca", {}, false, 40, true, 0, {}},
        {"ca", {}, false, 39, true, 18,
         {"onesideCprovider setCustomSeed wrong set seed len 39", "onesideCprovider doUpdateSeed"}},
        {"ca", {}, false, 0, true, 18, {"onesideCprovider setCustomSeed wrong set seed len 0"}},
        {"ca", {}, false, 40, false, 9, {"onesideCprovider onUpdateSeed", "onesideCprovider doUpdateSeed"}},
        {"user", {}, false, 40, true, 1,
         {"validateCertificate, no self signed certificate", "onesideCprovider validateUserP7B"}},
        {"ca,expired", {}, false, 40, true, 3, {"validateCertificate CaCertificateTimeExpired"}},
        {"ca,future", {}, false, 40, true, 5, {"validateUserP7B CaCertificateNotActive"}},
        {"ca,user", crl, true, 40, true, 12, {"validateCertificate RootCertificateRevoke"}},
        // CRL checking off: no CRL is loaded or consulted, even an unreadable one.
        {"ca,user", chars("junk"), false, 40, true, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.roots + " seed " + std::to_string(c.seedLength));
        // Starts before the provider is made, so that lines logged during construction are
        // captured as well as those from extract.
        v4test::LogCapture log;
        auto p = crypto::credProvider::createOneSide(v4test::fileChars(C->bundle(c.roots)), c.crl, c.checkCrl);
        ASSERT_TRUE(p);
        // All rows load, even the one with a junk CRL, so a non-zero code below comes from
        // extract's own checks and not from unreadable input.
        EXPECT_TRUE(p->valid);
        Owner owner;
        owner.accept = c.ownerAccepts;
        owner.attach(*p);
        EXPECT_EQ(p->extract(bundleWith("", c.seedLength)), c.code);
        for (const char *line : c.log)
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
        // The owner gets the generator's next seed whenever the seed was taken.
        if (c.seedLength == 40) {
            // Holds for the failing rows too: codes 1, 3, 5, 9 and 12 all come after the seed was
            // handed over, so a rejected chain does not bring the old seed back. With 39 or 0
            // bytes extract stops before there is a next seed to give.
            ASSERT_EQ(owner.seeds.size(), 1u);
            EXPECT_EQ(owner.seeds[0].size(), crypto::gost_seed_len);
        } else {
            EXPECT_TRUE(owner.seeds.empty());
        }
    }
}

// Creation still returns an object when the input cannot be read; the failure shows in valid and
// then as code 1 from extract. An empty CRL with checking on fails just like a junk one.
TEST(OnesideCprovider, UnloadableInputStillSeedsThenFails)
{
    NEED_PKI();
    struct {
        Chars roots, crl;
        bool checkCrl;
        const char *log;
    } cases[] = {{chars("not a bundle"), {}, false, "onesideCprovider can`t load p7b"},
                 {v4test::fileChars(C->bundle("ca")), chars("junk"), true, "onesideCprovider can`t load CRL"},
                 {v4test::fileChars(C->bundle("ca")), {}, true, "onesideCprovider can`t load CRL"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        v4test::LogCapture log;
        auto p = crypto::credProvider::createOneSide(c.roots, c.crl, c.checkCrl);
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->valid);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        Owner owner;
        owner.attach(*p);
        EXPECT_EQ(p->extract(bundleWith("")), 1);
        EXPECT_TRUE(log.contains("onesideCprovider extract ! valid"));
        // One seed despite code 1 shows that extract seeds the generator and hands over the next
        // seed before it looks at valid.
        EXPECT_EQ(owner.seeds.size(), 1u);
    }
}

TEST(OnesideCprovider, SeedRenewalsAndFailuresReachTheOwner)
{
    NEED_PKI();
    auto p = crypto::credProvider::createOneSide(v4test::fileChars(C->bundle("ca")), {}, false);
    Owner owner;
    owner.attach(*p);
    // The adapter is one shared instance, so a notification reaches all subscribed providers. The
    // provider p stays alive to the end of this test and therefore also receives the events meant
    // for the later ones.
    auto adapter = RANDAdapter::getInstance();
    auto seed = std::make_shared<V4SecContainer>();
    seed->bytes = randomBytes(40, 3);
    // No extract has run yet: the subscription exists from construction. The callback runs within
    // this call, which is why the result can be checked on the next line without waiting.
    adapter->notifyRandomSeedUpdate(seed);
    ASSERT_EQ(owner.seeds.size(), 1u);
    EXPECT_EQ(owner.seeds[0], seed->bytes);
    v4test::LogCapture log;
    adapter->notifyRandomFail(v4proto::RandomBroken);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0], v4proto::RandomBroken);
    EXPECT_TRUE(log.contains("credProvider:: OnRandomFail"));

    // A provider that did not load hears failures, not seed renewals.
    auto invalid = crypto::credProvider::createOneSide(chars("junk"), {}, false);
    Owner other;
    other.attach(*invalid);
    adapter->notifyRandomSeedUpdate(seed);
    adapter->notifyRandomFail(v4proto::InternalFatalError);
    EXPECT_TRUE(other.seeds.empty());
    EXPECT_EQ(other.failures.size(), 1u);
    // One renewal from before and the one just sent, which the loaded provider received although
    // the invalid one ignored it.
    EXPECT_EQ(owner.seeds.size(), 2u);
    // Unset callbacks let the events pass.
    auto silent = crypto::credProvider::createOneSide(v4test::fileChars(C->bundle("ca")), {}, false);
    adapter->notifyRandomSeedUpdate(seed);
    adapter->notifyRandomFail(v4proto::RandomBroken);
    // With no seed callback set, extract still returns 0: a missing callback counts as acceptance,
    // unlike one that returns false.
    EXPECT_EQ(silent->extract(bundleWith("")), 0);
}

TEST(CredProvider, DestroyingOneLeavesTheOthersSubscribed)
{
    NEED_PKI();
    auto adapter = RANDAdapter::getInstance();
    int foreign = 0;
    // A subscriber that belongs to no provider. It shows that a provider's destruction removes its
    // own subscriptions and not those of others.
    auto foreignConnection = adapter->subscribeOnRandomSeedUpdate([&](std::shared_ptr<V4SecContainer>) { ++foreign; });
    auto first = crypto::credProvider::createOneSide(v4test::fileChars(C->bundle("ca")), {}, false);
    auto second = crypto::credProvider::createTwoSide(v4test::containerOf(P.userKey, 32, "pw"),
                                                      v4test::fileChars(P.userPem),
                                                      v4test::fileChars(C->bundle("ca")), {}, false);
    ASSERT_TRUE(second->valid);
    Owner a, b;
    a.attach(*first);
    b.attach(*second);
    ASSERT_EQ(second->extract(bundleWith("pw")), 0);
    // extract has already handed over one container. Clearing it leaves only what the renewal
    // below produces.
    b.containers.clear();
    first.reset();

    auto seed = std::make_shared<V4SecContainer>();
    seed->bytes = randomBytes(40, 9);
    adapter->notifyRandomSeedUpdate(seed);
    adapter->notifyRandomFail(v4proto::RandomBroken);
    EXPECT_TRUE(a.seeds.empty());
    EXPECT_TRUE(a.failures.empty());
    EXPECT_EQ(b.containers.size(), 1u);
    EXPECT_EQ(b.failures.size(), 1u);
    // Still 1 although second ran extract after this subscription was made: extract hands its new
    // container to the owner without announcing a seed renewal through the adapter.
    EXPECT_EQ(foreign, 1);

    second.reset();
    adapter->notifyRandomSeedUpdate(seed);
    EXPECT_EQ(b.containers.size(), 1u);
    EXPECT_EQ(foreign, 2);
    // The callback refers to the local counter and the adapter outlives this test, so a
    // subscription left in place would write to a dead variable at the next renewal.
    foreignConnection.disconnect();
}

// The stored seed of a container, read with its password.
Bytes storedSeed(const Chars &bytes, const std::string &password)
{
    // The factory tells the container kind from the bytes, so one helper reads both PKCS#15 and
    // PBKDF2. Any failure gives an empty result, which callers exclude by checking the size.
    auto c = crypto::getCurrenContainerFactory()->create(bytes);
    if (!c)
        return {};
    V4MaskedSecContainer seed;
    if (c->extractSeed(seed, v4test::secretOf(password)) != crypto::Success)
        return {};
    V4SecContainer plain;
    seed.body(plain);
    return plain.bytes;
}

TEST(TwosideCprovider, ExtractResultCodes)
{
    NEED_PKI();
    Chars user = v4test::fileChars(P.userPem), user2 = v4test::fileChars(P.user2Pem);
    Chars container = v4test::containerOf(P.userKey, 32, "pw");
    // A sound container with the right password but the CA's key, so that only the comparison with
    // the user's certificate can fail.
    Chars caKeyContainer = v4test::containerOf(P.caKey, 32, "pw", false, 3);
    Chars key512 = v4test::containerOf(P.ca512Key, 64, "pw", false, 5);
    Chars pbkdf2 = v4test::containerOf(P.userKey, 32, "pw", true, 7);
    Chars crl = v4test::fileChars(P.crlPem);
    struct {
        const char *what;
        Chars container, cert;
        std::string roots;
        Chars crl;
        bool checkCrl;
        std::string password;
        int code;
        std::vector<const char *> log;
        // Whether the owner receives a new container. It separates two causes of code 8: a wrong
        // password fails before the rewrite (false), a key that does not match the certificate
        // fails after it (true).
        bool rewritten;
    } cases[] = {
        {"PKCS#15", container, user, "ca", {}, false, "pw", 0, {}, true},
        {"PBKDF2", pbkdf2, user, "ca", {}, false, "pw", 0, {}, true},
        {"issued by the second root", container, user, "ca512,ca", {}, false, "pw", 0, {}, true},
        {"issued by no root", container, user, "ca512", {}, false, "pw", 10, {"twosideCprovider validateUserCertificate"}, true},
        {"wrong password", container, user, "ca", {}, false, "PW", 8,
         {"twosideCprovider updateSeed", "twosideCprovider init rand and upgrade pkcs15 fail"}, false},
        {"key of another certificate", caKeyContainer, user, "ca", {}, false, "pw", 8, {"twosideCprovider wrong password"}, true},
        // Keys of different lengths never match, and neither is read past its end.
        {"512-bit key, 256-bit certificate", key512, user, "ca", {}, false, "pw", 8, {"twosideCprovider wrong password"}, true},
        {"256-bit key, 512-bit certificate", container, v4test::fileChars(P.ca512Pem), "ca512", {}, false, "pw", 8,
         {"twosideCprovider wrong password"}, true},
        {"user revoked", container, user, "ca", crl, true, "pw", 11, {"validateCertificate UserCertificateRevoke"}, true},
        {"user revoked, no CRL check", container, user, "ca", crl, false, "pw", 0, {}, true},
        {"user expired", container, v4test::fileChars(C->expiredPem), "ca", {}, false, "pw", 2,
         {"validateCertificate UserCertificateTimeExpired", "twosideCprovider validateUserCertificate"}, true},
        {"user not yet valid", container, v4test::fileChars(C->futurePem), "ca", {}, false, "pw", 4,
         {"validateCertificate UserCertificateNotActive"}, true},
        {"root expired", container, user, "ca,expired", {}, false, "pw", 3, {"twosideCprovider validateUserP7B"}, true},
        {"not a container", chars("neither PKCS#15 nor PBKDF2"), user, "ca", {}, false, "pw", 1,
         {"twosideCprovider can`t load pkey storage", "twosideCprovider extract ! valid"}, false},
        {"certificate unreadable", container, chars("junk"), "ca", {}, false, "pw", 1,
         {"twosideCprovider user certificate wrong format"}, false},
        {"CRL unreadable", container, user, "ca", chars("junk"), true, "pw", 1, {"twosideCprovider can`t load CRL"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        v4test::LogCapture log;
        auto p = crypto::credProvider::createTwoSide(c.container, c.cert, v4test::fileChars(C->bundle(c.roots)), c.crl,
                                                     c.checkCrl);
        ASSERT_TRUE(p);
        Owner owner;
        owner.attach(*p);
        EXPECT_EQ(p->extract(bundleWith(c.password)), c.code);
        for (const char *line : c.log)
            EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
        // The container is rewritten with the generator's next seed and handed
        // over before the key is even looked at.
        if (c.rewritten) {
            ASSERT_EQ(owner.containers.size(), 1u);
            EXPECT_NE(owner.containers[0], c.container);
        } else {
            EXPECT_TRUE(owner.containers.empty());
        }
        // Owner attaches both update callbacks, but a two-sided provider keeps its seed inside the
        // container and leaves the plain seed callback unused.
        EXPECT_TRUE(owner.seeds.empty());
    }
}

TEST(TwosideCprovider, BothKindsAreResealedWithTheNextSeed)
{
    NEED_PKI();
    for (bool pbkdf2 : {false, true}) {
        SCOPED_TRACE(pbkdf2 ? "PBKDF2" : "PKCS#15");
        Chars container = v4test::containerOf(P.userKey, 32, "pw", pbkdf2, 31);
        auto p = crypto::credProvider::createTwoSide(container, v4test::fileChars(P.userPem),
                                                     v4test::fileChars(C->bundle("ca")), {}, false);
        Owner owner;
        owner.attach(*p);
        ASSERT_EQ(p->extract(bundleWith("pw")), 0);
        ASSERT_EQ(owner.containers.size(), 1u);
        Bytes seed = storedSeed(owner.containers[0], "pw");
        // Must come with the comparison below: storedSeed returns nothing on failure, and an empty
        // result would also differ from the old seed.
        EXPECT_EQ(seed.size(), crypto::gost_seed_len);
        EXPECT_NE(seed, storedSeed(container, "pw"));
    }
}

TEST(TwosideCprovider, KeyIsOpenedAndEveryExtractRewritesTheContainer)
{
    NEED_PKI();
    Chars container = v4test::containerOf(P.userKey, 32, "pw");
    auto p = crypto::credProvider::createTwoSide(container, v4test::fileChars(P.userPem),
                                                 v4test::fileChars(C->bundle("ca")), {}, false);
    Owner owner;
    owner.attach(*p);
    ASSERT_EQ(p->extract(bundleWith("pw")), 0);
    ASSERT_EQ(p->extract(bundleWith("pw")), 0);
    ASSERT_EQ(owner.containers.size(), 2u);
    // The same provider and bundle twice, yet different containers, since every extract writes a
    // fresh seed.
    EXPECT_NE(owner.containers[0], owner.containers[1]);

    Bytes expected = v4test::privateKeyBigEndian(P.userKey, 32);
    // containerOf stores the key little-endian, so the big-endian bytes from the PEM file are
    // reversed before comparing.
    std::reverse(expected.begin(), expected.end());
    V4SecContainer key;
    p->privateKey.body(key);
    EXPECT_EQ(key.bytes, expected);

    // A seed renewal of the random source is written into the container.
    auto seed = std::make_shared<V4SecContainer>();
    seed->bytes = randomBytes(40, 21);
    RANDAdapter::getInstance()->notifyRandomSeedUpdate(seed);
    ASSERT_EQ(owner.containers.size(), 3u);
    // Here the stored seed is known exactly, because the renewal supplies it; after extract only
    // its length can be predicted.
    EXPECT_EQ(storedSeed(owner.containers[2], "pw"), seed->bytes);

    // An owner that cannot store the container gets 9.
    owner.accept = false;
    v4test::LogCapture log;
    EXPECT_EQ(p->extract(bundleWith("pw")), 9);
    EXPECT_TRUE(log.contains("twosideCprovider UpdateCryptoContainer"));
}

TEST(TwosideCprovider, SeedRenewalsOnOtherThreadsWhileExtracting)
{
    NEED_PKI();
    auto p = crypto::credProvider::createTwoSide(v4test::containerOf(P.userKey, 32, "pw"), v4test::fileChars(P.userPem),
                                                 v4test::fileChars(C->bundle("ca")), {}, false);
    // Guards handed, which is filled both by extract on this thread and by renewals on the other.
    std::mutex m;
    std::vector<Chars> handed;
    p->setOnUpdateCryptoContainer([&](const Chars &c) {
        std::lock_guard<std::mutex> hold(m);
        handed.push_back(c);
        return true;
    });
    std::atomic<bool> stop{false};
    std::thread renewer([&] {
        auto adapter = RANDAdapter::getInstance();
        // At most four renewals, fewer if stop is set first, so the loop ends by itself whatever
        // the main thread does.
        for (uint64_t i = 0; !stop && i < 4; ++i) {
            auto seed = std::make_shared<V4SecContainer>();
            seed->bytes = randomBytes(40, 100 + i);
            adapter->notifyRandomSeedUpdate(seed);
        }
    });
    // These checks do not return on failure. Leaving the test here with the thread unjoined would
    // make the std::thread destructor end the whole program.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p->extract(bundleWith("pw")), 0);
    // Destroyed while renewals keep arriving.
    p.reset();
    // Set only after the provider is gone, so that renewals can still arrive during its
    // destruction.
    stop = true;
    renewer.join();
    std::lock_guard<std::mutex> hold(m);
    // Two containers come from the two extract calls. How many renewals add to them depends on
    // timing, so only the lower bound is fixed.
    ASSERT_GE(handed.size(), 2u);
    // Every container handed over opens with the password.
    for (const auto &c : handed)
        EXPECT_EQ(storedSeed(c, "pw").size(), crypto::gost_seed_len);
}

} // namespace

#undef NEED_PKI

} // namespace cred_provider_test
