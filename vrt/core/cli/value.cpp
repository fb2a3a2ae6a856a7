/*
 * Implements a tagged union that holds nothing, a boolean, a long, a double, or a heap string or
 * array it owns, and converts between these on demand. The type tag says which union member is
 * live, so copying, moving, resetting and freeing all depend on tag and union staying in step. The
 * conversion operators read the value without altering it, and the in-place conversion builds its
 * result through them before replacing the old content. Conversions that cannot be done throw.
 * Equality and ordering convert nothing and hold only between values of the same type.
 */
#include "cli/value.h"

#include "cli/error.h"
#include "cli/utf8.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>

namespace cli {

namespace {

// One accepted spelling and its meaning. The same table drives parsing, the help text of a failed
// parse and getBoolStrings, so a new row reaches all three.
struct BoolWord {
    const char *word;
    bool value;
};

// In the order every listing of the words uses.
const BoolWord kBoolWords[] = {
    {"off", false}, {"on", true}, {"n", false}, {"y", true},
    {"yes", true},  {"no", false}, {"false", false}, {"true", true},
};

std::string boolWordList()
{
    std::string list;
    for (const BoolWord &w : kBoolWords) {
        if (!list.empty())
            list += ", ";
        list += w.word;
    }
    return list;
}

Error invalidValue(const std::string &text) { return Error(Error::invalid_value).value(text); }

long parseInteger(const std::string &text)
{
    const char *start = text.c_str();
    char *end = nullptr;
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    const long long n = std::strtoll(start, &end, 10);
    // Equal pointers mean no number was found, as with "" or "abc". The LONG limits matter where
    // long is narrower than long long.
    if (end == start || errno == ERANGE || n < LONG_MIN || n > LONG_MAX)
        throw invalidValue(text);
    return static_cast<long>(n);
}

double parseReal(const std::string &text)
{
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    const double d = std::strtod(start, &end);
    // ERANGE catches magnitudes a double cannot hold, such as "1e999".
    if (end == start || errno == ERANGE)
        throw invalidValue(text);
    return d;
}

// The match is exact and case-sensitive: "yes" is true, while "YES" and "1" throw, with the
// accepted words attached as help.
bool parseBool(const std::string &text)
{
    for (const BoolWord &w : kBoolWords)
        if (text == w.word)
            return w.value;
    throw invalidValue(text).help(boolWordList());
}

// Prints six decimals, then strips trailing zeros and a bare point: 2.5 goes from "2.500000" to
// "2.5", and 100.0 from "100.000000" through "100." to "100". Anything that rounds to zero at six
// decimals loses its digits, so 0.0000001 gives "0".
std::string renderReal(double d)
{
    // This first call writes nothing and only returns the length needed.
    const int n = std::snprintf(nullptr, 0, "%f", d);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(&s[0], s.size() + 1, "%f", d);
    while (!s.empty()) {
        if (s.back() == '0') {
            s.pop_back();
        } else {
            if (s.back() == '.')
                s.pop_back();
            // Stopping at the point, or at the first other character, keeps the zeros of the whole
            // part, as in "100".
            break;
        }
    }
    return s;
}

} // namespace

Value::Value(Type type) : type_(none)
{
    u_.i = 0;
    reset(type);
}

Value::Value(const char *text) : type_(string)
{
    u_.s = new std::string(text ? text : "");
}

Value::Value(const std::string &text) : type_(string)
{
    u_.s = new std::string(text);
}

Value::Value(const wchar_t *text) : type_(none)
{
    u_.i = 0;
    std::string utf8 = Utf8::encode(text ? std::wstring(text) : std::wstring());
    u_.s = new std::string(std::move(utf8));
    type_ = string;
}

Value::Value(wchar_t ch) : type_(none)
{
    u_.i = 0;
    std::string utf8 = Utf8::encode(ch);
    u_.s = new std::string(std::move(utf8));
    type_ = string;
}

Value::Value(std::initializer_list<Value> items) : type_(array)
{
    u_.a = new Array(items);
}

Value::Value(const Value &other) : type_(none)
{
    u_.i = 0;
    copyFrom(other);
}

Value::Value(Value &&other) noexcept : type_(other.type_), u_(other.u_)
{
    // The source gives up its pointer here; otherwise both destructors would delete the same
    // string or array.
    other.type_ = none;
    other.u_.i = 0;
}

Value &Value::operator=(const Value &other)
{
    if (this != &other) {
        // Copying first means a failed allocation leaves this value intact, and lets an element of
        // this value's own array be assigned to it, since the copy exists before the array is
        // freed.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value &Value::operator=(Value &&other) noexcept
{
    if (this != &other) {
        release();
        type_ = other.type_;
        u_ = other.u_;
        other.type_ = none;
        other.u_.i = 0;
    }
    return *this;
}

Value::~Value() { release(); }

// Ends in the none state, so a second call frees nothing.
void Value::release() noexcept
{
    if (type_ == string)
        delete u_.s;
    else if (type_ == array)
        delete u_.a;
    type_ = none;
    u_.i = 0;
}

// Expects a value that owns nothing, because the old pointer is overwritten without being freed.
// The tag is set last, once the allocation has succeeded. Arrays are copied deeply, element by
// element.
void Value::copyFrom(const Value &other)
{
    if (other.type_ == string)
        u_.s = new std::string(*other.u_.s);
    else if (other.type_ == array)
        u_.a = new Array(*other.u_.a);
    else
        u_ = other.u_;
    type_ = other.type_;
}

// Gate for element access: begin, end and the index operator all pass through the items functions,
// so using them on anything but an array throws, even on none.
Value::Array &Value::items()
{
    if (type_ != array)
        throw ErrorWrongType(type_, {array});
    return *u_.a;
}

const Value::Array &Value::items() const
{
    if (type_ != array)
        throw ErrorWrongType(type_, {array});
    return *u_.a;
}

const char *Value::getTypeString(Type type)
{
    switch (type) {
    case none: return "none";
    case boolean: return "boolean";
    case integer: return "integer";
    case real: return "real";
    case string: return "string";
    case array: return "array";
    }
    return "unknown";
}

const char *Value::getTypeName(Type type)
{
    switch (type) {
    case integer:
    case real: return "number";
    default: return getTypeString(type);
    }
}

bool Value::empty() const
{
    switch (type_) {
    case none: return true;
    case string: return u_.s->empty();
    case array: return u_.a->empty();
    default: return false;
    }
}

size_t Value::size() const
{
    switch (type_) {
    case none: return 0;
    case string: return u_.s->size();
    case array: return u_.a->size();
    default: throw ErrorWrongType(type_, {string, array});
    }
}

Value::operator bool() const
{
    switch (type_) {
    case none: return false;
    case boolean: return u_.b;
    case integer: return u_.i != 0;
    case real: {
        // Only +0.0 is false: -0.0 has its sign bit set.
        static const double zero = 0.0;
        return std::memcmp(&u_.d, &zero, sizeof zero) != 0;
    }
    case string: return parseBool(*u_.s);
    default: throw ErrorWrongType(type_, {boolean});
    }
}

Value::operator long() const
{
    switch (type_) {
    case none: return 0;
    case boolean: return u_.b ? 1 : 0;
    case integer: return u_.i;
    // The range is -2^63 inclusive to 2^63 exclusive, since 2^63 is a double but 2^63 - 1 is not.
    // NaN fails both comparisons, and the negated test therefore refuses it too. Within range,
    // -2.9 becomes -2.
    case real:
        // Truncation toward zero; a real no long can hold is refused rather
        // than left to the undefined conversion.
        if (!(u_.d >= -9223372036854775808.0 && u_.d < 9223372036854775808.0))
            throw invalidValue(asString());
        return static_cast<long>(u_.d);
    case string: return parseInteger(*u_.s);
    default: throw ErrorWrongType(type_, {integer});
    }
}

// Goes through long, so text, booleans and reals follow the same rules, then narrows with a check:
// "3000000000" throws instead of wrapping.
Value::operator int() const
{
    const long n = static_cast<long>(*this);
    if (n < INT_MIN || n > INT_MAX)
        throw invalidValue(asString());
    return static_cast<int>(n);
}

// The route through long limits the result to 0..LONG_MAX; larger numbers are refused although
// unsigned long could hold them.
Value::operator unsigned long() const
{
    const long n = static_cast<long>(*this);
    if (n < 0)
        throw invalidValue(asString());
    return static_cast<unsigned long>(n);
}

Value::operator double() const
{
    switch (type_) {
    case none: return 0.0;
    case boolean: return u_.b ? 1.0 : 0.0;
    case integer: return static_cast<double>(u_.i);
    case real: return u_.d;
    case string: return parseReal(*u_.s);
    default: throw ErrorWrongType(type_, {real});
    }
}

std::string Value::asString() const
{
    switch (type_) {
    case none: return {};
    case boolean: return u_.b ? "true" : "false";
    case integer: return std::to_string(u_.i);
    case real: return renderReal(u_.d);
    case string: return *u_.s;
    default: throw ErrorWrongType(type_, {string});
    }
}

std::wstring Value::asWideString() const { return Utf8::decode(asString()); }

// Works on stored strings only: other types have no text inside the value for the pointer to refer
// to.
const char *Value::c_str() const
{
    if (type_ != string)
        throw ErrorWrongType(type_, {string});
    return u_.s->c_str();
}

// A value holding 5 becomes the string "5" for good. The pointer refers to the stored text, so it
// is valid only until the value is next changed or destroyed.
const char *Value::c_str()
{
    convert(string);
    return u_.s->c_str();
}

// Gives the value the empty or zero content of the requested type. When the type stays the same,
// the existing string or array object is cleared and reused.
Value &Value::reset(Type type)
{
    if (type == type_) {
        switch (type_) {
        case boolean: u_.b = false; break;
        case integer: u_.i = 0; break;
        case real: u_.d = 0.0; break;
        case string: u_.s->clear(); break;
        case array: u_.a->clear(); break;
        default: break;
        }
        return *this;
    }
    // Allocate before releasing: a failed allocation leaves the value as it was.
    if (type == string) {
        std::string *s = new std::string();
        release();
        u_.s = s;
    } else if (type == array) {
        Array *a = new Array();
        release();
        u_.a = a;
    } else {
        release();
    }
    switch (type) {
    case boolean: u_.b = false; break;
    case integer: u_.i = 0; break;
    case real: u_.d = 0.0; break;
    default: break;
    }
    // A number beyond the last enumerator yields none, matching the released union.
    type_ = type <= array ? type : none;
    return *this;
}

Value &Value::convert(Type type)
{
    if (type == type_)
        return *this;
    // The result is built apart from the value, so a conversion that throws leaves the old type
    // and content in place.
    Value result;
    switch (type) {
    case none: break;
    case boolean: result = Value(static_cast<bool>(*this)); break;
    case integer: result = Value(static_cast<long>(*this)); break;
    case real: result = Value(static_cast<double>(*this)); break;
    case string: result = Value(asString()); break;
    // Wraps the current value as the single element: 5 becomes an array holding 5, and none an
    // array holding none.
    case array: result = Value(std::initializer_list<Value>{*this}); break;
    default: throw ErrorWrongType(type_, {type});
    }
    *this = std::move(result);
    return *this;
}

Value Value::as(Type type) const
{
    Value copy(*this);
    copy.convert(type);
    return copy;
}

// A value that is not yet an array loses its old content and starts as an empty one. The returned
// reference points into the array, so a later append may invalidate it.
Value &Value::append(const Value &item)
{
    Value copy(item); // item may live inside this value
    if (type_ != array)
        reset(array);
    u_.a->push_back(std::move(copy));
    return u_.a->back();
}

const Value &Value::operator[](unsigned index) const
{
    const Array &a = items();
    // Valid indexes run from 0 to size - 1. For three elements, index 3 throws with "3" as the
    // value and "3" as the help.
    if (index >= a.size())
        throw Error(Error::too_few).value(std::to_string(index)).help(std::to_string(a.size()));
    return a[index];
}

Value::Array::iterator Value::begin() { return items().begin(); }
Value::Array::iterator Value::end() { return items().end(); }
Value::Array::const_iterator Value::begin() const { return items().begin(); }
Value::Array::const_iterator Value::end() const { return items().end(); }

// Strings are searched for the needle's text, so 12 is found in "a12b", and an empty or none
// needle is found in any string. Arrays compare whole elements without conversion: an array
// holding the integer 5 does not contain "5".
bool Value::contains(const Value &needle) const
{
    switch (type_) {
    case none: return false;
    case string: return u_.s->find(needle.asString()) != std::string::npos;
    case array:
        for (const Value &v : *u_.a)
            if (v == needle)
                return true;
        return false;
    default: throw ErrorWrongType(type_, {string, array});
    }
}

// Types must agree before contents are looked at, so integer 1 and real 1.0 differ.
bool Value::operator==(const Value &other) const
{
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case none: return true;
    case boolean: return u_.b == other.u_.b;
    case integer: return u_.i == other.u_.i;
    case real: return u_.d == other.u_.d;
    case string: return *u_.s == *other.u_.s;
    case array: return *u_.a == *other.u_.a;
    }
    return false;
}

// Values of different types are unordered: integer 1 is neither less nor greater than real 2.0.
// Two none values or two arrays throw.
bool Value::operator<(const Value &other) const
{
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case boolean: return !u_.b && other.u_.b;
    case integer: return u_.i < other.u_.i;
    case real: return u_.d < other.u_.d;
    case string: return *u_.s < *other.u_.s;
    default: throw ErrorWrongType(type_, {type_});
    }
}

std::vector<std::string> Value::getBoolStrings()
{
    std::vector<std::string> words;
    for (const BoolWord &w : kBoolWords)
        words.emplace_back(w.word);
    return words;
}

// Prints nothing for none and throws for an array, as asString does.
std::ostream &operator<<(std::ostream &os, const Value &value) { return os << value.asString(); }

std::ostream &operator<<(std::ostream &os, Value::Type type) { return os << Value::getTypeString(type); }

} // namespace cli
