/*
 * Keeps a set of rules and applies them to a text in three steps: amend rewrites it, check raises
 * an Error at the first broken rule, and apply turns it into a typed Value. Argument::validate
 * calls them in that order, and the later steps rely on getting the amended text. rules_ holds one
 * parameter per Rule and is walked in key order, so the order in which a tool sets its rules does
 * not matter. print describes the same rules for prompts and help.
 */
#include "cli/validator.h"

#include "cli/error.h"
#include "cli/utf8.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cwctype>
#include <ostream>

namespace cli {

namespace {

bool inSet(const std::wstring &set, wchar_t ch) { return set.find(ch) != std::wstring::npos; }

Error charError(Error::Code code, const std::string &text, wchar_t ch)
{
    return Error(code).value(text).help(Utf8::encode(ch));
}

} // namespace

// A later call for the same rule replaces the earlier parameter.
Validator &Validator::set(Rule rule, const Value &parameter)
{
    rules_[rule] = parameter;
    return *this;
}

Validator &Validator::nonempty() { return set(Rule::nonempty, true); }
Validator &Validator::min(long bound) { return set(Rule::min, bound); }
Validator &Validator::max(long bound) { return set(Rule::max, bound); }
Validator &Validator::pattern(const std::string &regex) { return set(Rule::pattern, regex); }
Validator &Validator::no_duplicates_of(const std::string &chars) { return set(Rule::no_duplicates_of, chars); }
Validator &Validator::no_repeats_of(const std::string &chars) { return set(Rule::no_repeats_of, chars); }
Validator &Validator::cannot_start_with(const std::string &chars) { return set(Rule::cannot_start_with, chars); }
Validator &Validator::cannot_end_with(const std::string &chars) { return set(Rule::cannot_end_with, chars); }
Validator &Validator::trim(const std::string &chars) { return set(Rule::trim, chars); }
Validator &Validator::prefix(const std::string &text) { return set(Rule::prefix, text); }
Validator &Validator::suffix(const std::string &text) { return set(Rule::suffix, text); }

Validator &Validator::bad_bounds(const std::string &chars)
{
    set(Rule::cannot_start_with, chars);
    return set(Rule::cannot_end_with, chars);
}

// An empty text keeps a unit set earlier, so the type methods can pass theirs through
// unconditionally. Without a unit, print shows the type's name.
Validator &Validator::unit(const std::string &text)
{
    if (!text.empty())
        set(Rule::unit, text);
    return *this;
}

// The type rule holds a Value that stands for its own type: check and apply hand it to convert,
// and print asks it for its name.
Validator &Validator::integer(const std::string &unitText)
{
    set(Rule::type, Value(Value::integer));
    return unit(unitText);
}

Validator &Validator::real(const std::string &unitText)
{
    set(Rule::type, Value(Value::real));
    return unit(unitText);
}

Validator &Validator::string(const std::string &unitText)
{
    set(Rule::type, Value(Value::string));
    return unit(unitText);
}

Validator &Validator::boolean(const std::string &unitText)
{
    set(Rule::type, Value(Value::boolean));
    // Words set earlier by one_of or glossary are kept. Otherwise the standard boolean words are
    // listed, so that check refuses other texts and print can show the choice.
    auto words = rules_.find(Rule::glossary);
    if (words == rules_.end() || words->second.empty()) {
        Value &list = rules_[Rule::glossary];
        list.reset(Value::array);
        for (const std::string &word : Value::getBoolStrings())
            list.append(Value{Value(word), Value()});
    }
    return unit(unitText);
}

// Entries are pairs of key and result. The empty result makes apply return the key with the key's
// own type, so with the numbers 1 and 2 the text "2" becomes the number 2.
Validator &Validator::one_of(const std::vector<Value> &values)
{
    Value &list = rules_[Rule::glossary];
    list.reset(Value::none);
    for (const Value &v : values)
        list.append(Value{v, Value()});
    return *this;
}

// Maps a word to a value of its own: with the entry "low" and 1, the text "low" is accepted and
// apply returns 1. An entry with an empty value gives the word itself.
Validator &Validator::glossary(const std::vector<std::pair<std::string, Value>> &entries)
{
    Value &list = rules_[Rule::glossary];
    list.reset(Value::none);
    for (const auto &entry : entries)
        list.append(Value{Value(entry.first), entry.second});
    return *this;
}

Validator &Validator::lower_case()
{
    // The two case rules exclude each other; with both present amend would run both, and the one
    // later in key order would win.
    rules_.erase(Rule::upper_case);
    return set(Rule::lower_case, true);
}

Validator &Validator::upper_case()
{
    rules_.erase(Rule::lower_case);
    return set(Rule::upper_case, true);
}

// Rules in other replace the ones here as a whole, so two glossaries are not merged. Rules that
// other lacks stay as they are.
Validator &Validator::operator+=(const Validator &other)
{
    for (const auto &rule : other.rules_)
        rules_[rule.first] = rule.second;
    return *this;
}

Value Validator::get(Rule rule) const
{
    auto it = rules_.find(rule);
    return it == rules_.end() ? Value() : it->second;
}

// Compares in the key's type, so the text "5" can equal the number 5. A text that cannot be
// converted is no match rather than an error, which lets the search go on to the next key.
bool Validator::match(const std::string &text, const Value &key)
{
    try {
        Value v(text);
        v.convert(key);
        return v == key;
    } catch (const Error &) {
        return false;
    }
}

bool Validator::check(const std::string &text) const
{
    // Comes before the loop so that an empty text is reported as empty_value and not as too short
    // or as failing a pattern.
    if (text.empty() && has(Rule::nonempty) && static_cast<bool>(get(Rule::nonempty)))
        throw Error(Error::empty_value);

    // Lengths and character rules work on characters, not bytes: "é" is two bytes in UTF-8 but
    // counts as one.
    const std::wstring wide = Utf8::decode(text);
    const Value type = get(Rule::type);

    for (const auto &rule : rules_) {
        const Value &param = rule.second;
        switch (rule.first) {
        case Rule::min:
        case Rule::max: {
            const bool isMin = rule.first == Rule::min;
            // The same bound limits a number's value or a text's length. With min 3, "2" as an
            // integer is too_small, while "ab" without a number type is too_short. The bound
            // itself is allowed.
            if (type.isNumber()) {
                const Value number = Value(text).convert(type);
                if (isMin ? number < param : number > param)
                    throw Error(isMin ? Error::too_small : Error::too_large).value(text).help(param.asString());
            } else {
                // Sizes are unsigned, so the bound is made unsigned too; a length bound must
                // therefore not be negative.
                const unsigned long bound = static_cast<unsigned long>(static_cast<long>(param));
                if (isMin ? wide.size() < bound : wide.size() > bound)
                    throw Error(isMin ? Error::too_short : Error::too_long).value(text).help(param.asString());
            }
            break;
        }
        case Rule::pattern: {
            if (!param.isString())
                break;
            boost::wregex re;
            try {
                // A broken expression is the tool's mistake, not the user's, so it gets its own
                // code with the pattern as the value.
                re.assign(param.asWideString(), boost::regex::perl);
            } catch (const std::exception &) {
                throw Error(Error::invalid_rule).value(param.asString());
            }
            bool matched = false;
            try {
                // The whole text has to match, so "[a-z]+" refuses "ab1".
                matched = boost::regex_match(wide, re);
            } catch (const std::exception &) {
                // The engine gave up (too complex for its limits): no match.
            }
            if (!matched)
                throw Error(Error::invalid_value).value(text).help(param.asString());
            break;
        }
        case Rule::glossary: {
            if (!param.isArray())
                break;
            bool found = false;
            // Collects the keys tried so far. The list is complete exactly when nothing matched,
            // the one case where it is used.
            std::string keys;
            for (const Value &pair : param) {
                if (match(text, pair[0])) {
                    found = true;
                    break;
                }
                if (!keys.empty())
                    keys += ", ";
                keys += pair[0].asString();
            }
            if (!found) {
                throw Error(Error::invalid_value).value(text).help(keys);
            }
            break;
        }
        // Counts a character over the whole text: with "," in the set, "a,b,c" fails because it
        // has two commas.
        case Rule::no_duplicates_of:
            for (wchar_t ch : param.asWideString())
                if (std::count(wide.begin(), wide.end(), ch) > 1)
                    throw charError(Error::duplicate_char, text, ch);
            break;
        // Looks at neighbours only: with "," in the set, "a,b,c" passes and "a,,b" fails.
        case Rule::no_repeats_of: {
            const std::wstring set = param.asWideString();
            for (size_t i = 1; i < wide.size(); ++i)
                if (wide[i] == wide[i - 1] && inSet(set, wide[i]))
                    throw charError(Error::repetitive_char, text, wide[i]);
            break;
        }
        // An empty text passes both this rule and the next, having no first or last character.
        case Rule::cannot_start_with:
            if (!wide.empty() && inSet(param.asWideString(), wide.front()))
                throw charError(Error::invalid_start, text, wide.front());
            break;
        case Rule::cannot_end_with:
            if (!wide.empty() && inSet(param.asWideString(), wide.back()))
                throw charError(Error::invalid_end, text, wide.back());
            break;
        // The type has no case of its own; a text that does not fit it fails when it is converted,
        // in apply at the latest.
        default:
            break;
        }
    }
    return true;
}

std::string Validator::amend(const char *text) const
{
    // An empty text gets no prefix or suffix, which would otherwise let it slip past the nonempty
    // rule.
    if (!text || !*text)
        return text ? text : "";
    std::wstring wide = Utf8::decode(text);

    // Starts at trim because the amending rules are expected from there on; one that sorted before
    // Rule::trim would be missed.
    for (auto it = rules_.lower_bound(Rule::trim); it != rules_.end(); ++it) {
        const Value &param = it->second;
        switch (it->first) {
        case Rule::trim: {
            const std::wstring set = param.asWideString();
            const size_t first = wide.find_first_not_of(set);
            if (first == std::wstring::npos) {
                wide.clear();
            } else {
                // The tail goes first so that the index in first stays valid. For "  ab " with a
                // space in the set, first is 2, cutting from 4 leaves "  ab", and dropping two
                // characters gives "ab".
                wide.erase(wide.find_last_not_of(set) + 1);
                wide.erase(0, first);
            }
            break;
        }
        case Rule::prefix: {
            const std::wstring prefix = param.asWideString();
            // Added only when missing: with "v", "1.0" becomes "v1.0" and "v1.0" stays. compare
            // copes with a text shorter than the prefix.
            if (wide.compare(0, prefix.size(), prefix) != 0)
                wide.insert(0, prefix);
            break;
        }
        case Rule::suffix: {
            const std::wstring suffix = param.asWideString();
            // The size test must come first, since the subtraction would wrap around for a text
            // shorter than the suffix.
            if (wide.size() < suffix.size() || wide.compare(wide.size() - suffix.size(), suffix.size(), suffix) != 0)
                wide += suffix;
            break;
        }
        case Rule::lower_case:
            for (wchar_t &ch : wide)
                ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
            break;
        case Rule::upper_case:
            for (wchar_t &ch : wide)
                ch = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(ch)));
            break;
        default:
            break;
        }
    }
    return Utf8::encode(wide);
}

// The first matching glossary entry decides, as in check. Without a match or a glossary the text
// itself is the result, a string unless a type rule converts it.
Value Validator::apply(const std::string &text) const
{
    Value result(text);
    const Value words = get(Rule::glossary);
    if (words.isArray()) {
        for (const Value &pair : words) {
            if (match(text, pair[0])) {
                result = pair[1].isNone() ? pair[0] : pair[1];
                break;
            }
        }
    }
    // Converts after the glossary lookup, so the type applies to the entry's result and not to the
    // word typed.
    if (has(Rule::type))
        result.convert(get(Rule::type));
    return result;
}

// An integer with unit "N", bounds 1 and 9 and default 5 prints " <N {1..9} (default: 5)>". The
// leading space separates it from the names or description before it.
void Validator::print(std::ostream &os, const Value &defaultValue) const
{
    const bool bracket = has(Rule::unit) || has(Rule::type);
    if (bracket)
        os << " <" << (has(Rule::unit) ? get(Rule::unit).asString() : std::string(get(Rule::type).getTypeName()));

    // A glossary emptied by one_of or glossary with no entries holds none and
    // is treated as absent, as check and apply do.
    const Value words = get(Rule::glossary);
    if (words.isArray()) {
        os << " {";
        bool first = true;
        for (const Value &pair : words) {
            if (!first)
                os << ", ";
            first = false;
            os << pair[0];
            // The default is compared with the key, not with the entry's result.
            if (pair[0] == defaultValue)
                os << " (default)";
        }
        // Bounds are shown for number types only, so a length limit does not appear in the help.
        os << "}";
    } else if ((has(Rule::min) || has(Rule::max)) && get(Rule::type).isNumber()) {
        os << " {" << get(Rule::min) << ".." << get(Rule::max) << "}";
    }
    // With a glossary the default is marked within the list, so it is not repeated here.
    if (!defaultValue.isNone() && !words.isArray())
        os << " (default: " << defaultValue << ")";
    if (bracket)
        os << ">";
}

} // namespace cli
