/*
 * Descends recursively through the argument tree, with one parse call per argument that takes a
 * word, all sharing cursor_, levels_ and actions_. run parses the whole line before it calls an
 * action, so an error in a late word keeps all actions from running. Nothing rewinds the cursor or
 * empties actions_, so an object serves one run.
 */
#include "cli/interpreter.h"

#include <functional>
#include <sstream>

namespace cli {

namespace {

// Pops the level when its parse call ends, also by an exception, so the
// stack never points at a level that is gone.
class LevelGuard {
public:
    LevelGuard(std::vector<const std::list<Argument> *> &levels, const std::list<Argument> &level)
        : levels_(levels)
    {
        levels_.push_back(&level);
    }
    ~LevelGuard() { levels_.pop_back(); }
    LevelGuard(const LevelGuard &) = delete;
    LevelGuard &operator=(const LevelGuard &) = delete;

private:
    std::vector<const std::list<Argument> *> &levels_;
};

} // namespace

Interpreter::Interpreter(const char **argv, int argc, const Options &options)
    : cursor_{argv, argc, 0},
      callEverything_(options.call_everything),
      ignoreUnknown_(options.ignore_unknown),
      needHelpString_(options.need_help_string)
{
}

Interpreter &Interpreter::call_everything()
{
    callEverything_ = true;
    return *this;
}

Interpreter &Interpreter::ignore_unknown()
{
    ignoreUnknown_ = true;
    return *this;
}

Interpreter &Interpreter::need_help_string(const char *word)
{
    needHelpString_ = word ? word : "";
    return *this;
}

int Interpreter::run(const Argument &root, const Children &children)
{
    Context context;
    return run(root, children, context);
}

int Interpreter::run(const Argument &root, const Children &children, Context &context)
{
    parse(root, children, context);
    // Inner levels end first, so in "tool cmd" with both active, cmd comes before tool, and by
    // default its result alone is returned. When everything is called, the results are dropped for
    // the root's id.
    for (const Argument &action : actions_) {
        const int result = action.call(context);
        if (!callEverything_)
            return result;
    }
    return root.id();
}

bool Interpreter::parse(const Argument &argument, const Children &children, Context &context)
{
    if (!argument.parse(cursor_, context))
        return false;
    if (!children)
        throw std::bad_function_call();
    // Declared before the guard, so the list is destroyed after the guard has popped its address.
    const std::list<Argument> level = children(argument);
    LevelGuard guard(levels_, level);

    while (!cursor_.atEnd()) {
        bool taken = false;
        // The search restarts at the first child for each word, so options may come in any order.
        for (const Argument &child : level) {
            if (parse(child, children, context)) {
                taken = true;
                break;
            }
        }
        if (taken)
            continue;

        const char *word = cursor_.word();
        if (word && needHelpString_ == word) {
            std::ostringstream help;
            print(argument, children, help);
            throw Error(Error::need_help).help(help.str());
        }
        // Leaves the word unread for an outer level: in "tool cmd -v" with -v belonging to tool,
        // cmd ends here and tool takes it. A leaf lets its parent judge unknown words.
        if (level.empty() || recognize(word))
            break;
        if (!ignoreUnknown_)
            throw Error(Error::invalid_argument).argument(word ? word : "");
        ++cursor_.position;
    }

    // Must wait until the words are used up; a default stored earlier would make the later word
    // fail as a second value.
    for (const Argument &child : level)
        child.provideValue(context);
    // Stores a copy, because the argument may live in a list that is gone before run calls it.
    if (argument.isActive())
        actions_.push_back(argument);
    return true;
}

bool Interpreter::recognize(const char *word) const
{
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
        for (const Argument &argument : **level)
            if (argument.match(word))
                return true;
    return false;
}

int Interpreter::print(const Argument &argument, const Children &children, std::ostream &os)
{
    return Printer(os, Printer::Options{true, false, 3, 48, '#'}).print(argument, children, 0);
}

} // namespace cli
