#include "crypto/crl.h"
#include "crypto/crl_lean.h"
#include "crypto/osslwrap.h"
#include "pki_chains.h"
#include "pki_maker.h"
#include "system_log_listener.h"
#include "test_util.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace crl_test {

using crypto::crl;
using crypto::x509Cert;
using v4test::derOf;
using v4test::fileChars;
using v4test::pki;

namespace {

#define NEED_PKI()                                          \
    const v4test::Pki *P = pki();                           \
    if (!P)                                                 \
        GTEST_SKIP() << "openssl has no GOST support here"; \
    (void)P

std::shared_ptr<x509Cert> cert(const std::string &pem)
{
    auto c = std::make_shared<x509Cert>();
    EXPECT_TRUE(c->load(fileChars(pem)));
    return c;
}

std::unique_ptr<crl> crlFrom(const std::vector<char> &bytes)
{
    return std::make_unique<crl>(bytes.data(), bytes.size());
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Crl, ParsesDerAndPem)
{
    NEED_PKI();
    auto fromPem = crlFrom(fileChars(P->crlPem));
    auto fromDer = crlFrom(derOf(P->crlPem, "crl"));
    EXPECT_TRUE(fromPem->isValid());
    EXPECT_TRUE(fromDer->isValid());

    v4test::LogCapture log;
    auto junk = vrt::test::randomBytes(100, 7);
    crl bad(reinterpret_cast<const char *>(junk.data()), junk.size());
    EXPECT_FALSE(bad.isValid());
    EXPECT_TRUE(log.contains("crl failed to load size 100"));
    crl none(nullptr, 0);
    EXPECT_FALSE(none.isValid());
}

TEST(Crl, RevocationCountsOnlyOnceItsDateHasPassed)
{
    NEED_PKI();
    auto list = crlFrom(fileChars(P->crlPem));
    ASSERT_TRUE(list->isValid());
    struct {
        std::string pem;
        bool passes;
    } cases[] = {
        {P->userPem, false},  // revoked in 2020
        {P->user2Pem, true},  // revoked only from 2035 on
        {P->caPem, true},     // not listed
    };
    for (const auto &c : cases) {
        EXPECT_EQ(list->check(cert(c.pem)), c.passes) << c.pem;
        auto der = derOf(c.pem);
        auto pem = fileChars(c.pem);
        EXPECT_EQ(list->check(der.data(), der.size()), c.passes) << c.pem;
        EXPECT_EQ(list->check(pem.data(), pem.size()), c.passes) << c.pem;
    }
}

TEST(Crl, EmptyListPassesEverything)
{
    NEED_PKI();
    auto list = crlFrom(fileChars(P->emptyCrlPem));
    ASSERT_TRUE(list->isValid());
    EXPECT_TRUE(list->check(cert(P->userPem)));
    EXPECT_TRUE(list->check(std::make_shared<x509Cert>()));  // not even looked at
    auto der = derOf(P->userPem);
    EXPECT_TRUE(list->check(der.data(), der.size()));
}

TEST(Crl, BadInputsToCheck)
{
    NEED_PKI();
    auto list = crlFrom(fileChars(P->crlPem));
    EXPECT_THROW(
        {
            try {
                list->check(std::make_shared<x509Cert>());
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "x509Cert is not valid");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(list->check("junk", 4));
    EXPECT_FALSE(list->check(nullptr, 0));

    crl bad("junk", 4);
    EXPECT_FALSE(bad.check(cert(P->userPem)));
    auto der = derOf(P->userPem);
    EXPECT_FALSE(bad.check(der.data(), der.size()));
}

TEST(Crl, IssuerTimesAndFreshestPoints)
{
    NEED_PKI();
    auto list = crlFrom(fileChars(P->crlPem));
    crypto::Description issuer;
    issuer.spare = "kept";
    ASSERT_TRUE(list->getIssuer(issuer));
    EXPECT_EQ(issuer.commonName, "Тестовый УЦ");
    EXPECT_EQ(issuer.INNLE, "7700000000");
    EXPECT_EQ(issuer.spare, "kept");
    int64_t now = static_cast<int64_t>(::time(nullptr));
    EXPECT_LE(list->getThisUpdate(), now);
    // The fixtures are shared between runs: the list was issued when its
    // file was written, which may be long before this run.
    struct stat written {};
    ASSERT_EQ(::stat(P->crlPem.c_str(), &written), 0);
    EXPECT_GT(list->getThisUpdate(), static_cast<int64_t>(written.st_mtime) - 3600);
    EXPECT_EQ(list->getNextUpdate() - list->getThisUpdate(), 30 * 86400);
    EXPECT_EQ(list->getCRLDistributionPoints(), std::list<std::string>{"http://example.test/delta.crl"});
    EXPECT_TRUE(crlFrom(fileChars(P->emptyCrlPem))->getCRLDistributionPoints().empty());

    v4test::LogCapture log;
    crl bad("junk", 4);
    EXPECT_FALSE(bad.getIssuer(issuer));
    EXPECT_TRUE(log.contains("crl not valid"));
    EXPECT_EQ(bad.getThisUpdate(), -1);
    EXPECT_EQ(bad.getNextUpdate(), -1);
    EXPECT_TRUE(bad.getCRLDistributionPoints().empty());
    EXPECT_TRUE(log.contains("x509CRL getCRLDistributionPoints, crl not valid"));
}

TEST(Crl, NoNextUpdateAndOddDates)
{
    NEED_PKI();
    // Built here: openssl ca always writes nextUpdate.
    X509_CRL *c = X509_CRL_new();
    ASSERT_NE(c, nullptr);
    X509 *ca = osslwrap::getX509(derOf(P->caPem));
    X509_CRL_set_issuer_name(c, X509_get_subject_name(ca));
    ASN1_TIME *t = ASN1_TIME_new();
    ASSERT_TRUE(ASN1_TIME_set_string(t, "19991231235959Z"));  // GeneralizedTime before 2050 still reads
    X509_CRL_set1_lastUpdate(c, t);
    // A revocation in the year 9999 and one with a serial of the user.
    X509_REVOKED *r = X509_REVOKED_new();
    ASN1_INTEGER *serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 0x1A2B3C);
    X509_REVOKED_set_serialNumber(r, serial);
    ASN1_TIME *far = ASN1_TIME_new();
    ASSERT_TRUE(ASN1_TIME_set_string(far, "99991231235959Z"));
    X509_REVOKED_set_revocationDate(r, far);
    X509_CRL_add0_revoked(c, r);
    FILE *keyFile = fopen(P->caKey.c_str(), "r");
    ASSERT_NE(keyFile, nullptr);
    EVP_PKEY *caKey = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    fclose(keyFile);
    ASSERT_NE(caKey, nullptr);
    ASSERT_GT(X509_CRL_sign(c, caKey, EVP_get_digestbyname("md_gost12_256")), 0);
    EVP_PKEY_free(caKey);
    unsigned char *der = nullptr;
    int len = i2d_X509_CRL(c, &der);
    ASSERT_GT(len, 0);
    crl list(reinterpret_cast<const char *>(der), static_cast<size_t>(len));
    ASSERT_TRUE(list.isValid());
    EXPECT_EQ(list.getThisUpdate(), 946684799);
    EXPECT_EQ(list.getNextUpdate(), -1);
    EXPECT_TRUE(list.check(cert(P->userPem)));  // revoked only in 9999
    OPENSSL_free(der);
    ASN1_TIME_free(far);
    ASN1_INTEGER_free(serial);
    // far and serial were copied into the entry
    ASN1_TIME_free(t);
    X509_free(ca);
    X509_CRL_free(c);
}

// Objects made from the same bytes share one decoding and what its signature
// checks learnt: the share outlives the object that made it and the newer
// lists that push it out of the shared set; a changed byte makes another
// list; a key verified once says nothing of another key.
TEST(CrlShared, SameBytesShareOneDecodingSafely)
{
    const std::string dir = vrt::test::chainFixtures("v4proto-chains");
    if (dir.empty())
        GTEST_SKIP() << "openssl has no GOST support here";
    auto leaf = cert(dir + "/leaf.pem");
    auto inter = cert(dir + "/inter.pem");
    auto impostor = cert(dir + "/interForeignKey.pem");
    const std::vector<char> der = fileChars(dir + "/interCrl.der");

    auto first = crlFrom(der);
    ASSERT_TRUE(first->appliesTo(*leaf, *inter));
    auto second = crlFrom(der);
    first.reset();
    EXPECT_FALSE(second->appliesTo(*leaf, *impostor)) << "another key under the issuer's name";
    EXPECT_TRUE(second->appliesTo(*leaf, *inter));

    std::vector<char> altered = der;
    altered.back() ^= 1; // the signature's last byte: still a CRL, same size
    auto forged = crlFrom(altered);
    ASSERT_TRUE(forged->isValid());
    EXPECT_FALSE(forged->appliesTo(*leaf, *inter));

    auto revoking = crlFrom(fileChars(dir + "/interCrlRevokesLeaf.der"));
    for (const char *name : {"rootCrl", "interCrlExpired", "interCrlNotYet", "interCrlOtherName", "interCrlForeignKey"})
        EXPECT_TRUE(crlFrom(fileChars(dir + "/" + name + ".der"))->isValid()) << name;
    EXPECT_TRUE(second->appliesTo(*leaf, *inter));
    EXPECT_TRUE(second->check(leaf));
    EXPECT_TRUE(revoking->appliesTo(*leaf, *inter));
    EXPECT_FALSE(revoking->check(leaf));
    auto again = crlFrom(der);
    EXPECT_TRUE(again->appliesTo(*leaf, *inter));
    EXPECT_FALSE(again->appliesTo(*leaf, *impostor));

    // The signature alone, whatever the dates: shared with appliesTo.
    EXPECT_TRUE(again->signedBy(*inter));
    EXPECT_FALSE(again->signedBy(*impostor));
    EXPECT_FALSE(forged->signedBy(*inter));
    auto expired = crlFrom(fileChars(dir + "/interCrlExpired.der"));
    EXPECT_FALSE(expired->appliesTo(*leaf, *inter));
    EXPECT_TRUE(expired->signedBy(*inter));
    EXPECT_FALSE(crlFrom(fileChars(dir + "/interCrlForeignKey.der"))->signedBy(*inter));
}

namespace {

// inter's list of 4,000 revoked serials (0x100000 on), long enough to be
// read without decoding each entry, and a leaf of inter whose serial it
// lists; made once per test program.
struct LongList {
    std::string dir;
    std::vector<char> der;
    std::shared_ptr<x509Cert> inter, root, leaf, revokedLeaf;
};

const LongList *longList()
{
    static const LongList *made = []() -> const LongList * {
        const std::string chains = vrt::test::chainFixtures("v4proto-chains");
        if (chains.empty())
            return nullptr;
        auto *l = new LongList;
        l->dir = vrt::test::sharedFixtureDir("v4proto-long-crl", [&](const std::string &dir) {
            for (const char *f : {"ca.cnf", "inter.pem", "inter.key", "leaf.key"})
                std::filesystem::copy_file(chains + "/" + f, dir + "/" + f);
            vrt::test::PkiMaker m{dir};
            m.issued("revokedLeaf", "leaf", "revoked.test", "v3_leaf", "inter", "inter", "0x100123");
            return m.ok && vrt::test::makeLargeCrl(dir, "inter", 4000, dir + "/long.der");
        });
        l->der = fileChars(l->dir + "/long.der");
        l->inter = cert(chains + "/inter.pem");
        l->root = cert(chains + "/root.pem");
        l->leaf = cert(chains + "/leaf.pem");
        l->revokedLeaf = cert(l->dir + "/revokedLeaf.pem");
        return l;
    }();
    return made;
}

int64_t unixTime(const ASN1_TIME *t)
{
    struct tm when {};
    return ASN1_TIME_to_tm(t, &when) == 1 ? static_cast<int64_t>(timegm(&when)) : -1;
}

std::vector<unsigned char> integerContents(const ASN1_INTEGER *serial)
{
    unsigned char *der = nullptr;
    const int n = i2d_ASN1_INTEGER(serial, &der);
    std::vector<unsigned char> out(der + 2, der + n); // serials here are short
    OPENSSL_free(der);
    return out;
}

} // namespace

// A long list is read without OpenSSL decoding its entries: what it says
// must be what OpenSSL's full decoding of the same bytes says.
TEST(CrlLong, SplitListAgreesWithOpenSslsDecoding)
{
    const LongList *L = longList();
    if (!L)
        GTEST_SKIP() << "openssl has no GOST support here";
    const auto *bytes = reinterpret_cast<const unsigned char *>(L->der.data());
    crypto::detail::LeanCrl split;
    ASSERT_TRUE(crypto::detail::splitLongCrl(bytes, L->der.size(), split));
    const unsigned char *p = bytes;
    X509_CRL *full = d2i_X509_CRL(nullptr, &p, static_cast<long>(L->der.size()));
    ASSERT_NE(full, nullptr);

    EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(split.shell), X509_CRL_get_issuer(full)), 0);
    EXPECT_EQ(ASN1_TIME_compare(X509_CRL_get0_lastUpdate(split.shell), X509_CRL_get0_lastUpdate(full)), 0);
    EXPECT_EQ(ASN1_TIME_compare(X509_CRL_get0_nextUpdate(split.shell), X509_CRL_get0_nextUpdate(full)), 0);
    EXPECT_EQ(X509_CRL_get_REVOKED(split.shell), nullptr) << "the shell holds no entries";
    STACK_OF(X509_REVOKED) *entries = X509_CRL_get_REVOKED(full);
    ASSERT_EQ(sk_X509_REVOKED_num(entries), 4000);
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
        const X509_REVOKED *e = sk_X509_REVOKED_value(entries, i);
        const auto serial = integerContents(X509_REVOKED_get0_serialNumber(e));
        const auto times = crypto::detail::revocationTimes(bytes + split.entriesOffset, split.entriesSize,
                                                           serial.data(), serial.size());
        ASSERT_EQ(times, std::vector<int64_t>{unixTime(X509_REVOKED_get0_revocationDate(e))})
            << "entry " << i;
    }
    const unsigned char absent[] = {0x20};
    EXPECT_TRUE(crypto::detail::revocationTimes(bytes + split.entriesOffset, split.entriesSize, absent, 1).empty());

    // The signature over the signed part, as X509_CRL_verify sees it.
    X509 *inter = osslwrap::getX509(L->inter->getDer());
    EVP_PKEY *interKey = X509_get0_pubkey(inter);
    EXPECT_EQ(X509_CRL_verify(full, interKey), 1);
    EXPECT_TRUE(crypto::detail::leanSignedBy(split, bytes, interKey));
    X509_free(inter);
    X509_CRL_free(full);
    X509_CRL_free(split.shell);
}

TEST(CrlLong, RevocationAndSignatureThroughTheClass)
{
    const LongList *L = longList();
    if (!L)
        GTEST_SKIP() << "openssl has no GOST support here";
    const std::string pem = vrt::test::runOpenssl({"crl", "-inform", "DER", "-in", L->dir + "/long.der"}).output;
    for (const std::vector<char> &bytes : {L->der, std::vector<char>(pem.begin(), pem.end())}) {
        auto list = crlFrom(bytes);
        ASSERT_TRUE(list->isValid());
        EXPECT_TRUE(list->appliesTo(*L->leaf, *L->inter));
        EXPECT_TRUE(list->check(L->leaf)) << "serial 0x20 is not listed";
        EXPECT_FALSE(list->check(L->revokedLeaf)) << "serial 0x100123 is";
        const std::vector<char> leafDer = L->revokedLeaf->getDer();
        EXPECT_FALSE(list->check(leafDer.data(), leafDer.size()));
        EXPECT_TRUE(list->signedBy(*L->inter));
        EXPECT_FALSE(list->signedBy(*L->root));
        crypto::Description issuer;
        ASSERT_TRUE(list->getIssuer(issuer));
        EXPECT_EQ(issuer.commonName, "Chain Inter");
        EXPECT_GT(list->getNextUpdate(), list->getThisUpdate());
    }

    // A changed serial inside the entries: still a list of the same shape,
    // but its signature no longer holds.
    std::vector<char> forged = L->der;
    const std::vector<unsigned char> listed = {0x02, 0x03, 0x10, 0x01, 0x23};
    auto at = std::search(forged.begin(), forged.end(), listed.begin(), listed.end());
    ASSERT_NE(at, forged.end());
    at[4] = 0x24;
    auto changed = crlFrom(forged);
    ASSERT_TRUE(changed->isValid());
    EXPECT_FALSE(changed->signedBy(*L->inter));
    EXPECT_FALSE(changed->appliesTo(*L->leaf, *L->inter));
}

// A caller that keeps the bytes hands them over instead of having them
// copied: the decoding keeps that very buffer, and says what a copy's
// decoding says, DER or PEM; a list forged in one serial (0x100123 made
// 0x100124) is refused by its signature and does not list its neighbour.
TEST(CrlLong, SharedBytesDecodeInPlace)
{
    const LongList *L = longList();
    if (!L)
        GTEST_SKIP() << "openssl has no GOST support here";
    const std::string pem = vrt::test::runOpenssl({"crl", "-inform", "DER", "-in", L->dir + "/long.der"}).output;
    std::vector<char> forged = L->der;
    const std::vector<unsigned char> listed = {0x02, 0x03, 0x10, 0x01, 0x23};
    auto at = std::search(forged.begin(), forged.end(), listed.begin(), listed.end());
    ASSERT_NE(at, forged.end());
    at[4] = 0x24;
    struct Case {
        const char *what;
        std::vector<char> bytes;
        bool genuine;
    };
    const Case cases[] = {
        {"DER", L->der, true},
        {"PEM", std::vector<char>(pem.begin(), pem.end()), true},
        {"forged serial", forged, false},
    };
    for (const Case &c : cases) {
        crypto::forgetSignatureChecks(); // no decoding of these bytes known yet
        auto bytes = std::make_shared<const std::vector<char>>(c.bytes);
        crypto::crl shared(bytes);
        ASSERT_TRUE(shared.isValid()) << c.what;
        EXPECT_GT(bytes.use_count(), 1) << c.what << ": the decoding keeps the buffer handed over";
        const auto copied = crlFrom(c.bytes);
        EXPECT_EQ(copied->getRawList(), shared.getRawList()) << c.what << ": one decoding of the same bytes";
        EXPECT_TRUE(shared.check(L->leaf)) << c.what;
        EXPECT_EQ(shared.check(L->revokedLeaf), !c.genuine) << c.what;
        EXPECT_EQ(shared.signedBy(*L->inter), c.genuine) << c.what;
        EXPECT_EQ(shared.appliesTo(*L->leaf, *L->inter), c.genuine) << c.what;
        EXPECT_FALSE(shared.signedBy(*L->root)) << c.what;
    }
    EXPECT_FALSE(crypto::crl(std::make_shared<const std::vector<char>>()).isValid());
    EXPECT_FALSE(crypto::crl(std::shared_ptr<const std::vector<char>>()).isValid());
}

// Whatever the walk does not accept goes to OpenSSL's decoding, which then
// decides: the two never disagree on whether the bytes are a list.
TEST(CrlLong, MalformedLongListsAreLeftToOpenSsl)
{
    const LongList *L = longList();
    if (!L)
        GTEST_SKIP() << "openssl has no GOST support here";
    const std::vector<unsigned char> firstSerial = {0x02, 0x03, 0x10, 0x00, 0x00};
    auto edit = [&](const std::function<void(std::vector<char> &, size_t)> &change) {
        std::vector<char> b = L->der;
        const size_t at = static_cast<size_t>(
            std::search(b.begin(), b.end(), firstSerial.begin(), firstSerial.end()) - b.begin());
        change(b, at);
        return b;
    };
    struct Case {
        const char *what;
        std::vector<char> bytes;
    } cases[] = {
        {"cut short", edit([](std::vector<char> &b, size_t) { b.pop_back(); })},
        {"a byte after the list", edit([](std::vector<char> &b, size_t) { b.push_back(0); })},
        {"padded serial", edit([](std::vector<char> &b, size_t at) { b[at + 2] = 0x00; b[at + 3] = 0x10; })},
        {"serial of another type", edit([](std::vector<char> &b, size_t at) { b[at] = 0x04; })},
        {"date of another type", edit([](std::vector<char> &b, size_t at) { b[at + 5] = 0x04; })},
        {"indefinite outer length", edit([](std::vector<char> &b, size_t) { b[1] = static_cast<char>(0x80); })},
    };
    for (const Case &c : cases) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(c.bytes.data());
        crypto::detail::LeanCrl split;
        EXPECT_FALSE(crypto::detail::splitLongCrl(bytes, c.bytes.size(), split)) << c.what;
        const unsigned char *p = bytes;
        X509_CRL *full = d2i_X509_CRL(nullptr, &p, static_cast<long>(c.bytes.size()));
        EXPECT_EQ(crlFrom(c.bytes)->isValid(), full != nullptr) << c.what;
        X509_CRL_free(full);
    }

    // A short list is OpenSSL's to decode whole.
    const std::string chains = vrt::test::chainFixtures("v4proto-chains");
    const std::vector<char> shortList = fileChars(chains + "/interCrlRevokesLeaf.der");
    crypto::detail::LeanCrl split;
    EXPECT_FALSE(crypto::detail::splitLongCrl(reinterpret_cast<const unsigned char *>(shortList.data()),
                                              shortList.size(), split));
    EXPECT_FALSE(crlFrom(shortList)->check(L->leaf));
}

TEST(CrlDump, AppendsOnlyToThisUsersOwnRegularFile)
{
    vrt::test::TempDir dir;
    const std::string file = dir.file("dump");
    crypto::detail::writeDumpLine(file, "first");
    crypto::detail::writeDumpLine(file, "second");
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(readText(file), pid + " ! first \n" + pid + " ! second \n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A planted link is not followed.
    const std::string target = dir.file("target"), link = dir.file("link");
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    crypto::detail::writeDumpLine(link, "through link");
    EXPECT_EQ(readText(target), "keep");

    // A file with a second name is left alone.
    const std::string hard = dir.file("hard");
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    crypto::detail::writeDumpLine(hard, "through hard link");
    EXPECT_EQ(readText(target), "keep");
}

// The dump's lines come on a service's checks: a system log that does not
// read must not hold them.
TEST(CrlDump, LinesNeverWaitOnTheSystemLog)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for a private /dev";
    EXPECT_EQ(vrt::test::runIsolated({"/dev", "/tmp"}, [] {
                  vrt::test::SystemLogListener log;
                  ASSERT_TRUE(log.ok());
                  const std::string pid = std::to_string(getpid());
                  testing::internal::CaptureStderr();
                  EXPECT_TRUE(vrt::test::dropsAndCountsWhileTheLogDoesNotRead(
                      log, [](const std::string &line) { crypto::detail::writeDumpLine("/tmp/dump", line); },
                      program_invocation_short_name, [&](const std::string &text) { return pid + " ! " + text + " "; }));
                  testing::internal::GetCapturedStderr();
              }),
              0);
}

// A FIFO planted at the dump's fixed path, in a /tmp of the test's own: the
// line is refused at once, whoever owns the FIFO and whether or not someone
// reads it, and nothing reaches a reader.
TEST(CrlDump, PlantedFifoIsRefusedWithoutWaiting)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and namespaces";
    int status = vrt::test::runIsolated({"/tmp"}, [] {
        // A writer that waits must fail the test, not hold it.
        alarm(60);
        const char *path = "/tmp/hl_log.dump";
        for (unsigned owner : {0u, 65534u})
            for (bool reader : {false, true}) {
                SCOPED_TRACE("owner " + std::to_string(owner) + (reader ? " with a reader" : " without a reader"));
                unlink(path);
                ASSERT_EQ(mkfifo(path, 0666), 0);
                ASSERT_EQ(chown(path, owner, owner), 0);
                const int r = reader ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
                crypto::detail::writeDumpLine(path, "into a fifo");
                if (r >= 0) {
                    char buf[64];
                    EXPECT_LE(read(r, buf, sizeof buf), 0);
                    close(r);
                }
            }
    });
    EXPECT_EQ(status, 0);
}

#undef NEED_PKI

} // namespace crl_test
