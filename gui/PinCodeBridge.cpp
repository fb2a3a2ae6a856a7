#include "PinCodeBridge.h"

#include "log/log.h"
#include "storage_loader/storage_loader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cstring>

QQmlApplicationEngine *applicationEngineGui = nullptr;

// The dialogs and images are compiled into the library; naming the resource
// keeps them in programs that link its static archive too.
void vrtguiInitResources()
{
    Q_INIT_RESOURCE(gui);
}

namespace {

const char kPinDialogUrl[] = "qrc:/Dialogs/PinCodeDialog.qml";

void wipe(QString &text)
{
    std::fill(text.begin(), text.end(), QChar(0));
    text.clear();
}

void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

void reportComponentErrors(const QQmlComponent &component)
{
    QStringList texts;
    for (const auto &error : component.errors())
        texts << error.toString();
    qCritical("PIN dialog: (%s)", qPrintable(texts.join(", ")));
}

// On the GUI thread: shows the dialog, waits for its answer, hands it to the
// caller's frame and releases the caller's loop.
void runPinDialog(const QString &storageName, QString &entered, bool &cancelled, QEventLoop *outer)
{
    const auto releaseCaller = [outer] { QMetaObject::invokeMethod(outer, "quit", Qt::QueuedConnection); };
    QQmlApplicationEngine *engine = applicationEngineGui;
    if (!engine) {
        qCritical("PIN dialog: (no QML engine)");
        cancelled = true;
        releaseCaller();
        return;
    }
    QWindow *window = nullptr;
    if (!engine->rootObjects().isEmpty())
        window = qobject_cast<QWindow *>(engine->rootObjects().first());

    vrtguiInitResources();
    QQmlComponent component(engine, QUrl(QString::fromLatin1(kPinDialogUrl)));
    QObject *dialog = component.isReady() ? component.create(engine->rootContext()) : nullptr;
    if (!dialog) {
        reportComponentErrors(component);
        cancelled = true;
        releaseCaller();
        return;
    }
    QEventLoop inner;
    QObject::connect(dialog, SIGNAL(setPassOrPINFromDialog(QString)), &inner, SLOT(quit()));
    QObject::connect(dialog, SIGNAL(quitLoop()), &inner, SLOT(quit()));
    QObject::connect(engine, &QQmlEngine::quit, &inner, &QEventLoop::quit);
    dialog->setProperty("deviceName", storageName);
    if (auto *dialogWindow = qobject_cast<QWindow *>(dialog); dialogWindow && window)
        dialogWindow->setTransientParent(window);
    dialog->setProperty("visible", true);
    inner.exec();

    QString typed = dialog->property("inputPass").toString();
    entered.append(typed);
    wipe(typed);
    dialog->setProperty("inputPass", QString());
    cancelled = dialog->property("canceledPin").toBool();
    releaseCaller();
    delete dialog;
}

} // namespace

int setPinCodeGUIDev(unsigned long, const char *storageName, char *pin, unsigned *length)
{
    if (!pin || !length)
        return kPinCodeCancelled;
    const unsigned capacity = *length;
    *length = 0;
    if (capacity > 0)
        pin[0] = '\0';
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return kPinCodeCancelled;

    QString entered;
    entered.reserve(256);
    bool cancelled = false;
    const QString name = QString::fromUtf8(storageName ? storageName : "");
    QEventLoop outer;
    // The frame outlives the dialog: this thread leaves only after the
    // bridge has written its answer and released the loop.
    QMetaObject::invokeMethod(
        application, [&entered, &cancelled, &outer, name] { runPinDialog(name, entered, cancelled, &outer); },
        Qt::QueuedConnection);
    outer.exec();

    QByteArray utf8 = cancelled ? QByteArray() : entered.toUtf8();
    wipe(entered);
    int status = cancelled ? kPinCodeCancelled : 0;
    if (!cancelled && static_cast<size_t>(utf8.size()) + 1 > capacity) {
        vrt::log::warning("The PIN entered does not fit the storage library's buffer of %d bytes") % capacity;
        wipe(utf8);
        status = kPinCodeCancelled;
    }
    if (capacity > 0) {
        std::memcpy(pin, utf8.constData(), static_cast<size_t>(utf8.size()));
        pin[utf8.size()] = '\0';
        *length = static_cast<unsigned>(utf8.size());
    }
    wipe(utf8);
    return status;
}

bool installPinCodeGUIDev(unsigned long context)
{
    if (!isStorageLoaded())
        return false;
    const edo_FunctionList_S *table = StorageGetFunctionsPointerList();
    if (!table || !table->edo_SetCallback_GetPINCode)
        return false;
    table->edo_SetCallback_GetPINCode(setPinCodeGUIDev, context);
    return true;
}
