// The one exception type of the command-line library. The tools print their
// own message for each code from the argument, value and help texts, so which
// texts a code fills is part of the interface.
#pragma once

#include "cli/value.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace cli {

class VRTCORE_API Error : public std::exception {
public:
    enum Code : int32_t {
#define CLI_ERROR(number, name, text) name = number,
#include "cli/error_list.h"
#undef CLI_ERROR
    };

    struct Context {
        Code code;
        std::string argument; // the command-line argument concerned
        std::string value;    // the offending value as text
        std::string help;     // the bound, character, accepted words or a whole help text
    };

    explicit Error(Code code) : context_{code, {}, {}, {}} {}

    Error &argument(const std::string &text);
    Error &value(const std::string &text);
    Error &help(const std::string &text);

    Code code() const { return context_.code; }
    const char *argument() const { return context_.argument.c_str(); }
    const char *value() const { return context_.value.c_str(); }
    const char *help() const { return context_.help.c_str(); }
    bool hasArgument() const { return !context_.argument.empty(); }
    bool hasValue() const { return !context_.value.empty(); }
    bool hasHelp() const { return !context_.help.empty(); }

    // The code's fixed English text, "unknown" for a code outside the table.
    const char *what() const noexcept override;

private:
    Context context_;
};

// A value used as a type it does not have: the value text names the actual
// type, the help text the allowed ones joined by ",".
class VRTCORE_API ErrorWrongType : public Error {
public:
    ErrorWrongType(Value::Type actual, const std::vector<Value::Type> &allowed);
};

} // namespace cli
