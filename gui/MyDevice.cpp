/*
 * Describes the primary screen to the window: its scale relative to 96 dpi, its size and identity,
 * and whether it suits collecting entropy from the mouse. The constructor looks the screen up
 * once, and the getters read through that pointer, giving empty values when there is none.
 * screenParamsValid feeds those getters into isFitForMouseEntropy. The object also registers
 * itself for PIN callbacks, a registration that Executor replaces with its own after a key update.
 */
#include "MyDevice.h"

#include "PinCodeBridge.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>

MyDevice::MyDevice(QObject *parent) : QObject(parent)
{
    installPinCodeGUIDev(reinterpret_cast<unsigned long>(this));
    screen = QGuiApplication::primaryScreen();
    mobile = false;
    // Without a screen there is nothing to scale for: the factors stay 1.
    if (screen) {
        factor = scaleOf(screen->logicalDotsPerInch());
        factorX = scaleOf(screen->logicalDotsPerInchX());
        factorY = scaleOf(screen->logicalDotsPerInchY());
    }
    emit dpChanged(factor);
    emit isMobileChanged(false);
}

double MyDevice::screenScale()
{
    // Looks the screen up afresh because a static method has no stored one; without a screen the
    // scale is 1.
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? scaleOf(primary->logicalDotsPerInch()) : 1.0;
}

double MyDevice::scaleOf(qreal logicalDpi)
{
    // The fraction is dropped before dividing, so 120.9 dpi counts as 120 and gives 1.25.
    const int dpi = static_cast<int>(logicalDpi);
    return static_cast<double>(static_cast<float>(dpi) / 96.0f);
}

bool MyDevice::isFitForMouseEntropy(const ScreenFacts &facts)
{
    // One non-empty identifying text is enough. The size limits are inclusive and all four must
    // hold: 1920×1080 pixels on a panel 210 mm wide is refused for its width.
    const bool identified = !facts.serialNumber.isEmpty() || !facts.manufacturer.isEmpty() ||
                            !facts.model.isEmpty() || !facts.name.isEmpty();
    return identified && facts.size.width() >= 800 && facts.size.height() >= 600 &&
           facts.physicalSize.width() >= 218 && facts.physicalSize.height() >= 163;
}

QString MyDevice::cpuArch() const
{
    return QSysInfo::currentCpuArchitecture();
}

bool MyDevice::screenParamsValid() const
{
    if (!screen)
        return false;
    return isFitForMouseEntropy({screenSerialNumber(), screenManufacturer(), screenModel(), screenName(),
                                 desktopSize(), screenPhysicalSize()});
}

void MyDevice::onSetPassOrPINFromDialog(QString)
{
    emit quitLoop();
}

QString MyDevice::screenSerialNumber() const
{
    return screen ? screen->serialNumber() : QString();
}

QString MyDevice::screenManufacturer() const
{
    return screen ? screen->manufacturer() : QString();
}

QString MyDevice::screenModel() const
{
    return screen ? screen->model() : QString();
}

QString MyDevice::screenName() const
{
    return screen ? screen->name() : QString();
}

QSize MyDevice::desktopSize() const
{
    return screen ? screen->size() : QSize();
}

QSize MyDevice::desktopAvailableSize() const
{
    return screen ? screen->availableSize() : QSize();
}

QSizeF MyDevice::screenPhysicalSize() const
{
    return screen ? screen->physicalSize() : QSizeF();
}
