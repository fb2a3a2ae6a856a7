// cli::Validator: rule order, code-point counting, normalisation, mapping and
// the help fragment.
#include "cli/error.h"
#include "cli/validator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace cli_validator_test {

using cli::Error;
using cli::Rule;
using cli::Validator;
using cli::Value;

namespace {

// One row of the check table. The last two fields matter only when check throws; rows that expect
// the text to pass leave them empty, and they are never compared.
struct CheckCase {
    const char *name;
    Validator validator;
    const char *text;
    Error::Code code; // no_error: the text passes
    // What Error::value() must return. This is the tested text, except for a pattern that cannot
    // be compiled, where it is the pattern itself.
    const char *value;
    // What Error::help() must return: the bound, pattern, key list or single character that the
    // text broke. It is empty when there is nothing to quote, as for a text that fails number
    // conversion.
    const char *help;
};

// The keys that boolean() puts in the glossary, in stored order. The check error lists them
// without braces or a default mark, while print() adds both.
const char *const kBoolHelp = "off, on, n, y, yes, no, false, true";

} // namespace

TEST(CliValidator, CheckTable)
{
    const Error::Code ok = Error::no_error;
    // Setter order plays no part in these rows; rule order does. With several offending
    // characters, the set's order decides: for the set "ba" and the text "abab", 'a' is the first
    // to recur in the text, yet 'b' is reported because it comes first in the set. The "type
    // untested" row passes because one_of({}) empties the glossary that boolean() supplied,
    // leaving nothing to match "maybe" against.
    const CheckCase cases[] = {
        // nonempty comes before every other rule
        {"empty nonempty", Validator().string().min(3).pattern("x+").nonempty(), "", Error::empty_value, "", ""},
        // an empty text without nonempty is still tested
        {"empty min string", Validator().string().min(1), "", Error::too_short, "", "1"},
        {"empty min integer", Validator().integer().min(1), "", Error::invalid_value, "", ""},
        {"empty pattern", Validator().pattern("[a-z]+"), "", Error::invalid_value, "", "[a-z]+"},
        {"empty glossary", Validator().one_of({"a", "b"}), "", Error::invalid_value, "", "a, b"},
        {"empty bounds", Validator().bad_bounds(" "), "", ok, "", ""},
        // lengths count code points
        {"min 3 short", Validator().string().min(3), "ab", Error::too_short, "ab", "3"},
        {"min 3 accent", Validator().string().min(3), "ab\xc3\xa9", ok, "", ""},
        {"min 3 cyrillic", Validator().string().min(3), "абв", ok, "", ""},
        {"max 3 cyrillic", Validator().string().max(3), "абв", ok, "", ""},
        {"max 3 cyrillic long", Validator().string().max(3), "абвг", Error::too_long, "абвг", "3"},
        {"min without type", Validator().min(2), "я", Error::too_short, "я", "2"},
        // numeric bounds go through the conversion
        {"integer min", Validator().integer("n").min(1), "0", Error::too_small, "0", "1"},
        {"integer min ok", Validator().integer("n").min(1), "1", ok, "", ""},
        {"integer not a number", Validator().integer("n").min(1), "x", Error::invalid_value, "x", ""},
        {"integer max", Validator().integer().max(365), "366", Error::too_large, "366", "365"},
        {"integer no bound", Validator().integer(), "x", ok, "", ""},
        {"real with integer bound", Validator().real().min(1).max(2), "0.5", ok, "", ""},
        // pattern: the whole text, Perl syntax, wide characters
        {"pattern partial", Validator().pattern("[0-9]+"), "12a", Error::invalid_value, "12a", "[0-9]+"},
        {"pattern whole", Validator().pattern("[0-9]+"), "12", ok, "", ""},
        {"pattern cyrillic", Validator().pattern("[а-я]{6}"), "привет", ok, "", ""},
        {"pattern broken", Validator().pattern("["), "x", Error::invalid_rule, "[", ""},
        {"pattern perl", Validator().pattern("(?:\\d{2}):(\\d{2})"), "12:30", ok, "", ""},
        // glossary keys match through conversion to the key's type
        {"one_of int", Validator().one_of({1, 2}), "01", ok, "", ""},
        {"one_of int miss", Validator().one_of({1, 2}), "3", Error::invalid_value, "3", "1, 2"},
        {"boolean yes", Validator().boolean(), "yes", ok, "", ""},
        {"boolean YES", Validator().boolean(), "YES", Error::invalid_value, "YES", kBoolHelp},
        // characters
        {"dup ok", Validator().no_duplicates_of("-"), "a-b", ok, "", ""},
        {"dup", Validator().no_duplicates_of("-"), "a-b-c", Error::duplicate_char, "a-b-c", "-"},
        {"dup set order", Validator().no_duplicates_of("ba"), "abab", Error::duplicate_char, "abab", "b"},
        {"dup cyrillic", Validator().no_duplicates_of("ё"), "ёлкё", Error::duplicate_char, "ёлкё", "ё"},
        {"repeat", Validator().no_repeats_of("."), "a..b", Error::repetitive_char, "a..b", "."},
        {"repeat ok", Validator().no_repeats_of("."), "a.b.c", ok, "", ""},
        {"repeat outside set", Validator().no_repeats_of("."), "aa", ok, "", ""},
        {"start", Validator().bad_bounds(" "), " a", Error::invalid_start, " a", " "},
        {"end", Validator().bad_bounds(" "), "a ", Error::invalid_end, "a ", " "},
        {"start before end", Validator().bad_bounds(" "), " a ", Error::invalid_start, " a ", " "},
        {"end cyrillic", Validator().cannot_end_with("ъь"), "объь", Error::invalid_end, "объь", "ь"},
        // the first failing rule in rule order is reported
        {"min before pattern", Validator().string().min(5).pattern("[a-z]+"), "AB", Error::too_short, "AB", "5"},
        {"pattern before dup", Validator().pattern("[a-]+").no_duplicates_of("-"), "a--Z", Error::invalid_value,
         "a--Z", "[a-]+"},
        {"dup before repeat", Validator().no_repeats_of("a").no_duplicates_of("a"), "aa", Error::duplicate_char, "aa",
         "a"},
        {"repeat before start", Validator().cannot_start_with("a").no_repeats_of("a"), "aa", Error::repetitive_char,
         "aa", "a"},
        {"max before glossary", Validator().max(1).one_of({"abc"}), "xy", Error::too_long, "xy", "1"},
        // check does not test the type itself
        {"type untested", Validator().boolean().one_of({}), "maybe", ok, "", ""},
    };
    for (const CheckCase &c : cases) {
        // Every row shares the same assertions, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        try {
            EXPECT_TRUE(c.validator.check(c.text));
            // Reached only when check did not throw, so a row that expects an error fails here
            // instead of slipping through.
            EXPECT_EQ(c.code, Error::no_error) << "passed";
        } catch (const Error &e) {
            // This also catches the opposite mistake: a row expecting no_error that throws fails
            // on the code.
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_STREQ(e.value(), c.value);
            EXPECT_STREQ(e.help(), c.help);
            // A validator sees only the text, so its error carries no argument name.
            EXPECT_FALSE(e.hasArgument());
        }
    }
    // 0xD0 opens a two-byte UTF-8 sequence that is never finished. The validator has no rules
    // here, so the text is decoded even when nothing would test it.
    EXPECT_THROW(Validator().check("\xd0"), std::logic_error);
}

TEST(CliValidator, AmendTable)
{
    // Amending trims first, then adds the prefix or suffix, then folds case, whatever the setter
    // order. So " a " with suffix(" ").trim(" ") becomes "a" and then "a ". Emptiness is judged
    // before trimming: "" stays "", but two spaces trim to "" and still receive the prefix, giving
    // "x". An added prefix is folded too, so "c" with prefix "ab" becomes "ABC".
    const struct {
        const char *name;
        Validator validator;
        const char *text;
        const char *amended;
    } cases[] = {
        {"trim then prefix", Validator().trim(" ").prefix("x"), "  ", "x"},
        {"empty stays empty", Validator().trim(" ").prefix("x").suffix("y"), "", ""},
        {"trim both ends", Validator().trim("_ "), "_ a b _", "a b"},
        {"trim cyrillic", Validator().trim("«»"), "«ключ»", "ключ"},
        {"suffix present", Validator().suffix(".pem"), "key.pem", "key.pem"},
        {"suffix added", Validator().suffix(".pem"), "key", "key.pem"},
        {"suffix longer than text", Validator().suffix(".pem"), "m", "m.pem"},
        {"prefix present", Validator().prefix("--"), "--a", "--a"},
        {"prefix added", Validator().prefix("--"), "a", "--a"},
        {"prefix then case", Validator().prefix("ab").upper_case(), "c", "ABC"},
        {"lower", Validator().lower_case(), "MiXeD", "mixed"},
        {"upper", Validator().upper_case(), "MiXeD", "MIXED"},
        {"trim then suffix", Validator().suffix(" ").trim(" "), " a ", "a "},
        {"no rules", Validator().nonempty(), " x ", " x "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.validator.amend(c.text), c.amended) << c.name;
    // A null pointer is taken as an empty text.
    EXPECT_EQ(Validator().trim(" ").amend(nullptr), "");
    // The byte 0xFF cannot occur in UTF-8, so decoding fails before trimming can start.
    EXPECT_THROW(Validator().trim(" ").amend("\xff"), std::logic_error);

    // Case folding is the C library's, so beyond ASCII it follows the locale.
    const std::string saved = setlocale(LC_CTYPE, nullptr);
    // setlocale returns null and changes nothing when the locale is not installed; the two checks
    // are then skipped. The old name was copied into a string beforehand, because this call may
    // overwrite the buffer that the query returned.
    if (setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_EQ(Validator().lower_case().amend("ПрИвЕт Ё"), "привет ё");
        EXPECT_EQ(Validator().upper_case().amend("привет ё"), "ПРИВЕТ Ё");
        // The locale is process-wide, so it is put back for the tests that run afterwards.
        setlocale(LC_CTYPE, saved.c_str());
    }
}

TEST(CliValidator, ApplyTable)
{
    // The glossary is applied first, the type second: "one" is replaced by the string "1", which
    // integer() then turns into 1. A matching key with no replacement yields the key in its own
    // type, so "01" against the key 1 gives 1. A text that matches no key passes through
    // unchanged, since rejecting it is the job of check.
    const struct {
        const char *name;
        Validator validator;
        const char *text;
        Value expected;
    } cases[] = {
        {"no rules", Validator(), "x", Value("x")},
        {"integer", Validator().integer(), "42", Value(42)},
        {"real", Validator().real(), "2.5", Value(2.5)},
        {"boolean", Validator().boolean(), "yes", Value(true)},
        {"boolean off", Validator().boolean(), "off", Value(false)},
        {"integer key", Validator().one_of({1, 2}), "01", Value(1)},
        {"replacement", Validator().glossary({{"tcp", Value(6)}, {"udp", Value(17)}}), "udp", Value(17)},
        {"none replacement", Validator().glossary({{"tcp", Value()}}), "tcp", Value("tcp")},
        {"replacement then type", Validator().glossary({{"one", Value("1")}}).integer(), "one", Value(1)},
        {"first key wins", Validator().glossary({{"a", Value(1)}, {"a", Value(2)}}), "a", Value(1)},
        {"no key matches", Validator().one_of({"a"}), "b", Value("b")},
    };
    for (const auto &c : cases) {
        const Value v = c.validator.apply(c.text);
        // The message includes the type because a number and a string with the same digits would
        // print alike.
        EXPECT_TRUE(v == c.expected) << c.name << ": " << v.getType() << " " << v;
    }
    // check accepts a non-number for an integer with no bounds, so the conversion in apply is
    // where such a text is refused.
    try {
        Validator().integer().apply("abc");
        ADD_FAILURE() << "converted";
    } catch (const Error &e) {
        EXPECT_EQ(e.code(), Error::invalid_value);
        EXPECT_STREQ(e.value(), "abc");
    }
}

TEST(CliValidator, PrintTable)
{
    // The unit goes inside the angle brackets, and a typed validator without one shows a type name
    // instead. A default found among the glossary keys is marked in place, otherwise it follows in
    // parentheses. Bounds of a string type are left out, and a missing end of a range stays blank,
    // as in {1..}.
    const struct {
        const char *name;
        Validator validator;
        Value defaultValue;
        const char *text;
    } cases[] = {
        {"days", Validator().integer("days").min(1).max(365), Value(30), " <days {1..365} (default: 30)>"},
        {"path", Validator().string("PATH").nonempty(), Value(), " <PATH>"},
        {"one_of", Validator().one_of({"tcp", "udp"}), Value("udp"), " {tcp, udp (default)}"},
        {"type name", Validator().integer().min(1), Value(), " <number {1..}>"},
        {"max only", Validator().real("ratio").max(2), Value(), " <ratio {..2}>"},
        {"string bounds hidden", Validator().string("name").min(1).max(8), Value(), " <name>"},
        {"boolean", Validator().boolean("switch"), Value("on"), " <switch {off, on (default), n, y, yes, no, false, true}>"},
        {"boolean no unit", Validator().boolean(), Value(), " <boolean {off, on, n, y, yes, no, false, true}>"},
        {"default only", Validator().trim(" "), Value("x y"), " (default: x y)"},
        {"real default", Validator().real(), Value(2.0), " <number (default: 2)>"},
        {"nothing", Validator(), Value(), ""},
        {"emptied glossary", Validator().unit("mode").one_of({}), Value("a"), " <mode (default: a)>"},
    };
    for (const auto &c : cases) {
        std::ostringstream os;
        c.validator.print(os, c.defaultValue);
        EXPECT_EQ(os.str(), c.text) << c.name;
    }
}

TEST(CliValidator, Setters)
{
    Validator v;
    EXPECT_FALSE(v.has(Rule::unit));
    // Reading a rule that was not set gives a none value instead of throwing.
    EXPECT_TRUE(v.get(Rule::unit).isNone());
    v.unit("a").unit("");
    EXPECT_EQ(v.get(Rule::unit).asString(), "a");
    v.integer();
    EXPECT_EQ(v.get(Rule::unit).asString(), "a"); // an empty unit keeps the old one
    // The type rule is held as a sample value of that type: 0 for integer, false for boolean.
    EXPECT_TRUE(v.get(Rule::type) == Value(0));

    // The two case rules exclude each other, and the later call removes the earlier one.
    v.upper_case().lower_case();
    EXPECT_TRUE(v.has(Rule::lower_case));
    EXPECT_FALSE(v.has(Rule::upper_case));
    v.upper_case();
    EXPECT_FALSE(v.has(Rule::lower_case));

    // One call sets two separate rules, which is why check can report the start and the end with
    // different codes.
    v.bad_bounds("-");
    EXPECT_TRUE(v.get(Rule::cannot_start_with) == Value("-"));
    EXPECT_TRUE(v.get(Rule::cannot_end_with) == Value("-"));

    // one_of replaces the glossary; boolean keeps a glossary already there
    v.one_of({"x"}).one_of({"a", "b"}).boolean();
    // The glossary is a list of key and replacement pairs, and one_of leaves each replacement
    // none. The key "x" is gone, so the second call replaced the list and did not append to it.
    EXPECT_TRUE(v.get(Rule::glossary) == (Value{Value{Value("a"), Value()}, Value{Value("b"), Value()}}));
    EXPECT_TRUE(v.get(Rule::type) == Value(false));

    Validator other;
    other.min(4).unit("b");
    // Merging copies the rules set in the right-hand side over those on the left: the unit "a"
    // becomes "b" and min is added. The glossary survives because the other validator has none.
    v += other;
    EXPECT_TRUE(v.get(Rule::min) == Value(4));
    EXPECT_EQ(v.get(Rule::unit).asString(), "b");
    EXPECT_TRUE(v.has(Rule::glossary));

    // The text is converted to the key's type before comparing, so "01" equals 1. A failed
    // conversion counts as no match and does not throw, and letter case matters for boolean words.
    EXPECT_TRUE(Validator::match("01", Value(1)));
    EXPECT_TRUE(Validator::match("1.0", Value(1.0)));
    EXPECT_FALSE(Validator::match("x", Value(1)));
    EXPECT_FALSE(Validator::match("Yes", Value(true)));
}

namespace {

// A validator of the tools' kind: the base rules, then a test of its own with
// a friendlier help text.
class HourValidator : public Validator {
public:
    bool check(const std::string &text) const override
    {
        try {
            // The qualified call runs the base rules; an unqualified one would call this override
            // again without end.
            Validator::check(text);
        } catch (Error &e) {
            // Only invalid_value gets the new help. Other codes keep the base text, such as the
            // bound that was broken.
            if (e.code() == Error::invalid_value)
                e.help("00 to 23");
            // A bare throw passes on the same error object, changed through the non-const
            // reference, so its code and value stay as the base set them.
            throw;
        }
        return true;
    }
};

} // namespace

TEST(CliValidator, DerivedCheckKeepsTheBaseRules)
{
    HourValidator v;
    // "23" fits the second alternative. "24" fits neither: the first needs a leading 0 or 1, and
    // the second allows at most 3 after the 2. The base check then throws with the pattern as
    // help, which the override replaces.
    v.pattern("([01][0-9]|2[0-3])");
    EXPECT_TRUE(v.check("23"));
    try {
        v.check("24");
        ADD_FAILURE() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.code(), Error::invalid_value);
        EXPECT_STREQ(e.value(), "24");
        EXPECT_STREQ(e.help(), "00 to 23");
    }
}

} // namespace cli_validator_test
