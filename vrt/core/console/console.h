// Line, yes/no, password and PIN input on the terminal (descriptor 0 and the
// standard streams). One console dialogue at a time: these touch the
// process-wide terminal settings.
#pragma once

#include "vrtcore_export.h"

#include <atomic>
#include <string>

namespace vrt {

// Above 0, a pending or later getPasswd gives up. The library never sets it;
// a program may, from another thread or a signal handler.
extern VRTCORE_API std::atomic<int> input_interruptor;

// Prompts "<prompt>: " until a line is accepted: an empty one only when not
// mandatory, none longer than maxLen bytes. false at end of input.
VRTCORE_API bool Input(std::string prompt, std::string &answer, bool mandatory, unsigned maxLen);
// 1 for yes, 0 for no, -3000 (terminated by user) at end of input.
VRTCORE_API int askYesNoCli(const std::string &question, bool mandatory, bool defaultYes);
// One line read with echo off. false (and an empty password) at end of input,
// on interruption or when select() fails; echo is on again either way.
VRTCORE_API bool getPasswd(std::string &password);
// Asks until 1 to 32 bytes are given; a non-empty pin is kept as it is. At
// end of input or on interruption the pin stays empty.
VRTCORE_API void getPin(std::string &pin);
// One byte without echo and line editing, or EOF.
VRTCORE_API int _getch();

} // namespace vrt
