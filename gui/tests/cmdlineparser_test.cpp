// Keywords, the permission table, the choice of escalation tool with the
// arguments it receives, and who the GUI user is behind an elevated process.
#include "CmdLineParser.h"
#include "Validators.h"
#include "settings/personals.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cmdlineparser_test {

namespace {

// A file that cannot be opened gives an empty string, not an error. Tools::argv() therefore
// returns "" for a tool that never ran, and ran() is the check that tells whether a record exists.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeScript(const std::string &path, const std::string &body, mode_t mode = 0755)
{
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before its mode is set and before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // chmod is not subject to the umask, so the file gets exactly the mode asked for; 0644 makes a
    // tool that is present but cannot be executed.
    chmod(path.c_str(), mode);
}

// A folder of fake tools: each writes its arguments, one a line, to
// "<name>.argv", and exits with `exitCode`.
class Tools {
public:
    // The trailing slash lets a test build the full path it expects as folder() plus the tool's
    // name.
    std::string folder() const { return dir.path() + "/"; }
    QStringList folders() const { return {QString::fromStdString(folder())}; }
    std::string argv(const std::string &name) const { return slurp(dir.file(name + ".argv")); }
    bool ran(const std::string &name) const { return access(dir.file(name + ".argv").c_str(), F_OK) == 0; }

    // Arguments are appended, so a tool started twice shows both runs in argv(). The record is
    // created by the first argument written: a run with no arguments leaves no file, and ran()
    // would then say false.
    void add(const std::string &name, int exitCode = 0, mode_t mode = 0755)
    {
        writeScript(dir.file(name), "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + dir.file(name + ".argv") +
                                        "'; done\nexit " + std::to_string(exitCode) + "\n",
                    mode);
    }
    // pkexec that answers --version with `version` and otherwise records.
    void addPkexec(const std::string &version, int exitCode = 0)
    {
        // The version branch exits before the recording loop, so asking for the version does not
        // count as a run and ran("pkexec") stays false. The version stands between single quotes
        // in the script and so must not contain one; a newline in it is passed on as it is.
        writeScript(dir.file("pkexec"), "if [ \"$1\" = --version ]; then printf '%s' '" + version +
                                            "'; exit 0; fi\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                            dir.file("pkexec.argv") + "'; done\nexit " + std::to_string(exitCode) +
                                            "\n");
    }

    // The callback keeps a pointer to this object, so the Tools must outlive the environment it
    // returns. The user id is fixed at 1000, which makes the cases run as an ordinary user even
    // when the tests run as root.
    CmdLineParser::Environment environment(bool answer = true)
    {
        CmdLineParser::Environment e;
        e.folders = folders();
        e.euid = 1000;
        e.program = "/opt/vrt/bin/vrtg";
        e.askToContinue = [this, answer](bool toolFound) {
            asked.push_back(toolFound);
            return answer;
        };
        e.versionWaitMs = 20000;
        return e;
    }

    // One entry for each question put to the user, holding the toolFound value it came with; empty
    // means that nobody was asked.
    std::vector<bool> asked;

private:
    vrt::test::TempDir dir;
};

} // namespace

TEST(CmdLineParser, Keywords)
{
    // The keyword "nosudo" counts with no, one or two leading dashes and gives 1; "params" and
    // "journal" together give 12. The last row shows that the match is on the whole word and its
    // case: "NoSudo", "nosudo=1" and "paramsx" add nothing, so the result is 0.
    const struct {
        QStringList arguments;
        unsigned flags;
    } cases[] = {
        {{"/usr/bin/vrtg"}, 0},
        {{"/usr/bin/vrtg", "nosudo"}, 1},
        {{"/usr/bin/vrtg", "-nosudo"}, 1},
        {{"/usr/bin/vrtg", "--nosudo"}, 1},
        {{"/usr/bin/vrtg", "params", "--journal"}, 12},
        {{"/usr/bin/vrtg", "NoSudo", "nosudo=1", "--user=x", "paramsx"}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.flags, CmdLineParser::parseGuiParams(c.arguments)) << c.arguments.join(' ').toStdString();
}

TEST(CmdLineParser, PermissionTable)
{
    // Rows whose flags contain bit 2 (3, 6, 7, 10) give 0 for whichever user they list. Of the
    // others, flag 1 alone gives 0, while 5 and 9 depend on the user: 1 for root and -1 for user
    // 1000. Without bit 1, flags 0 and 4 give 1 for user 1000 too.
    const struct {
        unsigned flags;
        uid_t euid;
        int result;
    } cases[] = {
        {1, 1000, 0}, {1, 0, 0},   {3, 1000, 0},  {3, 0, 0},   {5, 1000, -1}, {5, 0, 1}, {0, 1000, 1},
        {0, 0, 1},    {6, 1000, 0}, {10, 1000, 0}, {7, 1000, 0}, {4, 1000, 1}, {9, 1000, -1}, {9, 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, CmdLineParser::checkPermissions(c.flags, c.euid)) << c.flags << " euid " << c.euid;
}

TEST(CmdLineParser, SuFrontEndOrder)
{
    // Tools are added from the least preferred to the more preferred, so each new one has to take
    // over from the last: fly-su, then gksu, then kdesu.
    Tools tools;
    EXPECT_TRUE(CmdLineParser::suCommand(tools.folders()).isNull());
    tools.add("fly-su");
    EXPECT_EQ(QString::fromStdString(tools.folder() + "fly-su"), CmdLineParser::suCommand(tools.folders()));
    tools.add("gksu");
    // This file has a known name but no execute permission, so the choice must pass over it and
    // fall on gksu.
    tools.add("kdesudo", 0, 0644);
    EXPECT_EQ(QString::fromStdString(tools.folder() + "gksu"), CmdLineParser::suCommand(tools.folders()));
    tools.add("kdesu");
    EXPECT_EQ(QString::fromStdString(tools.folder() + "kdesu"), CmdLineParser::suCommand(tools.folders()));
    // The first folder that has the name wins.
    Tools other;
    other.add("kdesu");
    EXPECT_EQ(QString::fromStdString(other.folder() + "kdesu"),
              CmdLineParser::findExecutable("kdesu", other.folders() + tools.folders()));
}

TEST(CmdLineParser, PkexecVersions)
{
    // The lowest version accepted is 0.105, with or without a final newline. Output that is empty,
    // lacks the number after the dot, has another major number or mixes a letter into the digits
    // means pkexec is not used, rather than being read as far as it goes.
    const struct {
        const char *output;
        bool used;
    } cases[] = {
        {"pkexec version 0.105\n", true}, {"pkexec version 0.120", true}, {"pkexec version 0.104\n", false},
        {"", false}, {"pkexec version 0.", false}, {"pkexec version 1.5", false}, {"pkexec version 0.1x5", false},
    };
    for (const auto &c : cases) {
        Tools tools;
        tools.addPkexec(c.output);
        EXPECT_EQ(c.used, !CmdLineParser::pkexecCommand(tools.folders()).isNull()) << c.output;
    }
}

TEST(CmdLineParser, PkexecGetsSeparateArguments)
{
    Tools tools;
    tools.addPkexec("pkexec version 0.105\n");
    tools.add("kdesu");
    // The call returns false once a tool has run the program and exited with 0; the kdesu in the
    // same folder must then stay untouched.
    EXPECT_FALSE(CmdLineParser::escalatePrivileges(CmdLineParser::Params | CmdLineParser::Journal,
                                                   tools.environment()));
    // Four lines in the record prove four separate arguments. The "nosudo" at the end was not in
    // the flags: it is added for the restarted copy, which then starts no tool itself.
    EXPECT_EQ("/opt/vrt/bin/vrtg\nparams\njournal\nnosudo\n", tools.argv("pkexec"));
    EXPECT_FALSE(tools.ran("kdesu"));
    EXPECT_TRUE(tools.asked.empty());
}

TEST(CmdLineParser, OldPkexecFallsBackToSuFrontEndWithOneArgument)
{
    Tools tools;
    tools.addPkexec("pkexec version 0.104\n");
    tools.add("gksu");
    tools.add("kdesu");
    EXPECT_FALSE(CmdLineParser::escalatePrivileges(CmdLineParser::Params | CmdLineParser::Journal,
                                                   tools.environment()));
    EXPECT_FALSE(tools.ran("pkexec"));
    // The whole command on a single line proves that the front end received it as one argument,
    // unlike pkexec.
    EXPECT_EQ("/opt/vrt/bin/vrtg params journal nosudo\n", tools.argv("kdesu"));
    EXPECT_FALSE(tools.ran("gksu"));

    // A path a shell would split reaches the front end's shell quoted.
    Tools quoted;
    quoted.add("beesu");
    auto environment = quoted.environment();
    // The path holds a space, a single quote and a semicolon. It is put between single quotes, and
    // the quote inside closes the string, adds an escaped quote and opens it again, so it's
    // becomes 'it'\''s'.
    environment.program = "/opt/my vrt/it's;id";
    EXPECT_FALSE(CmdLineParser::escalatePrivileges(0, environment));
    EXPECT_EQ("'/opt/my vrt/it'\\''s;id' nosudo\n", quoted.argv("beesu"));
}

TEST(CmdLineParser, UserIsAskedWhenEscalationIsNotPossible)
{
    {
        // No tool at all: the question names the missing module.
        Tools tools;
        EXPECT_TRUE(CmdLineParser::escalatePrivileges(0, tools.environment(true)));
        // The recorded false says that no tool was found; the result true is the user's agreement
        // to go on.
        EXPECT_EQ(std::vector<bool>{false}, tools.asked);
    }
    {
        // The tool failed (declined password): asked, and "No" ends.
        Tools tools;
        tools.add("kdesu", 1);
        EXPECT_FALSE(CmdLineParser::escalatePrivileges(0, tools.environment(false)));
        EXPECT_TRUE(tools.ran("kdesu"));
        EXPECT_EQ(std::vector<bool>{true}, tools.asked);
    }
    {
        // A copy already restarted with "nosudo" runs nothing again.
        Tools tools;
        tools.addPkexec("pkexec version 0.105");
        EXPECT_TRUE(CmdLineParser::escalatePrivileges(CmdLineParser::NoSudo, tools.environment(true)));
        EXPECT_FALSE(tools.ran("pkexec"));
        // The question carries true here although no tool was started.
        EXPECT_EQ(std::vector<bool>{true}, tools.asked);
    }
    {
        // Already root: nothing to do.
        Tools tools;
        tools.add("kdesu");
        // The user's answer is set to "no", so a result of true can only come from the root check
        // and not from a question.
        auto environment = tools.environment(false);
        environment.euid = 0;
        EXPECT_TRUE(CmdLineParser::escalatePrivileges(0, environment));
        EXPECT_FALSE(tools.ran("kdesu"));
        EXPECT_TRUE(tools.asked.empty());
    }
}

// The environment names the person at the screen only for a process with
// raised rights; an ordinary process is always its own user.
TEST(GuiUser, EnvironmentWithAndWithoutRaisedRights)
{
    if (geteuid() != 0 || !vrt::test::canIsolate())
        GTEST_SKIP() << "needs root";
    const int status = vrt::test::runIsolated({}, [] {
        // Variables inherited from whoever started the tests would decide the result, so the cases
        // start without them.
        for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "SUDO_USER", "SUDO_UID", "USER"})
            unsetenv(name);
        // A user id variable wins over USER. An id that is not a number falls back to USER, and an
        // id or a name with no account behind it ends at root, the process's own user. The rows
        // rely on uid 65534 being the account "nobody".
        const struct {
            std::vector<std::pair<const char *, const char *>> env;
            const char *expected;
        } cases[] = {
            {{}, "root"},
            {{{"PKEXEC_UID", "65534"}, {"USER", "root"}}, "nobody"},
            {{{"USERHELPER_UID", "65534"}}, "nobody"},
            {{{"PKEXEC_UID", "abc"}, {"USER", "nobody"}}, "nobody"},
            {{{"PKEXEC_UID", "4000000000"}}, "root"},
            {{{"USER", "root"}, {"SUDO_USER", "nobody"}}, "nobody"},
            {{{"USER", "no-such-account-here"}}, "root"},
        };
        for (const auto &c : cases) {
            for (const auto &[name, value] : c.env)
                setenv(name, value, 1);
            EXPECT_EQ(c.expected, Personals::getGUIUsername2());
            // Each case removes what it set, so the next one sees only its own variables.
            for (const auto &[name, value] : c.env)
                unsetenv(name);
        }
        // Without raised rights the variables name no one else.
        ASSERT_EQ(0, setresuid(65534, 65534, 0));
        // The real and effective ids are now 65534 and only the saved id is still 0, which must
        // not count as raised rights. This part has to come last, since the cases above need root
        // as the effective user.
        setenv("PKEXEC_UID", "0", 1);
        setenv("USER", "root", 1);
        setenv("SUDO_USER", "root", 1);
        EXPECT_EQ("nobody", Personals::getGUIUsername2());
        // Nor does the command line.
        EXPECT_EQ("nobody", vrt::gui::realUsername({"/usr/bin/vrtg", "--user=root"}).toStdString());
        EXPECT_EQ("nobody", vrt::gui::realUsername({"/usr/bin/vrtg", "--user=nobody"}).toStdString());
    });
    EXPECT_EQ(0, status);
}

} // namespace cmdlineparser_test
