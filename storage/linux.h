// The small set of system services the storage library is written against,
// given here in the form its code expects. They are C++ functions (mangled
// names, hidden in the shared library), so they never replace the C library's
// own swprintf or anyone's GetLastError.
#pragma once

#include <cstdarg>
#include <cwchar>

// The last-error code is the calling thread's errno cell: per thread, and
// failures of system calls that are passed on keep their errno numbers.
unsigned int GetLastError();
void SetLastError(unsigned int code);

void Sleep(unsigned int milliseconds);

// Console helpers of the storage tool (terminal of descriptor 0).
int _kbhit();
int _gettch();

char *_strupr(char *text);
char *_strlwr(char *text);
wchar_t *_wcsupr(wchar_t *text);
wchar_t *_wcslwr(wchar_t *text);

// Wide formatting into a caller's buffer of at least kSwprintfLimit characters.
constexpr unsigned int kSwprintfLimit = 32767;
int swprintf(wchar_t *buffer, const wchar_t *format, ...);
int vswprintf(wchar_t *buffer, const wchar_t *format, va_list args);
