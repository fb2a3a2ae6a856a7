// The CRL context: loading, issuer, revocation and the two date verdicts,
// each checked against openssl's own reading of the same CRL.
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/CrlContext.h"

#include "cert_model_test.h"

#include <gtest/gtest.h>

#include <bounded_read.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace cert_model_crl_test {

namespace {

using crypto_utils::Certificate;
using std::chrono::seconds;
using std::chrono::system_clock;
using vrt::test::runOpenssl;

// Turns the outcome of one construction into a string, so a test can compare a refused path with
// its exact message in a single EXPECT_EQ. A file accepted by mistake gives "loaded" and shows up
// as a mismatch. An exception of another type is not caught here and fails the test by itself.
std::string loadError(const std::string &path)
{
    try {
        CrlContext crl(path);
        return "loaded";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

class CrlContextTest : public cert_model_test::TlsPkiTest {
protected:
    // openssl's verdict on the leaf under inter256 checked with the CRL;
    // without checkTime only the revocation counts, not the dates.
    bool opensslVerifies(const std::string &leaf, const std::string &crl, bool checkTime) const
    {
        // `-crl_check` looks up a CRL for the leaf alone, so the one list of its issuer is enough
        // and the root's list is not needed.
        std::vector<std::string> args = {"verify", "-CAfile", pki->pem("root256"), "-untrusted", pki->pem("inter256"),
                                         "-crl_check", "-CRLfile", pki->pem(crl)};
        if (!checkTime)
            args.push_back("-no_check_time");
        // The certificate to verify is a positional argument and has to follow every option.
        args.push_back(pki->pem(leaf));
        return runOpenssl(args).status == 0;
    }
    // "lastUpdate" or "nextUpdate" as `openssl crl` prints it, in seconds
    // since the epoch; -1 for "NONE".
    int64_t opensslDate(const std::string &crl, const std::string &field) const
    {
        // The command line option is lower case while the printed field keeps its capital:
        // "nextUpdate" asks with "-nextupdate" and then expects "nextUpdate=". That is why the
        // prefix below is built from the unchanged field.
        std::string option = "-" + field;
        for (char &c : option)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto r = runOpenssl({"crl", "-in", pki->pem(crl), "-noout", option});
        const std::string prefix = field + "=";
        // A function that returns a value cannot use ASSERT, so a wrong prefix is only recorded
        // here and the parsing goes on.
        EXPECT_EQ(r.output.rfind(prefix, 0), 0u) << r.output;
        const std::string value = r.output.substr(prefix.size());
        if (value.rfind("NONE", 0) == 0)
            return -1;
        // strptime fills only the fields its format names, so the rest must start at zero.
        struct tm parts {};
        // White space in the format matches a run of any length, so a day padded as "Feb  1" is
        // read too. The text is in GMT, hence timegm; mktime would shift the result by the local
        // time zone.
        EXPECT_NE(strptime(value.c_str(), "%b %d %H:%M:%S %Y GMT", &parts), nullptr) << value;
        return timegm(&parts);
    }
};

TEST_F(CrlContextTest, DatesAgreeWithOpenssl)
{
    struct Case {
        const char *crl;
        bool notStarted, needUpdate;
    };
    for (const Case &c : {Case{"inter256Crl", false, false}, Case{"inter256CrlStale", false, true},
                          Case{"inter256CrlNotYet", true, false}}) {
        SCOPED_TRACE(c.crl);
        // The constructor is given nothing but a path, so both encodings must be recognised from
        // the content and lead to the same verdicts.
        for (const auto &path : {pki->pem(c.crl), pki->der(c.crl)}) {
            const CrlContext crl(path);
            EXPECT_EQ(crl.isNotStarted(), c.notStarted);
            EXPECT_EQ(crl.isNeedUpdate(), c.needUpdate);
            EXPECT_EQ(crl.getIssuerName(), "TLS Inter 256");
        }
        // One reading of the clock serves both comparisons. The operators fix the edges: a CRL has
        // started at lastUpdate itself, and needs an update from nextUpdate itself on.
        const auto now = system_clock::now();
        EXPECT_EQ(now < system_clock::time_point(seconds(opensslDate(c.crl, "lastUpdate"))), c.notStarted);
        EXPECT_EQ(now >= system_clock::time_point(seconds(opensslDate(c.crl, "nextUpdate"))), c.needUpdate);
        // The leaf client256 is not revoked, so with the time check on only the dates of the CRL
        // can make openssl refuse it.
        EXPECT_EQ(opensslVerifies("client256", c.crl, true), !c.notStarted && !c.needUpdate);
    }
    // openssl takes a CRL without nextUpdate as current; the service asks
    // for a newer one.
    const CrlContext noNext(pki->pem("inter256CrlNoNext"));
    // Confirms that the fixture really has no nextUpdate; -1 is what opensslDate gives for "NONE".
    EXPECT_EQ(opensslDate("inter256CrlNoNext", "nextUpdate"), -1);
    EXPECT_TRUE(opensslVerifies("client256", "inter256CrlNoNext", true));
    EXPECT_TRUE(noNext.isNeedUpdate());
    // A default time_point is the epoch, so the answer holds even for 1970 and does not depend on
    // the time asked about.
    EXPECT_TRUE(noNext.isNeedUpdate(system_clock::time_point()));
    EXPECT_FALSE(noNext.isNotStarted());
    EXPECT_EQ(noNext.getIssuerName(), "TLS Inter 256");
    EXPECT_EQ(CrlContext(pki->der("root512Crl")).getIssuerName(), "TLS Root 512");
}

TEST_F(CrlContextTest, DateBoundaries)
{
    // Whole seconds of the CRL against the clock at its full resolution.
    const CrlContext stale(pki->der("inter256CrlStale"));
    const system_clock::time_point nextUpdate{seconds(1580515200)};  // 2020-02-01 00:00:00 UTC
    // The turning point lies exactly on nextUpdate: one microsecond earlier the list is still
    // current. Rounding the clock to the nearest second would move that earlier moment onto the
    // boundary and break the third check.
    EXPECT_TRUE(stale.isNeedUpdate(nextUpdate));
    EXPECT_TRUE(stale.isNeedUpdate(nextUpdate + std::chrono::microseconds(1)));
    EXPECT_FALSE(stale.isNeedUpdate(nextUpdate - std::chrono::microseconds(1)));
    EXPECT_FALSE(stale.isNotStarted(nextUpdate));

    const CrlContext notYet(pki->der("inter256CrlNotYet"));
    // This count of seconds is above 2147483647, so the case also fails if a date is squeezed into
    // a signed 32-bit number on the way.
    const system_clock::time_point thisUpdate{seconds(2208988800)};  // 2040-01-01 00:00:00 UTC
    EXPECT_TRUE(notYet.isNotStarted(thisUpdate - std::chrono::microseconds(1)));
    EXPECT_TRUE(notYet.isNotStarted(thisUpdate - seconds(60)));
    EXPECT_FALSE(notYet.isNotStarted(thisUpdate));
    EXPECT_FALSE(notYet.isNeedUpdate(thisUpdate));
}

TEST_F(CrlContextTest, RevocationAgreesWithOpenssl)
{
    struct Case {
        const char *leaf, *crl;
        bool revoked;
    };
    // The stale list still revokes, because isRevoked looks at the entries and not at the dates.
    // The last two lists do not name revoked256, and openssl agrees, so their "false" comes from
    // their content.
    for (const Case &c : {Case{"revoked256", "inter256Crl", true}, Case{"revoked256", "inter256CrlStale", true},
                          Case{"client256", "inter256Crl", false}, Case{"server256", "inter256Crl", false},
                          Case{"revoked256", "inter256CrlNotYet", false},
                          Case{"revoked256", "inter256CrlNoNext", false}}) {
        SCOPED_TRACE(std::string(c.leaf) + " " + c.crl);
        const CrlContext crl(pki->pem(c.crl));
        EXPECT_EQ(crl.isRevoked(Certificate::fromFile(pki->pem(c.leaf))), c.revoked);
        // The time check is off because the stale and the not yet valid list would otherwise be
        // refused for their dates, which would hide the answer about revocation.
        EXPECT_EQ(opensslVerifies(c.leaf, c.crl, false), !c.revoked);
    }
}

TEST_F(CrlContextTest, LoadErrors)
{
    vrt::test::TempDir tmp;
    const auto der = vrt::test::readFile(pki->der("inter256Crl"));
    const std::string text = tmp.file("notes.txt"), cut = tmp.file("cut.crl"), missing = tmp.file("missing.crl");
    vrt::test::writeFile(text, vrt::test::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'C', 'R', 'L', '\n'});
    // Half of a good DER file: it starts correctly, but the outer length promises more bytes than
    // the file holds.
    vrt::test::writeFile(cut, vrt::test::Bytes(der.begin(), der.begin() + static_cast<long>(der.size() / 2)));
    vrt::test::writeFile(tmp.file("empty.crl"), {});
    // The last path is well-formed PEM that holds a certificate, so the right encoding with the
    // wrong kind of object must be refused as well.
    for (const auto &path : {text, cut, tmp.file("empty.crl"), pki->pem("server256")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(loadError(path), "Cannot read CRL from file \"" + path + "\"");
    }
    EXPECT_EQ(loadError(missing),
              "Cannot open file \"" + missing + "\" with CRL for reading: No such file or directory");
    // Refused unread: a file over a CRL's bound (sparse), a FIFO, a folder.
    const std::string huge = tmp.file("huge.crl"), fifo = tmp.file("fifo.crl");
    vrt::test::writeFile(huge, {});
    // truncate extends the empty file without writing data. One byte over the bound is the
    // smallest size that must be refused.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(vrt::bounded::kRevocationList) + 1), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // loader without a check of the file type would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(loadError(huge), "Cannot read CRL from file \"" + huge + "\": it is larger than " +
                            std::to_string(vrt::bounded::kRevocationList) + " bytes");
    for (const auto &path : {fifo, tmp.path()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(loadError(path), "Cannot read CRL from file \"" + path + "\": it is not a regular file");
    }
}

TEST_F(CrlContextTest, CopiesShareTheParsedList)
{
    CrlContext crl(pki->pem("inter256Crl"));
    CrlContext copy = crl;
    // The copy is moved from, and the new object must then answer from the list by itself.
    CrlContext moved = std::move(copy);
    EXPECT_TRUE(moved.isRevoked(Certificate::fromFile(pki->pem("revoked256"))));
    // Assigns over an object that already holds a list, the remaining way for one context to take
    // the state of another.
    crl = moved;
    EXPECT_EQ(crl.getIssuerName(), "TLS Inter 256");
}

} // namespace

} // namespace cert_model_crl_test
