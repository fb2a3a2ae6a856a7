/*
 * Holds the certificate request record's secret handling and the validation of its fields. The
 * central check, isValidField, passes a value through successive filters: a table of permitted
 * characters, a ban on double spaces, extra bans for names, a character rule chosen by field type,
 * and finally the shape of an e-mail address or the country list. The character rules are small
 * predicates that one shared UTF-8 walk applies to a string. The tables are filled during static
 * initialization and not changed afterwards. Assignment and destruction overwrite the two stored
 * secrets.
 */
#include "certreq/cert_request_data.h"

#include "regexp/matcher.h"
#include "secrets/password_rules.h"

#include <hlcrypt/hlc_instance.h>
#include <utf8.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Builds the general set of 155 code points. ASCII is added in pieces because some characters are
// left out: the angle brackets, the backslash, the caret, the backquote, the braces, the bar and
// the tilde.
std::vector<uint32_t> allowedCodePoints()
{
    std::vector<uint32_t> out{U' '};
    for (uint32_t c = U'!'; c <= U'/'; ++c)
        out.push_back(c);
    for (uint32_t c = U'0'; c <= U'9'; ++c)
        out.push_back(c);
    for (uint32_t c : {U':', U';', U'=', U'?', U'@'})
        out.push_back(c);
    for (uint32_t c = U'A'; c <= U'Z'; ++c)
        out.push_back(c);
    for (uint32_t c : {U'[', U']', U'_'})
        out.push_back(c);
    for (uint32_t c = U'a'; c <= U'z'; ++c)
        out.push_back(c);
    // The letters U+0401 and U+0451 lie outside the contiguous Cyrillic range added below, so they
    // need entries of their own, as do the quotation marks and the numero sign.
    for (uint32_t c : {0x0401u, 0x00ABu, 0x0451u, 0x2116u, 0x00BBu})
        out.push_back(c);
    for (uint32_t c = 0x0410; c <= 0x044F; ++c)
        out.push_back(c);
    return out;
}

std::string encode(const std::vector<uint32_t> &codePoints)
{
    std::string out;
    utf8::utf32to8(codePoints.begin(), codePoints.end(), std::back_inserter(out));
    return out;
}

bool contains(const std::vector<uint32_t> &set, uint32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); }

// Every code point other than U+0000 passes `rule`; false for text that is
// not UTF-8, which a field must never hold.
template <class Rule>
bool allCodePoints(const std::string &value, Rule rule)
{
    // Must come before the walk: utf8::next throws on malformed input, and after this check it
    // cannot. An empty string passes, since the loop has nothing to refuse.
    if (!utf8::is_valid(value.begin(), value.end()))
        return false;
    for (auto it = value.begin(); it != value.end();) {
        const uint32_t c = utf8::next(it, value.end());
        if (c != 0 && !rule(c))
            return false;
    }
    return true;
}

// Takes a full code point, so digits of other scripts are not accepted.
bool isAsciiDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// The address syntax of the subject's e-mail: a dot-atom or quoted local
// part, then a domain of labels or an address literal.
const char kEmailExpression[] =
    "^$|(?:[a-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
    "|\"(?:[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f\\x21\\x23-\\x5b\\x5d-\\x7f]|\\\\[\\x01-\\x09\\x0b\\x0c\\x0e-\\x7f])*\")"
    "@(?:(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)+[a-z0-9](?:[a-z0-9-]*[a-z0-9])?"
    "|\\[(?:(?:(2(5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9]))\\.){3}"
    "(?:(2(5[0-5]|[0-4][0-9])|1[0-9][0-9]|[1-9]?[0-9])|[a-z0-9-]*[a-z0-9]:"
    "(?:[\\x01-\\x08\\x0b\\x0c\\x0e-\\x1f\\x21-\\x5a\\x53-\\x7f]|\\\\[\\x01-\\x09\\x0b\\x0c\\x0e-\\x7f])+)\\])";

bool emailShapeIsValid(const std::string &v)
{
    const size_t at = v.find('@');
    if (at == std::string::npos || at < 1 || at > 64)
        return false;
    const size_t dot = v.find('.', at);
    if (dot == std::string::npos || dot - at < 2 || dot - at > 64)
        return false;
    if (v.size() - dot > 64)
        return false;
    // Static, so the expression is compiled on the first call that gets this far and reused later.
    static const RegExp::Matcher matcher(kEmailExpression);
    return matcher.Process(v) == 1;
}

// The space, 0x20, is outside the range; the address parser admits it in one place by a separate
// test.
bool isPrintable(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// strchr also finds the terminating zero of its list, so without the first test a zero byte would
// count as special.
bool isSpecial(unsigned char c) { return c != 0 && std::strchr("()<>@,;:\\\"[]", c) != nullptr; }

} // namespace

// The last three bytes are one character, U+2116 in UTF-8, so this list has to be searched by
// characters and not by single bytes.
const std::string CertRequestData::forbidden_cn_symbols = "():;@\"%&+\xE2\x84\x96";
const std::string CertRequestData::forbidden_keyname_symbols = "?!*/";
// This table and the string after it both call the builder, so neither depends on the other being
// initialized first. They are filled at run time, so a static initializer in another source file
// may still find them empty.
const std::vector<uint32_t> CertRequestData::allowed_unicode_codepoints = allowedCodePoints();
const std::string CertRequestData::allowed_unicode_symbols = encode(allowedCodePoints());
const std::vector<uint32_t> CertRequestData::additional_locality_codepoints = {U' ', U'"', U'%', U'&', U'\'',
                                                                               U'+', 0x00AB, 0x2116, 0x00BB};
const std::vector<uint32_t> CertRequestData::additional_street_codepoints = {U',', U'.', U':'};

// Runs before the strings release their memory, so the current contents are overwritten while the
// buffers still belong to this object.
CertRequestData::~CertRequestData()
{
    hlc_memreset_s(keyPassword.data(), static_cast<int64_t>(keyPassword.size()));
    hlc_memreset_s(ksPin.data(), static_cast<int64_t>(ksPin.size()));
}

CertRequestData &CertRequestData::operator=(const CertRequestData &o)
{
    // Without this return, assigning a record to itself would wipe the secrets and then copy the
    // wiped bytes.
    if (this == &o)
        return *this;
    // The wipe has to precede the copies below: if a longer value makes the string reallocate, its
    // old buffer goes back to the heap already overwritten.
    hlc_memreset_s(keyPassword.data(), static_cast<int64_t>(keyPassword.size()));
    hlc_memreset_s(ksPin.data(), static_cast<int64_t>(ksPin.size()));
    // The members are copied by hand, so a field added to the class must be added here too. The
    // copy constructor is defaulted and picks it up by itself.
    requestFileName = o.requestFileName;
    commonName = o.commonName;
    surname = o.surname;
    givenName = o.givenName;
    title = o.title;
    email = o.email;
    streetAddress = o.streetAddress;
    localityName = o.localityName;
    stateName = o.stateName;
    countryName = o.countryName;
    organizationName = o.organizationName;
    organizationUnitName = o.organizationUnitName;
    snils = o.snils;
    ogrn = o.ogrn;
    inn = o.inn;
    innle = o.innle;
    ogrnip = o.ogrnip;
    dnsName = o.dnsName;
    uriLink = o.uriLink;
    ipAddress = o.ipAddress;
    emailAlt = o.emailAlt;
    keyAlgorithm = o.keyAlgorithm;
    keyUsage = o.keyUsage;
    extendedKeyUsages = o.extendedKeyUsages;
    signatureToolClass = o.signatureToolClass;
    keyPassword = o.keyPassword;
    printableFormName = o.printableFormName;
    rasVersion = o.rasVersion;
    provider = o.provider;
    pemForm = o.pemForm;
    printableForm = o.printableForm;
    ksType = o.ksType;
    ksPath = o.ksPath;
    ksExtra = o.ksExtra;
    // Only the pointer is copied, so both records then refer to the same device and neither frees
    // it.
    device = o.device;
    kcName = o.kcName;
    ksPin = o.ksPin;
    subjectType = o.subjectType;
    return *this;
}

bool CertRequestData::isNumericCodePoint(uint32_t c) { return isAsciiDigit(c); }

bool CertRequestData::isLatinSymbol(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool CertRequestData::isAlphabetCodePoint(uint32_t c)
{
    // The range covers the 64 letters from U+0410 to U+044F; the two codes before it are the
    // Cyrillic letters that lie outside it.
    return isLatinSymbol(c) || c == 0x0401 || c == 0x0451 || (c >= 0x0410 && c <= 0x044F);
}

bool CertRequestData::isTitleCodePoint(uint32_t c)
{
    return isAlphabetCodePoint(c) || isNumericCodePoint(c) || c == ' ' || c == '\'' || c == '-' || c == 0x00AB ||
           c == 0x00BB;
}

// Widens the title rule by the numero sign alone, so a change to the title rule also changes this
// one.
bool CertRequestData::isOrgUnitCodePoint(uint32_t c) { return isTitleCodePoint(c) || c == 0x2116; }

bool CertRequestData::isLocalityCodePoint(uint32_t c)
{
    return isAlphabetCodePoint(c) || isNumericCodePoint(c) || contains(additional_locality_codepoints, c);
}

bool CertRequestData::isStreetCodePoint(uint32_t c)
{
    return isLocalityCodePoint(c) || contains(additional_street_codepoints, c);
}

// This is the outer limit for request fields other than e-mail; the rule picked by type narrows it
// further.
bool CertRequestData::isValidUtf8RequestField(const std::string &value)
{
    return allCodePoints(value, [](uint32_t c) { return contains(allowed_unicode_codepoints, c); });
}

bool CertRequestData::isValidSymbolsInField(const std::string &value, RequestFieldType type)
{
    switch (type) {
    case RF_ORGANIZATION:
    case RF_TITLE:
        return allCodePoints(value, isTitleCodePoint);
    case RF_ORG_UNIT:
        return allCodePoints(value, isOrgUnitCodePoint);
    // State and locality share the street rule, so a comma, a full stop and a colon are accepted
    // in them as well.
    case RF_STATE:
    case RF_LOCALITY:
    case RF_STREET:
        return allCodePoints(value, isStreetCodePoint);
    // Digits alone are checked, not how many there are or whether a check digit fits.
    case RF_INN:
    case RF_SNILS:
    case RF_OGRN:
    case RF_OGRNIP:
        return allCodePoints(value, isAsciiDigit);
    // The rule accepts everything, but the walk still refuses text that is not UTF-8.
    default:
        return allCodePoints(value, [](uint32_t) { return true; });
    }
}

bool CertRequestData::isValidNonRequestField(const std::string &value)
{
    // A byte search is enough here, because the four characters are ASCII and bytes of a
    // multi-byte UTF-8 sequence are 0x80 or higher.
    return value.find_first_of("\"&<>") == std::string::npos;
}

bool CertRequestData::isValidField(const std::string &value, RequestFieldType type)
{
    // Empty counts as valid for every type, so whether a field is mandatory must be decided by the
    // caller.
    if (value.empty())
        return true;
    // Returns before the UTF-8 and spacing rules, which therefore do not apply to such values.
    if (type == RF_NON_REQUEST)
        return isValidNonRequestField(value);
    // E-mail is exempt because its expression admits characters the table lacks, such as the tilde
    // and braces. Its encoding is still checked by the rule for its type.
    if (type != RF_EMAIL && !isValidUtf8RequestField(value))
        return false;
    if (value.find("  ") != std::string::npos)
        return false;
    // The general table admits these symbols, so names need a further ban: a common name "a:b"
    // passes the table and is refused here.
    if ((type == RF_COMMON_NAME || type == RF_SURNAME || type == RF_GIVEN_NAME) &&
        utf8StringContainsOneOf(value, forbidden_cn_symbols))
        return false;
    if (!isValidSymbolsInField(value, type))
        return false;
    if (type == RF_EMAIL)
        return emailShapeIsValid(value);
    if (type == RF_COUNTRY)
        return CheckCountryCode(value);
    return true;
}

// The comparison is exact and case-sensitive: "RU" is found, "ru" is not.
bool CertRequestData::CheckCountryCode(const std::string &value)
{
    static const char *const kCountries[] = {
        "RU", "AF", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH",
        "BD", "BB", "BY", "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BV", "BR", "IO", "BN", "BG", "BF", "BI",
        "KH", "CM", "CA", "CV", "KY", "CF", "TD", "CL", "CN", "CX", "CC", "CO", "KM", "CG", "CD", "CK", "CR", "CI",
        "HR", "CU", "CY", "CZ", "DK", "DJ", "DM", "DO", "TP", "EC", "EG", "SV", "GQ", "ER", "EE", "ET", "FK", "FO",
        "FJ", "FR", "FX", "GF", "PF", "TF", "GA", "GM", "GE", "DE", "GH", "GI", "GR", "GL", "GD", "GP", "GU", "GT",
        "GN", "GW", "GY", "HT", "HM", "HN", "HK", "HU", "IS", "IN", "ID", "IR", "IQ", "IE", "IL", "IT", "JM", "JP",
        "JO", "KZ", "KE", "KI", "KP", "KR", "KW", "KG", "LA", "LV", "LB", "LS", "LR", "LY", "LI", "LT", "LU", "MO",
        "MK", "MG", "MW", "MY", "MV", "ML", "MT", "MH", "MQ", "MR", "MU", "YT", "MX", "FM", "MD", "MC", "MN", "MS",
        "MA", "MZ", "MM", "NA", "NR", "NP", "NL", "AN", "NC", "NZ", "NI", "NE", "NG", "NU", "NF", "MP", "NO", "OM",
        "PK", "PW", "PS", "PA", "PG", "PY", "PE", "PH", "PN", "PL", "PT", "PR", "QA", "RE", "RO", "RW", "SH", "KN",
        "LC", "PM", "VC", "WS", "SM", "ST", "SA", "SN", "SC", "SL", "SG", "SK", "SI", "SB", "SO", "ZA", "GS", "ES",
        "LK", "SD", "SR", "SJ", "SZ", "SE", "CH", "SY", "TW", "TJ", "TZ", "TH", "TG", "TK", "TO", "TT", "TN", "TR",
        "TM", "TC", "TV", "UG", "UA", "AE", "GB", "US", "UM", "UY", "UZ", "VU", "VA", "VE", "VN", "VG", "VI", "WF",
        "EH", "YE", "YU", "ZM", "ZW"};
    // Ties the number of entries to the list, so both must change together. It also catches a lost
    // comma, which would join two codes into one string and lower the count.
    static_assert(sizeof kCountries / sizeof kCountries[0] == 239, "the country list");
    return std::any_of(std::begin(kCountries), std::end(kCountries), [&](const char *c) { return value == c; });
}

// Looks at the alphabet and not at the structure: an empty string or "@@" passes.
bool CertRequestData::IsValidEMailField(std::string &value)
{
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return isAsciiDigit(c) || isLatinSymbol(c) || std::strchr("@.-_+", c) != nullptr;
    });
}

int CertRequestData::spcEmailIsValid(const char *address)
{
    if (!address || !*address)
        return 0;
    const unsigned char *c = reinterpret_cast<const unsigned char *>(address);
    const unsigned char *start = c;
    // The local part.
    for (; *c; ++c) {
        // A quoted part may begin at the start of the address, after a dot, or right after another
        // quote; a quote elsewhere falls through to the special characters and is refused.
        if (*c == '"' && (c == start || c[-1] == '.' || c[-1] == '"')) {
            for (++c; *c && *c != '"'; ++c) {
                // A backslash lets the next character be a space, which is refused unescaped. If
                // the string ends after the backslash, the zero is not printable and the function
                // returns before stepping past the end.
                if (*c == '\\') {
                    ++c;
                    if (*c != ' ' && !isPrintable(*c))
                        return 0;
                } else if (!isPrintable(*c)) {
                    return 0;
                }
            }
            if (!*c)
                return 0;
            ++c;
            if (*c == '@')
                break;
            if (*c != '.')
                return 0;
            continue;
        }
        if (*c == '@')
            break;
        if (!isPrintable(*c) || isSpecial(*c))
            return 0;
    }
    // Catches an empty local part, one that ends in a dot, and a string that ran out before an at
    // sign.
    if (c == start || c[-1] == '.' || *c != '@')
        return 0;
    // The domain.
    const unsigned char *domain = ++c;
    if (!*domain)
        return 0;
    int dots = 0;
    for (; *c; ++c) {
        if (*c == '.') {
            // Refuses an empty label, whether at the start of the domain or between two dots. The
            // first test also keeps the look back inside the domain.
            if (c == domain || c[-1] == '.')
                return 0;
            ++dots;
        } else if (!isPrintable(*c) || isSpecial(*c)) {
            return 0;
        }
    }
    return dots > 0 ? 1 : 0;
}

// The bounds are the lowest and highest subject types the record defines, so a new type needs the
// upper one raised.
bool CertRequestData::isSupportedType(int subjectType) { return subjectType >= 1 && subjectType <= 5; }
