/*
 * Runs question-and-answer dialogues on the terminal. Plain answers go through Input, which
 * repeats the prompt until the line is acceptable, and askYesNoCli interprets what it returns.
 * Secrets go through getPasswd, which getPin repeats until the length fits. TerminalModes changes
 * the terminal for the length of a scope, so each way out of that scope puts the old settings
 * back.
 */
#include "console/console.h"

#include "messages/catalogue.h"
#include "messages/formatted.h"

#include <hlcrypt/hlc_instance.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace vrt {

std::atomic<int> input_interruptor{0};

namespace {

constexpr unsigned kMaxPin = 32;
constexpr int kTerminatedByUser = -3000;
// Room reserved up front so that reading a secret does not reallocate and
// leave copies of it in freed memory.
constexpr size_t kSecretCapacity = 1024;

void wipeConsoleText(std::string &secret)
{
    // Must come before clear(), which only sets the length to zero and need not erase the bytes.
    if (!secret.empty())
        hlc_memreset_s(&secret[0], static_cast<int64_t>(secret.size()));
    secret.clear();
}

// Restores the terminal settings found at construction.
class TerminalModes {
public:
    explicit TerminalModes(tcflag_t clearLocal)
    {
        // Fails when standard input is not a terminal; then nothing is changed and nothing
        // restored, and reading still works.
        saved = tcgetattr(STDIN_FILENO, &old) == 0;
        if (saved) {
            termios changed = old;
            changed.c_lflag &= ~clearLocal;
            tcsetattr(STDIN_FILENO, TCSANOW, &changed);
        }
    }
    ~TerminalModes()
    {
        if (saved)
            tcsetattr(STDIN_FILENO, TCSANOW, &old);
    }
    // A copy would restore the settings a second time, at the end of its own life.
    TerminalModes(const TerminalModes &) = delete;
    TerminalModes &operator=(const TerminalModes &) = delete;

private:
    termios old{};
    bool saved = false;
};

} // namespace

bool Input(std::string prompt, std::string &answer, bool mandatory, unsigned maxLen)
{
    for (;;) {
        std::cout << prompt << ": " << std::flush;
        if (!std::getline(std::cin, answer))
            return false;
        // The retry leaves answer to be overwritten by the next getline, so only the accepted line
        // reaches the caller.
        if (answer.empty() && mandatory) {
            std::cout << messages::request_mandatory_field() << std::endl;
            continue;
        }
        if (answer.size() > maxLen) {
            std::cout << messages::error_name_too_long(static_cast<int>(maxLen)) << std::endl;
            continue;
        }
        return true;
    }
}

int askYesNoCli(const std::string &question, bool mandatory, bool defaultYes)
{
    std::string answer;
    if (!Input(question + messages::yes_no_choice(defaultYes), answer, mandatory, 64))
        return kTerminatedByUser;
    // tolower is undefined for negative values, which a plain char may have for bytes above 127,
    // hence the cast.
    for (char &c : answer)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Only an explicit opposite answer overrides the default: with defaultYes, "maybe" or an empty
    // line gives 1, and without it both give 0.
    if (defaultYes)
        return (answer == "n" || answer == "no") ? 0 : 1;
    return (answer == "y" || answer == "yes") ? 1 : 0;
}

bool getPasswd(std::string &password)
{
    wipeConsoleText(password);
    password.reserve(kSecretCapacity);
    bool ok = false;
    bool lineRead = false;
    {
        // The inner scope ends before the newline is printed, so echo is already back by then.
        TerminalModes modes(ECHO);
        std::cin.sync();
        bool ready = false;
        // select waits at most one second per round, so a raised input_interruptor is noticed
        // within about that time even if nobody types.
        while (input_interruptor.load() <= 0) {
            // Built anew each round, because select overwrites the set and may change the timeout.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(STDIN_FILENO, &set);
            timeval timeout{1, 0};
            const int rc = select(STDIN_FILENO + 1, &set, nullptr, nullptr, &timeout);
            // A signal that interrupts select also ends up here, and the call returns false.
            if (rc < 0)
                break;
            if (rc > 0) {
                ready = true;
                break;
            }
        }
        if (ready) {
            lineRead = true;
            ok = static_cast<bool>(std::getline(std::cin, password));
            if (!ok)
                wipeConsoleText(password);
        }
    }
    // The user's Enter was not echoed.
    if (lineRead)
        std::cout << std::endl;
    return ok;
}

void getPin(std::string &pin)
{
    if (!pin.empty())
        return;
    for (;;) {
        // getPasswd wipes pin before each attempt, so a refused entry never mixes with the next.
        // 32 bytes are accepted; 33 are wiped and asked for again.
        std::cout << messages::enter_pin() << std::flush;
        // A terminal that gives no more input ends the dialogue with no PIN.
        if (!getPasswd(pin))
            return;
        if (pin.empty())
            continue;
        if (pin.size() > kMaxPin) {
            std::cout << messages::error_pin_too_long(static_cast<int>(kMaxPin)) << std::endl;
            wipeConsoleText(pin);
            continue;
        }
        return;
    }
}

int _getch()
{
    // Without ICANON the terminal delivers a byte at once instead of waiting for Enter. The byte
    // is read before the destructor restores the settings.
    TerminalModes modes(ICANON | ECHO);
    return std::cin.get();
}

} // namespace vrt
