// The typed value of the command-line library: validator parameters, argument
// attributes, defaults and the parsed values handed to the tools all travel as
// a cli::Value. Its conversion rules decide which command-line words count as
// numbers or booleans.
#pragma once

#include "vrtcore_export.h"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

class VRTCORE_API Value {
public:
    enum Type : uint8_t { none = 0, boolean = 1, integer = 2, real = 3, string = 4, array = 5 };
    using Array = std::vector<Value>;

    Value() noexcept : type_(none) { u_.i = 0; }
    Value(Type type);
    Value(bool b) noexcept : type_(boolean) { u_.i = 0; u_.b = b; }
    Value(long n) noexcept : type_(integer) { u_.i = n; }
    Value(int n) noexcept : Value(static_cast<long>(n)) {}
    Value(double d) noexcept : type_(real) { u_.d = d; }
    Value(const char *text);
    Value(const std::string &text);
    Value(const wchar_t *text);
    Value(wchar_t ch);
    Value(std::initializer_list<Value> items);
    Value(const Value &other);
    Value(Value &&other) noexcept;
    Value &operator=(const Value &other);
    Value &operator=(Value &&other) noexcept;
    ~Value();

    Type getType() const { return type_; }
    bool isNone() const { return type_ == none; }
    bool isBool() const { return type_ == boolean; }
    bool isInteger() const { return type_ == integer; }
    bool isReal() const { return type_ == real; }
    bool isString() const { return type_ == string; }
    bool isArray() const { return type_ == array; }
    bool isNumber() const { return type_ == integer || type_ == real; }
    const char *getTypeName() const { return getTypeName(type_); }
    static const char *getTypeString(Type type);
    // The word user-facing texts use: both numeric types are a "number".
    static const char *getTypeName(Type type);

    bool empty() const;
    size_t size() const;

    // Conversions never change the value; a failure raises cli::Error.
    explicit operator bool() const;
    explicit operator long() const;
    explicit operator int() const;
    explicit operator unsigned long() const;
    explicit operator double() const;
    explicit operator std::string() const { return asString(); }
    explicit operator std::wstring() const { return asWideString(); }
    std::string asString() const;
    std::wstring asWideString() const;
    const char *c_str() const;
    // Turns the value itself into a string first.
    const char *c_str();

    Value &reset(Type type);
    Value &convert(Type type);
    Value &convert(const Value &like) { return convert(like.type_); }
    Value as(Type type) const;
    Value &append(const Value &item);

    const Value &operator[](unsigned index) const;
    Array::iterator begin();
    Array::iterator end();
    Array::const_iterator begin() const;
    Array::const_iterator end() const;

    bool contains(const Value &needle) const;
    bool operator==(const Value &other) const;
    bool operator<(const Value &other) const;
    bool operator>(const Value &other) const { return other < *this; }

    // The accepted boolean words in the order every listing of them uses.
    static std::vector<std::string> getBoolStrings();

private:
    void release() noexcept;
    void copyFrom(const Value &other);
    Array &items();
    const Array &items() const;

    Type type_;
    union {
        bool b;
        long i;
        double d;
        std::string *s;
        Array *a;
    } u_;
};

VRTCORE_API std::ostream &operator<<(std::ostream &os, const Value &value);
VRTCORE_API std::ostream &operator<<(std::ostream &os, Value::Type type);

} // namespace cli
