// Validators of the request's alternative names and e-mail addresses, and
// the one-line reports of command-line errors.
#include "certreq/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace certreq_validation_test {

namespace {

// Expected as the help text of a refused name, so it has to equal the validator's text character
// for character; the test never runs it as an expression. It describes dot-separated labels that
// start and end with a letter or digit, the last one starting with a letter.
const char kDnsPattern[] = "^$|(^(?=.{0,128}$)^(([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]*[a-zA-Z0-9])\\.)*"
                           "([A-Za-z]|[A-Za-z][A-Za-z0-9\\-]*[A-Za-z0-9]))$";

// The rules the request dialogue gives its e-mail validator.
std::unique_ptr<cli::Validator> dialogueEmail()
{
    // The rules are chained on the object in a statement of their own, and the owning pointer is
    // returned afterwards. The e-mail cases below depend on these numbers: at least 3 and at most
    // 128 characters.
    auto v = std::make_unique<validation::Email>();
    v->string("user@example.ru").min(3).max(128).no_duplicates_of("@").no_repeats_of(".").trim(" \t\r\n");
    return v;
}

struct Case {
    // A factory instead of a validator, so each row is checked by a newly built one and no state
    // passes between rows.
    std::function<std::unique_ptr<cli::Validator>()> make;
    std::string value;
    int code; // 0: accepted
    std::string help = "*"; // "*": not compared
};

// Turns a validator type into a plain function that returns the base pointer, which lets the table
// hold different types side by side.
template <class V>
std::unique_ptr<cli::Validator> make()
{
    return std::make_unique<V>();
}

TEST(RequestValidators, AcceptedAndRefusedValues)
{
    // These are Cyrillic letters, as in the validator's help text. Latin ones would look the same
    // and fail the comparison.
    const std::string xs = "ххх.ххх.ххх.ххх";
    const std::vector<Case> cases = {
        {make<validation::DNSName>, "host.example", 0},
        {make<validation::DNSName>, "www.host.example", 0},
        {make<validation::DNSName>, "a.b.c.d.example", 0},
        {make<validation::DNSName>, "localhost", 3, "domain.subdomain"},
        {make<validation::DNSName>, "-bad.example", 3, kDnsPattern},
        {make<validation::DNSName>, "host.example.", 3, kDnsPattern},
        {make<validation::DNSName>, std::string(125, 'a') + ".com", 18, "128"},
        {make<validation::URILink>, "ldap://host", 0},
        {make<validation::URILink>, "http://host.example", 0},
        {make<validation::URILink>, "https://host.example/a_b/c~d-e?q=%20x#top", 0},
        {make<validation::URILink>, "http://host/%2", 3, "*"},
        {make<validation::URILink>, "http://host/a b", 3, "*"},
        {make<validation::URILink>, "mailto:/x", 3, "*"},
        {make<validation::URILink>, "host", 3, "scheme ':' hier-part [ '?' query ] [ '#' fragment ]"},
        {make<validation::URILink>, "http://" + std::string(1018, 'a'), 18, "1024"},
        {make<validation::IpAddress>, "10.0.0.1", 0},
        {make<validation::IpAddress>, "255.255.255.255", 0},
        {make<validation::IpAddress>, "010.0.0.1", 0},
        {make<validation::IpAddress>, "999.999.999.999", 3, "*"},
        {make<validation::IpAddress>, "10.0.0.256", 3, "*"},
        {make<validation::IpAddress>, "10.0.0", 3, xs},
        {make<validation::IpAddress>, "1.2.3.4.5", 3, xs},
        {make<validation::IpAddress>, ".10.0.1", 3, "*"},
        {make<validation::IpAddress>, "100.100.100.1000", 18, "15"},
        {dialogueEmail, "a@b", 0},
        {dialogueEmail, "a@b.c", 0},
        {dialogueEmail, "first.last@mail-host.example", 0},
        {dialogueEmail, "a@1b.c", 5, "1"},
        {dialogueEmail, "a@b-.c", 6, "-"},
        {dialogueEmail, "a@b..c", 10, "."},
        {dialogueEmail, "a@b.", 17, "1"},
        {dialogueEmail, "a..b@c.d", 10, "."},
        {dialogueEmail, "a@b@c.d", 8, "@"},
        {dialogueEmail, "a.b.c@d.e", 8, "."},
        {dialogueEmail, ".a@b.c", 5, "."},
        {dialogueEmail, "a(b@c.d", 3, "*"},
        {dialogueEmail, "a@b_c.d", 3, "[a-zA-Z0-9\\-]+"},
        {dialogueEmail, "ab", 17, "3"},
        {dialogueEmail, "a@" + std::string(127, 'b'), 18, "128"},
        {dialogueEmail, "abc", 3, "user@example.ru"},
        {dialogueEmail, std::string(65, 'a') + "@b.c", 18, "64"},
        // Not UTF-8: an invalid value, never a conversion exception.
        {dialogueEmail, "a\xD0@b.c", 3, "user@example.ru"},
        {make<validation::DNSName>, "host.\xFF", 3, "domain.subdomain"},
        {make<validation::URILink>, "http://h\xC3", 3, "*"},
        {make<validation::IpAddress>, "1.2.3.\xE2\x84", 3, xs},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto v = c.make();
        if (c.code == 0) {
            // The inner check covers a false answer and the outer one an exception. Either is
            // reported for this row and the loop goes on.
            EXPECT_NO_THROW(EXPECT_TRUE(v->check(c.value)));
            continue;
        }
        try {
            // A refusal has to arrive as cli::Error. A plain return, even of false, reaches the
            // failure on the next line.
            v->check(c.value);
            ADD_FAILURE() << "accepted";
        } catch (const cli::Error &e) {
            EXPECT_EQ(c.code, e.code());
            // The help text carries the limit or the offending character, so comparing it tells
            // apart refusals that share a code.
            if (c.help != "*") {
                EXPECT_EQ(c.help, e.help());
            }
        }
    }
}

// Redirects cout for the one call and returns what was written. The old buffer is put back before
// `out` goes out of scope, as cout would otherwise keep a pointer to a destroyed buffer.
std::string printed(const cli::Error &e)
{
    std::ostringstream out;
    auto *old = std::cout.rdbuf(out.rdbuf());
    validation::print_error(e);
    std::cout.rdbuf(old);
    return out.str();
}

TEST(RequestValidators, ErrorReportsByCode)
{
    using E = cli::Error;
    struct Report {
        E error;
        std::string line;
    };
    // The help is optional for invalid_value and need_value: the sentence simply ends earlier
    // without it. For need_help the help is the whole output and the argument's name is left out.
    // In wrong_type the value holds the name of the type found. The last row has percent signs in
    // both name and value, which must come out unchanged and not be taken as format directives.
    const std::vector<Report> reports = {
        {E(E::require_argument).argument("--in"), "Missed the required argument: --in\n"},
        {E(E::invalid_argument).argument("--x"), "Invalid argument: --x\n"},
        {E(E::invalid_value).argument("DNS name").value("localhost"),
         "The DNS name argument value 'localhost' is invalid\n"},
        {E(E::invalid_value).argument("DNS name").value("localhost").help("domain.subdomain"),
         "The DNS name argument value 'localhost' is invalid; must satisfy the condition: domain.subdomain\n"},
        {E(E::invalid_start).argument("E-mail").value(".a@b").help("."),
         "The E-mail argument value '.a@b' starts with invalid character: '.'\n"},
        {E(E::invalid_end).argument("a").value("b-").help("-"), "The a argument value 'b-' ends with invalid character: '-'\n"},
        {E(E::empty_value).argument("a"), "The a argument requires non-empty value\n"},
        {E(E::duplicate_char).argument("E-mail address").value("a@b@c.d").help("@"),
         "The E-mail address argument value 'a@b@c.d' has duplicate character: '@'\n"},
        {E(E::duplicate_value).argument("a").value("v"), "The a argument has duplicate value 'v'\n"},
        {E(E::repetitive_char).argument("a").value("a..b").help("."),
         "The a argument value 'a..b' has repetitive character: '.'\n"},
        {E(E::wrong_type).argument("a").value("string").help("integer"),
         "The a argument value has wrong type: string; expected: integer\n"},
        {E(E::need_value).argument("a"), "The a argument needs a value\n"},
        {E(E::need_value).argument("a").help("<file>"), "The a argument needs a value: <file>\n"},
        {E(E::need_help).argument("a").help("usage: tool [options]"), "usage: tool [options]\n"},
        {E(E::multiple).argument("a"), "Duplication of the argument a\n"},
        {E(E::too_short).argument("a").value("ab").help("3"), "The a argument value 'ab' length is less than 3\n"},
        {E(E::too_long).argument("a").value("abcd").help("3"), "The a argument value 'abcd' length is larger than 3\n"},
        {E(E::too_small).argument("a").value("1").help("2"), "The a argument value '1' is less than 2\n"},
        {E(E::too_large).argument("a").value("3").help("2"), "The a argument value '3' is larger than 2\n"},
        {E(E::too_many).argument("a"), "Failed to parse the argument a: too many\n"},
        {E(E::invalid_value).argument("100%").value("%s"), "The 100% argument value '%s' is invalid\n"},
    };
    // The comparison runs after printed() has restored cout, so a mismatch is reported on the real
    // output.
    for (const auto &r : reports)
        EXPECT_EQ(r.line, printed(r.error));
}

} // namespace

} // namespace certreq_validation_test
