#include "vrticg.h"

#include "MyDevice.h"
#include "models/DistICModel.h"
#include "models/ICModel.h"
#include "models/ICScheduleSettingsModel.h"

#include <QQmlApplicationEngine>
#include <QtQml>

// The QML lives in this program's static library, whose resource
// initialiser the linker keeps only when something calls it.
static void initResources() { Q_INIT_RESOURCE(vrticg); }

namespace vrticg {

void registerTypes(QQmlApplicationEngine &)
{
    initResources();
    qmlRegisterType<MyDevice>("MyDevice", 1, 0, "MyDevice");
    qmlRegisterType<DistICModel>("DistICModel", 1, 0, "DistICModel");
    qmlRegisterType<ICModel>("ICModel", 1, 0, "ICModel");
    qmlRegisterType<ICScheduleSettingsModel>("ICScheduleSettingsModel", 1, 0, "ICScheduleSettingsModel");
}

vrt::programs::GuiProgram program()
{
    vrt::programs::GuiProgram p;
    p.translationPrefix = "vrtgic_";
    p.loggerName = "vrticg";
    p.registerTypes = registerTypes;
    p.mainView = QUrl(kMainView);
    p.adminIcon = ":/images/vqricadm.ico";
    p.userIcon = ":/images/vqric.ico";
    return p;
}

int main(int argc, char **argv) { return vrt::programs::runGuiProgram(argc, argv, program()); }

} // namespace vrticg
