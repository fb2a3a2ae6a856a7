// Chain validation over openssl-made GOST chains: each case's verdict is
// openssl's (`openssl verify`, with -crl_check_all when CRLs are given), for
// the server chain check, the provider's verifyServerChain and the binary
// chain check.
#include "auth/certchain.h"
#include "crypto_auth/utils.h"
#include "pki_chains.h"
#include "pki_fixtures.h"

namespace chain_table_test {

namespace {

using namespace pkifx;
using vrt::test::ChainCase;

const std::string &dir()
{
    static const std::string d = vrt::test::chainFixtures("cipherkit-chains");
    return d;
}

Bytes derOf(const std::string &name) { return vrt::test::readFile(dir() + "/" + name + ".der"); }

// The server's bundle: the leaf, then its CAs up to the root.
Bytes serverBundle(const ChainCase &c)
{
    std::vector<Bytes> ders{derOf(c.leaf)};
    for (const auto &n : c.cas)
        ders.push_back(derOf(n));
    return p7(ders);
}

// The case's CRLs as one input: DER lists back to back.
Bytes crlBytes(const ChainCase &c)
{
    Bytes out;
    for (const auto &n : c.crls)
        if (!n.empty()) {
            Bytes d = derOf(n);
            out.insert(out.end(), d.begin(), d.end());
        }
    return out;
}

class ChainTable : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override
    {
        CK_SKIP_WITHOUT_GOST();
        ASSERT_FALSE(dir().empty()) << "openssl could not make the chains";
    }
};

TEST_P(ChainTable, WithCrlsAsOpensslJudges)
{
    const ChainCase &c = GetParam();
    const bool openssl = vrt::test::opensslVerifies(dir(), c, true);
    EXPECT_EQ(openssl, c.valid) << "the table's own verdict";
    auto bundle = std::make_shared<CertChain>(sec(serverBundle(c)), CertChain::Certificates);
    auto roots = std::make_shared<CertChain>(sec(p7({derOf(c.cas.back())})), CertChain::Certificates);
    auto crls = std::make_shared<CertChain>(sec(crlBytes(c)), CertChain::Crls);
    const int code = bundle->Verify(roots, crls);
    EXPECT_EQ(code == 0, openssl) << "code " << code;
    Utils u;
    EXPECT_EQ(u.verifyServerChain(str(serverBundle(c)), {str(p7({derOf(c.cas.back())}))}, str(crlBytes(c))) == 1,
              openssl);
}

TEST_P(ChainTable, WithoutCrlsAsOpensslJudges)
{
    const ChainCase &c = GetParam();
    const bool openssl = vrt::test::opensslVerifies(dir(), c, false);
    auto bundle = std::make_shared<CertChain>(sec(serverBundle(c)), CertChain::Certificates);
    auto roots = std::make_shared<CertChain>(sec(p7({derOf(c.cas.back())})), CertChain::Certificates);
    const int code = bundle->Verify(roots, nullptr);
    EXPECT_EQ(code == 0, openssl) << "code " << code;
    // The peer's certificates followed by the trusted root.
    std::vector<std::string> ders{str(derOf(c.leaf))};
    for (const auto &n : c.cas)
        ders.push_back(str(derOf(n)));
    const int binary = CertChain::verifyBinaryChain(ders);
    EXPECT_EQ(binary == 0, openssl) << "binary chain code " << binary;
}

INSTANTIATE_TEST_SUITE_P(CertChain, ChainTable, ::testing::ValuesIn(vrt::test::chainCases()),
                         vrt::test::chainCaseName);

} // namespace

} // namespace chain_table_test
