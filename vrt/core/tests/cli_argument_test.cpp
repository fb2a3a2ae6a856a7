// cli::Argument: names, values, storing, defaults and interactive answers,
// the latter fed through a real pipe and a real terminal.
#include "cli_test_util.h"
#include "cli/argument.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace cli_argument_test {

using cli::Argument;
using cli::Context;
using cli::Cursor;
using cli::Error;
using cli::Validator;
using cli::Value;

using cli::test::errorOf;

namespace {

// The shared sample option: id 10, a short and a long name, and a value that must not be empty.
// Tests add a default to the copy they receive.
Argument archive()
{
    return Argument(10, {"-a", "--archive"}, "Archive path").with_validator(Validator().string("PATH").nonempty());
}

// Parses words[1..] as if each were offered to `argument` in turn, the way a
// level of the interpreter does; word 0 stands for the program name.
void parseAll(const Argument &argument, std::vector<const char *> words, Context &context)
{
    // The vector is a copy, so the caller's words stay as they are. The insertion has to come
    // before the cursor takes the data pointer, which it could invalidate.
    words.insert(words.begin(), "prog");
    Cursor cursor{words.data(), static_cast<int32_t>(words.size()), 1};
    // parse moves the cursor past the word and past a value taken from the next one. The assertion
    // leaves the function on false, as the cursor would stay put and the loop would not end.
    while (!cursor.atEnd())
        ASSERT_TRUE(argument.parse(cursor, context)) << cursor.word();
}

std::string describe(const Error &e)
{
    return std::to_string(e.code()) + " arg=" + e.argument() + " value=" + e.value() + " help=" + e.help();
}

} // namespace

TEST(CliArgument, Instructions)
{
    // Square brackets mark what may be left out and "..." what may be repeated. The part in angle
    // brackets comes from the validator, with the default inside it. Hence "--n", which has a
    // default but no validator, shows neither, and a validator without a unit adds no brackets.
    const struct {
        const char *name;
        Argument argument;
        const char *instruction;
    } cases[] = {
        {"required option",
         Argument(1, {"-d", "--directory"}, "Directory").required().with_validator(Validator().unit("path")),
         "-d, --directory <path>"},
        {"optional with default", archive().by_default("/tmp/a.zip"),
         "[-a, --archive <PATH (default: /tmp/a.zip)>]"},
        {"flag", Argument(2, {"-p", "--print"}, "Print").with_no_value(), "[-p, --print]"},
        {"command", Argument(3, {"check"}, "Check the files"), "check"},
        {"multiple", Argument(4, {"-x"}, "").with_validator(Validator().integer()).multiple(), "[-x <number>]..."},
        {"required multiple", Argument(4, {"-x"}, "").with_validator(Validator()).multiple().required(), "-x..."},
        {"default alone", Argument(5, {"--n"}, "").by_default(3), "[--n]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.argument.getInstruction(), c.instruction) << c.name;
}

TEST(CliArgument, Queries)
{
    Argument a(7, {"-v", "--verbose", "--loud"}, "Say more");
    EXPECT_EQ(a.id(), 7);
    EXPECT_EQ(a.getNames(), (std::list<std::string>{"-v", "--verbose", "--loud"}));
    EXPECT_EQ(a.getNamesString(), "-v, --verbose, --loud");
    EXPECT_EQ(a.getLongestName(), "--verbose"); // the first of the longest
    EXPECT_EQ(a.getDescription(), "Say more");
    EXPECT_FALSE(a.isHidden());
    EXPECT_FALSE(a.isValuable());
    EXPECT_FALSE(a.isActive());
    EXPECT_FALSE(a.isInteractive());

    a.required().required(false).disabled();
    EXPECT_TRUE(a.isRequired()); // false leaves a flag set
    EXPECT_FALSE(a.isEnabled());
    EXPECT_TRUE(a.isHidden());

    // With no name there is nothing to show or to match; even the empty word is not taken for a
    // match.
    const Argument nameless(8, {}, "");
    EXPECT_TRUE(nameless.isHidden());
    EXPECT_TRUE(nameless.getNames().empty());
    EXPECT_EQ(nameless.getLongestName(), "");
    EXPECT_EQ(nameless.match("anything"), nullptr);
    EXPECT_EQ(nameless.match(""), nullptr);

    Argument v = archive();
    // The validator is what makes the option ask for a value here.
    EXPECT_TRUE(v.needValue());
    v.with_value(5);
    EXPECT_FALSE(v.needValue()); // a certain value drops the validator
    EXPECT_TRUE(v.hasCertainValue());
    EXPECT_TRUE(v.getCertainValue() == Value(5));
}

TEST(CliArgument, Match)
{
    // match has three outcomes: the text after the first '=', the whole word when it is just the
    // name, or null. So "-a=b=c" gives "b=c", and "--archive=" gives an empty text, which differs
    // from the bare name. Names are compared in full and by letter case, without abbreviations.
    const Argument a = archive();
    const struct {
        const char *word;
        const char *result; // null: no match
    } cases[] = {
        {"--archive=/tmp/x.zip", "/tmp/x.zip"},
        {"--archive=", ""},
        {"-a=b=c", "b=c"},
        {"--archive", "--archive"},
        {"-a", "-a"},
        {"--arch", nullptr},
        {"--ARCHIVE", nullptr},
        {"--archivex", nullptr},
        {"=--archive", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const char *r = a.match(c.word);
        if (!c.result)
            EXPECT_EQ(r, nullptr) << c.word;
        else
            EXPECT_STREQ(r, c.result) << c.word;
    }
    EXPECT_EQ(a.match(nullptr), nullptr);
}

TEST(CliArgument, ValueWithEqualsOrNextWord)
{
    // Both spellings have to leave equal contexts, so later code cannot tell which one was used.
    Context joined, separate;
    parseAll(archive(), {"--archive=/tmp/x.zip"}, joined);
    parseAll(archive(), {"--archive", "/tmp/x.zip"}, separate);
    ASSERT_EQ(joined.count(10), 1u);
    EXPECT_TRUE(joined == separate);
    EXPECT_EQ(joined[10].asString(), "/tmp/x.zip");

    // A value that looks like a name is still the value.
    Context ctx;
    parseAll(archive(), {"-a", "--archive"}, ctx);
    EXPECT_EQ(ctx[10].asString(), "--archive");

    // The value passes through amend, check and apply.
    ctx.clear();
    const Argument days =
        Argument(11, {"--days"}, "").with_validator(Validator().trim(" ").integer("days").min(1).max(365));
    // The text after '=' is " 30 "; it is trimmed to "30", checked against 1 to 365 and stored as
    // a number, not as text.
    parseAll(days, {"--days= 30 "}, ctx);
    EXPECT_TRUE(ctx[11] == Value(30));
}

TEST(CliArgument, ParseErrors)
{
    Context ctx;
    // The '=' supplies an empty value, so this is empty_value from the nonempty rule and not
    // need_value.
    Error e = errorOf([&] { parseAll(archive(), {"--archive="}, ctx); });
    EXPECT_EQ(e.code(), Error::empty_value);
    EXPECT_STREQ(e.argument(), "--archive");

    // The default does not stand in for a value missing after the name: "-a" is the last word, so
    // parsing fails. The help repeats the value part of the instruction with its leading blank.
    e = errorOf([&] { parseAll(archive().by_default("/x"), {"-a"}, ctx); });
    EXPECT_EQ(e.code(), Error::need_value) << describe(e);
    EXPECT_STREQ(e.argument(), "-a"); // the word as given
    EXPECT_STREQ(e.help(), " <PATH (default: /x)>");
    // Neither of the failed parses has left an entry behind.
    EXPECT_TRUE(ctx.empty());

    const Argument days = Argument(11, {"-n", "--days"}, "").with_validator(Validator().integer().max(9));
    e = errorOf([&] { parseAll(days, {"-n", "10"}, ctx); });
    EXPECT_EQ(e.code(), Error::too_large);
    EXPECT_STREQ(e.argument(), "--days"); // validation errors name the longest name
    EXPECT_STREQ(e.value(), "10");
    EXPECT_STREQ(e.help(), "9");

    // A foreign exception on the way becomes code 3.
    e = errorOf([&] { parseAll(archive(), {"-a", "\xff"}, ctx); });
    EXPECT_EQ(e.code(), Error::invalid_value);
    EXPECT_STREQ(e.argument(), "--archive");
    EXPECT_STREQ(e.value(), "\xff");
    EXPECT_STREQ(e.help(), "character conversion failed");

    Value out;
    // A null text ends as an ordinary invalid_value that names the argument.
    e = errorOf([&] { archive().validate(nullptr, out); });
    EXPECT_EQ(e.code(), Error::invalid_value);
    EXPECT_STREQ(e.argument(), "--archive");
}

namespace {

// The tools' kind of validator whose own check may answer false.
class NotRoot : public Validator {
public:
    // The base check comes first and throws for its own rules, so a false answer from here can
    // also mean that the text was "/".
    bool check(const std::string &text) const override { return Validator::check(text) && text != "/"; }
};

} // namespace

TEST(CliArgument, DerivedValidatorAnsweringFalse)
{
    // Naming the derived type as the template argument keeps its override in use, although the
    // rules are built on a plain Validator.
    const Argument dir = Argument(12, {"--dir"}, "").with_validator<NotRoot>(Validator().trim(" "));
    Context ctx;
    // " / " is trimmed to "/" before the check. The false answer is turned into invalid_value, so
    // the caller sees an exception as with the built-in rules.
    const Error e = errorOf([&] { parseAll(dir, {"--dir", " / "}, ctx); });
    EXPECT_EQ(e.code(), Error::invalid_value);
    EXPECT_STREQ(e.value(), "/"); // the amended text
    EXPECT_STREQ(e.argument(), "--dir");
    parseAll(dir, {"--dir", "/home"}, ctx);
    EXPECT_EQ(ctx[12].asString(), "/home");
}

TEST(CliArgument, FlagsAndCertainValues)
{
    Context ctx;
    const Argument print = Argument(2, {"-p", "--print"}, "").with_no_value();
    // A flag drops the text after '=' and stores a none value. Its presence in the context is what
    // tells that it was given.
    parseAll(print, {"--print=yes"}, ctx);
    ASSERT_EQ(ctx.count(2), 1u);
    EXPECT_TRUE(ctx[2].isNone());

    parseAll(Argument(3, {"--fast"}, "").with_value(Value("quick")), {"--fast"}, ctx);
    EXPECT_EQ(ctx[3].asString(), "quick");

    // A command word produces no value.
    parseAll(Argument(4, {"check"}, ""), {"check"}, ctx);
    EXPECT_EQ(ctx.count(4), 0u);
}

TEST(CliArgument, StoringTwice)
{
    Context ctx;
    // The words are parsed in order: "x" is stored, and the second value raises the error without
    // replacing it.
    Error e = errorOf([&] { parseAll(archive(), {"-a", "x", "--archive", "y"}, ctx); });
    EXPECT_EQ(e.code(), Error::multiple);
    EXPECT_STREQ(e.argument(), "--archive");
    EXPECT_EQ(ctx[10].asString(), "x"); // the first stays

    ctx.clear();
    const Argument tags = Argument(20, {"-t"}, "").with_validator(Validator()).multiple();
    // Repeated values are collected into one list in the order given, duplicates included, unless
    // unique() is set.
    parseAll(tags, {"-t", "a", "-t=a", "-t", "b"}, ctx);
    EXPECT_TRUE(ctx[20] == (Value{Value("a"), Value("a"), Value("b")}));

    ctx.clear();
    const Argument ids = Argument(21, {"--id"}, "").with_validator(Validator().integer()).multiple().unique();
    // Uniqueness is judged on the converted values: "01" becomes the number 1 and equals the
    // first. The error shows "1", not the text as typed.
    e = errorOf([&] { parseAll(ids, {"--id", "1", "--id", "01"}, ctx); });
    EXPECT_EQ(e.code(), Error::duplicate_value);
    EXPECT_STREQ(e.argument(), "--id");
    EXPECT_STREQ(e.value(), "1");
    EXPECT_TRUE(ctx[21] == Value{Value(1)});
}

TEST(CliArgument, PositionZeroAndDisabled)
{
    const char *words[] = {"prog", "--off"};
    Context ctx;
    // A cursor over zero words is at its end from the start, so even position 0 has nothing to
    // take.
    Cursor empty{words, 0, 0};
    EXPECT_FALSE(Argument(0, {"prog"}, "").parse(empty, ctx));

    Cursor cursor{words, 2, 0};
    EXPECT_TRUE(Argument(0, {"whatever"}, "").parse(cursor, ctx)); // the program name, unmatched
    EXPECT_EQ(cursor.position, 1u);

    // The same cursor now stands on "--off". The refusal must leave it there, so that the word can
    // still be offered to another argument.
    const Argument off = Argument(5, {"--off"}, "").with_no_value().disabled();
    EXPECT_NE(off.match("--off"), nullptr); // still recognised by name
    EXPECT_FALSE(off.parse(cursor, ctx));   // but never parsed
    EXPECT_EQ(cursor.position, 1u);
    EXPECT_TRUE(ctx.empty());
}

TEST(CliArgument, ProvideValue)
{
    // One context runs through the whole test: the entry stored for id 1 is what the second call
    // finds already present. The other calls use ids of their own.
    Context ctx;
    // A required option with a default is never missing; a string default is validated.
    Argument(1, {"--days"}, "").required().by_default("30").with_validator(Validator().integer()).provideValue(ctx);
    EXPECT_TRUE(ctx[1] == Value(30));

    // Present already: untouched.
    Argument(1, {"--days"}, "").by_default("7").with_validator(Validator().integer()).provideValue(ctx);
    EXPECT_TRUE(ctx[1] == Value(30));

    // A default of another type is stored as it is.
    Argument(2, {"--ratio"}, "").by_default(0.5).provideValue(ctx);
    EXPECT_TRUE(ctx[2] == Value(0.5));

    // A missing argument is reported under all its names joined together, while validation errors
    // carry the longest one.
    const Error e = errorOf([&] {
        Argument(3, {"-d", "--directory"}, "").required().with_validator(Validator()).provideValue(ctx);
    });
    EXPECT_EQ(e.code(), Error::require_argument);
    EXPECT_STREQ(e.argument(), "-d, --directory");

    // A required argument that produces no value is not reported.
    Argument(4, {"check"}, "").required().provideValue(ctx);
    // Optional and without a default: nothing is stored and nothing is thrown.
    Argument(5, {"--opt"}, "").with_validator(Validator()).provideValue(ctx);
    EXPECT_EQ(ctx.count(4) + ctx.count(5), 0u);

    // A nameless argument still supplies its default.
    Argument(6, {}, "").by_default("hidden").provideValue(ctx);
    EXPECT_EQ(ctx[6].asString(), "hidden");
}

TEST(CliArgument, InteractiveAnswers)
{
    std::deque<std::string> answers;
    std::vector<std::string> errors;
    // front() needs a non-empty queue, so a scenario must supply at least as many answers as it
    // causes questions.
    const auto ask = [&](const Argument &) {
        std::string a = answers.front();
        answers.pop_front();
        return a;
    };
    const auto complain = [&](const Error &e) { errors.push_back(describe(e)); };
    // Builds a new argument on each call, so required(), by_default() and the callables of one
    // scenario do not carry over to the next.
    const auto days = [&] {
        return Argument(1, {"--days"}, "Days").with_validator(Validator().integer("days").min(1).max(365));
    };

    Context ctx;
    // "x" is no integer and gives code 3, "0" is below 1 and gives code 19 with the limit as help,
    // and "45" is stored. Each refusal goes to `complain` and the question is asked again.
    answers = {"x", "0", "45"};
    days().interactive(ask, complain).required().provideValue(ctx);
    EXPECT_TRUE(ctx[1] == Value(45));
    EXPECT_EQ(errors, (std::vector<std::string>{"3 arg=--days value=x help=", "19 arg=--days value=0 help=1"}));

    // An empty answer takes the default, or gives nothing.
    ctx.clear();
    answers = {""};
    days().by_default("30").interactive(ask, complain).provideValue(ctx);
    EXPECT_TRUE(ctx[1] == Value(30));
    ctx.clear();
    answers = {""};
    days().interactive(ask, complain).provideValue(ctx);
    EXPECT_TRUE(ctx.empty());
    answers = {""};
    // An empty answer to a required argument without a default is not asked again; it ends in
    // require_argument. The queue found empty afterwards shows that the question was put.
    const Error e = errorOf([&] { days().required().interactive(ask, complain).provideValue(ctx); });
    EXPECT_EQ(e.code(), Error::require_argument);
    EXPECT_TRUE(answers.empty());

    // Without both callables there is no question.
    Value out;
    EXPECT_FALSE(days().input(out));
}

TEST(CliArgument, Callbacks)
{
    Context ctx;
    // Seeds the entry that the two-parameter handler below reads through its own id.
    ctx[9] = Value("seen");
    Argument a(9, {"run"}, "");
    // Without a handler, call returns the argument's id.
    EXPECT_EQ(a.call(ctx), 9);
    a.active([] { return 42; });
    EXPECT_TRUE(a.isActive());
    EXPECT_EQ(a.call(ctx), 42);
    a.active([](const Argument &self, const Context &c) { return c.at(self.id()).asString() == "seen" ? 7 : -1; });
    EXPECT_EQ(a.call(ctx), 7);
    a.active([] { return 1; }); // the action replaces the handler
    EXPECT_EQ(a.call(ctx), 1);
}

// ---------------------------------------------------------------------------
// Interactive input on real standard input.

namespace {

// Runs body in a child process whose standard input is a pipe holding `input`
// and whose standard output is captured; body's result follows the marker.
std::string runWithStdin(const std::string &input, const std::function<std::string()> &body)
{
    // `in` carries the child's input and `out` its output; index 0 of a pipe is the reading end
    // and 1 the writing end.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return "pipe failed";
    // fork copies unflushed buffers, and the child would then write the parent's pending text into
    // the captured output.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child has to drop its own copy of in[1]. While a writing end is open anywhere, its
        // standard input would never report the end.
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::string result;
        try {
            result = body();
        } catch (const Error &e) {
            result = "error " + describe(e);
        }
        // The explicit flush is needed because _exit does not empty the stream buffers. Leaving by
        // _exit also keeps the child from returning into the rest of the test run.
        std::cout << "\n=> " << result << std::flush;
        _exit(0);
    }
    close(in[0]);
    // While the parent kept this writing end open, the reading loop below would never see the end
    // of the output.
    close(out[1]);
    // The input is written whole before any output is read. That suits short inputs, which fit
    // into the pipe's buffer.
    if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "short write";
    // Closing the last writing end is what gives the child its end of input after the supplied
    // text.
    close(in[1]);
    std::string output;
    char buf[512];
    ssize_t n;
    // read returns 0 once the child has exited and closed its end. An interrupted call gives -1
    // with EINTR and is repeated without appending anything.
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A cli::Error thrown by `body` is caught and printed, so that child still exits with 0.
    // Another status means that it died some other way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return output;
}

Argument interactiveDays()
{
    return Argument(1, {"--days"}, "Days")
        .with_validator(Validator().integer("days").min(1).max(365))
        .by_default("30")
        .required()
        .interactive();
}

// The type name in front of the value shows that an answer, or the default "30", was converted to
// a number and not stored as text.
std::string storedDays()
{
    Context ctx;
    interactiveDays().provideValue(ctx);
    return ctx.count(1) ? ctx[1].getTypeName() + std::string(" ") + ctx[1].asString() : "nothing";
}

} // namespace

TEST(CliArgumentStdin, PromptsUntilAValidAnswer)
{
    const std::string out = runWithStdin("abc\n400\n7\n", storedDays);
    // "abc" is no integer, 400 exceeds 365, and 7 is stored. A pipe does not echo, so each error
    // message directly follows its prompt; the last line break belongs to the marker of
    // runWithStdin.
    EXPECT_EQ(out, "Days <days {1..365} (default: 30)>: Error: invalid value. Try again!\n"
                   "Days <days {1..365} (default: 30)>: Error: too large. Try again!\n"
                   "Days <days {1..365} (default: 30)>: \n=> number 7");
}

TEST(CliArgumentStdin, EndOfInput)
{
    // An empty line and end of input both fall back to the default.
    EXPECT_NE(runWithStdin("\n", storedDays).find("=> number 30"), std::string::npos);
    EXPECT_NE(runWithStdin("", storedDays).find("=> number 30"), std::string::npos);
    // A last line without its newline is still the answer.
    EXPECT_NE(runWithStdin("12", storedDays).find("=> number 12"), std::string::npos);

    // Without a default, end of input ends the questions with the error of a
    // missing argument, also after a refused answer: no endless prompting.
    const auto noDefault = [] {
        Context ctx;
        Argument(1, {"-d", "--days"}, "Days")
            .with_validator(Validator().integer())
            .required()
            .interactive()
            .provideValue(ctx);
        return std::string("stored");
    };
    // "x" is refused, and the second question meets the end of input. Error 1 is require_argument
    // and lists both names.
    const std::string out = runWithStdin("x\n", noDefault);
    EXPECT_EQ(out, "Days <number>: Error: invalid value. Try again!\nDays <number>: \n=> error 1 arg=-d, --days "
                   "value= help=");
}

// ---------------------------------------------------------------------------
// A password asked on a terminal: the tools hand an interactor whose input
// reads without echo; the argument's loop must work with it there.

namespace {

std::string readHidden(const Argument &argument)
{
    termios saved{};
    // tcgetattr fails when standard input is not a terminal. The settings are then left alone and
    // the line is read as usual.
    const bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(0, TCSANOW, &quiet); // before the prompt: typing may start at once
    }
    std::cout << argument.getDescription() << ": " << std::flush;
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (tty)
        tcsetattr(0, TCSANOW, &saved);
    // With echo off the user's Enter does not move the cursor, so the line break is written here.
    std::cout << "\n" << std::flush;
    // An empty text stands for the end of input as well; the argument's loop takes it as no
    // answer.
    return got ? line : std::string();
}

// Runs `body` in a child process attached to a pseudo-terminal. The test holds the master side:
// writing there acts as typing, reading there as looking at the screen.
class Terminal {
public:
    explicit Terminal(const std::function<std::string()> &body)
    {
        std::cout.flush();
        std::fflush(nullptr);
        // forkpty makes the new terminal the child's standard input, output and error. It returns
        // -1 on failure, which started() reports so that a test can skip.
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::string result;
            try {
                result = body();
            } catch (const Error &e) {
                result = "error " + describe(e);
            }
            std::cout << "=> " << result << "\n" << std::flush;
            // Waits until the terminal has taken the output, since the child exits right
            // afterwards.
            tcdrain(1);
            _exit(0);
        }
    }
    ~Terminal()
    {
        if (pid_ > 0) {
            // The child may still be waiting for input when a test gives up, so it is ended first;
            // waitpid would otherwise block. It also collects a child that has already exited.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    bool started() const { return pid_ > 0; }
    // Output up to and including `text`; false when it did not come in time.
    bool waitFor(const std::string &text, int ms = 5000)
    {
        // Every round counts as 20 ms even if data came sooner, so the polling takes at most about
        // `ms` in total.
        for (int waited = 0; waited < ms; waited += 20) {
            // Searched before polling, because the text may have arrived together with an earlier
            // one.
            const size_t at = seen_.find(text);
            if (at != std::string::npos) {
                // The match and all before it move out of the searched text. Waiting twice for
                // "Password: " thus finds two separate prompts.
                consumed_ += seen_.substr(0, at + text.size());
                seen_.erase(0, at + text.size());
                return true;
            }
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[256];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0)
                    seen_.append(buf, static_cast<size_t>(n));
                else if (n < 0 && errno != EINTR)
                    break;
            }
        }
        return false;
    }
    void type(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // Matched and unmatched output in the order received, for checks over the whole session.
    std::string transcript() const { return consumed_ + seen_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string seen_, consumed_;
};

std::string storedPassword()
{
    Context ctx;
    Argument(30, {"--password"}, "Password")
        .with_validator(Validator().string().min(8))
        .required()
        .interactive(readHidden)
        .provideValue(ctx);
    // The right password is reported as "stored" and never printed, so "horse" in the transcript
    // can come just from an echo.
    return ctx.at(30).asString() == "correct horse" ? "stored" : "wrong: " + ctx.at(30).asString();
}

} // namespace

TEST(CliArgumentTerminal, HiddenPassword)
{
    Terminal t(storedPassword);
    if (!t.started())
        GTEST_SKIP() << "no pseudo-terminal here";
    // The prompt is written after echo has been turned off, so typing must wait for it.
    ASSERT_TRUE(t.waitFor("Password: "));
    t.type("short\n");
    ASSERT_TRUE(t.waitFor("Error: too short. Try again!"));
    ASSERT_TRUE(t.waitFor("Password: "));
    t.type("correct horse\n");
    ASSERT_TRUE(t.waitFor("=> stored")) << t.transcript();
    // The search includes the carriage return because the error message itself contains "short".
    // An echoed line would appear as "short" followed by "\r\n".
    EXPECT_EQ(t.transcript().find("short\r"), std::string::npos) << "echoed: " << t.transcript();
    EXPECT_EQ(t.transcript().find("horse"), std::string::npos) << "echoed: " << t.transcript();
}

TEST(CliArgumentTerminal, HiddenPasswordEndOfInput)
{
    Terminal t(storedPassword);
    if (!t.started())
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(t.waitFor("Password: "));
    t.type("\x04"); // Ctrl+D on an empty line: end of input
    // readHidden returns an empty text here; the argument is required and has no default, so the
    // result is error 1, require_argument, instead of another question.
    ASSERT_TRUE(t.waitFor("=> error 1 arg=--password")) << t.transcript();
}

TEST(CliArgumentTerminal, DefaultInputEchoes)
{
    Terminal t(storedDays);
    if (!t.started())
        GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(t.waitFor("Days <days {1..365} (default: 30)>: "));
    t.type("77\n");
    ASSERT_TRUE(t.waitFor("=> number 77")) << t.transcript();
    // The default input leaves echo on, and the terminal shows the typed line break as "\r\n".
    EXPECT_NE(t.transcript().find("77\r\n"), std::string::npos) << t.transcript();
}

} // namespace cli_argument_test
