// Names and certificate properties from their three sources.
#include "cert_fixtures.h"

#include "certs/vrt_dn.h"

#include "crypto/x509cert.h"
#include <auth/cert.h>

#include <gtest/gtest.h>

namespace vrt_dn_test {

namespace {

using UserInterface::CertProps;
using UserInterface::VrtDn;

// Every field gets its own text, so a value copied into the wrong field can't pass unnoticed.
crypto::Description fullDescription()
{
    crypto::Description d;
    d.commonName = "cn";
    d.country = "RU";
    d.locality = "loc";
    d.stateOrProvince = "st";
    d.organization = "org";
    d.orgUnit = "ou";
    d.spare = "spare";
    d.email = "e@x";
    d.surname = "sn";
    d.givenName = "gn";
    d.title = "t";
    d.streetAddress = "street";
    d.SNILS = "snils";
    d.OGRN = "ogrn";
    d.INNLE = "innle";
    d.INN = "inn";
    d.OGRNIP = "ogrnip";
    return d;
}

TEST(VrtDnTest, FromDescriptionAndDistinguishedName)
{
    const VrtDn a(fullDescription());
    EXPECT_EQ(a.commonName, "cn");
    EXPECT_EQ(a.streetAddress, "street");
    EXPECT_EQ(a.description, "spare"); // copied along; never filled by the parser
    EXPECT_EQ(a.inn, "inn");
    EXPECT_EQ(a.innle, "innle");
    EXPECT_EQ(a.ogrnip, "ogrnip");

    // Values are given by position, and the order differs from the description above: the surname
    // comes second and the street stands before the organization.
    DistinguishedName dn{"cn", "sn", "RU", "loc", "st", "street", "org", "ou", "desc", "server", "e@x", "other"};
    const VrtDn b(dn);
    EXPECT_EQ(b.description, "desc");
    EXPECT_EQ(b.email, "e@x");
    // The distinguished name supplies none of these seven, so they must stay empty.
    for (const std::string *f : {&b.givenName, &b.title, &b.snils, &b.ogrn, &b.inn, &b.innle, &b.ogrnip})
        EXPECT_EQ(*f, "");
}

TEST(VrtDnTest, EqualityOverTheFirstTenFields)
{
    const VrtDn base(fullDescription());
    // Pointers to members let one loop change a single field at a time. Two names that differ only
    // in these fields, for example in inn, still compare equal, so equality doesn't prove that it
    // is the same person.
    std::string VrtDn::*const ignored[] = {&VrtDn::givenName, &VrtDn::title, &VrtDn::snils, &VrtDn::ogrn,
                                           &VrtDn::inn, &VrtDn::innle, &VrtDn::ogrnip};
    for (auto field : ignored) {
        VrtDn other(base);
        other.*field += "x";
        EXPECT_TRUE(other == base);
    }
    std::string VrtDn::*const compared[] = {&VrtDn::commonName, &VrtDn::surname, &VrtDn::country,
                                            &VrtDn::locality, &VrtDn::stateOrProvince, &VrtDn::streetAddress,
                                            &VrtDn::organization, &VrtDn::orgUnit, &VrtDn::description,
                                            &VrtDn::email};
    // Appending "x" to any one of these ten, such as "cn" to "cnx", must be enough to make the
    // names differ.
    for (auto field : compared) {
        VrtDn other(base);
        other.*field += "x";
        EXPECT_FALSE(other == base);
    }
}

TEST(CertPropsTest, ThreeSourcesAgree)
{
    EXPECT_EQ(CertProps().notAfter, 0);
    EXPECT_EQ(CertProps().notBefore, 0);
    // The checks on the empty object above need no certificate and run even when the fixtures are
    // absent.
    if (certfx::dir().empty())
        GTEST_SKIP() << "no fixtures";
    const auto der = certfx::bytes("user.der");

    auto x509 = std::make_shared<crypto::x509Cert>();
    ASSERT_TRUE(x509->load(der));
    const CertProps fromX509(x509);

    // The same DER bytes feed both parsers, so any difference below comes from the parsing or the
    // conversion, not from the input.
    const SecContainer bytes(reinterpret_cast<const unsigned char *>(der.data()),
                             reinterpret_cast<const unsigned char *>(der.data()) + der.size());
    Cert cert(bytes);
    ASSERT_EQ(cert.state, PkiProperties::Parsed);
    const CertProps fromProps(cert.props);

    EXPECT_EQ(fromX509.subject.commonName, "Viewer User");
    EXPECT_EQ(fromX509.issuer.commonName, "Viewer Inter");
    // This equality covers only the ten compared fields; agreement on the others, such as inn,
    // isn't shown here.
    EXPECT_TRUE(fromX509.subject == fromProps.subject);
    EXPECT_TRUE(fromX509.issuer == fromProps.issuer);
    EXPECT_EQ(fromX509.notBefore, fromProps.notBefore);
    EXPECT_EQ(fromX509.notAfter, fromProps.notAfter);
    // Only the x509 source carries the serial number, here the single byte 0x20. Properties built
    // from the parsed Cert leave it empty, so code that needs the serial can't take it from there.
    EXPECT_EQ(fromX509.serial, std::vector<char>{0x20});
    EXPECT_TRUE(fromProps.serial.empty());

    // The explicit std::move makes the move constructor run; a plain temporary could be built in
    // place without it.
    CertProps moved(std::move(CertProps(x509)));
    EXPECT_EQ(moved.serial, std::vector<char>{0x20});
}

} // namespace

} // namespace vrt_dn_test
