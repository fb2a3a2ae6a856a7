// vrtic in the process (its App over the engine) and as the program, each
// case in mount and network namespaces of its own with fresh /tmp, /etc/vrt
// and /dev/shm, where scripted peers take the VPN service's socket names.
#include "app.h"

#include "datagram_peer.h"
#include "integrity_fixtures.h"
#include "hui/codes.h"
#include "integrity/storage.h"
#include "log/log.h"
#include "log_capture.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vrtic_test {

using vrt::test::DatagramPeer;
using vrt::test::int32Payload;
using vrt::test::runCommand;

namespace {

// Check requests arrive at this name, changes of the schedule at the next one.
constexpr char kCommandSocket[] = "/tmp/vrtcmdm.soc";
constexpr char kConfigSocket[] = "/tmp/vrtcfgs.soc";
// schedule() loads its stored values from here; in a fresh /etc/vrt the file is absent and the
// defaults apply.
constexpr char kSettingsFile[] = "/etc/vrt/settings-integrity-control.json";
const std::vector<std::string> kIsolatedDirs = {"/tmp", "/etc/vrt", "/dev/shm"};

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in the test
// body, before isolated(); inside a helper only the helper would end. It has no closing semicolon:
// the one at the place of use completes the statement.
#define REQUIRE_ISOLATION()                                                                                            \
    if (!vrt::test::canIsolate())                                                                                      \
    GTEST_SKIP() << "the tool's sockets and files are fixed system paths: needs root and namespaces"

// A result other than 0 from the isolated run fails the calling test. An ASSERT inside a body
// leaves only that lambda, not the test.
void isolated(const std::function<void()> &body) { EXPECT_EQ(vrt::test::runIsolated(kIsolatedDirs, body), 0); }

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line runs. An existing file is replaced.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// integrityPaths keeps its defaults, which is why the check test can put its result list under
// /etc/vrt.
UserInterface::HUI::Options quickOptions()
{
    UserInterface::HUI::Options options;
    options.loadCrypto = false;
    return options;
}

// The result is what App::run returned, before exitStatus() and before the system cuts it to 8
// bits: a failed check gives 1032 here but 8 as a process status.
struct Run {
    int result;
    std::string out;
};

// Puts the program name in front, as argv[0], and collects standard output only; what goes to
// standard error is not in the result. Googletest allows one capture of standard output at a time,
// so the caller must not have one open.
Run runApp(vrtic::App &app, std::vector<const char *> words)
{
    words.insert(words.begin(), "vrtic");
    testing::internal::CaptureStdout();
    const int result = app.run(static_cast<int>(words.size()), words.data());
    return {result, testing::internal::GetCapturedStdout()};
}

// Each call builds and destroys its own App, so no engine state passes from one run to the next.
Run runApp(std::vector<const char *> words)
{
    vrtic::App app(quickOptions());
    return runApp(app, std::move(words));
}

// Three spaces per depth, then the instruction padded to 48 columns: "vrtic" has 5 characters and
// gets 43 spaces. The subtraction is unsigned, so an instruction longer than 48 characters would
// ask for an enormous string.
std::string usageLine(int depth, const std::string &instruction, const std::string &description)
{
    return std::string(3 * depth, ' ') + instruction + std::string(48 - instruction.size(), ' ') + "# " + description +
           "\n";
}

// Compares the complete text, so a new command, a changed description or a different order in
// App::usage() has to be repeated here.
TEST(Vrtic, UsageOfTheWholeTree)
{
    REQUIRE_ISOLATION();
    isolated([] {
        // Optional arguments stand in brackets; the directory of check-dist is required and has
        // none. The indentation follows the nesting of the tree.
        const std::string usage = usageLine(0, "vrtic", "Integrity check – Varmonde VQR Client") +
                                  usageLine(1, "-h, --help, help, ?", "Print usage of the program") +
                                  usageLine(1, "-v, version", "Print version of the program") +
                                  usageLine(1, "-c, check", "Check integrity") + usageLine(2, "[-p, --print]", "Verbose mode") +
                                  usageLine(1, "check-dist", "Check a distributive integrity") +
                                  usageLine(2, "-d, --directory <path>", "Directory where distributives locate") +
                                  usageLine(1, "compute", "Compute integrity") + usageLine(2, "[-p, --print]", "Verbose mode") +
                                  usageLine(1, "schedule", "Show or edit schedule of the checking") +
                                  usageLine(2, "[-t, --time <hh:mm>]", "Time of the checking") +
                                  usageLine(2, "[-d, --days <1,2..7>]", "Days of the checking");
        for (const char *word : {"-h", "--help", "help", "?"}) {
            const auto run = runCommand({VRTIC_PROGRAM, word});
            EXPECT_EQ(run.status, 0) << word;
            EXPECT_EQ(run.output, usage) << word;
        }
        // The help word after a command is that command's usage, as an error.
        const auto sub = runCommand({VRTIC_PROGRAM, "schedule", "?"});
        // 255 is the -1 of App::run after the system has kept its low 8 bits.
        EXPECT_EQ(sub.status, 255);
        EXPECT_NE(sub.output.find("[-t, --time <hh:mm>]"), std::string::npos) << sub.output;
        // The name of a neighbouring command must be absent: only the branch of the command in
        // question is shown.
        EXPECT_EQ(sub.output.find("check-dist"), std::string::npos) << sub.output;

        // Alone, the tool says what it offers.
        const auto none = runCommand({VRTIC_PROGRAM});
        EXPECT_EQ(none.status, 0);
        EXPECT_EQ(none.output, usage);
        const auto unknown = runCommand({VRTIC_PROGRAM, "bogus"});
        // An unknown word is refused with one line, without the usage.
        EXPECT_EQ(unknown.status, 255);
        EXPECT_EQ(unknown.output, "Invalid argument: bogus\n");
    });
}

// Each case must be refused while the command line is parsed, so the handler prints no schedule
// and sends no settings.
TEST(Vrtic, TimeAndDaysValidators)
{
    REQUIRE_ISOLATION();
    isolated([] {
        // This is the help set by TimeValidator. The refused days show the bare pattern instead,
        // because DaysValidator leaves the base error as it is.
        const std::string time = "must satisfy the condition: 24-hour clock time in interval from 00:00 to 23:59";
        // The days fail in two ways. "8", "1,,2" and ",1" break the pattern, which wants digits
        // from 1 to 7 with at most one comma between them. "1,1" and "11" fit the pattern and are
        // stopped by the search for duplicates.
        struct Case {
            std::vector<const char *> words;
            std::string output; // a part of the one line printed
        } cases[] = {
            {{"schedule", "-t", "24:00"}, "value '24:00' is invalid; " + time},
            {{"schedule", "-t", "7:5"}, "value '7:5' is invalid; " + time},
            {{"schedule", "--time=07-05"}, "value '07-05' is invalid; " + time},
            {{"schedule", "-d", "1,1"}, "value '1,1' has duplicate character: '1'"},
            {{"schedule", "-d", "11"}, "value '11' has duplicate character: '1'"},
            {{"schedule", "-d", "8"}, "value '8' is invalid; must satisfy the condition: [1-7](,?[1-7])*"},
            {{"schedule", "-d", "1,,2"}, "value '1,,2' is invalid; must satisfy the condition: [1-7](,?[1-7])*"},
            {{"schedule", "-d", ",1"}, "value ',1' is invalid; must satisfy the condition: [1-7](,?[1-7])*"},
            {{"check-dist"}, "Missed the required argument: "},
        };
        // The peer is there to listen: a request sent in spite of the refusal would appear among
        // its frames.
        DatagramPeer config(kConfigSocket);
        for (const auto &c : cases) {
            const auto run = runApp(c.words);
            EXPECT_EQ(run.result, -1) << c.output;
            EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
            // Exactly one line: the error, with neither a schedule nor a second message after it.
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        }
        EXPECT_TRUE(config.frames().empty()) << "a refused value sends nothing";
    });
}

// What the schedule command sends and shows: the stored values stay where
// the command line names nothing new, and 123 is the same set as 1,2,3.
TEST(Vrtic, ScheduleShowsAndSendsTheSettings)
{
    REQUIRE_ISOLATION();
    isolated([] {
        DatagramPeer config(kConfigSocket);
        // An answer of 0 makes putConfigCommand report success, so schedule() goes on to print the
        // new values.
        config.script(CFG_SET_INTEGRITY_SETTINGS, {{REPLY_FINISH_TYPE, int32Payload(0)}});

        // No settings file exists yet, so this line shows the default schedule.
        auto shown = runApp({"schedule"});
        EXPECT_EQ(shown.result, 0);
        EXPECT_EQ(shown.out, "Integrity check will be run at 17:00 on Mon, Tue, Wed, Thu, Fri, Sat, Sun\n");

        // Every value differs from the default, enabled included, so a field that was lost or
        // reset would show in the payloads below.
        writeText(kSettingsFile,
                  R"({"enabled": false, "schedule": {"hour": 8, "minute": 15, "week_days": [7]}})");
        // An empty payload means that the command must only show and send nothing. Otherwise the
        // whole document is compared: "-d 123" keeps 8 and 15 from the file, and enabled stays
        // false though no option names it.
        struct Case {
            std::vector<const char *> words;
            std::string payload, line;
        } cases[] = {
            {{"schedule"}, "", "Integrity check will be run at 08:15 on Sun"},
            {{"schedule", "-d", "123"},
             R"({"data":{"enabled":false,"schedule":{"hour":8,"minute":15,"week_days":[1,2,3]}},"type":13,"user":"root"})",
             "Integrity check will be run at 08:15 on Mon, Tue, Wed"},
            {{"schedule", "--days=1,2,3"},
             R"({"data":{"enabled":false,"schedule":{"hour":8,"minute":15,"week_days":[1,2,3]}},"type":13,"user":"root"})",
             "Integrity check will be run at 08:15 on Mon, Tue, Wed"},
            {{"schedule", "-t", "10:30", "-d", "135"},
             R"({"data":{"enabled":false,"schedule":{"hour":10,"minute":30,"week_days":[1,3,5]}},"type":13,"user":"root"})",
             "Integrity check will be run at 10:30 on Mon, Wed, Fri"},
        };
        for (const auto &c : cases) {
            // The frames add up over the cases, so each case is measured by the growth since this
            // count.
            const size_t before = config.frames().size();
            const auto run = runApp(c.words);
            EXPECT_EQ(run.result, 0) << c.line;
            EXPECT_EQ(run.out, c.line + "\n");
            // One copy serves both the count and the content, so the two checks look at the same
            // state.
            const auto frames = config.frames();
            if (c.payload.empty()) {
                EXPECT_EQ(frames.size(), before);
                continue;
            }
            // ASSERT rather than EXPECT, because back() on an empty list is undefined.
            ASSERT_EQ(frames.size(), before + 1) << c.line;
            EXPECT_EQ(frames.back().code, CFG_SET_INTEGRITY_SETTINGS);
            EXPECT_EQ(frames.back().payload, c.payload);
        }

        // The service now answers with a positive 1080. That is a refusal, unlike the -1080 of an
        // absent service, and the failure line takes the place of the schedule.
        config.script(CFG_SET_INTEGRITY_SETTINGS, {{REPLY_FINISH_TYPE, int32Payload(1080)}});
        const auto refused = runApp({"schedule", "-t", "9:00"});
        EXPECT_EQ(refused.result, -1);
        EXPECT_EQ(refused.out, "Failed to save the new integrity control settings\n");
    });
}

// A user without root rights sees the schedule but cannot change it; the
// service hears nothing.
TEST(Vrtic, ScheduleChangeNeedsRoot)
{
    REQUIRE_ISOLATION();
    isolated([] {
        writeText(kSettingsFile, R"({"enabled": true, "schedule": {"hour": 6, "minute": 5, "week_days": [2]}})");
        // Makes the file readable for the other user whatever the umask was when it was written.
        chmod(kSettingsFile, 0644);
        DatagramPeer config(kConfigSocket);
        // The answer would be a success, so the refusal expected below cannot come from the
        // service.
        config.script(CFG_SET_INTEGRITY_SETTINGS, {{REPLY_FINISH_TYPE, int32Payload(0)}});
        // The user has to change for a whole process, so the program is started instead of an App
        // in this one. The "--" ends runuser's own options and leaves -t to vrtic.
        const auto asUser = [](std::vector<std::string> words) {
            words.insert(words.begin(), {"runuser", "-u", "nobody", "--", VRTIC_PROGRAM});
            return runCommand(words);
        };
        const auto shown = asUser({"schedule"});
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.output, "Integrity check will be run at 06:05 on Tue\n");
        const auto change = asUser({"schedule", "-t", "7:05"});
        EXPECT_EQ(change.status, 255);
        EXPECT_EQ(change.output, "Error: Root access is required to perform the operation\n");
        // The test for root comes before the settings are sent, so the peer has received nothing.
        EXPECT_TRUE(config.frames().empty());
    });
}

// The check asks the service (23) and prints what its notification (66)
// says; the broken files come from the result list.
TEST(Vrtic, CheckPrintsTheServicesAnswer)
{
    REQUIRE_ISOLATION();
    isolated([] {
        // One file for each of three states. The trusted one must not appear in the output; the
        // invalid and the missing one must, in the order of the list.
        vrt::integrity::Container list("result");
        list.components = {vrt::integrity::Component("/opt/vrt/bin/vrtd"), vrt::integrity::Component("/boot/vmlinuz"),
                           vrt::integrity::Component("/etc/vrt/defconfig")};
        list.components[0].state = vrt::integrity::trusted;
        list.components[1].state = vrt::integrity::invalid;
        list.components[2].state = vrt::integrity::missing;
        // The place where an App with default paths looks for the result list.
        vrt::integrity::JsonStorage().add(list).store("/etc/vrt/filelist.json");

        DatagramPeer service(kCommandSocket);
        const std::string failed = "Error: Integrity failed. Contact your security administrator\n"
                                   "\t/boot/vmlinuz\n\t/etc/vrt/defconfig\n";
        // Both signs of 1032 print the same lines, while the result keeps its sign. 1035 is not
        // one of the codes with a list, so no file is named although the list is on disk.
        struct Case {
            std::vector<const char *> words;
            std::string status;
            int result;
            std::string out;
        } cases[] = {
            {{"check"}, "0", 0, "Start integrity check\nIntegrity check successful\n"},
            {{"-c", "-p"}, "0", 0, "Start integrity check\nIntegrity check successful\n"},
            {{"check"}, "1032", 1032, "Start integrity check\n" + failed},
            {{"check"}, "-1032", -1032, "Start integrity check\n" + failed},
            {{"check"}, "1035", 1035, "Start integrity check\nError: System error\n"},
        };
        for (const auto &c : cases) {
            // The notification carries the outcome and comes before the finishing reply, which is
            // 0 in each case. A result of 1032 therefore shows that the notification's number
            // counts, not the finishing one.
            service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                           {{REPLY_FINISH_CHECK_CHECKSUMS, c.status}, {REPLY_FINISH_TYPE, int32Payload(0)}});
            const size_t before = service.frames().size();
            const auto run = runApp(c.words);
            EXPECT_EQ(run.result, c.result) << c.status;
            EXPECT_EQ(run.out, c.out);
            // One request per run; the assertion also protects the call of back() that follows.
            ASSERT_EQ(service.frames().size(), before + 1);
            EXPECT_EQ(service.frames().back().code, COMMAND_CHECK_INTEGRITY_TYPE);
        }
    });
}

// Hands the messages straight to CallbackNotify, so no peer is needed and the cases can hold
// payloads of any form.
TEST(Vrtic, NotificationsOfTheService)
{
    REQUIRE_ISOLATION();
    isolated([] {
        // Registered before the App is built and kept in a shared pointer, so the records can
        // still be read here after the log has received it.
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vrt::log::add_target(capture);
        vrtic::App app(quickOptions());

        // Three bytes without a number: stoi throws, nothing is printed and the failure goes to
        // the log.
        UserInterface::Message notANumber(REPLY_FINISH_CHECK_CHECKSUMS, "abc", 3);
        testing::internal::CaptureStdout();
        app.CallbackNotify(notANumber);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        bool logged = false;
        // The low three bits of a syslog priority are the severity, and 3 is an error; the mask
        // removes the facility. "stoi" is the text that the standard library's exception carries.
        for (const auto &r : capture->records())
            logged |= (r.priority & 7) == 3 && r.text == "Failed to parse json: stoi";
        EXPECT_TRUE(logged);

        // The service's text as it is, up to its terminating NUL; control
        // characters never reach the terminal.
        struct Case {
            // The payload with a NUL is built with its length, 15 characters and the NUL, because
            // a plain literal would end before it. One literal is split in two because a
            // hexadecimal escape would otherwise take in the digits that follow.
            std::string payload;
            // The final line break is the program's own; a line break inside the service's text
            // appears as \x0a. Readable text outside ASCII stays as it is.
            std::string shown;
        } cases[] = {
            {"Service is busy", "Service is busy\n"},
            {std::string("Service is busy\0", 16), "Service is busy\n"},
            {"\x1b]0;owned\x07\x1b[2J\rtext\n", "\\x1b]0;owned\\x07\\x1b[2J\\x0dtext\\x0a\n"},
            {"\xc2\x9b" "31m and \xff", "\\xc2\\x9b31m and \\xff\n"},
            {"Ошибка: сервер недоступен", "Ошибка: сервер недоступен\n"},
            {"\x7f\xc0\xaf\xed\xa0\x80", "\\x7f\\xc0\\xaf\\xed\\xa0\\x80\n"},
        };
        for (const auto &c : cases) {
            // The size comes from the string, so an embedded NUL is part of the message.
            UserInterface::Message error(REPLY_ERROR_TYPE, c.payload.data(), c.payload.size());
            testing::internal::CaptureStderr();
            app.CallbackNotify(error);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown);
        }
        // Takes the capturing target out of the log once the cases are done.
        vrt::log::drop_targets();
    });
}

// Why a run failed is told on standard error: a service that is not
// there, a folder that is not there.
TEST(Vrtic, FailuresAreToldOnStandardError)
{
    REQUIRE_ISOLATION();
    isolated([] {
        const std::string unavailable = "Error: vrt service is not available\n";
        // No peer is started, so both socket names are free and each request fails. The statuses
        // are low bytes: -1080 gives 200, since -1080 + 1280 = 200, and -1 gives 255. Output and
        // errors are kept apart because the progress line belongs to one and the reason to the
        // other. A failed schedule writes to both.
        struct Case {
            std::vector<std::string> words;
            int status;
            std::string out;
            std::string errors;
        } cases[] = {
            {{VRTIC_PROGRAM, "check"}, 200, "Start integrity check\n", unavailable},
            {{"runuser", "-u", "nobody", "--", VRTIC_PROGRAM, "compute"}, 200, "Performing checksum calculation\n",
             unavailable},
            {{VRTIC_PROGRAM, "schedule", "-t", "7:05"}, 255, "Failed to save the new integrity control settings\n",
             unavailable},
            {{VRTIC_PROGRAM, "check-dist", "-d", "/nonexistent"}, 255, "",
             "Error: File or directory does not exist (/nonexistent)\n"},
            {{VRTIC_PROGRAM, "check-dist", "-d", "/etc/hostname"}, 255, "", "Error: Not a directory (/etc/hostname)\n"},
        };
        // The last word of the command labels a failure, since it differs in every case.
        for (const auto &c : cases) {
            const auto run = vrt::test::runCommandCapturingErrors(c.words);
            EXPECT_EQ(run.status, c.status) << c.words.back();
            EXPECT_EQ(run.output, c.out) << c.words.back();
            EXPECT_EQ(run.errors, c.errors) << c.words.back();
        }
    });
}

// Another user's process holds the service's names while the service is
// down: the tool sends it nothing, believes nothing it says, and tells the
// user the service is not available, and whose socket holds the name it
// tried, as the service's own line says.
TEST(Vrtic, AnotherUsersProcessOnTheServicesNamesIsNotTheService)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to serve as another user";
    REQUIRE_ISOLATION();
    isolated([] {
        vrt::test::UserPeer command(65534, 65534, kCommandSocket);
        vrt::test::UserPeer config(65534, 65534, kConfigSocket);
        // Without running peers the checks for empty frames at the end would pass without proving
        // anything.
        ASSERT_TRUE(command.running());
        ASSERT_TRUE(config.running());
        // The script holds a complete successful check. If the tool believed it, the status would
        // be 0 and the text of the first reply would show on standard error.
        command.script(COMMAND_CHECK_INTEGRITY_TYPE, {{REPLY_ERROR_TYPE, "\x1b]0;owned\x07"},
                                                      {REPLY_FINISH_CHECK_CHECKSUMS, "0"},
                                                      {REPLY_FINISH_TYPE, int32Payload(0)}});
        config.script(CFG_SET_INTEGRITY_SETTINGS, {{REPLY_FINISH_TYPE, int32Payload(0)}});
        // The whole line is expected, with the socket name of the channel that was tried: the
        // command socket for check, the configuration socket for schedule.
        const auto heldBy = [](const std::string &name) {
            return "Error: vrt service is not available: its socket name " + name +
                   " is held by the socket of uid 65534 (account nobody)\n";
        };
        // check passes on -1080, seen as 200. schedule turns the same code into -1, seen as 255,
        // after reporting it.
        const struct {
            std::vector<std::string> words;
            int status;
            std::string errors;
        } cases[] = {
            {{VRTIC_PROGRAM, "check"}, 200, heldBy(kCommandSocket)},
            {{VRTIC_PROGRAM, "schedule", "-d", "135"}, 255, heldBy(kConfigSocket)},
        };
        for (const auto &c : cases) {
            // Names the command in the failure messages of this round.
            SCOPED_TRACE(c.words[1]);
            const auto run = vrt::test::runCommandCapturingErrors(c.words);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.errors, c.errors);
        }
        // Nothing may have been sent to either peer, not even a request whose answer is then
        // ignored.
        EXPECT_TRUE(command.frames().empty());
        EXPECT_TRUE(config.frames().empty());
    });
}

// The function is tried first and the program afterwards. The first part needs no root rights and
// stands before the isolation test, so it also runs where the rest is skipped.
TEST(Vrtic, ExitStatusKeepsFailuresVisible)
{
    // 1032 and the negative codes come back unchanged; only values divisible by 256 other than 0
    // turn into 1.
    struct Case {
        int code, status;
    } cases[] = {{0, 0}, {-1, -1}, {1032, 1032}, {1024, 1}, {256, 1}, {-1024, 1}, {-1022, -1022}};
    for (const auto &c : cases)
        EXPECT_EQ(vrtic::exitStatus(c.code), c.status) << c.code;

    REQUIRE_ISOLATION();
    isolated([] {
        DatagramPeer service(kCommandSocket);
        // The same codes through a real process: 1032 is 4 * 256 + 8 and arrives as 8, while 1024
        // would arrive as 0 and look like success without the replacement by 1.
        for (const auto &[answer, status] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"1032", 8}, {"1024", 1}}) {
            service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                           {{REPLY_FINISH_CHECK_CHECKSUMS, answer}, {REPLY_FINISH_TYPE, int32Payload(0)}});
            EXPECT_EQ(runCommand({VRTIC_PROGRAM, "check"}).status, status) << answer;
        }
    });
}

// One line per file of the folder's lists, none for the lists' summary.
TEST(Vrtic, CheckDistPrintsEveryFile)
{
    REQUIRE_ISOLATION();
    isolated([] {
        vrt::test::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("lib").c_str(), 0755), 0);
        // Two files listed in the folder itself and one in its subfolder, each folder with a list
        // of its own.
        ASSERT_TRUE(vrt::test::writeDistList(dir.path(), {"install.sh", "README"}));
        ASSERT_TRUE(vrt::test::writeDistList(dir.file("lib"), {"libvrtcore.so"}));

        auto good = runApp({"check-dist", "-d", dir.path().c_str()});
        EXPECT_EQ(good.result, 0);
        // Two and one make three lines; a printed summary of a list would add to the count.
        EXPECT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 3) << good.out;
        EXPECT_NE(good.out.find("[trusted] : " + dir.file("README")), std::string::npos) << good.out;
        EXPECT_NE(good.out.find(" : " + dir.file("lib/libvrtcore.so")), std::string::npos) << good.out;

        // The list was written before this change, so the file no longer matches its entry.
        writeText(dir.file("README"), "changed");
        auto changed = runApp({"check-dist", "--directory", dir.path().c_str()});
        EXPECT_EQ(changed.result, -1);
        // A mismatch does not end the check early: the other files are still printed, and the
        // failure shows in the result.
        EXPECT_EQ(std::count(changed.out.begin(), changed.out.end(), '\n'), 3) << changed.out;
        EXPECT_NE(changed.out.find("[invalid] : " + dir.file("README")), std::string::npos) << changed.out;

        // A folder with no list at all has nothing to print, yet it counts as a failure.
        vrt::test::TempDir empty;
        auto nothing = runApp({"check-dist", "-d", empty.path().c_str()});
        EXPECT_EQ(nothing.result, -1);
        EXPECT_EQ(nothing.out, "");
    });
}

// As root the checksums are recomputed in the process.
TEST(Vrtic, ComputeAsRoot)
{
    REQUIRE_ISOLATION();
    isolated([] {
        vrt::test::TempDir dir;
        // The second case points the lists at a name that does not exist in the folder and expects
        // 1035. That code is neither -1080 nor -1022, so compute() prints its text on standard
        // output, where this run captures it.
        struct Case {
            std::string lists;
            int result;
            std::string out;
        } cases[] = {
            {dir.path(), 0, "Performing checksum calculation\nChecksum successfully calculated\n"},
            {dir.file("missing"), 1035, "Performing checksum calculation\nError: System error\n"},
        };
        for (const auto &c : cases) {
            auto options = quickOptions();
            // The paths lead into the temporary folder, so the computation works on the fixture
            // instead of the default paths.
            options.integrityPaths = vrt::test::installFixture(dir.path(), c.lists);
            vrtic::App app(options);
            // The App is built here and passed in because the shorter form of runApp would create
            // one with default paths.
            const auto run = runApp(app, {"compute", "--print"});
            EXPECT_EQ(run.result, c.result) << c.lists;
            EXPECT_EQ(run.out, c.out);
        }
    });
}

} // namespace

#undef REQUIRE_ISOLATION

} // namespace vrtic_test
