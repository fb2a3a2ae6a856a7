// Rules for the text given to a command-line argument. An argument runs
// amend (normalise), check (test) and apply (map and convert) on every text it
// receives; print gives the short form the help shows after its names. All
// four are virtual: the tools and the certificate-request dialogue derive
// validators that add tests of their own to check.
#pragma once

#include "cli/value.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The numbers fix the order in which check and amend visit the rules.
enum class Rule : int32_t {
    type = 0,
    unit = 1,
    min = 2,
    max = 3,
    nonempty = 4,
    pattern = 5,
    glossary = 6,
    no_duplicates_of = 7,
    no_repeats_of = 8,
    cannot_start_with = 9,
    cannot_end_with = 10,
    trim = 11,
    prefix = 12,
    suffix = 13,
    lower_case = 14,
    upper_case = 15,
};

class VRTCORE_API Validator {
public:
    Validator() = default;
    Validator(const Validator &) = default;
    Validator &operator=(const Validator &) = default;

    virtual void print(std::ostream &os, const Value &defaultValue) const;
    virtual std::string amend(const char *text) const;
    // True, or a cli::Error for the first rule the text breaks.
    virtual bool check(const std::string &text) const;
    virtual Value apply(const std::string &text) const;
    virtual ~Validator() = default;

    // Each setter replaces an earlier parameter of its rule. Character sets,
    // prefixes and suffixes are UTF-8 and taken character by character.
    Validator &nonempty();
    Validator &min(long bound);
    Validator &max(long bound);
    Validator &pattern(const std::string &regex);
    Validator &no_duplicates_of(const std::string &chars);
    Validator &no_repeats_of(const std::string &chars);
    Validator &cannot_start_with(const std::string &chars);
    Validator &cannot_end_with(const std::string &chars);
    Validator &bad_bounds(const std::string &chars);
    Validator &trim(const std::string &chars);
    Validator &prefix(const std::string &text);
    Validator &suffix(const std::string &text);
    Validator &unit(const std::string &text);
    Validator &integer(const std::string &unit = {});
    Validator &real(const std::string &unit = {});
    Validator &string(const std::string &unit = {});
    Validator &boolean(const std::string &unit = {});
    // Accepted values; each stands for itself.
    Validator &one_of(const std::vector<Value> &values);
    // Accepted words and what each one stands for; a none replacement
    // stands for the word itself.
    Validator &glossary(const std::vector<std::pair<std::string, Value>> &entries);
    Validator &lower_case();
    Validator &upper_case();
    // The other validator's rules overwrite this one's.
    Validator &operator+=(const Validator &other);

    bool has(Rule rule) const { return rules_.count(rule) != 0; }
    Value get(Rule rule) const;
    // True when text, converted to the key's type, equals the key.
    static bool match(const std::string &text, const Value &key);

private:
    Validator &set(Rule rule, const Value &parameter);

    std::map<Rule, Value> rules_;
};

} // namespace cli
