/*
 * Decides what a certificate request asks of each kind of subject, judges single answers and fills
 * in what was left out. A caller walks the rows of subjectFields in order, passes the label, type,
 * length and flags of a row with the answer to subjectFieldProblem, and stores an accepted answer
 * through the row's member pointer. completeSubject belongs after the last answer, because it
 * builds on the stored names and INN. Nothing is kept between calls; the state is the caller's
 * CertRequestData.
 */
#include "certreq/subject_fields.h"

#include "certreq/validation.h"
#include "messages/catalogue.h"
#include "messages/formatted.h"

#include <utf8.h>

namespace msg = vrt::messages;

namespace {

// The kinds whose common name may be left empty, as completeSubject can build it. Kind 3 also has
// to give a surname and given name but is not among them, so its common name stays mandatory.
bool isPerson(int t)
{
    return t == 2 || t == 4;
}

std::string complaint(cli::Error &e, const std::string &label, RequestFieldType type, ProblemWording wording)
{
    if (wording == ProblemWording::Window)
        return type == RF_EMAIL || type == RF_EMAIL_ALT ? std::string(msg::email_address_invalid())
                                                        : msg::field_invalid(label);
    // The validator does not know which field it checked, so the label is written into the error
    // before the text is made from it.
    e.argument(label);
    return validation::error_text(e);
}

} // namespace

std::vector<SubjectField> subjectFields(int t)
{
    std::vector<SubjectField> out;
    if (!CertRequestData::isSupportedType(t))
        return out;
    using D = CertRequestData;
    const bool person = isPerson(t);
    if (t != 5) {
        out.push_back({"surname", &D::surname, msg::request_surname(), RF_SURNAME, 1024, person || t == 3, false});
        out.push_back(
            {"givenName", &D::givenName, msg::request_given_name(), RF_GIVEN_NAME, 1024, person || t == 3, false});
    }
    // A person's common name defaults to the names.
    out.push_back({"commonName", &D::commonName, msg::request_common_name(std::string()), RF_COMMON_NAME, 1024,
                   !person, false});
    // Kind 4 is asked nothing about an organization, and kind 5 gives the organization's name
    // without unit or position.
    if (t != 4) {
        out.push_back({"organizationName", &D::organizationName, msg::request_org_name(), RF_ORGANIZATION, 1024,
                       t == 2, false});
        if (t != 5) {
            out.push_back({"organizationUnitName", &D::organizationUnitName, msg::request_org_unit_name(),
                           RF_ORG_UNIT, 128, false, false});
            out.push_back({"position", &D::title, msg::request_title(), RF_TITLE, 128, t == 3, false});
        }
    }
    out.push_back({"countryName", &D::countryName, msg::request_country(), RF_COUNTRY, 2, false, false});
    const bool address = t == 3 || t == 5;
    out.push_back(
        {"stateName", &D::stateName, msg::request_state_or_province_name(), RF_STATE, 128, address, false});
    out.push_back({"localityName", &D::localityName, msg::request_locality(), RF_LOCALITY, 128, address, false});
    out.push_back(
        {"streetAddress", &D::streetAddress, msg::request_street_address(), RF_STREET, 128, address, false});
    if (t != 5)
        out.push_back({"email", &D::email, msg::request_email(), RF_EMAIL, 128, false, false});
    // A legal entity gives the ten digits of its INN; "00" makes them twelve.
    if (t == 5)
        out.push_back({"inn", &D::inn, msg::request_inn(), RF_INN, 10, true, true});
    else
        out.push_back({"inn", &D::inn, msg::request_inn(), RF_INN, 12, t == 3, true});
    // exact binds a given answer only: an optional field may stay empty, because
    // subjectFieldProblem looks at emptiness before length.
    if (t != 5)
        out.push_back({"snils", &D::snils, msg::request_snils(), RF_SNILS, 11, person, true});
    // One registration number at most: 15 digits for kind 4, 13 for the others, and none for kind
    // 2. Kind 1 may leave its number out.
    if (t == 4)
        out.push_back({"ogrnip", &D::ogrnip, msg::request_ogrnip(), RF_OGRNIP, 15, true, true});
    else if (t != 2)
        out.push_back({"ogrn", &D::ogrn, msg::request_ogrn(), RF_OGRN, 13, t != 1, true});
    out.push_back({"dnsName", &D::dnsName, msg::request_dns_name(), RF_DNS_NAME, 128, false, false});
    out.push_back({"uriLink", &D::uriLink, msg::request_uri_link(), RF_URI_LINK, 1024, false, false});
    out.push_back({"ip_adress", &D::ipAddress, msg::request_ip_adress(), RF_IP_ADDRESS, 15, false, false});
    out.push_back({"emailAlt", &D::emailAlt, msg::request_email_alt(), RF_EMAIL_ALT, 128, false, false});
    return out;
}

std::string subjectFieldProblem(const std::string &label, const std::string &value, bool mandatory,
                                RequestFieldType type, int maxLength, bool exact, ProblemWording wording)
{
    // The order of the checks matters: the later ones may count on a value that is not empty, and
    // after the UTF-8 test on one that can be decoded.
    if (value.empty())
        return mandatory ? msg::request_mandatory_field() : std::string();
    // E-mail fields leave here with the validator's verdict, so maxLength and exact do not apply
    // to them; the limit is the 128 set below.
    if (type == RF_EMAIL || type == RF_EMAIL_ALT) {
        validation::Email email;
        email.string("ivan.petrov@example.ru").min(3).max(128).no_duplicates_of("@").no_repeats_of(".").trim(
            " \t\r\n");
        try {
            // A refusal arrives as an exception, so reaching the next line means the address is
            // accepted.
            email.check(value);
            return {};
        } catch (cli::Error &e) {
            return complaint(e, label, type, wording);
        }
    }
    if (!utf8::is_valid(value.begin(), value.end()))
        return msg::field_invalid();
    // Counts code points, not bytes: 128 Cyrillic letters fit a limit of 128 although they take
    // 256 bytes. utf8::distance throws on malformed text, hence the validity test before it.
    const auto count = static_cast<long>(utf8::distance(value.begin(), value.end()));
    if (exact && count != maxLength)
        return msg::error_value_size_not_equal(maxLength);
    if (!exact && count > maxLength)
        return msg::error_value_too_long(maxLength);
    if (!CertRequestData::isValidField(value, type))
        return type == RF_TEXT || type == RF_NON_REQUEST ? std::string(msg::field_invalid())
                                                         : msg::field_invalid(label);
    try {
        if (type == RF_DNS_NAME)
            validation::DNSName().check(value);
        else if (type == RF_URI_LINK)
            validation::URILink().check(value);
        else if (type == RF_IP_ADDRESS)
            validation::IpAddress().check(value);
    } catch (cli::Error &e) {
        return complaint(e, label, type, wording);
    }
    return {};
}

void completeSubject(CertRequestData &d)
{
    if (d.countryName.empty())
        d.countryName = "RU";
    if (isPerson(d.subjectType) && d.commonName.empty())
        d.commonName = d.surname + " " + d.givenName;
    // Meant for one call per request: "1234567890" becomes "001234567890", and a second call would
    // put two more zeros in front.
    if (d.subjectType == 5)
        d.inn = "00" + d.inn;
}
