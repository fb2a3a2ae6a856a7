/*
 * Checks host names, links, IPv4 addresses and e-mail addresses, and words the errors of such
 * checks. Each check first demands UTF-8, then combines cli::Validator rules with a test of its
 * own for what those rules would let through. A refusal leaves as a thrown cli::Error, so a caller
 * needs a try block and not just the returned bool. The error carries the value but no field name;
 * the caller adds that with argument before error_text makes the line.
 */
#include "certreq/validation.h"

#include "messages/text_format.h"

#include <utf8.h>

#include <algorithm>
#include <iostream>

namespace validation {

namespace {

const char kDnsPattern[] = "^$|(^(?=.{0,128}$)^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]*[a-zA-Z0-9])\\.)*"
                           "([A-Za-z]|[A-Za-z][A-Za-z0-9\\-]*[A-Za-z0-9]))$";
// Besides the reserved characters, RFC 3986's unreserved ones and
// percent-encoded octets: "http://host.example" is a link.
const char kUriPattern[] = "^$|(ftp|http|http[s]|ldap|telnet|mailto|urn|news|tel|tel[net])?:\\/"
                           "(?:\\/(?:[a-z0-9A-Z\\;\\/?\\#\\[\\]\\@\\!\\$\\&'\\(\\)\\*\\+\\,\\;\\=.\\-_~]"
                           "|%[0-9A-Fa-f]{2})+){1,}";
// The three alternatives cover 250 to 255, 200 to 249, and 0 to 199. Leading zeros are admitted,
// as in "007".
const char kOctet[] = "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])";
// Limits the characters only; the length and the places of the dots are checked in Email::check.
const char kEmailLocalPattern[] = "[a-zA-Z0-9\\-\\_\\.\\*\\!\\#\\$\\%\\&\\'\\+\\/\\=\\?\\^\\`\\{\\|\\}\\~]+";
const char kEmailLabelPattern[] = "[a-zA-Z0-9\\-]+";
const char kTrimmed[] = " \t\r\n";

// One octet followed by three times a dot and an octet.
std::string ipPattern()
{
    std::string p = kOctet;
    for (int i = 0; i < 3; ++i)
        p += std::string("\\.") + kOctet;
    return p;
}

// Does not return, so the code after a call may count on the tested condition. The expected
// format, when the validator has one, travels as the error's help and ends up behind "must satisfy
// the condition" in error_text.
[[noreturn]] void invalid(const cli::Validator &v, const std::string &value)
{
    cli::Error e(cli::Error::invalid_value);
    e.value(value);
    if (v.has(cli::Rule::unit))
        e.help(v.get(cli::Rule::unit).asString());
    throw e;
}

// Text that is not UTF-8 is an invalid value like any other: the rules'
// character handling would otherwise escape as a conversion exception.
void requireUtf8(const cli::Validator &v, const std::string &value)
{
    if (!utf8::is_valid(value.begin(), value.end()))
        invalid(v, value);
}

size_t count(const std::string &s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

// The English format is both the key of the translation and the text handed over beside it, so a
// change of wording here needs the same change in the catalogue.
template <class... Args>
std::string text(const char *english, const Args &...args)
{
    return vrt::messages::detail::format_or_english(english, vrt::messages::detail::tr(english), args...);
}

} // namespace

DNSName::DNSName() { string("domain.subdomain").max(128).pattern(kDnsPattern); }

bool DNSName::check(const std::string &value) const
{
    requireUtf8(*this, value);
    // The pattern alone would accept a single label such as "localhost".
    if (count(value, '.') < 1)
        invalid(*this, value);
    return cli::Validator().max(128).pattern(kDnsPattern).check(value);
}

URILink::URILink()
{
    string("scheme ':' hier-part [ '?' query ] [ '#' fragment ]").max(1024).pattern(kUriPattern);
}

bool URILink::check(const std::string &value) const
{
    requireUtf8(*this, value);
    if (value.find(":/") == std::string::npos)
        invalid(*this, value);
    return cli::Validator().max(1024).pattern(kUriPattern).trim(kTrimmed).check(value);
}

IpAddress::IpAddress() { string("ххх.ххх.ххх.ххх").max(15).pattern(ipPattern()); }

bool IpAddress::check(const std::string &value) const
{
    requireUtf8(*this, value);
    // Requires four parts before the pattern looks at their ranges.
    if (count(value, '.') != 3)
        invalid(*this, value);
    return cli::Validator().max(15).pattern(ipPattern()).bad_bounds(".").trim(kTrimmed).check(value);
}

bool Email::check(const std::string &value) const
{
    requireUtf8(*this, value);
    // Runs the rules the caller set on this object, such as the total length. The qualified name
    // is needed: a plain check would call this method again without end.
    cli::Validator::check(value);
    // The first "@" splits the address. A second one would fall into the domain, whose label
    // pattern has no such character.
    const size_t at = value.find('@');
    if (at == std::string::npos)
        invalid(*this, value);
    cli::Validator().min(1).max(64).pattern(kEmailLocalPattern).no_duplicates_of(".").bad_bounds(".").check(
        value.substr(0, at));
    // These rules hold for one label, not for the whole domain: it starts with a letter and does
    // not end with a hyphen.
    const cli::Validator label = cli::Validator()
                                     .min(1)
                                     .max(63)
                                     .pattern(kEmailLabelPattern)
                                     .cannot_start_with("0123456789-")
                                     .cannot_end_with("-");
    const std::string domain = value.substr(at + 1);
    // For "mail.example" the loop checks "mail", moves start to 5, checks "example" and stops as
    // no dot is left. An empty domain, a doubled dot or a dot at the end gives an empty label,
    // which goes through the same check with its minimum of 1. A domain of one label is accepted.
    for (size_t start = 0;;) {
        const size_t dot = domain.find('.', start);
        label.check(domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return true;
}

std::string error_text(const cli::Error &error)
{
    // What help means depends on the code: the offending character for a bad start or end, the
    // bound for a length or size error, the condition for an invalid value.
    const std::string argument = error.argument(), value = error.value(), help = error.help();
    std::string line;
    switch (error.code()) {
    case cli::Error::require_argument:
        line = text("Missed the required argument: %s", argument);
        break;
    case cli::Error::invalid_argument:
        line = text("Invalid argument: %s", argument);
        break;
    case cli::Error::invalid_value:
        line = text("The %s argument value '%s' is invalid", argument, value);
        if (error.hasHelp())
            line += "; " + text("must satisfy the condition: %s", help);
        break;
    case cli::Error::invalid_start:
        line = text("The %s argument value '%s' starts with invalid character: '%s'", argument, value, help);
        break;
    case cli::Error::invalid_end:
        line = text("The %s argument value '%s' ends with invalid character: '%s'", argument, value, help);
        break;
    case cli::Error::empty_value:
        line = text("The %s argument requires non-empty value", argument);
        break;
    case cli::Error::duplicate_char:
        line = text("The %s argument value '%s' has duplicate character: '%s'", argument, value, help);
        break;
    case cli::Error::duplicate_value:
        line = text("The %s argument has duplicate value '%s'", argument, value);
        break;
    case cli::Error::repetitive_char:
        line = text("The %s argument value '%s' has repetitive character: '%s'", argument, value, help);
        break;
    case cli::Error::wrong_type:
        line = text("The %s argument value has wrong type: %s; expected: %s", argument, value, help);
        break;
    case cli::Error::need_value:
        line = text("The %s argument needs a value", argument);
        if (error.hasHelp())
            line += ": " + help;
        break;
    case cli::Error::need_help:
        line = help;
        break;
    case cli::Error::multiple:
        line = text("Duplication of the argument %s", argument);
        break;
    case cli::Error::too_short:
        line = text("The %s argument value '%s' length is less than %s", argument, value, help);
        break;
    case cli::Error::too_long:
        line = text("The %s argument value '%s' length is larger than %s", argument, value, help);
        break;
    case cli::Error::too_small:
        line = text("The %s argument value '%s' is less than %s", argument, value, help);
        break;
    case cli::Error::too_large:
        line = text("The %s argument value '%s' is larger than %s", argument, value, help);
        break;
    // Codes without a wording of their own show the exception's what text.
    default:
        line = text("Failed to parse the argument %s: %s", argument, std::string(error.what()));
        break;
    }
    return line;
}

void print_error(const cli::Error &error)
{
    std::cout << error_text(error) << std::endl;
}

} // namespace validation
