// The storage library's PIN source of the GUI programs: a QML dialog on the
// GUI thread, while the asking thread waits in an event loop of its own (so
// a request from the GUI thread itself keeps the window alive).
#pragma once

#include "vrtgui_export.h"

class QQmlApplicationEngine;

// The engine of the program's window, set by the program; the dialog is
// created in it, over its first root window.
VRTGUI_API extern QQmlApplicationEngine *applicationEngineGui;

// The status the storage library takes as "no PIN".
constexpr int kPinCodeCancelled = 1223;

// On entry *length is the capacity of `pin`; on return `pin` holds the PIN
// as UTF-8 with a NUL and *length its byte count. 0 when a PIN was given;
// 1223 when the user cancelled, the dialog could not be shown or the PIN
// with its NUL does not fit (then the PIN is empty).
VRTGUI_API int setPinCodeGUIDev(unsigned long context, const char *storageName, char *pin, unsigned *length);

// Registers the library's compiled resources (dialogs, images).
VRTGUI_API void vrtguiInitResources();

// Makes setPinCodeGUIDev the storage library's PIN source; false when the
// library is not loaded.
VRTGUI_API bool installPinCodeGUIDev(unsigned long context);
