// Certificate chains: loading, the CA and server-certificate tests, path
// assembly and the verification codes on openssl-made hierarchies.
#include "auth/certchain.h"
#include "pki_chains.h"
#include "pki_fixtures.h"

namespace certchain_test {

namespace {

using namespace pkifx;

// Bytes that do not parse still give a chain object, one of size 0, so tests can pass damaged
// input through here and look at the result afterwards.
std::shared_ptr<CertChain> chainOf(const Bytes &der, CertChain::Type type = CertChain::Certificates)
{
    return std::make_shared<CertChain>(sec(der), type);
}
// A bundle of the named openssl certificates (openssl's own bundles are
// read in BundleAndCrlChains).
std::shared_ptr<CertChain> bundleOf(const std::vector<std::string> &names)
{
    // The bundle keeps the order of the names, which the tests on bundle order and on the last
    // self-signed certificate depend on.
    std::vector<Bytes> ders;
    for (const auto &n : names)
        ders.push_back(hierarchy().der(n));
    return chainOf(p7(ders));
}
std::shared_ptr<Cert> certOf(const std::string &name) { return std::make_shared<Cert>(sec(hierarchy().der(name))); }

// Looks for the text anywhere in the captured lines. Lines from earlier steps stay in the capture,
// so a test that expects the same message twice has to clear it in between.
bool logged(const std::string &text)
{
    for (const auto &l : cktest::capturedLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(CertChainLoad, BundleAndCrlChains)
{
    PKIFX_REQUIRE();
    auto chain = chainOf(hierarchy().bundle({"server", "inter", "root"}));
    EXPECT_TRUE(chain->pkcsIsValid());
    EXPECT_TRUE(chain->x509IsValid());
    ASSERT_EQ(chain->getSize(), 3u);
    // createCertChain() hands over a raw pointer that the caller must delete, hence the
    // unique_ptr. It is null for a chain loaded as CRLs.
    std::unique_ptr<std::vector<Cert>> certs(chain->createCertChain());
    ASSERT_TRUE(certs);
    ASSERT_EQ(certs->size(), 3u);
    // The certificates come out in bundle order, with the server first and the root last.
    EXPECT_EQ(plain((*certs)[0].certData), hierarchy().der("server"));
    EXPECT_EQ((*certs)[2].properties().subject.commonName, "Test Root");
    // The two kinds of chain exclude each other: a certificate chain has no CRL object, and a CRL
    // chain below has no certificates.
    EXPECT_EQ(chain->getCrlChain(), nullptr);

    auto crl = chainOf(hierarchy().der("crl"), CertChain::Crls);
    EXPECT_EQ(crl->getSize(), 1u);
    ASSERT_NE(crl->getCrlChain(), nullptr);
    EXPECT_TRUE(crl->getCrlChain()->crlIsValid());
    EXPECT_EQ(crl->createCertChain(), nullptr);

    cktest::LogCapture log;
    auto badCrl = chainOf(Bytes{1, 2, 3}, CertChain::Crls);
    // The size counts only what could be read, so it is 0 although getCrlChain() is not null. Code
    // that tests the pointer alone must also ask crlIsValid().
    EXPECT_EQ(badCrl->getSize(), 0u);
    ASSERT_NE(badCrl->getCrlChain(), nullptr) << "the CRL object is kept even when it did not parse";
    EXPECT_FALSE(badCrl->getCrlChain()->crlIsValid());
}

// Each call lists the bundle once.
TEST(CertChainLoad, GetChainListStartsEmptyEachTime)
{
    PKIFX_REQUIRE();
    auto chain = bundleOf({"server", "inter", "root"});
    EXPECT_EQ(chain->getChainList().size(), 3u);
    // The second call on the same chain is the one that matters: a list that kept its entries
    // would now hold six.
    auto again = chain->getChainList();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(plain(again.front()->getRawData()), hierarchy().der("server"));
}

// Loading is all or nothing: one unreadable certificate between two good ones leaves the chain
// empty, not with two entries.
TEST(CertChainLoad, DamagedBundles)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    {
        cktest::LogCapture log;
        // The middle entry is a SEQUENCE with a single INTEGER, well-formed DER that is no
        // certificate.
        auto chain = chainOf(p7({h.der("server"), seq({element(0x02, {0x05})}), h.der("root")}));
        EXPECT_EQ(chain->getSize(), 0u);
        // Either message is accepted, because the damage may be noticed while the bundle is parsed
        // or while the certificates are extracted.
        EXPECT_TRUE(logged(" CertChain::FillPkcs7Chain hlcPKCS7ExtractCertChain error") ||
                    logged(" CertChain::LoadCert hlcPKCS7ParseBinary error"));
        EXPECT_TRUE(chain->getChainList().empty());
    }
    {
        cktest::LogCapture log;
        // A bare certificate is not a PKCS#7 structure and is not taken as a bundle of one.
        auto chain = chainOf(h.der("server"));
        EXPECT_EQ(chain->getSize(), 0u);
        EXPECT_TRUE(logged(" CertChain::LoadCert hlcPKCS7ParseBinary error"));
        EXPECT_EQ(chain->getServerCert(), nullptr);
    }
    // The builder's bundle reads like openssl's.
    auto built = chainOf(p7({h.der("server"), h.der("inter"), h.der("root")}));
    EXPECT_EQ(built->getSize(), 3u);
}

TEST(CertChainTests, FindStringAndCaPattern)
{
    // The match lies at index 2. A limit of 4 returns two characters, which is 4 minus the index,
    // while limits of 2 and 1, not beyond the index, return that many characters. A limit of 100
    // runs to the end of the string.
    EXPECT_EQ(CertChain::findString("abcdef", "cd", 4), "cd");
    EXPECT_EQ(CertChain::findString("abcdef", "cd", 2), "cd");
    EXPECT_EQ(CertChain::findString("abcdef", "cd", 1), "c");
    EXPECT_EQ(CertChain::findString("abcdef", "cd", 100), "cdef");
    EXPECT_EQ(CertChain::findString("abcdef", "xy", 100), "");
    // basicConstraints with cA TRUE, not critical: a CA. In a certificate the
    // extension lies further in than the 12-byte window.
    const std::string lead(16, '\x11');
    // The 16 lead bytes put the extension past index 12, as in a real certificate. From the OID
    // tag to the end of cA it takes 12 bytes here; the critical flag in the next string adds three
    // more, 01 01 FF, and makes it 15.
    std::string plainCa = lead + std::string("\x30\x0C\x06\x03\x55\x1D\x13\x04\x05\x30\x03\x01\x01\xFF", 14);
    EXPECT_FALSE(CertChain::isServerSert(plainCa));
    // The critical flag pushes cA out of the first window: not a CA.
    std::string criticalCa = lead + std::string("\x30\x0F\x06\x03\x55\x1D\x13\x01\x01\xFF\x04\x05\x30\x03\x01\x01\xFF", 17);
    EXPECT_TRUE(CertChain::isServerSert(criticalCa));
    // This test only looks for the mark of a CA, so a string without one passes, even an empty
    // one. The binary test refuses empty input.
    EXPECT_TRUE(CertChain::isServerSert(""));
    EXPECT_FALSE(CertChain::isServerCertFromBinary(nullptr, 0));
}

TEST(CertChainTests, RootsAndKeyUsage)
{
    PKIFX_REQUIRE();
    // The verify functions return 0 for success, unlike isRootCert(), which returns true.
    EXPECT_EQ(CertChain::verifyRootCert(certOf("root")), 0);
    // Root means self-signed here, so a self-signed server certificate counts too.
    EXPECT_TRUE(CertChain::isRootCert(certOf("selfServer")));
    EXPECT_EQ(CertChain::verifyRootCert(certOf("inter")), 1);
    EXPECT_EQ(CertChain::verifyRootCert(nullptr), 1);
    // Two roots are the same only if both name and key agree; the two cases below change one of
    // them at a time.
    EXPECT_EQ(CertChain::verifyTwoRootCerts(certOf("root"), certOf("root")), 0);
    EXPECT_EQ(CertChain::verifyTwoRootCerts(certOf("rootRenamed"), certOf("root")), 1) << "same key, other name";
    EXPECT_EQ(CertChain::verifyTwoRootCerts(certOf("foreignRoot"), certOf("root")), 1) << "same name, other key";

    EXPECT_EQ(CertChain::checkKeyUsage(certOf("root")), 0);
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("inter")), 0);
    // keyCertSign + cRLSign only: the bit string is two bits shorter than
    // inter's, and the named bit is still found.
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("interCaKU")), 0);
    cktest::LogCapture log;
    // Without a role argument the certificate is judged as an issuer. The same certificate passes
    // further down when it is checked as a server.
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("interNoCertSign")), 4);
    EXPECT_TRUE(logged("InvalidKeyUsage"));
    // The server certificate needs digitalSignature, keyEncipherment or
    // keyAgreement; an issuer keyCertSign.
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("server"), CertChain::Role::Server), 0);
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("server"), CertChain::Role::Issuer), 4);
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("interCaKU"), CertChain::Role::Server), 4);
    EXPECT_EQ(CertChain::checkKeyUsage(certOf("interNoCertSign"), CertChain::Role::Server), 0);
    KeyPair key(21), issuer(22);
    CertSpec spec;
    auto noKeyUsage = std::make_shared<Cert>(sec(buildCert(spec, key, issuer, spec.alg)));
    // A missing keyUsage gives -1 and a keyUsage without the needed bit gives 4. validateCert()
    // refuses the certificate in the first case as well.
    EXPECT_EQ(CertChain::checkKeyUsage(noKeyUsage), -1);
    EXPECT_FALSE(CertChain::validateCert(noKeyUsage));
    EXPECT_TRUE(CertChain::validateCert(certOf("inter")));
    EXPECT_FALSE(CertChain::validateCert(certOf("interExpired")));
    EXPECT_TRUE(logged("validateCert cert, failure time checking"));

    // The last self-signed certificate of a bundle, whatever its name.
    auto root = CertChain::getRootCert(bundleOf({"root", "inter", "rootRenamed", "server"}));
    // Both root and rootRenamed are self-signed, and the later one wins although the server's path
    // does not end there.
    ASSERT_TRUE(root);
    EXPECT_EQ(plain(root->certData), hierarchy().der("rootRenamed"));
    EXPECT_EQ(CertChain::getRootCert(bundleOf({"inter", "server"})), nullptr);
}

// Extensions as the chain checks read them, on certificates written byte by
// byte: keyUsage bits at any encoding length, basicConstraints and its path
// length, malformed values and critical extensions nobody reads.
Bytes extension(const Bytes &oidDer, bool critical, const Bytes &inner)
{
    // DER leaves out a value equal to its default, so the critical flag, FALSE by default, is
    // written only when it is TRUE. The inner value is wrapped in an OCTET STRING.
    std::vector<Bytes> parts{element(0x06, oidDer)};
    if (critical)
        parts.push_back(element(0x01, {0xFF}));
    parts.push_back(element(0x04, inner));
    return seq(parts);
}
const Bytes kBasicConstraints{0x55, 0x1D, 0x13}, kKeyUsage{0x55, 0x1D, 0x0F};
// The first octet of the argument is the number of unused bits at the end, and the bits follow
// from the highest down. In 02 04 two bits are unused and the last used one is bit 5, keyCertSign.
Bytes keyUsage(const Bytes &bitString) { return extension(kKeyUsage, true, element(0x03, bitString)); }
// Takes elements that are already encoded. Empty content gives an empty SEQUENCE, in which cA has
// its default value FALSE.
Bytes caFlags(const Bytes &content) { return extension(kBasicConstraints, true, seq({content})); }

// Builds root, issuer and server certificate with three keys and changes only the extensions of
// the issuer, so a different path length can come from nothing else.
TEST(CertChainTests, ExtensionsOfIssuers)
{
    KeyPair rootKey(31), issuerKey(32), leafKey(33);
    CertSpec rootSpec;
    rootSpec.subject = {utf8(hlcASNOidid_at_commonName, "Ext Root")};
    rootSpec.extensions = caFlags(element(0x01, {0xFF}));
    const Bytes root = buildSelfSigned(rootSpec, rootKey);
    // Name, serial and key stay the same in each variant, so the one server certificate, signed
    // with the issuer key, fits them all.
    auto issuerWith = [&](const Bytes &extensions) {
        CertSpec spec;
        spec.serial = {0x05};
        spec.issuer = rootSpec.subject;
        spec.subject = {utf8(hlcASNOidid_at_commonName, "Ext Issuer")};
        spec.extensions = extensions;
        return buildCert(spec, issuerKey, rootKey, spec.alg);
    };
    CertSpec leafSpec;
    leafSpec.serial = {0x06};
    leafSpec.issuer = {utf8(hlcASNOidid_at_commonName, "Ext Issuer")};
    leafSpec.subject = {utf8(hlcASNOidid_at_commonName, "ext.test")};
    leafSpec.extensions = concat({keyUsage({0x07, 0x80}), serverAuthExtension()});
    const Bytes leaf = buildCert(leafSpec, leafKey, issuerKey, leafSpec.alg);
    auto leafCert = std::make_shared<Cert>(sec(leaf));
    EXPECT_EQ(CertChain::checkKeyUsage(leafCert, CertChain::Role::Server), 0) << "digitalSignature alone";

    const Bytes ca = caFlags(element(0x01, {0xFF}));
    // The path includes the server certificate. A length of 3 means the issuer was accepted, 0
    // that it was found but refused, and 1 that it could not be read, which leaves the server
    // certificate alone.
    struct {
        const char *what;
        Bytes extensions;
        size_t path; // length of the assembled path: 3, or 0 when refused
        // (a value that libhlcrypt already refuses to parse leaves the issuer
        // unfound: the path stops below it)
    } cases[] = {
        {"keyCertSign in one octet", concat({ca, keyUsage({0x02, 0x04})}), 3},
        {"keyCertSign with decipherOnly in a second octet", concat({ca, keyUsage({0x07, 0x04, 0x80})}), 3},
        {"keyUsage without keyCertSign", concat({ca, keyUsage({0x01, 0x82})}), 0},
        {"keyUsage without content octets", concat({ca, keyUsage({0x00})}), 1},
        {"no basicConstraints", keyUsage({0x02, 0x04}), 0},
        {"cA FALSE", concat({caFlags({}), keyUsage({0x02, 0x04})}), 0},
        {"path length 0 over the server certificate",
         concat({caFlags(concat({element(0x01, {0xFF}), element(0x02, {0x00})})), keyUsage({0x02, 0x04})}), 3},
        {"path length of five octets",
         concat({caFlags(concat({element(0x01, {0xFF}), element(0x02, {0x01, 0, 0, 0, 0})})),
                 keyUsage({0x02, 0x04})}),
         3},
        {"negative path length",
         concat({caFlags(concat({element(0x01, {0xFF}), element(0x02, {0xFF})})), keyUsage({0x02, 0x04})}), 0},
        {"basicConstraints with a trailing element",
         concat({caFlags(concat({element(0x01, {0xFF}), element(0x02, {0x00}), element(0x05, {})})),
                 keyUsage({0x02, 0x04})}),
         1},
        {"basicConstraints that is no SEQUENCE",
         concat({extension(kBasicConstraints, true, element(0x01, {0xFF})), keyUsage({0x02, 0x04})}), 1},
        {"critical extension nobody reads",
         concat({ca, keyUsage({0x02, 0x04}), extension({0x2A, 0x03, 0x04}, true, element(0x05, {}))}), 0},
        {"the same extension not critical",
         concat({ca, keyUsage({0x02, 0x04}), extension({0x2A, 0x03, 0x04}, false, element(0x05, {}))}), 3},
    };
    // Some values worked out: keyUsage 01 82 sets bits 0 and 6, digitalSignature and cRLSign, but
    // not bit 5. The five-octet path length is 2^32 and is accepted, while FF is the INTEGER -1
    // and is refused. Path length 0 allows no further CA below the issuer, but a server
    // certificate is still allowed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cktest::LogCapture log;
        EXPECT_EQ(CertChain::assembleCertChain(leafCert, {str(issuerWith(c.extensions)), str(root)}).size(), c.path);
    }

    // A server certificate with a critical extension nobody reads is no
    // start of a path.
    leafSpec.extensions = concat({keyUsage({0x07, 0x80}), serverAuthExtension(),
                                  extension({0x2A, 0x03, 0x04}, true, element(0x05, {}))});
    // Rebuilt with the changed extensions; leafCert above keeps the old ones. The issuer offered
    // below is a good one, so the refusal must come from the server certificate itself.
    auto critical = std::make_shared<Cert>(sec(buildCert(leafSpec, leafKey, issuerKey, leafSpec.alg)));
    cktest::LogCapture log;
    EXPECT_FALSE(CertChain::validateCert(critical, CertChain::Role::Server));
    EXPECT_TRUE(logged("validateCert cert, unsupported critical extension"));
    EXPECT_TRUE(CertChain::assembleCertChain(critical, {str(issuerWith(concat({ca, keyUsage({0x02, 0x04})}))),
                                                        str(root)})
                    .empty());
}

TEST(CertChainTests, ServerCertificateSearch)
{
    PKIFX_REQUIRE();
    // The server certificate is found by its properties and not by its place, here the last of
    // three.
    auto server = bundleOf({"root", "inter", "server"})->getServerCert();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->properties().subject.commonName, "server.test");
    EXPECT_EQ(bundleOf({"root", "inter"})->getServerCert(), nullptr);
    cktest::LogCapture log;
    // With two candidates none is chosen: the search returns null and does not take the first.
    EXPECT_EQ(bundleOf({"server", "server2", "inter"})->getServerCert(), nullptr);
    EXPECT_TRUE(logged("getServerCert many server certs, abort"));
    EXPECT_EQ(bundleOf({"serverExpired", "inter"})->getServerCert(), nullptr);
    EXPECT_TRUE(logged("getServerCert server cert, failure time checking"));

    const auto &h = hierarchy();
    // The binary form holds the server certificate to its dates as well.
    cktest::capturedLines().clear();
    // The log was cleared just before, because the bundle search above left the same message and
    // the next check would pass on that old line.
    EXPECT_EQ(CertChain::getServerCertFromBinary({h.derStr("root"), h.derStr("serverExpired")}), nullptr);
    EXPECT_TRUE(logged("getServerCert server cert, failure time checking"));
    EXPECT_TRUE(CertChain::getServerCertFromBinary({h.derStr("root"), h.derStr("server")}));
    EXPECT_EQ(CertChain::getServerCertFromBinary({h.derStr("server"), h.derStr("server2")}), nullptr);
    EXPECT_EQ(CertChain::getServerCertFromBinary({}), nullptr);

    // A CA that carries serverAuth and marks basicConstraints critical counts
    // as a server certificate.
    KeyPair key(23);
    CertSpec spec;
    spec.extensions = concat({caExtension(true), serverAuthExtension()});
    Bytes criticalCa = buildSelfSigned(spec, key);
    // The binary test gives opposite answers for the two CAs built here, which differ only in the
    // critical flag of basicConstraints.
    EXPECT_TRUE(CertChain::isServerCertFromBinary(criticalCa.data(), criticalCa.size()));
    spec.extensions = concat({caExtension(false), serverAuthExtension()});
    Bytes plainCa = buildSelfSigned(spec, key);
    EXPECT_FALSE(CertChain::isServerCertFromBinary(plainCa.data(), plainCa.size()));
    auto chain = chainOf(p7({h.der("server"), criticalCa, h.der("inter"), h.der("root")}));
    // The critical CA counts as a second server certificate beside the real one, so the bundle is
    // ambiguous and yields 6.
    EXPECT_EQ(chain->VerifyChain(bundleOf({"root"})), 6);
}

TEST(CertChainTests, PathAssembly)
{
    PKIFX_REQUIRE();
    auto chain = bundleOf({"root", "inter", "server"});
    auto path = chain->assembleCertChain(certOf("server"));
    // The path runs from the server certificate at index 0 up to the root, whatever the order of
    // the bundle.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[1]->properties().subject.commonName, "Test Inter");
    EXPECT_EQ(path[2]->properties().subject.commonName, "Test Root");
    EXPECT_EQ(chain->findSignedBy(certOf("root")), nullptr) << "a root has no issuer";
    // An issuer that is present but expired empties the path, whereas with no candidates at all,
    // as below, the path still holds the server certificate. Callers must tell size 0 from size 1.
    EXPECT_EQ(bundleOf({"root", "interExpired", "server"})->assembleCertChain(certOf("server")).size(), 0u);
    const auto &h = hierarchy();
    EXPECT_EQ(CertChain::assembleCertChain(certOf("server"), {}).size(), 1u);
    EXPECT_EQ(CertChain::assembleCertChain(certOf("server"), {h.derStr("inter"), h.derStr("root")}).size(), 3u);
}

// The verification codes of a server bundle against local roots and CRLs.
struct VerifyCase {
    // Also the source of the test name, so it must stay distinct within the table; googletest
    // rejects duplicate parameter names.
    const char *what;
    std::vector<std::string> bundle;
    std::vector<std::string> roots;
    std::vector<std::string> crls; // empty: no CRL check
    // As the cases show: 0 valid, 1 no matching local root, 3 revoked, 5 an intermediate that was
    // refused, 6 a missing CRL or no single usable server certificate, 8 an incomplete path.
    int expect;
};
// The CRL cases fix what identifies a certificate. A longer serial that begins with the same bytes
// is a different one, and a serial listed by the root does not touch a certificate issued by the
// intermediate. A CRL is needed for both issuers on the path, or the result is 6.
const VerifyCase verifyCases[] = {
    {"valid", {"server", "inter", "root"}, {"root"}, {}, 0},
    {"valid, bundle order reversed", {"root", "inter", "server"}, {"root"}, {}, 0},
    {"valid with the CRLs of both CAs", {"server", "inter", "root"}, {"root"}, {"rootCrlEmpty", "interCrlEmpty"}, 0},
    {"local root with the same key under another name", {"server", "inter", "root"}, {"rootRenamed"}, {}, 1},
    {"local root with the same name and another key", {"server", "inter", "root"}, {"foreignRoot"}, {}, 1},
    {"no self-signed local root", {"server", "inter", "root"}, {"inter"}, {}, 1},
    {"revoked server", {"server", "inter", "root"}, {"root"}, {"rootCrlEmpty", "interCrl"}, 3},
    {"revocation dated in the future", {"server2", "inter", "root"}, {"root"}, {"rootCrlEmpty", "interCrl"}, 0},
    {"longer serial with the same first bytes",
     {"server", "inter", "root"},
     {"root"},
     {"interCrlPrefix", "rootCrlEmpty"},
     0},
    {"revoked intermediate", {"server", "inter", "root"}, {"root"}, {"crlInter", "interCrlEmpty"}, 3},
    {"the root's CRL revokes the server's serial", {"server", "inter", "root"}, {"root"}, {"crl", "interCrlEmpty"}, 0},
    {"only the root's CRL", {"server", "inter", "root"}, {"root"}, {"rootCrlEmpty"}, 6},
    {"only the intermediate's CRL", {"server", "inter", "root"}, {"root"}, {"interCrlEmpty"}, 6},
    {"expired intermediate", {"server", "interExpired", "root"}, {"root"}, {}, 5},
    {"intermediate with keyCertSign and cRLSign only", {"server", "interCaKU", "root"}, {"root"}, {}, 0},
    {"intermediate without keyCertSign", {"server", "interNoCertSign", "root"}, {"root"}, {}, 5},
    {"missing intermediate", {"server", "root"}, {"root"}, {}, 8},
    {"peer's own root", {"foreignServer", "foreignRoot"}, {"root"}, {}, 1},
    {"expired server", {"serverExpired", "inter", "root"}, {"root"}, {}, 6},
    {"two server certificates", {"server", "server2", "inter", "root"}, {"root"}, {}, 6},
    {"no server certificate", {"inter", "root"}, {"root"}, {}, 6},
};

// googletest finds this by the argument's type, so it must stay in the same namespace as
// VerifyCase. Without it a failure prints the raw bytes of the structure.
void PrintTo(const VerifyCase &c, std::ostream *os) { *os << vrt::test::caseTestName(c.what); }

class VerifyCodes : public ::testing::TestWithParam<VerifyCase> {
};

TEST_P(VerifyCodes, Verify)
{
    PKIFX_REQUIRE();
    const VerifyCase &c = GetParam();
    SCOPED_TRACE(c.what);
    std::shared_ptr<CertChain> crl;
    // With no CRLs named the pointer stays null, which turns the revocation check off. An empty
    // chain object in its place would count as an unreadable CRL and give 6.
    if (!c.crls.empty())
        crl = chainOf(crls(c.crls), CertChain::Crls);
    EXPECT_EQ(bundleOf(c.bundle)->Verify(bundleOf(c.roots), crl), c.expect);
}

INSTANTIATE_TEST_SUITE_P(CertChain, VerifyCodes, ::testing::ValuesIn(verifyCases),
                         [](const ::testing::TestParamInfo<VerifyCase> &i) {
                             return vrt::test::caseTestName(i.param.what);
                         });

TEST(CertChainVerify, EmptyInputsAndBadCrl)
{
    PKIFX_REQUIRE();
    auto chain = bundleOf({"server", "inter", "root"});
    cktest::LogCapture log;
    // The single byte gives a chain without certificates, and that is treated like a missing one,
    // on the side of the roots as well as on the side of the peer.
    EXPECT_EQ(chain->Verify(chainOf(Bytes{1}), nullptr), 6);
    EXPECT_TRUE(logged("Root Cert or CA Cert chain ary empty."));
    EXPECT_EQ(chainOf(Bytes{1})->Verify(bundleOf({"root"}), nullptr), 6);
    EXPECT_EQ(chain->Verify(nullptr, nullptr), 6);
    // A revocation list that is given but does not parse clears no one.
    EXPECT_EQ(chain->Verify(bundleOf({"root"}), chainOf(Bytes{1, 2}, CertChain::Crls)), 6);
    // VerifyChain() reports missing roots as 1, where Verify() above gives 6 for the same null
    // argument.
    EXPECT_EQ(chain->VerifyChain(nullptr), 1);
}

// A CRL decides only about certificates of its own issuer (name and key);
// a certificate whose issuer's CRL is not there fails the check (6).
TEST(CertChainVerify, CrlChecksOnRecords)
{
    PKIFX_REQUIRE();
    auto cas = bundleOf({"inter", "root"});
    CRL rootCrl(sec(hierarchy().der("rootCrlEmpty"))), revokesInter(sec(hierarchy().der("crlInter")));
    CRL interCrl(sec(hierarchy().der("interCrl")));
    // The root has issued both certificates in this chain, itself included, so its CRL alone is
    // enough here.
    EXPECT_EQ(CertChain::checkCurrentChainByCRL(rootCrl.getHlCRL(), cas->getX509Chain()), 0);
    EXPECT_EQ(CertChain::checkCurrentChainByCRL(revokesInter.getHlCRL(), cas->getX509Chain()), 3);
    // The intermediate's CRL says nothing about certificates issued by the root, so the check is
    // left without an answer and gives 6, not 0.
    EXPECT_EQ(CertChain::checkCurrentChainByCRL(interCrl.getHlCRL(), cas->getX509Chain()), 6);
    CRL interClear(sec(hierarchy().der("interCrlEmpty")));
    // The server is revoked, which gives 3 although no CRL covers the intermediate. A revocation
    // that was found outweighs a missing list; with the empty list below the same chain gives 6.
    EXPECT_EQ(CertChain::checkCurrentChainByCRL(interCrl.getHlCRL(), bundleOf({"server", "inter"})->getX509Chain()), 3);
    EXPECT_EQ(
        CertChain::checkCurrentChainByCRL(interClear.getHlCRL(), bundleOf({"server", "inter"})->getX509Chain()), 6)
        << "inter's issuer is not in the chain";
    // No CRL means no check, so a null pointer gives 0 while a CRL of the wrong issuer gives 6.
    EXPECT_EQ(CertChain::checkCurrentChainByCRL(nullptr, cas->getX509Chain()), 0);
    auto roots = bundleOf({"root"}), inter = bundleOf({"inter"});
    cktest::LogCapture log;
    // The revoked intermediate is passed first in one chain and then in the other. The code is 3
    // both times, and only the log text tells which chain held it.
    EXPECT_EQ(cas->checkCertsByCRL(revokesInter.getHlCRL(), inter->getX509Chain(), roots->getX509Chain()), 3);
    EXPECT_TRUE(logged("check_current_cain_by_CRL localP7bX509Chain error"));
    EXPECT_EQ(cas->checkCertsByCRL(revokesInter.getHlCRL(), roots->getX509Chain(), inter->getX509Chain()), 3);
    EXPECT_TRUE(logged("check_current_cain_by_CRL localX509Chain error"));
    EXPECT_EQ(cas->checkCertsByCRL(rootCrl.getHlCRL(), roots->getX509Chain(), inter->getX509Chain()), 0);
}

// Several DER CRLs back to back make one CRL chain; one that does not parse
// spoils it.
TEST(CertChainLoad, SeveralCrls)
{
    PKIFX_REQUIRE();
    auto two = chainOf(crls({"rootCrlEmpty", "interCrl"}), CertChain::Crls);
    ASSERT_EQ(two->getSize(), 2u);
    // getCrlChain() returns the first list; the later ones are reached through getCrls(), in the
    // order of the input.
    EXPECT_EQ(two->getCrlChain()->getIssuer(), "Test Root");
    EXPECT_EQ(two->getCrls()[1]->getIssuer(), "Test Inter");
    cktest::LogCapture log;
    Bytes spoiled = crls({"rootCrlEmpty"});
    // A complete DER element, so it is taken as the next list, but it is not a CRL. The good list
    // before it is dropped too.
    Bytes bad = seq({element(0x02, {0x05})});
    spoiled.insert(spoiled.end(), bad.begin(), bad.end());
    EXPECT_EQ(chainOf(spoiled, CertChain::Crls)->getSize(), 0u);
    // Bytes after a list that start no further DER element are left to the
    // CRL parser, which reads the one list as it always did.
    Bytes trailing = crls({"rootCrlEmpty"});
    // A lone SEQUENCE tag without a length is no complete element, which is the difference from
    // the spoiled input above.
    trailing.push_back(0x30);
    EXPECT_EQ(chainOf(trailing, CertChain::Crls)->getSize(), 1u);
    EXPECT_EQ(bundleOf({"server", "inter", "root"})->Verify(bundleOf({"root"}), chainOf(spoiled, CertChain::Crls)),
              6);
}

// The peer's certificates followed by the trusted root: success only when
// the path ends at that root.
struct BinaryCase {
    const char *what;
    std::vector<std::string> peer;
    // A path that ends at a root other than the trusted one gives 8 here, while Verify() reports 1
    // for a peer's own root.
    int expect;
};
// Neither a matching name nor a matching key makes a root trusted by itself, and a self-signed
// server certificate cannot vouch for itself.
const BinaryCase binaryCases[] = {
    {"valid", {"server", "inter"}, 0},
    {"valid, the peer sends the root too", {"inter", "server", "root"}, 0},
    {"ends at the peer's own root of the trusted name", {"foreignServer", "foreignRoot"}, 8},
    {"lone self-signed server certificate", {"selfServer"}, 8},
    {"ends at a root with the trusted key under another name", {"server", "inter", "rootRenamed"}, 8},
    {"missing intermediate", {"server"}, 8},
    {"expired intermediate", {"server", "interExpired"}, 5},
    {"two server certificates", {"server", "server2", "inter"}, 6},
    {"no server certificate", {"inter"}, 6},
};

void PrintTo(const BinaryCase &c, std::ostream *os) { *os << vrt::test::caseTestName(c.what); }

class BinaryChains : public ::testing::TestWithParam<BinaryCase> {
};

TEST_P(BinaryChains, Verify)
{
    PKIFX_REQUIRE();
    const BinaryCase &c = GetParam();
    SCOPED_TRACE(c.what);
    std::vector<std::string> ders;
    for (const auto &n : c.peer)
        ders.push_back(hierarchy().derStr(n));
    // The trusted root goes last, after whatever the peer sent. When the peer sends the root too,
    // it is in the list twice, and that must not disturb the result.
    ders.push_back(hierarchy().derStr("root"));
    EXPECT_EQ(CertChain::verifyBinaryChain(ders), c.expect);
}

// Each row becomes a test of its own, named after its description, so one failing chain does not
// hide the others.
INSTANTIATE_TEST_SUITE_P(CertChain, BinaryChains, ::testing::ValuesIn(binaryCases),
                         [](const ::testing::TestParamInfo<BinaryCase> &i) {
                             return vrt::test::caseTestName(i.param.what);
                         });

// An empty list has neither a trusted root nor a server certificate, and gives 6 without reading a
// last element.
TEST(CertChainVerify, EmptyBinaryChain) { EXPECT_EQ(CertChain::verifyBinaryChain({}), 6); }

TEST(CertChainVerify, Pkcs7CaBundles)
{
    PKIFX_REQUIRE();
    const auto &h = hierarchy();
    KeyPair key(24);
    CertSpec spec;
    // This end date has passed, so the self-signed certificate below is expired from the start.
    spec.notAfter = "210101000000Z";
    Bytes expiredRoot = buildSelfSigned(spec, key);
    struct Case {
        const char *what;
        Bytes bundle, crl;
        int expect;
    } cases[] = {
        {"root and intermediate", h.bundle({"root", "inter"}), {}, 0},
        {"with a CRL that revokes others", h.bundle({"root", "inter"}), h.der("crl"), 0},
        {"with a CRL that revokes the intermediate", h.bundle({"root", "inter"}), h.der("crlInter"), 3},
        {"with the intermediate's CRL only", h.bundle({"root", "inter"}), h.der("interCrlEmpty"), 6},
        {"with the CRLs of both", h.bundle({"root", "inter"}), crls({"interCrl", "rootCrlEmpty"}), 0},
        {"CRL that does not parse", h.bundle({"root", "inter"}), Bytes{1, 2, 3}, 6},
        {"no bundle", {}, {}, 6},
        {"bundle that does not parse", Bytes{1, 2, 3}, {}, 6},
        {"no self-signed certificate", h.bundle({"inter", "server"}), {}, 8},
        {"expired root", p7({expiredRoot}), {}, 2},
    };
    // An empty CRL string means no revocation check, but three bytes that do not parse give 6. An
    // expired root has its own code 2, and a bundle without a self-signed certificate gives 8.
    // With the intermediate's CRL only, nothing covers the certificates issued by the root, hence
    // 6.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CertChain::verifyPkcs7CaCert(str(c.bundle), str(c.crl)), c.expect);
    }
}

} // namespace

} // namespace certchain_test
