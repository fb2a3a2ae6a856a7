// Runs a tool's command line against its argument tree: walks argv left to
// right, descends into an argument's children once it has taken its word,
// lets every level that ends supply defaults, interactive answers and
// "required" errors, answers the help word with the help of its level, and
// finally runs the actions of the arguments that were named.
#pragma once

#include "cli/argument.h"
#include "cli/printer.h"
#include "vrtcore_export.h"

#include <iosfwd>
#include <list>
#include <string>
#include <vector>

namespace cli {

class VRTCORE_API Interpreter {
public:
    struct Options {
        bool call_everything = false;      // run every collected action, not only the first
        bool ignore_unknown = false;       // skip words no argument knows
        std::string need_help_string = "?"; // the word that asks for help where it stands
    };

    Interpreter(const char **argv, int argc, const Options &options);

    Interpreter &call_everything();
    Interpreter &ignore_unknown();
    Interpreter &need_help_string(const char *word);

    int run(const Argument &root, const Children &children);
    int run(const Argument &root, const Children &children, Context &context);
    bool parse(const Argument &argument, const Children &children, Context &context);
    bool recognize(const char *word) const;

    // The argument's subtree as the help word shows it; returns its id.
    static int print(const Argument &argument, const Children &children, std::ostream &os);

private:
    Cursor cursor_;
    bool callEverything_;
    bool ignoreUnknown_;
    std::string needHelpString_;
    // Named arguments that have an action, in the order their levels ended.
    std::list<Argument> actions_;
    // The levels being parsed, innermost last; each lives in its parse call.
    std::vector<const std::list<Argument> *> levels_;
};

} // namespace cli
