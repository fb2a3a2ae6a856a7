// The shared TLS certificate fixtures are what their header says: openssl's
// own verdicts on the chains, names, purposes and CRLs the tests rely on.
#include "cert_model_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cert_model_pki_test {

namespace {

using vrt::test::runOpenssl;
using TlsPkiFixtureTest = cert_model_test::TlsPkiTest;

// One run of `openssl verify`. The fields become its arguments in a fixed order, and `valid` is
// compared with a zero exit status.
struct VerifyCase {
    const char *what;
    const char *leaf;
    const char *family;          // "256", "512", "2001": the root and intermediate used
    std::vector<std::string> extra; // further `openssl verify` options
    const char *crl;             // the intermediate's CRL checked with -crl_check, or null
    bool valid;
};

TEST_F(TlsPkiFixtureTest, OpensslVerdicts)
{
    // Several refusals are explained by a neighbouring case. revoked256 passes when no CRL is
    // given, so the CRL alone makes it fail; server256 passes as a server, so its purpose alone
    // makes it fail as a client. The two clients with bad dates get no extra options, which leaves
    // the dates as the thing under test.
    const std::vector<VerifyCase> cases = {
        {"server 256 for res.test", "server256", "256", {"-purpose", "sslserver", "-verify_hostname", "res.test"},
         nullptr, true},
        {"server 256 for localhost", "server256", "256", {"-verify_hostname", "localhost"}, nullptr, true},
        {"server 256 for 127.0.0.1", "server256", "256", {"-verify_ip", "127.0.0.1"}, nullptr, true},
        {"server 256 for another name", "server256", "256", {"-verify_hostname", "other.test"}, nullptr, false},
        {"server 512", "server512", "512", {"-purpose", "sslserver"}, nullptr, true},
        {"server 2001", "server2001", "2001", {"-purpose", "sslserver"}, nullptr, true},
        {"server as a client", "server256", "256", {"-purpose", "sslclient"}, nullptr, false},
        {"client 256", "client256", "256", {"-purpose", "sslclient"}, nullptr, true},
        {"client 512", "client512", "512", {"-purpose", "sslclient"}, nullptr, true},
        {"client 2001", "client2001", "2001", {"-purpose", "sslclient"}, nullptr, true},
        {"expired client", "clientExpired", "256", {}, nullptr, false},
        {"client not yet valid", "clientNotYet", "256", {}, nullptr, false},
        {"client against the current CRL", "client256", "256", {}, "inter256Crl", true},
        {"revoked serial against the current CRL", "revoked256", "256", {}, "inter256Crl", false},
        {"client against a stale CRL", "client256", "256", {}, "inter256CrlStale", false},
        {"client against a CRL not yet in force", "client256", "256", {}, "inter256CrlNotYet", false},
        {"client against a CRL without nextUpdate", "client256", "256", {}, "inter256CrlNoNext", true},
        {"revoked serial without CRL check", "revoked256", "256", {}, nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = c.family;
        // The family picks both CA certificates: "256" gives root256 and inter256. Only the root
        // is trusted; the intermediate is offered as untrusted, so openssl has to build the chain
        // through it.
        std::vector<std::string> args = {"verify", "-CAfile", pki->pem("root" + f), "-untrusted",
                                         pki->pem("inter" + f)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Only the leaf is checked against a CRL, so the list of the intermediate is sufficient.
        if (c.crl)
            args.insert(args.end(), {"-crl_check", "-CRLfile", pki->pem(c.crl)});
        // The leaf goes last, after the case's own options, because it is a positional argument.
        args.push_back(pki->pem(c.leaf));
        EXPECT_EQ(runOpenssl(args).status == 0, c.valid);
    }
}

TEST_F(TlsPkiFixtureTest, CrlDatesAndSignatures)
{
    struct Case {
        const char *crl, *issuer, *expect;
    };
    // The expected texts are searched for in the output, not compared with the whole of it.
    // openssl pads the day to two places, hence the two spaces in "Feb  1". For root512Crl it is
    // enough that the field is printed, whatever its date.
    for (const Case &c : {Case{"inter256CrlStale", "inter256", "nextUpdate=Feb  1 00:00:00 2020 GMT"},
                          Case{"inter256CrlNotYet", "inter256", "lastUpdate=Jan  1 00:00:00 2040 GMT"},
                          Case{"inter256CrlNoNext", "inter256", "nextUpdate=NONE"},
                          Case{"root512Crl", "root512", "nextUpdate="}, Case{"inter2001Crl", "inter2001", ""}}) {
        SCOPED_TRACE(c.crl);
        for (const char *form : {"PEM", "DER"}) {
            // The form is named explicitly, so a file stored in the wrong encoding is not silently
            // accepted. `-CAfile` supplies the issuer whose key the signature is checked with.
            auto r = runOpenssl({"crl", "-inform", form, "-in",
                                 std::string(form) == "PEM" ? pki->pem(c.crl) : pki->der(c.crl), "-CAfile",
                                 pki->pem(c.issuer), "-noout", "-lastupdate", "-nextupdate"});
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.output.find(c.expect), std::string::npos) << r.output;
        }
    }
    // The text form prints serials in hexadecimal by whole bytes, which is where the leading zero
    // comes from.
    auto listed = runOpenssl({"crl", "-in", pki->pem("inter256Crl"), "-noout", "-text"});
    EXPECT_NE(listed.output.find("Serial Number: 0BAD"), std::string::npos) << listed.output;
}

TEST_F(TlsPkiFixtureTest, Bundles)
{
    auto chain = runOpenssl({"pkcs7", "-inform", "DER", "-in", pki->p7b("chain256"), "-print_certs", "-noout"});
    ASSERT_EQ(chain.status, 0);
    // The order of the positions below is the order of the certificates in the bundle. The search
    // depends on openssl's spacing around the equals sign.
    const auto server = chain.output.find("subject=CN = res.test");
    const auto inter = chain.output.find("subject=CN = TLS Inter 256");
    const auto root = chain.output.find("subject=CN = TLS Root 256");
    // npos is the largest size_t, so the two comparisons already fail if the server or the
    // intermediate is absent. Only a missing root would pass them, and the last condition catches
    // that.
    EXPECT_TRUE(server < inter && inter < root && root != std::string::npos) << chain.output;
    auto none = runOpenssl({"pkcs7", "-inform", "DER", "-in", pki->p7b("noCerts"), "-print_certs", "-noout"});
    // The status tells a readable bundle without certificates from one that could not be read,
    // since a failed run would print no subject either.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.output.find("subject="), std::string::npos) << none.output;
}

} // namespace

} // namespace cert_model_pki_test
