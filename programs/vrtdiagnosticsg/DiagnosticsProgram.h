// vrtdiagnosticsg's start: the GUI programs' frame with this program's
// translation, registrations, window and icon.
#pragma once

#include "gui_frame.h"

namespace vrtdiagnosticsg {

inline constexpr char kMainView[] = "qrc:/vrtdiagnosticsg/main.qml";

// What the frame runs for this program.
vrt::programs::GuiProgram program();

} // namespace vrtdiagnosticsg
