// vrtdiagnostics as a user meets it: the program from the build tree, run
// as root or as an ordinary account inside a mount namespace of the test's
// own, with fresh folders over the logs, the settings folder, the crash
// folder and the home folders. Archives are read back with python's zipfile
// module, an independent reader.
#include "diagnostics_tool.h"

#include "cli/interpreter.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace vrtdiagnostics_test {

namespace {

using vrt::test::readText;

constexpr char kUser[] = "diaguser";
constexpr uid_t kUid = 4711;
constexpr char kUserHome[] = "/home/diaguser";

std::string rootHome()
{
    const passwd *entry = getpwuid(0);
    return entry && entry->pw_dir ? entry->pw_dir : "/root";
}

// The folders the tool reads and writes, each a fresh tmpfs.
std::vector<std::string> isolatedFolders() { return {"/tmp", "/var/log", "/etc/vrt", "/var/crash", "/home", rootHome()}; }

void writeText(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

// Bytes that deflate cannot shrink, so saving them reports progress often.
std::string noise(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    for (char &c : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return out;
}

// Every source the gathering reads, readable by anyone, and an account of
// its own beside root in the password database.
void makeInstallation(size_t logSize = 16)
{
    mkdir("/var/log/custom", 0755);
    writeText("/var/log/custom/vrt.log", logSize > 16 ? noise(logSize, 1) : "custom log\n");
    writeText("/var/log/vrt.log", logSize > 16 ? noise(logSize, 2) : "vpn log\n");
    writeText("/var/log/vrttls.log", logSize > 16 ? noise(logSize, 3) : "tls log\n");
    writeText("/var/log/syslog", logSize > 16 ? noise(logSize, 4) : "syslog\n");
    writeText("/etc/vrt/settings-general.json", "{}");
    writeText("/var/crash/core.vrtd.1", "crash dump\n");
    vrt::test::overlayFile("/etc/passwd", "root:x:0:0:root:" + rootHome() + ":/bin/sh\n" + kUser + ":x:" +
                                              std::to_string(kUid) + ":" + std::to_string(kUid) + "::" + kUserHome +
                                              ":/bin/sh\n");
    mkdir(kUserHome, 0755);
    ASSERT_EQ(chown(kUserHome, kUid, kUid), 0);
    for (const std::string &home : {rootHome(), std::string(kUserHome)}) {
        const uid_t owner = home == kUserHome ? kUid : 0;
        mkdir((home + "/.vrt").c_str(), 0700);
        mkdir((home + "/.vrt/cert").c_str(), 0700);
        writeText(home + "/.vrt/cfg", "<CONFIG/>");
        writeText(home + "/.vrt/settings.conf", "[gui]\n");
        writeText(home + "/.vrt/cert/user.pem", "user cert\n");
        for (const char *name : {"/.vrt", "/.vrt/cert", "/.vrt/cfg", "/.vrt/settings.conf", "/.vrt/cert/user.pem"})
            ASSERT_EQ(chown((home + name).c_str(), owner, owner), 0);
    }
}

struct ToolRun {
    int status = -1;
    std::string output;
};

std::vector<std::string> command(const std::vector<std::string> &args, bool asUser)
{
    std::vector<std::string> argv;
    if (asUser)
        argv = {"setpriv", "--reuid=" + std::to_string(kUid), "--regid=" + std::to_string(kUid), "--clear-groups", "--"};
    argv.push_back(VRTDIAGNOSTICS_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The program with `args`, as root or as the account; its status and
// standard output.
ToolRun runTool(const std::vector<std::string> &args, bool asUser = false)
{
    static int count = 0;
    const std::string out = "/tmp/tool-output-" + std::to_string(count++);
    const std::vector<std::string> argv = command(args, asUser);
    const pid_t pid = vrt::test::spawnProgram(asUser ? "/usr/bin/setpriv" : VRTDIAGNOSTICS_PROGRAM, argv,
                                              {"LANGUAGE=", "LC_ALL=C"}, out);
    ToolRun run;
    run.status = vrt::test::childExitStatus(pid, 300);
    run.output = readText(out);
    return run;
}

std::set<std::string> entries(const std::string &zip)
{
    auto r = vrt::test::runCommand(
        {"/usr/bin/python3", "-c", "import sys,zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)", zip});
    std::set<std::string> names;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        names.insert(line);
    return names;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string folderListing(const std::string &dir)
{
    return vrt::test::runCommand({"/bin/ls", "-A", dir}).output;
}

void isolated(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount namespaces";
    EXPECT_EQ(vrt::test::runIsolated(isolatedFolders(), body), 0);
}

// The value --archive stores, through the tool's own tree.
std::string archiveValue(const std::string &typed)
{
    const std::string option = "--archive=" + typed;
    const char *argv[] = {"vrtdiagnostics", option.c_str()};
    cli::Interpreter interpreter(argv, 2, cli::Interpreter::Options{false, false, "?"});
    cli::Context context;
    cli::Argument root(vrtdiagnostics::kRoot, {"vrtdiagnostics"}, "");
    interpreter.parse(root, vrtdiagnostics::usage, context);
    return context.at(vrtdiagnostics::kArchive).asString();
}

TEST(VrtDiagnostics, ArchivePathIsAmendedIntoAZipFile)
{
    isolated([] {
        const std::string home = rootHome();
        mkdir((home + "/sub").c_str(), 0755);
        mkdir("/tmp/a.b", 0755);
        const std::string standard = std::string("/") + vrtdiagnostics::kDefaultArchiveName;
        const struct {
            const char *typed;
            std::string stored;
        } cases[] = {
            {"report", home + "/report.zip"},
            {"sub", home + "/sub" + standard},
            {"/tmp/", "/tmp" + standard},
            {"/tmp", "/tmp" + standard},
            {"/tmp/x.ZIP", "/tmp/x.ZIP.zip"},
            {"/tmp/a.b/c", "/tmp/a.b/c.zip"},
            {"/tmp/a.zip", "/tmp/a.zip"},
            {"/tmp/a.zip/", "/tmp/a.zip" + standard},
            {"", home + standard},
        };
        for (const auto &c : cases)
            EXPECT_EQ(archiveValue(c.typed), c.stored) << "typed: '" << c.typed << "'";
        EXPECT_EQ(vrtdiagnostics::defaultArchivePath(), home + standard);
    });
}

TEST(VrtDiagnostics, WritesTheDefaultArchiveWithAFullProgressLine)
{
    isolated([] {
        makeInstallation();
        const std::string path = rootHome() + "/" + vrtdiagnostics::kDefaultArchiveName;
        ToolRun run = runTool({});
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string fullBar = "\rArchiving: [" + std::string(64, '|') + "] 100%\n";
        EXPECT_NE(run.output.find(fullBar + "The archive " + path + " was successfully created\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("Archiving: [" + std::string(64, '|') + "] 100%\rArchiving"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Logs and settings of the whole machine: for the one who made it.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::set<std::string> names = entries(path);
        for (const char *name : {"custom-log", "vrt-log", "vrttls-log", "configuration", "settings", "syslog",
                                 "certificates/user.pem", "etc-data/settings-general.json"})
            EXPECT_EQ(names.count(name), 1u) << name;
        EXPECT_EQ(names.count("crashes/core.vrtd.1"), 0u);

        // Root may ask for the crash dumps, in a folder given by its name.
        run = runTool({"--include-dumps", "-a", "/tmp"});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(entries(std::string("/tmp/") + vrtdiagnostics::kDefaultArchiveName).count("crashes/core.vrtd.1"), 1u);
    });
}

TEST(VrtDiagnostics, HelpAndCommandLineErrorsCreateNothing)
{
    isolated([] {
        makeInstallation();
        const std::string home = rootHome();
        for (const char *word : {"--help", "?", "-h", "help"}) {
            ToolRun run = runTool({word});
            EXPECT_EQ(run.status, 0) << word;
            EXPECT_EQ(run.output.find("vrtdiagnostics"), 0u) << run.output;
            EXPECT_NE(run.output.find("The utility for gathering Varmonde VQR Client diagnostics data"),
                      std::string::npos);
            EXPECT_NE(run.output.find("-h, --help, help, ?"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("[-a, --archive <PATH (default: " + home + "/" +
                                      vrtdiagnostics::kDefaultArchiveName + ")>]\n"),
                      std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find("[-d, --include-dumps]"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("Archiving"), std::string::npos);
        }
        const struct {
            std::vector<std::string> args;
            const char *line;
        } errors[] = {
            {{"--bogus"}, "Invalid argument: --bogus\n"},
            {{"--archive"}, "The --archive argument needs a value"},
        };
        for (const auto &e : errors) {
            ToolRun run = runTool(e.args);
            EXPECT_EQ(run.status, 255) << run.output;
            EXPECT_NE(run.output.find(e.line), std::string::npos) << run.output;
        }
        EXPECT_FALSE(exists(home + "/" + vrtdiagnostics::kDefaultArchiveName));
        EXPECT_EQ(folderListing("/tmp").find(".zip"), std::string::npos);
    });
}

// Ctrl+C while the archive is written, and the other signals that stop a
// program (a kill, the terminal's hang-up, the quit key): each ends the run
// the same way. Standard output is a pipe of one page that the test leaves
// unread until the signal is sent: the progress line then blocks the tool
// in the middle of its save, whatever the load.
TEST(VrtDiagnostics, StopSignalDuringSaveDiscardsTheArchive)
{
    isolated([] {
        makeInstallation(8 << 20);
        mkdir("/tmp/out", 0755);
        for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(strsignal(stop));
            const std::string fifo = "/tmp/tool-fifo";
            unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
            const pid_t pid = vrt::test::spawnProgram(VRTDIAGNOSTICS_PROGRAM, command({"-a", "/tmp/out/x"}, false),
                                                      {"LC_ALL=C"}, fifo);
            ASSERT_GT(pid, 0);
            int queued = 0;
            EXPECT_TRUE(
                vrt::test::waitUntil([&] { return ioctl(reader, FIONREAD, &queued) == 0 && queued > 4096 - 80; }, 120))
                << queued;
            kill(pid, stop);
            std::string output;
            char buffer[4096];
            EXPECT_TRUE(vrt::test::waitUntil(
                [&] {
                    const ssize_t n = read(reader, buffer, sizeof buffer);
                    if (n > 0)
                        output.append(buffer, static_cast<size_t>(n));
                    return n == 0;
                },
                300));
            close(reader);
            EXPECT_EQ(vrt::test::childExitStatus(pid, 120), 2) << output;
            EXPECT_NE(output.find("Canceling...\n"), std::string::npos) << output;
            EXPECT_NE(output.find("Failed to save the archive: Canceled by user\n"), std::string::npos) << output;
            EXPECT_EQ(output.find("successfully"), std::string::npos);
            // Neither the archive nor the zip library's temporary file is left.
            EXPECT_EQ(folderListing("/tmp/out"), "");
        }
    });
}

TEST(VrtDiagnostics, AnOrdinaryUser)
{
    isolated([] {
        makeInstallation();
        const std::string standard = std::string(kUserHome) + "/" + vrtdiagnostics::kDefaultArchiveName;

        // A folder the user may not write to: nothing is made there.
        mkdir("/tmp/closed", 0755);
        ToolRun run = runTool({"-a", "/tmp/closed/x.zip"}, true);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output.find("Failed to create the archive: "), 0u) << run.output;
        EXPECT_EQ(folderListing("/tmp/closed"), "");

        // The dumps are not the user's: asked for, they are refused with a
        // word on why, and nothing is made.
        for (const char *dumps : {"--include-dumps", "-d"}) {
            const auto refused = vrt::test::runCommandCapturingErrors(command({dumps, "-a", "/tmp/elsewhere.zip"}, true));
            EXPECT_EQ(refused.status, 255) << refused.output;
            EXPECT_EQ(refused.output, "");
            EXPECT_EQ(refused.errors, "Only root may include dump files into the archive\n");
            EXPECT_FALSE(exists("/tmp/elsewhere.zip"));
            EXPECT_FALSE(exists(standard));
        }
        run = runTool({}, true);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("The archive " + standard + " was successfully created\n"), std::string::npos)
            << run.output;
        const std::set<std::string> names = entries(standard);
        EXPECT_EQ(names.count("vrt-log"), 1u);
        for (const std::string &name : names)
            EXPECT_NE(name.rfind("crashes", 0), 0u) << name;
        run = runTool({"--help"}, true);
        EXPECT_EQ(run.output.find("--include-dumps"), std::string::npos) << run.output;

        // A log only root may read: the archive is made without it. A file
        // whose name holds control characters is named with them escaped.
        chmod("/var/log/vrt.log", 0600);
        const std::string planted = std::string(kUserHome) + "/.vrt/cert/\x1b]0;owned\x07.pem";
        writeText(planted, "not the user's", 0600);
        unlink(standard.c_str());
        run = runTool({}, true);
        EXPECT_EQ(run.status, 3) << run.output;
        EXPECT_NE(run.output.find(" - Permission denied (" + std::string(kUserHome) +
                                  "/.vrt/cert/\\x1b]0;owned\\x07.pem)\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
        unlink(planted.c_str());
        EXPECT_NE(run.output.find("The archive " + standard + " was created but without some files:\n"
                                  " - Permission denied (/var/log/vrt.log)\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(entries(standard).count("vrt-log"), 0u);
    });
}

} // namespace

} // namespace vrtdiagnostics_test
