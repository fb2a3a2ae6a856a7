// Console blocks of certificates read by either certificate library, and the
// colours of verification results.
#include "cert_fixtures.h"
#include "cert_processor_fixture.h"

#include <auth/cert.h>

#include <cstdlib>
#include <ctime>

namespace cert_print_test {

namespace {

using namespace cpfx;

// Local times print in UTC here whatever the machine's zone.
struct UtcZone {
    std::string old;
    // Tells an unset TZ from one set to an empty string, since the destructor must restore the two
    // differently.
    bool had = false;
    UtcZone()
    {
        // The value is copied because the pointer from getenv may stop being valid once setenv
        // changes the variable.
        if (const char *tz = std::getenv("TZ")) {
            old = tz;
            had = true;
        }
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // The zone is restored on every way out of the test, including the early return of a failed
    // ASSERT, so later tests see the original zone.
    ~UtcZone()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// "notBefore=Dec 14 02:49:20 2026 GMT" from openssl as "2026-12-14 02:49:20".
std::string opensslDate(const std::string &name, const char *which)
{
    // The option is -startdate or -enddate, and openssl answers with one name=value line. An empty
    // result means that openssl failed or its output could not be read.
    const auto r = vrt::test::runOpenssl({"x509", "-in", certfx::dir() + "/" + name, "-noout", which});
    const size_t eq = r.output.find('=');
    if (r.status != 0 || eq == std::string::npos)
        return {};
    struct tm t {};
    // The trailing " GMT" is left unparsed, which strptime accepts. The fields are not converted
    // between zones, so they equal a printed local time only while UtcZone is in force.
    if (!strptime(r.output.c_str() + eq + 1, "%b %d %H:%M:%S %Y", &t))
        return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%F %T", &t);
    return buf;
}

struct PrintCase {
    const char *what;
    // Raw file content, either DER or PEM; an empty vector stands for no input at all.
    std::vector<char> bytes;
    std::string printed4; // printCert4 with the prefix "Server certificate:"
};

TEST(CertPrint, NewerLibraryBlocks)
{
    ASSERT_FALSE(certfx::dir().empty());
    CPFX_NEED_CHAINS();
    // Must be alive before anything is printed, because the expected dates below are in UTC.
    UtcZone utc;
    // The user certificate's dates as openssl reads them.
    const std::string from = opensslDate("user.pem", "-startdate"), to = opensslDate("user.pem", "-enddate");
    ASSERT_FALSE(from.empty());
    const std::string user = "Server certificate:\n"
                             "  Common name: Viewer User\n"
                             "  Organization name: Viewer Org\n"
                             "Valid from: " + from + "\n"
                             "Valid to: " + to + "\n"
                             "  Issuer Common name: Viewer Inter\n";
    // Input that is no certificate yields an empty string, without even the prefix line, and a CRL
    // counts as such input too.
    const std::vector<PrintCase> cases = {
        {"valid, names with organisation", certfx::bytes("user.der"), user},
        {"PEM of the same certificate", certfx::bytes("user.pem"), user},
        {"fixed dates, no organisation", certfx::bytes("dated.der"),
         "Server certificate:\n"
         "  Common name: Viewer User\n"
         "  Organization name: \n"
         "Valid from: 2020-11-30 00:00:00\n"
         "Valid to: 2030-11-30 00:00:00\n"
         "  Issuer Common name: Viewer Inter\n"},
        {"expired", chainFile("leafExpired.der"),
         "Server certificate:\n"
         "  Common name: leaf.test\n"
         "  Organization name: \n"
         "Valid from: 2020-01-01 00:00:00\n"
         "Valid to: 2021-01-01 00:00:00\n"
         "  Issuer Common name: Chain Inter\n"},
        {"not a certificate", {'j', 'u', 'n', 'k'}, ""},
        {"nothing", {}, ""},
        {"a CRL", certfx::bytes("crlOld.der"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.printed4, CertProcessor::printCert4("Server certificate:", sec(c.bytes)));
    }
}

TEST(CertPrint, OlderLibraryBlockPutsValidityOnOneIndentedLine)
{
    ASSERT_FALSE(certfx::dir().empty());
    CPFX_NEED_CHAINS();
    UtcZone utc;
    const std::string block = CertProcessor::printCert("P", sec(certfx::bytes("dated.der")));
    // The expected dates come from the parsed certificate rather than from literals, so this test
    // fixes the layout of the block and not the date format. The check that validFrom is not empty
    // keeps two blank dates from matching each other.
    const Cert parsed(sec(certfx::bytes("dated.der")));
    ASSERT_EQ(PkiProperties::Parsed, parsed.state);
    const auto &p = parsed.properties();
    ASSERT_FALSE(p.validFrom.empty());
    EXPECT_EQ("P\n"
              "  Common name: Viewer User\n"
              "  Organization name: \n"
              "  Valid: from " + p.validFrom + " to " + p.validTo + "\n"
              "  Issuer Common name: Viewer Inter\n",
              block);
    EXPECT_EQ("", CertProcessor::printCert("P", sec({'j', 'u', 'n', 'k'})));
    EXPECT_EQ("", CertProcessor::printCert("P", SecContainer()));
}

TEST(CertPrint, ColoursOfVerificationResults)
{
    const std::string green = "\033[0;32m", red = "\033[0;31m", magenta = "\033[0;35m", yellow = "\033[0;33m";
    // Neighbouring codes differ in colour: -1026 is yellow between the red -1025 and -1027, so a
    // plain range check would not pass. The values 1 and -1 show that yellow also covers small
    // codes of either sign.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, green},      {-1023, red},    {-1024, red},    {-1025, red},    {-1027, red},
        {-1203, red},    {-1008, magenta}, {-1026, yellow}, {-1210, yellow}, {-1212, yellow},
        {-1213, yellow}, {1, yellow},     {-1, yellow},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.second, CertProcessor::termColorByStatus(c.first)) << c.first;
}

} // namespace

} // namespace cert_print_test
