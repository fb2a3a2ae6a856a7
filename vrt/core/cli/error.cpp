/*
 * Supplies the fixed text of an error code and fills the texts that travel with it. The table in
 * cli/error_list.h is expanded here into switch cases and in the Error class into enumerators, so
 * one entry there serves both.
 */
#include "cli/error.h"

namespace cli {

namespace {

const char *codeText(int32_t code)
{
    switch (code) {
#define CLI_ERROR(number, name, text) \
    case number:                      \
        return text;
#include "cli/error_list.h"
#undef CLI_ERROR
    }
    return "unknown";
}

} // namespace

// Returns Error &, so a throw expression that ends in a setter throws a plain Error, even when it
// began with a derived one.
Error &Error::argument(const std::string &text)
{
    context_.argument = text;
    return *this;
}

Error &Error::value(const std::string &text)
{
    context_.value = text;
    return *this;
}

Error &Error::help(const std::string &text)
{
    context_.help = text;
    return *this;
}

const char *Error::what() const noexcept
{
    return codeText(static_cast<int32_t>(context_.code));
}

ErrorWrongType::ErrorWrongType(Value::Type actual, const std::vector<Value::Type> &allowed)
    : Error(wrong_type)
{
    std::string names;
    for (Value::Type t : allowed) {
        if (!names.empty())
            names += ',';
        names += Value::getTypeName(t);
    }
    value(Value::getTypeName(actual));
    help(names);
}

} // namespace cli
