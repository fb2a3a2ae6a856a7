// Command lines against a fixed tool tree: the input is argv, words separated
// by NUL bytes. Whatever the words, the library may only answer with
// cli::Error; any other exception escapes and is reported as a crash.
#include "cli/interpreter.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives the arguments below a, chosen by its id: 0 is the root, 1 and 2 are its two commands, and
// any other id is a leaf whose empty list ends the descent.
std::list<cli::Argument> children(const cli::Argument &a, std::vector<std::string> &answers)
{
    using cli::Argument;
    using cli::Validator;
    // Interactive answers come from the words the command line left over.
    const auto ask = [&answers](const Argument &) {
        // back() on an empty vector is undefined, so an empty string answers once the words run
        // out. Answers come last word first: "compute", "x", "y" yields "y", then "x", then
        // "compute".
        if (answers.empty())
            return std::string();
        std::string a = answers.back();
        answers.pop_back();
        return a;
    };
    const auto ignore = [](const cli::Error &) {};

    switch (a.id()) {
    case 0:
        return {
            Argument(1, {"check", "c"}, "Check\nthe files").active([] { return 1; }),
            Argument(2, {"compute"}, "Compute").active([](const Argument &, const cli::Context &c) {
                return static_cast<int>(c.size());
            }),
            Argument(3, {"-v", "--verbose"}, "").with_no_value().multiple(),
            Argument(4, {"--old"}, "Old").with_no_value().disabled(),
            Argument(5, {"--mode"}, "Mode")
                .with_validator(Validator().lower_case().glossary({{"tcp", 6}, {"udp", 17}, {"any", cli::Value()}}))
                .by_default("udp"),
            Argument(6, {"--on"}, "Switch").with_validator(Validator().boolean("flag")),
            Argument(7, {}, "Hidden").by_default(cli::Value(L"значение")),
        };
    case 1:
        // These validators stack several rules on one value, such as trimming, a suffix and a
        // maximum for the directory, so the rules are also exercised in combination.
        return {
            Argument(10, {"-d", "--directory"}, "Directory")
                .required()
                .with_validator(Validator().string("path").nonempty().trim(" \t").suffix("/").max(64)),
            Argument(11, {"--days"}, "Days").with_validator(Validator().integer("days").min(1).max(365)).by_default("30"),
            Argument(12, {"--time"}, "Time").with_validator(Validator().pattern("([01][0-9]|2[0-3]):[0-5][0-9]")),
            Argument(13, {"--tag"}, "Tag")
                .with_validator(Validator().no_duplicates_of("-").no_repeats_of(".").bad_bounds(" .").min(2))
                .multiple()
                .unique(),
            Argument(14, {"--ratio"}, "Ratio").with_validator(Validator().real().min(0).max(1)),
        };
    case 2:
        // The last pattern, "(", is an unclosed group and no valid regular expression; whatever
        // error it causes must surface as cli::Error to be caught below.
        return {
            Argument(20, {"--name"}, "Name")
                .with_validator(Validator().upper_case().prefix("CN=").pattern("[[:alnum:]=А-Яа-яЁё ]+"))
                .required()
                .interactive(ask, ignore),
            Argument(21, {"--level"}, "Level").with_validator(Validator().one_of({1, 2, 3})).by_default("2"),
            Argument(22, {"--rule"}, "Rule").with_validator(Validator().pattern("(")),
        };
    default:
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // The last word has no closing NUL. This also makes empty input one empty word, so argv has at
    // least one entry.
    words.push_back(word);
    // Built only once words is complete: growing the vector could move the strings and leave these
    // pointers dangling.
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    // A copy, because ask pops entries while argv still points into words.
    std::vector<std::string> answers(words.begin(), words.end());

    const cli::Children tree = [&answers](const cli::Argument &a) { return children(a, answers); };
    const cli::Argument root(0, {"vrtic"}, "Tool");
    // The first byte of the first word doubles as the option bits: 'a' (0x61) sets only
    // everything, 'b' (0x62) only ignore, and 'c' (0x63), as in "check", sets both.
    const bool everything = !words.empty() && !words[0].empty() && (words[0][0] & 1);
    const bool ignore = !words.empty() && !words[0].empty() && (words[0][0] & 2);
    try {
        cli::Interpreter interpreter(argv.data(), static_cast<int>(argv.size()), {everything, ignore, "?"});
        cli::Context context;
        interpreter.run(root, tree, context);
        // The text is thrown away; building it reads back each stored value, with arrays giving
        // only their type.
        std::ostringstream os;
        for (const auto &entry : context)
            os << entry.second.getType() << (entry.second.isArray() ? "" : entry.second.asString());
    } catch (const cli::Error &e) {
        // Calls the error's accessors too, so a bad reference held inside it would show up here.
        std::ostringstream os;
        os << e.code() << e.what() << e.argument() << e.value() << e.help();
    }
    return 0;
}
