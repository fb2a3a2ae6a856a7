// cli::Interpreter over a small tool tree, and the help printer's layout.
#include "cli_test_util.h"
#include "cli/interpreter.h"
#include "cli/printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace cli_interpreter_test {

using cli::Argument;
using cli::Children;
using cli::Context;
using cli::Error;
using cli::Interpreter;
using cli::Printer;
using cli::Validator;
using cli::Value;

using cli::test::errorOf;

namespace {

enum Id { kRoot = 0, kCheck = 1, kCompute = 2, kVerbose = 3, kDebug = 4, kOld = 5, kVersion = 6,
          kDirectory = 10, kPrint = 11, kDays = 20 };

// A console tool's tree; every action notes its name when it runs.
class Tool {
public:
    Argument root() const { return Argument(kRoot, {"vrtic"}, "Integrity control tool"); }

    Children children() const
    {
        return [this](const Argument &a) -> std::list<Argument> {
            ++childCalls;
            switch (a.id()) {
            case kRoot:
                return {
                    Argument(kCheck, {"check"}, "Check the installed files").active(note("check", 101)),
                    Argument(kCompute, {"compute"}, "Recompute the checksums\nof the system files")
                        .active(note("compute", 102)),
                    Argument(kVerbose, {"-v", "--verbose"}, "").with_no_value(),
                    Argument(kDebug, {"--debug"}, "Debug output").with_no_value().hidden(),
                    Argument(kOld, {"--old"}, "Old switch").with_no_value().disabled(),
                    Argument(kVersion, {"version"}, "Print the version").active(note("version", 106)),
                };
            case kCheck:
                return {
                    Argument(kDirectory, {"-d", "--directory"}, "Directory where distributives locate")
                        .required()
                        .with_validator(Validator().unit("path")),
                    Argument(kPrint, {"-p", "--print"}, "Print the list of files").with_no_value(),
                };
            case kCompute:
                return {Argument(kDays, {"--days"}, "Days between checks")
                            .with_validator(Validator().integer("days").min(1).max(365))
                            .by_default("30")};
            default:
                return {};
            }
        };
    }

    std::function<int()> note(const char *name, int result) const
    {
        return [this, name, result] {
            calls.push_back(name);
            return result;
        };
    }

    mutable std::vector<std::string> calls;
    mutable int childCalls = 0;
};

struct Outcome {
    int result = -1;
    Context context;
};

Outcome run(const Tool &tool, std::vector<const char *> words, Interpreter::Options options = {false, false, "?"},
        const Argument *root = nullptr)
{
    Outcome r;
    Interpreter interpreter(words.data(), static_cast<int>(words.size()), options);
    r.result = interpreter.run(root ? *root : tool.root(), tool.children(), r.context);
    return r;
}

const char *const kHelp =
    "vrtic                                           # Integrity control tool\n"
    "   check                                           # Check the installed files\n"
    "      -d, --directory <path>                          # Directory where distributives locate\n"
    "      [-p, --print]                                   # Print the list of files\n"
    "   compute                                         # Recompute the checksums\n"
    "                                                   # of the system files\n"
    "      [--days <days {1..365} (default: 30)>]          # Days between checks\n"
    "   [-v, --verbose]\n"
    "   version                                         # Print the version\n";

} // namespace

TEST(CliInterpreter, EmptyArgvReturnsTheRootId)
{
    Tool tool;
    const Argument root = Argument(7, {"vrtic"}, "").active([] { return 1; });
    const Outcome r = run(tool, {}, {}, &root);
    EXPECT_EQ(r.result, 7);
    EXPECT_EQ(tool.childCalls, 0);
    EXPECT_TRUE(r.context.empty());
}

TEST(CliInterpreter, CommandWithOptions)
{
    Tool tool;
    Outcome r = run(tool, {"vrtic", "check", "-d", "/opt"});
    EXPECT_EQ(r.result, 101);
    EXPECT_EQ(tool.calls, (std::vector<std::string>{"check"}));
    EXPECT_EQ(r.context[kDirectory].asString(), "/opt");
    EXPECT_EQ(r.context.count(kPrint), 0u);

    // Defaults are supplied only on levels that were entered.
    EXPECT_EQ(r.context.count(kDays), 0u);
    r = run(tool, {"vrtic", "compute"});
    EXPECT_EQ(r.result, 102);
    EXPECT_TRUE(r.context[kDays] == Value(30));

    // Words of an outer level may follow an inner level's options.
    r = run(tool, {"vrtic", "check", "--directory=/opt", "-v"});
    EXPECT_EQ(r.result, 101);
    EXPECT_EQ(r.context.count(kVerbose), 1u);
    // Once the outer level has taken a word, the inner level is over.
    const Error e = errorOf([&] { run(tool, {"vrtic", "check", "-d", "/", "-v", "-p"}); });
    EXPECT_EQ(e.code(), Error::invalid_argument);
    EXPECT_STREQ(e.argument(), "-p");
}

TEST(CliInterpreter, OrderOfActions)
{
    Tool tool;
    // Two commands on one line: only the first level to end runs.
    Outcome r = run(tool, {"vrtic", "version", "check", "-d", "/"});
    EXPECT_EQ(r.result, 106);
    EXPECT_EQ(tool.calls, (std::vector<std::string>{"version"}));

    // call_everything runs them all in order and returns the root's id; a
    // child's action precedes its parent's.
    tool.calls.clear();
    const Argument root = tool.root().active(tool.note("root", 100));
    r = run(tool, {"vrtic", "check", "-d", "/", "compute"}, {true, false, "?"}, &root);
    EXPECT_EQ(r.result, kRoot);
    EXPECT_EQ(tool.calls, (std::vector<std::string>{"check", "compute", "root"}));

    // Setting the option on the interpreter does the same.
    tool.calls.clear();
    const char *words[] = {"vrtic", "version", "compute"};
    Interpreter interpreter(words, 3, {});
    EXPECT_EQ(interpreter.call_everything().run(tool.root(), tool.children()), kRoot);
    EXPECT_EQ(tool.calls, (std::vector<std::string>{"version", "compute"}));

    // No action runs when parsing fails.
    tool.calls.clear();
    const Error e = errorOf([&] { run(tool, {"vrtic", "version", "check"}); });
    EXPECT_EQ(e.code(), Error::require_argument);
    EXPECT_STREQ(e.argument(), "-d, --directory");
    EXPECT_TRUE(tool.calls.empty());
}

TEST(CliInterpreter, HelpWord)
{
    Tool tool;
    Error e = errorOf([&] { run(tool, {"vrtic", "?"}); });
    EXPECT_EQ(e.code(), Error::need_help);
    EXPECT_STREQ(e.help(), kHelp);

    // Inside a command: that command's subtree, printed from depth 0.
    e = errorOf([&] { run(tool, {"vrtic", "check", "?"}); });
    EXPECT_EQ(e.code(), Error::need_help);
    EXPECT_STREQ(e.help(), "check                                           # Check the installed files\n"
                           "   -d, --directory <path>                          # Directory where distributives locate\n"
                           "   [-p, --print]                                   # Print the list of files\n");

    // Every argument that took a word opens a level, an option too: the help
    // word right after it answers with that option's entry.
    e = errorOf([&] { run(tool, {"vrtic", "check", "-d", "/", "?"}); });
    EXPECT_STREQ(e.help(), "-d, --directory <path>                          # Directory where distributives locate\n");

    // A command without children answers with its own entry; help wins over
    // ignore_unknown, and the help word can be changed.
    e = errorOf([&] { run(tool, {"vrtic", "version", "?"}, {false, true, "?"}); });
    EXPECT_STREQ(e.help(), "version                                         # Print the version\n");
    e = errorOf([&] { run(tool, {"vrtic", "help"}, {false, false, "help"}); });
    EXPECT_EQ(e.code(), Error::need_help);
    const char *words[] = {"vrtic", "--help"};
    Interpreter interpreter(words, 2, {});
    e = errorOf([&] { interpreter.need_help_string("--help").run(tool.root(), tool.children()); });
    EXPECT_EQ(e.code(), Error::need_help);
}

TEST(CliInterpreter, UnknownWords)
{
    Tool tool;
    Error e = errorOf([&] { run(tool, {"vrtic", "--bogus", "-v"}); });
    EXPECT_EQ(e.code(), Error::invalid_argument);
    EXPECT_STREQ(e.argument(), "--bogus");

    // A command with no children ends its level; the root reports the word.
    e = errorOf([&] { run(tool, {"vrtic", "version", "--bogus"}); });
    EXPECT_EQ(e.code(), Error::invalid_argument);
    EXPECT_STREQ(e.argument(), "--bogus");
    EXPECT_TRUE(tool.calls.empty());

    // With ignore_unknown the word is skipped and later words still parse.
    const Outcome r = run(tool, {"vrtic", "--bogus", "compute", "x", "--days", "9"}, {false, true, "?"});
    EXPECT_EQ(r.result, 102);
    EXPECT_TRUE(r.context.at(kDays) == Value(9));
}

TEST(CliInterpreter, DisabledWordEndsTheParse)
{
    Tool tool;
    const Outcome r = run(tool, {"vrtic", "check", "-d", "/", "--old", "-v", "--bogus"});
    EXPECT_EQ(r.result, 101);
    EXPECT_EQ(r.context.count(kOld), 0u);
    EXPECT_EQ(r.context.count(kVerbose), 0u); // ignored, as everything after "--old"
}

TEST(CliInterpreter, ErrorsPassThrough)
{
    Tool tool;
    Error e = errorOf([&] { run(tool, {"vrtic", "compute", "--days", "0"}); });
    EXPECT_EQ(e.code(), Error::too_small);
    EXPECT_STREQ(e.argument(), "--days");
    e = errorOf([&] { run(tool, {"vrtic", "-v", "--verbose"}); });
    EXPECT_EQ(e.code(), Error::multiple);
    e = errorOf([&] { run(tool, {"vrtic", "check", "-d"}); });
    EXPECT_EQ(e.code(), Error::need_value);
    EXPECT_STREQ(e.argument(), "-d");
    EXPECT_STREQ(e.help(), " <path>");

    const char *words[] = {"vrtic", "check", "-d"};
    Interpreter noTree(words, 1, {});
    EXPECT_THROW(noTree.run(tool.root(), Children()), std::bad_function_call);

    // An interpreter that failed mid-parse holds no level any more.
    Interpreter failed(words, 3, {});
    EXPECT_THROW(failed.run(tool.root(), tool.children()), Error);
    EXPECT_FALSE(failed.recognize("check"));
    EXPECT_FALSE(failed.recognize("-p"));
}

// ---------------------------------------------------------------------------
// The printer.

namespace {

std::string entry(const Argument &a, int depth = 0, Printer::Options options = {})
{
    std::ostringstream os;
    Printer(os, options).print(a, depth);
    return os.str();
}

} // namespace

TEST(CliPrinter, WholeTree)
{
    Tool tool;
    std::ostringstream os;
    EXPECT_EQ(Interpreter::print(tool.root(), tool.children(), os), kRoot);
    EXPECT_EQ(os.str(), kHelp);
}

TEST(CliPrinter, HiddenAndOneLevel)
{
    Tool tool;
    std::ostringstream os;
    Printer printer(os, {});
    printer.show_hidden().non_recursive().indent(2).divider('|');
    EXPECT_EQ(printer.print(tool.root(), tool.children(), 0), kRoot);
    EXPECT_EQ(os.str(), "vrtic                                           | Integrity control tool\n"
                        "  check                                           | Check the installed files\n"
                        "  compute                                         | Recompute the checksums\n"
                        "                                                  | of the system files\n"
                        "  [-v, --verbose]\n"
                        "  [--debug]                                       | Debug output\n"
                        "  [--old]                                         | Old switch\n"
                        "  version                                         | Print the version\n");

    // A hidden argument's subtree is not visited at all.
    std::ostringstream none;
    tool.childCalls = 0;
    Printer(none, {}).print(Argument(9, {}, "nameless"), tool.children(), 0);
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(tool.childCalls, 0);
}

TEST(CliPrinter, Column48)
{
    const std::string name47(47, 'x'), name48(48, 'y');
    // 47 characters: one space of padding.
    EXPECT_EQ(entry(Argument(1, {name47}, "Text")), name47 + " # Text\n");
    // 48 characters: alone on its line, the description at the divider column.
    EXPECT_EQ(entry(Argument(1, {name48}, "One\nTwo")),
              name48 + "\n" + std::string(48, ' ') + "# One\n" + std::string(48, ' ') + "# Two\n");
    EXPECT_EQ(entry(Argument(1, {name48}, "One"), 3),
              "   " + name48 + "\n" + std::string(51, ' ') + "# One\n");
    EXPECT_EQ(entry(Argument(1, {name48 + "zz"}, "")), name48 + "zz\n");

    // Characters, not bytes: eight Cyrillic letters are sixteen bytes.
    EXPECT_EQ(entry(Argument(1, {"проверка"}, "Проверить")), "проверка" + std::string(40, ' ') + "# Проверить\n");
    // A damaged multi-byte sequence counts byte by byte and does not stop the printer.
    EXPECT_EQ(entry(Argument(1, {"a\xd0"}, "x")), "a\xd0" + std::string(46, ' ') + "# x\n");
}

TEST(CliPrinter, DescriptionLines)
{
    const std::string col(48, ' ');
    const struct {
        const char *description;
        std::string expected;
    } cases[] = {
        {"", "cmd\n"},
        {"One\n", "cmd" + std::string(45, ' ') + "# One\n"},
        {"\nTwo", "cmd\n" + col + "# Two\n"},
        {"One\n\nThree\n", "cmd" + std::string(45, ' ') + "# One\n\n" + col + "# Three\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(entry(Argument(1, {"cmd"}, c.description)), c.expected) << c.description;

    // Width and divider are options; a width of zero puts every line below.
    EXPECT_EQ(entry(Argument(1, {"cmd"}, "One"), 0, {true, false, 3, 10, ':'}), "cmd       : One\n");
    EXPECT_EQ(entry(Argument(1, {"cmd"}, "One"), 2, {true, false, 3, 0, '#'}), "  cmd\n  # One\n");
}

} // namespace cli_interpreter_test
