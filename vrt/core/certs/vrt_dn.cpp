/*
 * Copies certificate names and properties from two differently shaped sources, the PkiProperties
 * structures and a parsed crypto::x509Cert, into the same plain value types, so that later code
 * need not know which source was used.
 */
#include "certs/vrt_dn.h"

#include "crypto/x509cert.h"

#include <ctime>

namespace UserInterface {

// This source fills ten fields; givenName to ogrnip stay empty.
VrtDn::VrtDn(const DistinguishedName &dn)
    : commonName(dn.commonName), surname(dn.surname), country(dn.country), locality(dn.locality),
      stateOrProvince(dn.stateOrProvince), streetAddress(dn.street), organization(dn.organization),
      orgUnit(dn.organizationalUnit), description(dn.description), email(dn.email)
{
}

VrtDn::VrtDn(const crypto::Description &d)
{
    *this = d;
}

VrtDn &VrtDn::operator=(const crypto::Description &d)
{
    // Every field is overwritten, so nothing of an earlier name survives a reassignment; a field
    // added to VrtDn needs its line here too.
    commonName = d.commonName;
    surname = d.surname;
    country = d.country;
    locality = d.locality;
    stateOrProvince = d.stateOrProvince;
    streetAddress = d.streetAddress;
    organization = d.organization;
    orgUnit = d.orgUnit;
    description = d.spare;
    email = d.email;
    givenName = d.givenName;
    title = d.title;
    snils = d.SNILS;
    ogrn = d.OGRN;
    inn = d.INN;
    innle = d.INNLE;
    ogrnip = d.OGRNIP;
    return *this;
}

bool VrtDn::operator==(const VrtDn &o) const
{
    // These ten are the fields both sources fill, so the same name can match whichever it came
    // from. Two names that differ only in inn are equal.
    return commonName == o.commonName && surname == o.surname && country == o.country &&
           locality == o.locality && stateOrProvince == o.stateOrProvince && streetAddress == o.streetAddress &&
           organization == o.organization && orgUnit == o.orgUnit && description == o.description &&
           email == o.email;
}

// The broken-down validity bounds are UTC: timegm, not mktime, so that the
// local time zone does not move them.
CertProps::CertProps(const PkiProperties::Properties &p) : subject(p.subject), issuer(p.issuer)
{
    // timegm may normalize the structure it is given, so it works on copies of the const input.
    struct tm after = p.notAfter;
    struct tm before = p.notBefore;
    notAfter = static_cast<int64_t>(timegm(&after));
    notBefore = static_cast<int64_t>(timegm(&before));
}

CertProps::CertProps(std::shared_ptr<crypto::x509Cert> cert)
{
    // A null certificate leaves empty names, an empty serial and both bounds 0.
    if (!cert)
        return;
    crypto::Description subjectDescription;
    crypto::Description issuerDescription;
    cert->info(subjectDescription, issuerDescription);
    subject = subjectDescription;
    issuer = issuerDescription;
    notBefore = cert->validNotBefore();
    notAfter = cert->validNotAfter();
    serial = cert->getSerial();
}

} // namespace UserInterface
