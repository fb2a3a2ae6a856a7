// One node of a tool's command-line tree: the program, a command word or an
// option. The tree itself lives in the tool's children function; an argument
// knows its names, how to read and check its value, where to store it, and
// what to run once the command line has been parsed.
#pragma once

#include "cli/error.h"
#include "cli/validator.h"
#include "cli/value.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace cli {

// The parse result: the values given, by argument id.
using Context = std::map<int32_t, Value>;

// The interpreter's reading position over argv; word 0 is the program name.
struct Cursor {
    const char **words = nullptr;
    int32_t count = 0;
    uint32_t position = 0;

    bool atEnd() const { return count <= 0 || position >= static_cast<uint32_t>(count); }
    const char *word() const { return words[position]; }
};

class VRTCORE_API Argument {
public:
    enum class Attribute : int32_t {
        id = 0,
        names = 1,
        description = 2,
        default_value = 3,
        certain_value = 4,
        required = 5,
        multiple = 6,
        disabled = 7,
        unique = 8,
        hidden = 9,
    };

    struct Interactor {
        std::function<std::string(const Argument &)> input;
        std::function<void(const Error &)> on_error;
    };
    // At most one of the two is set.
    struct Callback {
        std::function<int()> action;
        std::function<int(const Argument &, const Context &)> handler;
    };

    // With no names the argument is hidden and never matches a word.
    Argument(int id, const std::list<std::string> &names, const std::string &description);

    // A flag once set stays set: false changes nothing.
    Argument &required(bool on = true);
    Argument &unique(bool on = true);
    Argument &hidden(bool on = true);
    Argument &multiple(bool on = true);
    Argument &disabled(bool on = true);
    Argument &by_default(const Value &value);
    // The argument takes no value from the command line and stores this one
    // when named; it drops the validator.
    Argument &with_value(const Value &value);
    Argument &with_no_value() { return with_value(Value()); }
    // Installs a new shared validator of class V holding the given rules.
    template <class V = Validator>
    Argument &with_validator(const Validator &rules = Validator())
    {
        auto v = std::make_shared<V>();
        *v += rules;
        validator_ = std::move(v);
        return *this;
    }
    Argument &active(const std::function<int()> &action);
    Argument &active(const std::function<int(const Argument &, const Context &)> &handler);
    // An empty input becomes cli::input, an empty on_error the handler that
    // prints "Error: <text>. Try again!".
    Argument &interactive(const std::function<std::string(const Argument &)> &input = {},
                          const std::function<void(const Error &)> &on_error = {});
    Argument &interactive(const Interactor &interactor);

    int id() const;
    std::list<std::string> getNames() const;
    std::string getNamesString() const;
    std::string getLongestName() const;
    std::string getDescription() const;
    bool isRequired() const { return has(Attribute::required); }
    bool isMultiple() const { return has(Attribute::multiple); }
    bool isUnique() const { return has(Attribute::unique); }
    bool isEnabled() const { return !has(Attribute::disabled); }
    bool isHidden() const { return has(Attribute::hidden) || has(Attribute::disabled); }
    bool hasDefaultValue() const { return has(Attribute::default_value); }
    Value getDefaultValue() const { return get(Attribute::default_value); }
    bool hasCertainValue() const { return has(Attribute::certain_value); }
    Value getCertainValue() const { return get(Attribute::certain_value); }
    bool needValue() const { return static_cast<bool>(validator_); }
    bool isValuable() const { return needValue() || hasDefaultValue() || hasCertainValue(); }
    bool isActive() const { return callback_.action || callback_.handler; }
    bool isInteractive() const { return interactor_.input && interactor_.on_error; }
    void getValidation(std::ostream &os) const;
    std::string getValidation() const;
    void getInstruction(std::ostream &os) const;
    std::string getInstruction() const;
    // The default; a string default comes back validated, so typed.
    Value getValidatedDefaultValue() const;

    // The value text the word gives this argument (after "=", or the word
    // itself), or null when the word does not name it.
    const char *match(const char *word) const;
    bool parse(Cursor &cursor, Context &context) const;
    bool validate(const char *text, Value &out) const;
    bool input(Value &out) const;
    void store(const Value &value, Context &context) const;
    void provideValue(Context &context) const;
    int call(const Context &context) const;

private:
    bool has(Attribute a) const { return attributes_.count(a) != 0; }
    Value get(Attribute a) const;
    Argument &flag(Attribute a, bool on);

    std::map<Attribute, Value> attributes_;
    std::shared_ptr<Validator> validator_;
    Interactor interactor_;
    Callback callback_;
};

// The default interactive input: prints the description, the validation text
// and ": ", then reads one line from standard input. End of input with
// nothing read gives the empty answer.
VRTCORE_API std::string input(const Argument &argument);

} // namespace cli
