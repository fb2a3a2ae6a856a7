// cli::Value conversions, comparison and rendering; cli::Error texts.
#include "cli_test_util.h"
#include "cli/error.h"
#include "cli/value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace cli_value_test {

using cli::Error;
using cli::Value;

using cli::test::errorOf;

namespace {

Value arrayOf12() { return Value{Value(1), Value(2)}; }

// A row describes either a success or a failure, chosen by code. With no_error only expected is
// compared and the two error texts are ignored. With any other code expected is ignored and the
// error fields are compared.
struct ConversionCase {
    const char *name;
    // The table keeps the original value, so a failing row can be checked for having left its
    // value as it was.
    Value source;
    Value::Type target;
    Value expected;      // when code is no_error
    Error::Code code;    // the error expected instead
    const char *errValue; // null: not compared
    // Compared in every failing row, unlike errValue, so a row that expects no help text needs an
    // empty string here and not null.
    const char *errHelp;
};

// These are the words of Value::getBoolStrings() in the same order, joined with a comma and a
// space. The type lists in wrong_type errors are joined with a bare comma instead.
const char *const kBoolHelp = "off, on, n, y, yes, no, false, true";

} // namespace

// Successful rows go through as(), which returns a new value, and failing rows through convert(),
// which works in place and can therefore show whether a refusal altered the value. The rows with
// LONG_MIN and LONG_MAX expect a 64-bit long.
TEST(CliValue, ConversionTable)
{
    const Error::Code ok = Error::no_error;
    const Error::Code inv = Error::invalid_value;
    const Error::Code wt = Error::wrong_type;
    // Some results are easy to break. 0.0 converts to false but -0.0 to true, though the two
    // compare equal in C++. "010" reads as decimal 10, not octal 8. 2.7 and -2.7 are cut toward
    // zero to 2 and -2. Text after a number is ignored, so "7x" gives 7, while "x7" has no leading
    // number and fails.
    const ConversionCase cases[] = {
        // none
        {"none>bool", Value(), Value::boolean, Value(false), ok, "", ""},
        {"none>int", Value(), Value::integer, Value(0), ok, "", ""},
        {"none>real", Value(), Value::real, Value(0.0), ok, "", ""},
        {"none>string", Value(), Value::string, Value(""), ok, "", ""},
        // boolean
        {"true>int", Value(true), Value::integer, Value(1), ok, "", ""},
        {"false>int", Value(false), Value::integer, Value(0), ok, "", ""},
        {"true>real", Value(true), Value::real, Value(1.0), ok, "", ""},
        {"true>string", Value(true), Value::string, Value("true"), ok, "", ""},
        {"false>string", Value(false), Value::string, Value("false"), ok, "", ""},
        // integer
        {"0>bool", Value(0), Value::boolean, Value(false), ok, "", ""},
        {"-3>bool", Value(-3), Value::boolean, Value(true), ok, "", ""},
        {"-3>real", Value(-3), Value::real, Value(-3.0), ok, "", ""},
        {"long min>string", Value(LONG_MIN), Value::string, Value("-9223372036854775808"), ok, "", ""},
        // real
        {"+0.0>bool", Value(0.0), Value::boolean, Value(false), ok, "", ""},
        {"-0.0>bool", Value(-0.0), Value::boolean, Value(true), ok, "", ""},
        {"0.5>bool", Value(0.5), Value::boolean, Value(true), ok, "", ""},
        {"2.7>int", Value(2.7), Value::integer, Value(2), ok, "", ""},
        {"-2.7>int", Value(-2.7), Value::integer, Value(-2), ok, "", ""},
        {"1e300>int", Value(1e300), Value::integer, Value(), inv, nullptr, ""},
        {"nan>int", Value(std::nan("")), Value::integer, Value(), inv, nullptr, ""},
        {"1.5>string", Value(1.5), Value::string, Value("1.5"), ok, "", ""},
        // string to integer
        {"'010'>int", Value("010"), Value::integer, Value(10), ok, "", ""},
        {"' 7'>int", Value(" 7"), Value::integer, Value(7), ok, "", ""},
        {"'-7'>int", Value("-7"), Value::integer, Value(-7), ok, "", ""},
        {"'7x'>int", Value("7x"), Value::integer, Value(7), ok, "", ""},
        {"'x7'>int", Value("x7"), Value::integer, Value(), inv, "x7", ""},
        {"''>int", Value(""), Value::integer, Value(), inv, "", ""},
        {"'-'>int", Value("-"), Value::integer, Value(), inv, "-", ""},
        {"2^63-1>int", Value("9223372036854775807"), Value::integer, Value(LONG_MAX), ok, "", ""},
        {"2^63>int", Value("9223372036854775808"), Value::integer, Value(), inv, "9223372036854775808", ""},
        {"-2^63-1>int", Value("-9223372036854775809"), Value::integer, Value(), inv, "-9223372036854775809", ""},
        // string to real: with and without a fraction
        {"'1.5'>real", Value("1.5"), Value::real, Value(1.5), ok, "", ""},
        {"'3'>real", Value("3"), Value::real, Value(3.0), ok, "", ""},
        {"' -0.25kg'>real", Value(" -0.25kg"), Value::real, Value(-0.25), ok, "", ""},
        {"'abc'>real", Value("abc"), Value::real, Value(), inv, "abc", ""},
        {"'1e999'>real", Value("1e999"), Value::real, Value(), inv, "1e999", ""},
        // string to boolean: the words, exactly and case-sensitively
        {"'true'", Value("true"), Value::boolean, Value(true), ok, "", ""},
        {"'false'", Value("false"), Value::boolean, Value(false), ok, "", ""},
        {"'yes'", Value("yes"), Value::boolean, Value(true), ok, "", ""},
        {"'no'", Value("no"), Value::boolean, Value(false), ok, "", ""},
        {"'y'", Value("y"), Value::boolean, Value(true), ok, "", ""},
        {"'n'", Value("n"), Value::boolean, Value(false), ok, "", ""},
        {"'on'", Value("on"), Value::boolean, Value(true), ok, "", ""},
        {"'off'", Value("off"), Value::boolean, Value(false), ok, "", ""},
        {"'Yes'", Value("Yes"), Value::boolean, Value(), inv, "Yes", kBoolHelp},
        {"'TRUE'", Value("TRUE"), Value::boolean, Value(), inv, "TRUE", kBoolHelp},
        {"'1'", Value("1"), Value::boolean, Value(), inv, "1", kBoolHelp},
        {"''>bool", Value(""), Value::boolean, Value(), inv, "", kBoolHelp},
        {"'abc'>string", Value("abc"), Value::string, Value("abc"), ok, "", ""},
        // array: never a scalar
        {"array>bool", arrayOf12(), Value::boolean, Value(), wt, "array", "boolean"},
        {"array>int", arrayOf12(), Value::integer, Value(), wt, "array", "number"},
        {"array>real", arrayOf12(), Value::real, Value(), wt, "array", "number"},
        {"array>string", arrayOf12(), Value::string, Value(), wt, "array", "string"},
        // to array: a one-element array of the old value; to none: reset
        {"int>array", Value(5), Value::array, Value{Value(5)}, ok, "", ""},
        {"string>array", Value("a"), Value::array, Value{Value("a")}, ok, "", ""},
        {"string>none", Value("a"), Value::none, Value(), ok, "", ""},
    };
    for (const ConversionCase &c : cases) {
        // Adds the row's name to any failure message, since every row shares the same check lines.
        SCOPED_TRACE(c.name);
        if (c.code == Error::no_error) {
            const Value converted = c.source.as(c.target);
            // Values of different types never compare equal in these tests, so the next check
            // would fail as well; this one tells a wrong type from wrong contents.
            EXPECT_EQ(converted.getType(), c.target);
            EXPECT_TRUE(converted == c.expected) << converted.getType() << " " << converted.asString();
            continue;
        }
        // convert() changes the value it is called on, so it works on a copy and the row's source
        // stays available for the comparison below.
        Value v = c.source;
        const Error e = errorOf([&] { v.convert(c.target); });
        EXPECT_EQ(e.code(), c.code);
        // The 1e300 and NaN rows pass null, which leaves the text reported for such a number open.
        if (c.errValue) {
            EXPECT_STREQ(e.value(), c.errValue);
        }
        EXPECT_STREQ(e.help(), c.errHelp);
        // A value on its own does not know which argument it came from, so the field must stay
        // unset; Error::argument() can fill it in afterwards.
        EXPECT_FALSE(e.hasArgument());
        // NaN is not equal to itself, so the NaN row would fail the equality even with an
        // unchanged value. isReal() is tested first so that rows holding a string or an array are
        // not converted to double.
        const bool bothNan = v.isReal() && std::isnan(static_cast<double>(v)) && std::isnan(static_cast<double>(c.source));
        EXPECT_TRUE(v == c.source || bothNan) << "a failed conversion changed the value";
    }
}

// Casting to a C++ integer type checks the range of that type and throws instead of cutting off
// high bits.
TEST(CliValue, NarrowIntegerConversionsRefuseOutOfRange)
{
    // Both ends of the int range are still accepted, one from an integer and one from a string.
    EXPECT_EQ(static_cast<int>(Value(INT_MAX)), INT_MAX);
    EXPECT_EQ(static_cast<int>(Value("-2147483648")), INT_MIN);
    // The sources are an integer, a string and a real. Each number fits a 64-bit long, so the
    // refusal comes from the narrower int range: the first is INT_MAX + 1, the second INT_MIN - 1.
    for (const Value &v : {Value(2147483648L), Value("-2147483649"), Value(1e12)}) {
        const Error e = errorOf([&] { (void)static_cast<int>(v); });
        EXPECT_EQ(e.code(), Error::invalid_value) << v;
    }
    EXPECT_EQ(static_cast<unsigned long>(Value("42")), 42UL);
    // A plain C++ cast would wrap -1 to the largest unsigned long; here the sign is refused, and
    // the error carries the integer rendered as text.
    const Error e = errorOf([] { (void)static_cast<unsigned long>(Value(-1)); });
    EXPECT_EQ(e.code(), Error::invalid_value);
    EXPECT_STREQ(e.value(), "-1");
}

// Reals are written without exponent and without trailing zeros, so 2.0 gives "2" and the text no
// longer tells a real from an integer. A small number such as 1e-7 comes out as "0".
TEST(CliValue, RealRendering)
{
    const struct {
        double d;
        const char *text;
    } cases[] = {
        {1.5, "1.5"}, {2.0, "2"}, {100.0, "100"}, {0.25, "0.25"}, {-0.5, "-0.5"},
        {0.0, "0"},   {1e-7, "0"}, {123456.789, "123456.789"}, {1e20, "100000000000000000000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Value(c.d).asString(), c.text) << c.d;
        std::ostringstream os;
        // Streaming the bare double with default settings would give 123457 for 123456.789 and
        // 1e+20 for the last row, so this shows that operator<< uses the same rendering as
        // asString().
        os << Value(c.d);
        EXPECT_EQ(os.str(), c.text);
    }
    EXPECT_EQ(Value(true).asString(), "true");
    EXPECT_EQ(Value(-42).asString(), "-42");
    // A none value and an empty string both render as empty text; only the type tells them apart.
    EXPECT_EQ(Value().asString(), "");
}

// There are two sets of words. getTypeString() keeps integer and real apart, while getTypeName()
// calls both "number", which is the form the error texts use.
TEST(CliValue, TypeWords)
{
    // The last row casts 6 to the type, a number that must match none of the named types and must
    // still give a word.
    const struct {
        Value::Type type;
        const char *string;
        const char *name;
    } cases[] = {
        {Value::none, "none", "none"},          {Value::boolean, "boolean", "boolean"},
        {Value::integer, "integer", "number"},  {Value::real, "real", "number"},
        {Value::string, "string", "string"},    {Value::array, "array", "array"},
        {static_cast<Value::Type>(6), "unknown", "unknown"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(Value::getTypeString(c.type), c.string);
        EXPECT_STREQ(Value::getTypeName(c.type), c.name);
        std::ostringstream os;
        // Streaming a type gives the getTypeString() word, so an integer type prints as "integer"
        // and not "number".
        os << c.type;
        EXPECT_EQ(os.str(), c.string);
    }
    // The order counts as well as the words, because the help text of a failed boolean conversion
    // lists them in this order.
    EXPECT_EQ(Value::getBoolStrings(),
              (std::vector<std::string>{"off", "on", "n", "y", "yes", "no", "false", "true"}));
}

TEST(CliValue, ConstructionAndReset)
{
    // A Type argument selects the type and yields its zero or empty value. It must not be taken
    // for an integer that holds the enumerator's number.
    EXPECT_TRUE(Value(Value::integer) == Value(0));
    EXPECT_TRUE(Value(Value::real) == Value(0.0));
    EXPECT_TRUE(Value(Value::string) == Value(""));
    EXPECT_TRUE(Value(Value::boolean) == Value(false));
    EXPECT_TRUE(Value(Value::array).isArray());
    EXPECT_TRUE(Value(Value::none).isNone());

    Value s("text");
    Value copy = s;
    // A moved-from Value is guaranteed to be none, which is more than the unspecified state the
    // standard library leaves in its own strings.
    Value moved = std::move(s);
    EXPECT_TRUE(s.isNone());
    EXPECT_EQ(moved.asString(), "text");
    // Assignment replaces the type along with the contents: the string "text" becomes an array.
    copy = arrayOf12();
    EXPECT_EQ(copy.size(), 2u);
    copy = copy; // self-assignment keeps the value
    EXPECT_EQ(copy.size(), 2u);

    Value n(7);
    // reset() drops the old contents, so the 7 turns into the integer 0 and is not converted.
    n.reset(Value::integer);
    EXPECT_TRUE(n == Value(0));
    n.reset(Value::string);
    EXPECT_TRUE(n.isString() && n.empty());
}

// Wide text is stored as UTF-8, so size() counts bytes: six Cyrillic letters of two bytes each
// give 12.
TEST(CliValue, WideText)
{
    const Value w(L"Пароль");
    EXPECT_EQ(w.asString(), "Пароль");
    EXPECT_EQ(w.size(), 12u); // bytes
    EXPECT_EQ(w.asWideString(), L"Пароль");
    // A single wide character becomes text and not an integer with its code.
    EXPECT_EQ(Value(L'é').asString(), "é");
    try {
        (void)Value("\xff\xfe").asWideString();
        // Reached only if asWideString() returned; without this line a missing exception would
        // pass unnoticed.
        ADD_FAILURE() << "invalid UTF-8 decoded";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "character conversion failed");
    }
    // 0xD800 is a lone surrogate, which has no UTF-8 form, so the constructor itself throws.
    EXPECT_THROW(Value(static_cast<wchar_t>(0xD800)), std::logic_error);
}

// c_str() needs a stored string to point into. A const value of another type cannot be converted
// and throws, while a mutable one is turned into a string in place.
TEST(CliValue, CStrConvertsOnlyTheMutableValue)
{
    const Value ci(12);
    const Error e = errorOf([&] { (void)ci.c_str(); });
    EXPECT_EQ(e.code(), Error::wrong_type);
    EXPECT_STREQ(e.help(), "string");
    Value i(12);
    EXPECT_STREQ(i.c_str(), "12");
    // The conversion stays after the call: the value is now the string "12" and no longer an
    // integer.
    EXPECT_TRUE(i.isString());
}

TEST(CliValue, SizeIndexAndIteration)
{
    // A scalar has no size. The error gives the value's own type name and, as help, the types that
    // would have been accepted.
    Error e = errorOf([] { (void)Value(5).size(); });
    EXPECT_EQ(e.code(), Error::wrong_type);
    EXPECT_STREQ(e.value(), "number");
    EXPECT_STREQ(e.help(), "string,array");

    // The first index out of range equals the size: 0 in an empty array here, 2 in the two-element
    // array below.
    e = errorOf([] { (void)Value(Value::array)[0]; });
    EXPECT_EQ(e.code(), Error::too_few);
    EXPECT_STREQ(e.value(), "0");
    EXPECT_STREQ(e.help(), "0");

    e = errorOf([] { (void)arrayOf12()[2]; });
    EXPECT_STREQ(e.value(), "2");
    EXPECT_STREQ(e.help(), "2");

    // A string has a size but no elements to index, so only "array" is offered as help.
    e = errorOf([] { (void)Value("abc")[0]; });
    EXPECT_EQ(e.code(), Error::wrong_type);
    EXPECT_STREQ(e.help(), "array");
    // Iterating over a scalar is an error and not an empty range.
    e = errorOf([] { (void)Value(1.0).begin(); });
    EXPECT_STREQ(e.value(), "number");

    const Value a = arrayOf12();
    long sum = 0;
    for (const Value &v : a)
        sum += static_cast<long>(v);
    EXPECT_EQ(sum, 3);
    EXPECT_TRUE(Value().empty());
    // empty() asks whether there is any content, not whether the value is false, so 0 and false
    // are not empty.
    EXPECT_FALSE(Value(0).empty());
    EXPECT_FALSE(Value(false).empty());
    // None has size 0, although other values without elements, such as the integer 5 above, throw.
    EXPECT_EQ(Value().size(), 0u);
}

// Appending to a scalar discards it and starts a new array, so "lost" is gone afterwards.
// Converting to an array differs: it keeps the scalar as the first element.
TEST(CliValue, AppendDropsAScalar)
{
    Value v("lost");
    // append() returns a reference to the element just stored.
    Value &added = v.append(Value(3));
    EXPECT_TRUE(added == Value(3));
    EXPECT_TRUE(v == Value{Value(3)});

    Value self{Value(1)};
    self.append(self); // the argument lives in the value itself
    ASSERT_EQ(self.size(), 2u);
    // The appended element is the value as it was before the call, so [1] becomes [1, [1]].
    EXPECT_TRUE(self[1] == Value{Value(1)});
}

// For a string the argument is turned into text and searched as a substring, so "a12" contains the
// integer 12. For an array the elements are compared with ==, so the string "2" is not found in
// [1, 2].
TEST(CliValue, Contains)
{
    EXPECT_TRUE(Value("abc").contains(Value("b")));
    EXPECT_TRUE(Value("abc").contains(Value("")));
    EXPECT_TRUE(Value("a12").contains(Value(12)));
    EXPECT_FALSE(Value("abc").contains(Value("d")));
    EXPECT_TRUE(arrayOf12().contains(Value(2)));
    EXPECT_FALSE(arrayOf12().contains(Value("2")));
    // None contains nothing, not even none, and does not throw, while the boolean below does.
    EXPECT_FALSE(Value().contains(Value()));
    const Error e = errorOf([] { (void)Value(true).contains(Value(true)); });
    EXPECT_EQ(e.code(), Error::wrong_type);
    EXPECT_STREQ(e.help(), "string,array");
}

// Equality works between any two values in the table and is false when their types differ, even
// for 1 and 1.0. Ordering throws for none and for a pair of arrays.
TEST(CliValue, ComparisonTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the "bytewise" row the first byte 0xC3 must rank above 'z' (0x7A), which holds only if
    // bytes are compared as unsigned.
    const struct {
        const char *name;
        Value a, b;
        // Three separate results are needed because neither order nor equality follows from the
        // others: for NaN and for mixed types all three are false.
        bool eq, lt, gt;
    } cases[] = {
        {"none none", Value(), Value(), true, false, false},
        {"false true", Value(false), Value(true), false, true, false},
        {"true true", Value(true), Value(true), true, false, false},
        {"-5 3", Value(-5), Value(3), false, true, false},
        {"1.5 1.25", Value(1.5), Value(1.25), false, false, true},
        {"nan nan", Value(nan), Value(nan), false, false, false},
        {"ab abc", Value("ab"), Value("abc"), false, true, false},
        {"b abc", Value("b"), Value("abc"), false, false, true},
        {"bytewise", Value("\xc3\xa9"), Value("z"), false, false, true},
        {"1 1.0", Value(1), Value(1.0), false, false, false},
        {"'1' 1", Value("1"), Value(1), false, false, false},
        {"[1,2] [1,2]", arrayOf12(), arrayOf12(), true, false, false},
        {"[1,2] [1]", arrayOf12(), Value{Value(1)}, false, false, false},
        {"[1,2] [1,2.0]", arrayOf12(), Value{Value(1), Value(2.0)}, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.eq);
        // The ordering operators throw for these pairs; the loop after this one checks that error.
        if (c.a.isNone() || (c.a.isArray() && c.b.isArray()))
            continue;
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a > c.b, c.gt);
    }
    for (const Value &v : {Value(), arrayOf12()}) {
        const Error e = errorOf([&] { (void)(v < v); });
        EXPECT_EQ(e.code(), Error::wrong_type);
        // Both operands are the same value, so its type name appears as the offending type and as
        // the expected one.
        EXPECT_STREQ(e.value(), v.getTypeName());
        EXPECT_STREQ(e.help(), v.getTypeName());
    }
}

TEST(CliError, TextsAndFields)
{
    // The index is the numeric error code, so the texts must stay in the order of the codes; one
    // inserted in the middle shifts all that follow.
    const char *const texts[] = {
        "no error",        "require argument", "invalid argument", "invalid value", "invalid rule",
        "invalid start",   "invalid end",      "empty value",      "duplicate char", "duplicate value",
        "repetitive char", "wrong type",       "need value",       "need help",      "multiple",
        "too few",         "too many",         "too short",        "too long",       "too small",
        "too large",
    };
    for (int code = 0; code <= 20; ++code)
        EXPECT_STREQ(Error(static_cast<Error::Code>(code)).what(), texts[code]) << code;
    EXPECT_STREQ(Error(static_cast<Error::Code>(99)).what(), "unknown");
    // Numbers outside the known codes on either side give "unknown". The -1 would catch a check
    // that tests only the upper end.
    EXPECT_STREQ(Error(static_cast<Error::Code>(-1)).what(), "unknown");

    Error e(Error::invalid_value);
    EXPECT_FALSE(e.hasArgument() || e.hasValue() || e.hasHelp());
    // The setters return the error itself, so they can be chained and all three change e.
    e.argument("--days").value("x").help("1..365");
    const Error copy = e;
    EXPECT_EQ(copy.code(), Error::invalid_value);
    EXPECT_STREQ(copy.argument(), "--days");
    EXPECT_STREQ(copy.value(), "x");
    EXPECT_STREQ(copy.help(), "1..365");

    // The first argument is the type found, the list the types accepted. Both are given as type
    // names in the order passed, so real and integer each appear as "number".
    const cli::ErrorWrongType wt(Value::real, {Value::boolean, Value::integer, Value::array});
    EXPECT_EQ(wt.code(), Error::wrong_type);
    EXPECT_STREQ(wt.value(), "number");
    EXPECT_STREQ(wt.help(), "boolean,number,array");
    EXPECT_STREQ(wt.what(), "wrong type");
}

} // namespace cli_value_test
