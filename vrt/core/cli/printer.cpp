/*
 * Lays out help entries in two columns, the instruction on the left and the description after the
 * divider. The recursive print decides what is visible and walks the tree through children; the
 * single-entry print writes the text and does not look at hidden.
 */
#include "cli/printer.h"

#include "cli/utf8.h"

#include <ostream>
#include <string>
#include <vector>

namespace cli {

namespace {

// Inner empty lines are kept and a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// A negative count gives no spaces; converted straight to size_t it would be huge.
std::string spaces(long count) { return std::string(count > 0 ? static_cast<size_t>(count) : 0, ' '); }

} // namespace

Printer &Printer::indent(int spaces)
{
    options_.indent = spaces;
    return *this;
}

Printer &Printer::width(int column)
{
    options_.width = column;
    return *this;
}

Printer &Printer::divider(char ch)
{
    options_.divider = ch;
    return *this;
}

Printer &Printer::non_recursive()
{
    options_.recursive = false;
    return *this;
}

Printer &Printer::show_hidden()
{
    options_.show_hidden = true;
    return *this;
}

void Printer::print(const Argument &argument, int depth) const
{
    const std::string instruction = argument.getInstruction();
    os_ << spaces(depth) << instruction;

    // Padding counts characters, not bytes; an instruction with damaged UTF-8
    // (say from a default value) is still measured, byte by undecodable byte.
    const long pad = static_cast<long>(options_.width) - static_cast<long>(Utf8::length(instruction));
    const std::vector<std::string> lines = splitLines(argument.getDescription());

    size_t next = 0;
    // With width 48, an instruction of 10 characters gets 38 spaces and the first description line
    // beside it. At 48 or more there is no room, next stays 0 and the description starts below.
    if (pad > 0 && !lines.empty()) {
        if (!lines[0].empty())
            os_ << spaces(pad) << options_.divider << ' ' << lines[0];
        next = 1;
    }
    os_ << std::endl;

    // Depth plus width is also where the first line's divider lands, so at depth 3 and width 48
    // both follow 51 characters.
    const std::string lead = spaces(static_cast<long>(options_.width) + depth);
    for (; next < lines.size(); ++next) {
        if (!lines[next].empty())
            os_ << lead << options_.divider << ' ' << lines[next];
        os_ << std::endl;
    }
}

int Printer::print(const Argument &argument, const Children &children, int depth) const
{
    // Leaves out the whole subtree, since children is not asked.
    if (argument.isHidden() && !options_.show_hidden)
        return argument.id();
    print(argument, depth);
    for (const Argument &child : children(argument)) {
        // The recursive call tests hidden itself; the single-entry print does not, so the other
        // branch has to.
        if (options_.recursive)
            print(child, children, depth + options_.indent);
        else if (!child.isHidden() || options_.show_hidden)
            print(child, depth + options_.indent);
    }
    return argument.id();
}

} // namespace cli
