// The help of a command-line tree: one entry per argument, indented by depth,
// the description in a column after a divider character.
#pragma once

#include "cli/argument.h"
#include "vrtcore_export.h"

#include <functional>
#include <iosfwd>
#include <list>

namespace cli {

// The tool's tree: the child arguments of a given argument, built afresh on
// each call.
using Children = std::function<std::list<Argument>(const Argument &)>;

class VRTCORE_API Printer {
public:
    struct Options {
        bool recursive = true;    // the whole subtree, or one level of children
        bool show_hidden = false; // hidden and disabled arguments too
        int indent = 3;           // extra spaces per level
        int width = 48;           // column of the divider, from the entry's indentation
        char divider = '#';
    };

    Printer(std::ostream &os, const Options &options) : os_(os), options_(options) {}

    Printer &indent(int spaces);
    Printer &width(int column);
    Printer &divider(char ch);
    Printer &non_recursive();
    Printer &show_hidden();

    // One entry.
    void print(const Argument &argument, int depth) const;
    // The argument and its subtree; returns the argument's id.
    int print(const Argument &argument, const Children &children, int depth) const;

private:
    std::ostream &os_;
    Options options_;
};

} // namespace cli
