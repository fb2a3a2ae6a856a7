// The shared constant tables, and the cipher-suite names as OpenSSL 3 with
// the GOST engine receives them: listed by `openssl ciphers`, and each of the
// two newer suites negotiated in a TLS 1.2 handshake with `openssl s_server`.
#include "messages/constant_tables.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace constant_tables_test {

namespace {

namespace t = vrt::tables;
using vrt::test::runOpenssl;

// Checks the shared lookup tables and suite strings against literal values, then puts the same
// suite names to a real openssl program. The table tests share no state; decode turns UTF-8 tables
// into code points so that they compare with numeric ones. Suite names go through
// openssl_cipher_list, and the result is handed to the ciphers command or to a server and client
// pair; those tests are skipped when openssl has no GOST.
TEST(ConstantTables, KeyUsages)
{
    EXPECT_EQ(t::key_usage_names.size(), 9u);
    // The low byte is the first octet of the X.509 key-usage bit string, so digitalSignature, its
    // first bit, is 0x80 and decipherOnly, the ninth, is 0x80 << 8 = 0x8000.
    EXPECT_EQ(t::key_usage_names.at(0x8000), "decipherOnly");
    EXPECT_EQ(t::key_usage_names.at(0x0080), "digitalSignature");
    EXPECT_EQ(t::key_usage_names.count(0x0100), 0u);
    EXPECT_EQ(t::extended_key_usage_names.size(), 6u);
    for (int n : {5, 6, 7})
        EXPECT_EQ(t::extended_key_usage_names.count(n), 0u) << n;
    EXPECT_EQ(t::extended_key_usage_names.at(9), "OCSPSigning");
}

TEST(ConstantTables, CipherSuiteLists)
{
    EXPECT_EQ(t::older_suites, "GOST2012-GOST8912-GOST8912:LEGACY-GOST2012-GOST8912-GOST8912:GOST2001-GOST89-GOST89");
    // Four colons make five entries, yet the mapped list below has four, so the two lists cannot
    // be paired by position.
    EXPECT_EQ(std::count(t::full_suite_list.begin(), t::full_suite_list.end(), ':'), 4);
    EXPECT_EQ(t::full_suite_list.rfind("GOST2012-KUZNYECHIK-OMAC:GOST2012-MAGMA-OMAC:", 0), 0u);
    EXPECT_EQ(t::full_suite_list.substr(t::full_suite_list.rfind(':') + 1), "GOST2001-GOST89-GOST89");
    EXPECT_EQ(t::openssl_cipher_list(t::full_suite_list),
              "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC:GOST2012-MAGMA-MAGMAOMAC:LEGACY-GOST2012-GOST8912-GOST8912:"
              "GOST2001-GOST89-GOST89");
    // Names without a row pass unchanged; empty entries go.
    EXPECT_EQ(t::openssl_cipher_list("HIGH::GOST2012-MAGMA-OMAC:"), "HIGH:GOST2012-MAGMA-MAGMAOMAC");
    EXPECT_EQ(t::openssl_cipher_list(""), "");
}

TEST(ConstantTables, TlsProtocolsAndTextConstants)
{
    EXPECT_EQ(t::tls_protocol_names.size(), 3u);
    EXPECT_EQ(t::tls_protocol_names.at(192), "1_0");
    EXPECT_EQ(t::tls_protocol_names.at(3072), "1_2");
    // The keys are bit masks: 0x0C0 | 0xC00 = 0xCC0, or 3264, and the combination needs a row of
    // its own.
    EXPECT_EQ(t::tls_protocol_names.at(192 | 3072), "1_0_OR_1_2");
    EXPECT_EQ(std::string(t::kBase64Alphabet).size(), 64u);
    EXPECT_EQ(std::string(t::kDefaultEntropyAlphabet).size(), 36u);
    EXPECT_EQ(t::integrity_state_names.at(3), "trusted");
}

// The code points of a UTF-8 text (the tables hold at most three-byte ones).
std::vector<uint32_t> decode(const std::string &text)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        // Where char is signed, a lead byte such as 0xD0 would be negative without this cast and
        // pass for ASCII.
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : 2;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : (b & 0x0F);
        // U+2116 is E2 84 96: the lead leaves 2, then (2 << 6) | 4 = 0x84, then (0x84 << 6) | 0x16
        // = 0x2116. The text must end on a whole character, as the length is not checked here.
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += 1 + extra;
    }
    return out;
}

TEST(ConstantTables, RequestCharacterSets)
{
    const std::vector<uint32_t> symbols = decode(t::allowed_unicode_symbols);
    EXPECT_EQ(symbols.size(), 155u);
    // Vector equality includes order, so an edit to one table must be made at the same place in
    // the other.
    EXPECT_EQ(symbols, t::allowed_unicode_codepoints);
    // These two letters lie outside the unbroken Cyrillic run 0x0410 to 0x044F, so a table built
    // from that run alone would lack them.
    for (uint32_t io : {0x0401u, 0x0451u})
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), io), symbols.end()) << std::hex << io;
    for (char c : std::string("<>\\^`{|}~"))
        EXPECT_EQ(std::find(symbols.begin(), symbols.end(), uint32_t(c)), symbols.end()) << c;
    EXPECT_EQ(t::additional_street_codepoints, (std::vector<uint32_t>{',', '.', ':'}));
    EXPECT_EQ(t::additional_locality_codepoints.size(), 9u);
    EXPECT_EQ(decode(t::forbidden_cn_symbols),
              (std::vector<uint32_t>{'(', ')', ':', ';', '@', '"', '%', '&', '+', 0x2116}));
}

// The first column of `openssl ciphers -v`.
std::vector<std::string> opensslSuites(const std::string &list)
{
    std::vector<std::string> names;
    std::istringstream lines(runOpenssl({"ciphers", "-v", list + ":@SECLEVEL=0"}).output);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(' ')));
    return names;
}

TEST(CipherSuites, OpensslKnowsEveryMappedName)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST";
    const std::string mapped = t::openssl_cipher_list(t::full_suite_list);
    std::vector<std::string> expected;
    std::istringstream names(mapped);
    for (std::string name; std::getline(names, name, ':');)
        expected.push_back(name);
    std::vector<std::string> listed = opensslSuites(mapped);
    // TLS 1.3 suites are always listed; the GOST ones follow in our order.
    listed.erase(std::remove_if(listed.begin(), listed.end(),
                                [](const std::string &n) { return n.rfind("TLS_", 0) == 0; }),
                 listed.end());
    // OpenSSL passes over a name it does not know as long as another matches, so a wrong mapping
    // shows only when the whole list is compared.
    EXPECT_EQ(listed, expected);
}

class NewerSuiteHandshake : public ::testing::TestWithParam<const char *> {};

TEST_P(NewerSuiteHandshake, WithOpensslServer)
{
    if (!vrt::test::opensslHasGost())
        GTEST_SKIP() << "openssl has no GOST";
    const std::string suite = t::openssl_cipher_list(GetParam());
    vrt::test::TempDir dir;
    ASSERT_EQ(runOpenssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out",
                          dir.file("key.pem")})
                  .status,
              0);
    ASSERT_EQ(runOpenssl({"req", "-x509", "-new", "-key", dir.file("key.pem"), "-subj", "/CN=127.0.0.1", "-days",
                          "2", "-out", dir.file("cert.pem")})
                  .status,
              0);
    // Port 0 lets the system pick a free port, read back below from the server's output. TLS 1.2
    // is forced on both sides because -cipher does not govern TLS 1.3 suites, which could
    // otherwise be chosen.
    auto server = vrt::test::startOpenssl({"s_server", "-accept", "127.0.0.1:0", "-cert", dir.file("cert.pem"),
                                           "-key", dir.file("key.pem"), "-tls1_2", "-cipher", suite},
                                          dir.file("server.out"));
    const unsigned short port = vrt::test::opensslAcceptPort(*server);
    ASSERT_NE(port, 0) << server->output();
    const auto client = runOpenssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                    "-tls1_2", "-cipher", suite});
    // The output decides, not the exit status: s_client carries on past a self-signed certificate
    // by default, and a failed handshake names no suite here.
    EXPECT_NE(client.output.find("Cipher is " + suite), std::string::npos) << client.output;
}

INSTANTIATE_TEST_SUITE_P(ConstantTables, NewerSuiteHandshake,
                         ::testing::Values(t::kKuznyechikSuite, t::kMagmaSuite));

} // namespace

} // namespace constant_tables_test
