// vrticg: the integrity-check GUI, the start-up frame over its three models
// and its own QML.
#pragma once

#include "gui_frame.h"

class QQmlApplicationEngine;

namespace vrticg {

// Under a prefix of its own: the client library linked with it brings its
// own "qrc:/main.qml", which would be found first.
inline constexpr char kMainView[] = "qrc:/vrticg/main.qml";

// MyDevice, DistICModel, ICModel and ICScheduleSettingsModel, version 1.0,
// each in a module of its own name.
void registerTypes(QQmlApplicationEngine &engine);

// What the frame needs to know of this program.
vrt::programs::GuiProgram program();

int main(int argc, char **argv);

} // namespace vrticg
