#include "DiagnosticsProgram.h"

#include "DiagnosticModel.h"
#include "MyDevice.h"

#include <QtQml>

// The window's QML lives in this library: the linker keeps a static
// library's resources only when they are named.
static void initResources() { Q_INIT_RESOURCE(vrtdiagnosticsg); }

namespace vrtdiagnosticsg {

vrt::programs::GuiProgram program()
{
    initResources();
    vrt::programs::GuiProgram p;
    p.translationPrefix = "vrtdiagnostics_";
    p.registerTypes = [](QQmlApplicationEngine &) {
        qmlRegisterType<MyDevice>("MyDevice", 1, 0, "MyDevice");
        qmlRegisterType<DiagnosticModel>("DiagnosticModel", 1, 0, "DiagnosticModel");
    };
    p.adminIcon = ":/images/vqrdiagnostics.ico";
    p.userIcon = ":/images/vqrdiagnostics.ico";
    p.mainView = QUrl(kMainView);
    return p;
}

} // namespace vrtdiagnosticsg
