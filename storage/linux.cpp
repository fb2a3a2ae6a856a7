/*
 * Maps error-code, sleep, console and letter-case calls onto POSIX and the C library. Both
 * keyboard functions hold a TerminalMode for the length of the call: its constructor saves and
 * changes the terminal, and its destructor restores it once the result has been computed. The case
 * converters work in place and return their argument, null included.
 */
#include "linux.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

unsigned int GetLastError() { return static_cast<unsigned int>(errno); }

void SetLastError(unsigned int code) { errno = static_cast<int>(code); }

void Sleep(unsigned int milliseconds)
{
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep stores the unslept time back into ts, so a call cut short by a signal goes on with
    // the rest instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

// Switches the given local-mode bits off on descriptor 0 while it lives.
class TerminalMode {
public:
    explicit TerminalMode(tcflag_t off)
    {
        fflush(stdout);
        fflush(stdin);
        saved_ = tcgetattr(0, &old_) == 0;
        // If descriptor 0 is no terminal, tcgetattr fails and the destructor changes nothing
        // either.
        if (saved_) {
            termios raw = old_;
            raw.c_lflag &= ~off;
            tcsetattr(0, TCSANOW, &raw);
        }
    }
    ~TerminalMode()
    {
        if (saved_)
            tcsetattr(0, TCSANOW, &old_);
    }
    TerminalMode(const TerminalMode &) = delete;
    TerminalMode &operator=(const TerminalMode &) = delete;

private:
    termios old_{};
    bool saved_ = false;
};

} // namespace

int _kbhit()
{
    TerminalMode mode(ICANON);
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(0, &fds);
    timeval tv{0, 0};
    return select(1, &fds, nullptr, nullptr, &tv);
}

int _gettch()
{
    TerminalMode mode(ICANON | ECHO);
    return getchar();
}

char *_strupr(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *_strlwr(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t *_wcsupr(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t *_wcslwr(wchar_t *text)
{
    for (wchar_t *p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(towlower(static_cast<wint_t>(*p)));
    return text;
}

int vswprintf(wchar_t *buffer, const wchar_t *format, va_list args)
{
    // Four arguments select the C library's overload; with three this function would call itself.
    return ::vswprintf(buffer, kSwprintfLimit, format, args);
}

int swprintf(wchar_t *buffer, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = ::vswprintf(buffer, kSwprintfLimit, format, args);
    va_end(args);
    return n;
}
