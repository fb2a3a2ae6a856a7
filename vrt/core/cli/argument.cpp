/*
 * Turns command-line words, typed answers and defaults into values stored in a Context under the
 * argument's id. For a word on the command line, parse matches it, validate runs it through the
 * validator and store files the result; provideValue later fills the gaps from input or the
 * default by the same validate and store. The builder methods only write attributes_, validator_,
 * interactor_ and callback_, and the const methods read them, so building must be finished before
 * parsing. Failures leave as Error, carrying the argument's name wherever it is known.
 */
#include "cli/argument.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>

namespace cli {

namespace {

void defaultOnError(const Error &error)
{
    std::cout << "Error: " << error.what() << ". Try again!\n";
    std::cout.flush();
}

} // namespace

std::string input(const Argument &argument)
{
    std::cout << argument.getDescription();
    argument.getValidation(std::cout);
    std::cout << ": " << std::flush;
    std::string line;
    // A last line without its newline still counts as the answer; only a read
    // that got nothing (end of input, a stream error) gives the empty one.
    if (!std::getline(std::cin, line))
        return {};
    return line;
}

Argument::Argument(int id, const std::list<std::string> &names, const std::string &description)
{
    attributes_[Attribute::id] = Value(id);
    // With an empty list the names key is never created, so match and getNames look it up with
    // find and must cope with its absence.
    for (const std::string &name : names)
        attributes_[Attribute::names].append(Value(name));
    attributes_[Attribute::description] = Value(description);
    if (names.empty())
        attributes_[Attribute::hidden] = Value();
}

// The presence of the key is the flag. has() merely counts it, so the empty Value stored here is
// enough.
Argument &Argument::flag(Attribute a, bool on)
{
    if (on)
        attributes_[a] = Value();
    return *this;
}

Argument &Argument::required(bool on) { return flag(Attribute::required, on); }
Argument &Argument::unique(bool on) { return flag(Attribute::unique, on); }
Argument &Argument::hidden(bool on) { return flag(Attribute::hidden, on); }
Argument &Argument::multiple(bool on) { return flag(Attribute::multiple, on); }
Argument &Argument::disabled(bool on) { return flag(Attribute::disabled, on); }

// Makes the argument valuable even without a validator. Because has() tests the key, an empty
// Value passed here still counts as a default.
Argument &Argument::by_default(const Value &value)
{
    attributes_[Attribute::default_value] = value;
    return *this;
}

Argument &Argument::with_value(const Value &value)
{
    // parse asks needValue() before it looks at the certain value, so a validator left in place
    // would win and the next word would be read as the value.
    validator_.reset();
    attributes_[Attribute::certain_value] = value;
    return *this;
}

Argument &Argument::active(const std::function<int()> &action)
{
    callback_.action = action;
    // call tries the handler first, so a handler left from an earlier call would hide the new
    // action.
    callback_.handler = nullptr;
    return *this;
}

Argument &Argument::active(const std::function<int(const Argument &, const Context &)> &handler)
{
    callback_.handler = handler;
    callback_.action = nullptr;
    return *this;
}

Argument &Argument::interactive(const std::function<std::string(const Argument &)> &in,
                                const std::function<void(const Error &)> &on_error)
{
    // Both functions end up set, which is what isInteractive tests. The name cli::input is
    // qualified because plain input means the member function here.
    interactor_.input = in ? in : std::function<std::string(const Argument &)>(cli::input);
    interactor_.on_error = on_error ? on_error : std::function<void(const Error &)>(defaultOnError);
    return *this;
}

Argument &Argument::interactive(const Interactor &interactor)
{
    return interactive(interactor.input, interactor.on_error);
}

// An absent attribute and a set flag both read as an empty Value, so presence has to be asked
// through has().
Value Argument::get(Attribute a) const
{
    auto it = attributes_.find(a);
    return it == attributes_.end() ? Value() : it->second;
}

int Argument::id() const { return static_cast<int>(get(Attribute::id)); }

std::list<std::string> Argument::getNames() const
{
    std::list<std::string> names;
    auto it = attributes_.find(Attribute::names);
    if (it != attributes_.end() && it->second.isArray())
        for (const Value &name : it->second)
            names.push_back(name.asString());
    return names;
}

std::string Argument::getNamesString() const
{
    std::string joined;
    for (const std::string &name : getNames()) {
        if (!joined.empty())
            joined += ", ";
        joined += name;
    }
    return joined;
}

// Sizes are in bytes and the first of equal names wins: "-o", "--out", "--dst" gives "--out". The
// result is empty without names.
std::string Argument::getLongestName() const
{
    std::string longest;
    for (const std::string &name : getNames())
        if (name.size() > longest.size())
            longest = name;
    return longest;
}

std::string Argument::getDescription() const
{
    const Value d = get(Attribute::description);
    return d.isString() ? d.asString() : std::string();
}

void Argument::getValidation(std::ostream &os) const
{
    if (validator_)
        validator_->print(os, getDefaultValue());
}

std::string Argument::getValidation() const
{
    std::ostringstream os;
    getValidation(os);
    return os.str();
}

// Square brackets mark a value that may be left out, and "..." an argument that may be repeated. A
// repeatable, optional "-n", "--num" with unit "N" and no default reads "[-n, --num <N>]...".
void Argument::getInstruction(std::ostream &os) const
{
    const bool optional = isValuable() && !isRequired();
    if (optional)
        os << "[";
    os << getNamesString();
    getValidation(os);
    if (optional)
        os << "]";
    if (isMultiple())
        os << "...";
}

std::string Argument::getInstruction() const
{
    std::ostringstream os;
    getInstruction(os);
    return os.str();
}

Value Argument::getValidatedDefaultValue() const
{
    Value value = getDefaultValue();
    if (value.isString()) {
        // The text is copied first because validate writes its result into value. Without a
        // validator, validate leaves value alone and the string default comes back unchanged.
        const std::string text = value.asString();
        validate(text.c_str(), value);
    }
    return value;
}

const char *Argument::match(const char *word) const
{
    if (!word)
        return nullptr;
    auto it = attributes_.find(Attribute::names);
    if (it == attributes_.end() || !it->second.isArray())
        return nullptr;
    // The first "=" splits the word, so "--out=a=b" has the key "--out" and the text "a=b".
    // "--out=" gives an empty text, which is still a match and not null. The key must equal a
    // whole name; beginnings of names do not count.
    const char *eq = std::strchr(word, '=');
    const std::string key = eq ? std::string(word, eq) : std::string(word);
    for (const Value &name : it->second)
        if (name.isString() && name.asString() == key)
            return eq ? eq + 1 : word;
    return nullptr;
}

bool Argument::parse(Cursor &cursor, Context &context) const
{
    if (cursor.atEnd())
        return false;
    const char *word = cursor.word();
    const char *text = word;
    // Word 0 is the program name, so the argument parsed there takes it whatever its own names
    // are.
    if (cursor.position != 0) {
        text = match(word);
        if (!text)
            return false;
    }
    // A disabled argument refuses its word before the cursor moves, which leaves the word for
    // others to try.
    if (!isEnabled())
        return false;

    Value value;
    if (needValue()) {
        // Compares pointers, not text: match returns the word itself when there was no "=". Then
        // the value is the next word, so "--out a" uses two words and "--out=a" one.
        if (text == word) {
            ++cursor.position;
            if (cursor.atEnd())
                throw Error(Error::need_value).argument(word).help(getValidation());
            validate(cursor.word(), value);
        } else {
            validate(text, value);
        }
    } else if (hasCertainValue()) {
        value = getCertainValue();
    }
    ++cursor.position;
    // An argument without validator, default or certain value leaves nothing in the context; it
    // counts through its children and its action.
    if (isValuable())
        store(value, context);
    return true;
}

// The rules see the amended text, not the typed one, since amend runs before check and apply.
// Without a validator, out stays untouched and the result is still true.
bool Argument::validate(const char *text, Value &out) const
{
    try {
        if (!text)
            throw Error(Error::invalid_value);
        if (validator_) {
            const std::string amended = validator_->amend(text);
            if (!validator_->check(amended))
                throw Error(Error::invalid_value).value(amended);
            out = validator_->apply(amended);
        }
    } catch (Error &e) {
        // The validator does not know whose value it checks, so the name is added here. The bare
        // throw passes on the same object, which keeps a derived type such as ErrorWrongType.
        e.argument(getLongestName());
        throw;
    } catch (const std::exception &e) {
        // Other exceptions, such as the logic_error of a failed character conversion, become
        // invalid_value with their message as help. text is not null here, because the null case
        // raises an Error and lands in the handler above.
        throw Error(Error::invalid_value).argument(getLongestName()).value(text).help(e.what());
    }
    return true;
}

bool Argument::input(Value &out) const
{
    if (!isInteractive())
        return false;
    // Asks again until an answer validates. An empty answer ends the loop either way, so the
    // default input does not prompt forever at end of input.
    for (;;) {
        const std::string answer = interactor_.input(*this);
        if (answer.empty()) {
            if (!hasDefaultValue())
                return false;
            // Stays outside the try block: a default that breaks the rules raises to the caller,
            // where asking again could not help.
            out = getValidatedDefaultValue();
            return true;
        }
        try {
            validate(answer.c_str(), out);
            return true;
        } catch (const Error &e) {
            interactor_.on_error(e);
        }
    }
}

// A multiple argument collects its values under one id, so "-i a -i b" ends as two elements.
// Uniqueness is looked at only for those; for the rest, a second value is already an error.
void Argument::store(const Value &value, Context &context) const
{
    const int32_t key = id();
    auto it = context.find(key);
    if (isMultiple()) {
        if (isUnique() && it != context.end() && it->second.contains(value))
            throw Error(Error::duplicate_value).argument(getLongestName()).value(value.asString());
        context[key].append(value);
    } else {
        if (it != context.end())
            throw Error(Error::multiple).argument(getLongestName());
        context.emplace(key, value);
    }
}

void Argument::provideValue(Context &context) const
{
    // A value already stored under this id wins, so nothing is asked and no default is added.
    if (!isValuable() || context.count(id()) != 0)
        return;
    Value value;
    // input fails for an interactive argument only when there is no default, so a refused question
    // falls through to the required test.
    if (isInteractive() && input(value)) {
        store(value, context);
    } else if (hasDefaultValue()) {
        store(getValidatedDefaultValue(), context);
    } else if (isRequired()) {
        throw Error(Error::require_argument).argument(getNamesString());
    }
}

// The handler goes before the action. With neither set, the id is the result.
int Argument::call(const Context &context) const
{
    if (callback_.handler)
        return callback_.handler(*this, context);
    if (callback_.action)
        return callback_.action();
    return id();
}

} // namespace cli
