// The console dialogues on a real terminal: each runs in a child process
// whose standard streams are the slave side of a pseudo-terminal.
#include "console/console.h"
#include "messages/formatted.h"
#include "pty_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <termios.h>
#include <thread>

namespace console_test {

using namespace vrt;

namespace {

using vrt::test::PtyRun;
using vrt::test::runInPty;
using vrt::test::type;
using vrt::test::waitEchoOff;

// Looks at descriptor 0, so it says something about the dialogue only when called inside the
// child, where that is the pseudo-terminal. A failed tcgetattr counts as echo off, which makes the
// calling check fail instead of passing by accident.
bool echoOn()
{
    termios t{};
    return tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO);
}

} // namespace

TEST(Console, InputLengthAndMandatory)
{
    // The first lambda runs in the child and its return value comes back as run.code, with 0
    // meaning that all its conditions held. They are folded into that value because an EXPECT
    // failure recorded in the child would not reach the parent's test result. The second lambda
    // plays the user at the other end.
    const PtyRun run = runInPty(
        [] {
            std::string answer;
            // Input must keep asking until an answer fits: the empty line is refused as mandatory,
            // 65 symbols exceed the limit of 64, and exactly 64 are accepted.
            return Input("Name", answer, true, 64) && answer == std::string(64, 'b') ? 0 : 1;
        },
        [](int m) { type(m, "\n" + std::string(65, 'a') + "\n" + std::string(64, 'b') + "\n"); });
    EXPECT_EQ(0, run.code) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Name: ")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("This field is required!")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Name is too long (> 64 symbols)")) << run.output;
}

TEST(Console, InputOptionalAndEndOfInput)
{
    PtyRun run = runInPty(
        [] {
            // The preset value shows that an empty line is a valid optional answer that clears the
            // string, not one that keeps the old content.
            std::string answer = "old";
            return Input("Name", answer, false, 64) && answer.empty() ? 0 : 1;
        },
        [](int m) { type(m, "\n"); });
    EXPECT_EQ(0, run.code) << run.output;
    // Ctrl-D (0x04) on an empty line is end of input to the terminal. Even a mandatory field must
    // then return false, not ask again.
    run = runInPty(
        [] {
            std::string answer;
            return Input("Name", answer, true, 64) ? 1 : 0;
        },
        [](int m) { type(m, "\x04"); });
    EXPECT_EQ(0, run.code) << run.output;
}

TEST(Console, AskYesNo)
{
    struct Case {
        const char *answer;
        bool defaultYes;
        int expected;
    };
    // Case does not matter, and an empty or unrecognised answer takes the default: "maybe" gives 1
    // with default yes and 0 with default no.
    const Case cases[] = {
        {"YES", true, 1}, {"maybe", true, 1}, {"", true, 1},   {"N", true, 0},    {"No", true, 0},
        {"y", false, 1},  {"Yes", false, 1},  {"YES", false, 1}, {"", false, 0},  {"n", false, 0},
        {"maybe", false, 0},
    };
    for (const Case &c : cases) {
        const PtyRun run = runInPty([&] { return askYesNoCli("Go on?", false, c.defaultYes); },
                                    [&](int m) { type(m, std::string(c.answer) + "\n"); });
        EXPECT_EQ(c.expected, run.code) << "'" << c.answer << "' default yes " << c.defaultYes;
        EXPECT_NE(std::string::npos, run.output.find("Go on?" + messages::yes_no_choice(c.defaultYes) + ": "))
            << run.output;
    }
    // The end-of-input result is compared inside the child because an exit status keeps only the
    // low 8 bits, where -3000 would become 72.
    const PtyRun run = runInPty([] { return askYesNoCli("Go on?", true, true) == -3000 ? 0 : 1; },
                                [](int m) { type(m, "\x04"); });
    EXPECT_EQ(0, run.code) << run.output;
}

TEST(Console, PasswordIsNotEchoed)
{
    const PtyRun run = runInPty(
        [] {
            std::string password;
            // The space must survive, so the whole line is the password. echoOn() runs after
            // getPasswd and so checks that the echo was restored.
            return getPasswd(password) && password == "s3cr3t pass" && echoOn() ? 0 : 1;
        },
        [](int m) {
            // Typing earlier would let the terminal itself echo the password into run.output and
            // fail the search below.
            waitEchoOff(m);
            type(m, "s3cr3t pass\n");
        });
    EXPECT_EQ(0, run.code) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("s3cr3t")) << run.output;
}

TEST(Console, PasswordEndOfInput)
{
    const PtyRun run = runInPty(
        [] {
            // A failed read must also empty the string, so that a caller can't go on with an old
            // password.
            std::string password = "stale";
            return !getPasswd(password) && password.empty() && echoOn() ? 0 : 1;
        },
        [](int m) {
            waitEchoOff(m);
            type(m, "\x04");
        });
    EXPECT_EQ(0, run.code) << run.output;
}

TEST(Console, PasswordInterrupted)
{
    // Set before the call, and while the call waits for input.
    for (bool whileWaiting : {false, true}) {
        // The flag is set in the child's own memory, so the second run does not start with it
        // already raised.
        const PtyRun run = runInPty(
            [&] {
                std::thread setter;
                if (whileWaiting)
                    setter = std::thread([] {
                        // Gives getPasswd time to reach its wait. Nothing is typed in this test,
                        // so only the flag can end the call.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        input_interruptor = 1;
                    });
                else
                    input_interruptor = 1;
                std::string password = "stale";
                const bool ok = getPasswd(password);
                // Destroying a std::thread that is still joinable would terminate the child. In
                // the first case no thread was started, hence the check.
                if (setter.joinable())
                    setter.join();
                return !ok && password.empty() && echoOn() ? 0 : 1;
            },
            [](int) {});
        EXPECT_EQ(0, run.code) << "while waiting " << whileWaiting << ": " << run.output;
    }
}

TEST(Console, PinLength)
{
    const PtyRun run = runInPty(
        [] {
            std::string pin;
            // The outcome is judged by pin alone: the empty line and the 33 symbols are refused,
            // and the 32 symbols, exactly at the limit, are kept.
            getPin(pin);
            return pin == std::string(32, 'y') && echoOn() ? 0 : 1;
        },
        [](int m) {
            waitEchoOff(m);
            type(m, "\n" + std::string(33, 'x') + "\n" + std::string(32, 'y') + "\n");
        });
    EXPECT_EQ(0, run.code) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Enter a PIN")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("PIN is too long (> 32 symbols)")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("xxxx")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("yyyy")) << run.output;
}

TEST(Console, PinEndOfInputAndKept)
{
    PtyRun run = runInPty(
        [] {
            std::string pin;
            getPin(pin);
            return pin.empty() && echoOn() ? 0 : 1;
        },
        [](int m) {
            waitEchoOff(m);
            type(m, "\x04");
        });
    EXPECT_EQ(0, run.code) << run.output;
    run = runInPty(
        [] {
            // A PIN that is already set must be kept without a prompt, which is why nothing is
            // typed here and the output is searched for the prompt.
            std::string pin = "1234";
            getPin(pin);
            return pin == "1234" ? 0 : 1;
        },
        [](int) {});
    EXPECT_EQ(0, run.code) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Enter a PIN")) << run.output;
}

TEST(Console, GetchReadsOneKey)
{
    const PtyRun run = runInPty(
        [] {
            const int c = _getch();
            // Zeroed first, so if tcgetattr fails both flags read as clear and the check fails.
            termios t{};
            tcgetattr(0, &t);
            return c == 'k' && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) ? 0 : 1;
        },
        [](int m) {
            waitEchoOff(m);
            // No newline follows, so the key arrives only if _getch has switched off line
            // buffering (ICANON), which it must restore along with ECHO.
            type(m, "k");
        });
    EXPECT_EQ(0, run.code) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find('k')) << run.output;
}

} // namespace console_test
