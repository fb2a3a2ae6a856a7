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
#include <memory>
#include <mutex>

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

// One PIN request, shared by the asking thread and the bridge: the asking
// thread may stop waiting before the bridge answers (the application quits,
// which ends every loop of the thread at once), and the bridge must then
// find nobody to write to rather than a frame that is gone.
struct PinRequest {
    std::mutex lock;
    QString entered;
    bool cancelled = false;
    bool answered = false;
    // Set by the asking thread once it no longer waits: the answer is dropped.
    bool abandoned = false;
    // The asking thread's loop while it waits.
    QEventLoop *waiting = nullptr;
};

// The bridge's answer, for the asking thread if it still waits.
void answer(PinRequest &request, QString &typed, bool cancelled)
{
    std::lock_guard<std::mutex> hold(request.lock);
    if (!request.abandoned) {
        request.entered.append(typed);
        request.cancelled = cancelled;
        request.answered = true;
        if (request.waiting)
            QMetaObject::invokeMethod(request.waiting, "quit", Qt::QueuedConnection);
    }
    wipe(typed);
}

bool abandoned(PinRequest &request)
{
    std::lock_guard<std::mutex> hold(request.lock);
    return request.abandoned;
}

// On the GUI thread: shows the dialog, waits for its answer and hands it to
// the asking thread.
void runPinDialog(const QString &storageName, PinRequest &request)
{
    QString none;
    if (abandoned(request))
        return;
    QQmlApplicationEngine *engine = applicationEngineGui;
    if (!engine) {
        qCritical("PIN dialog: (no QML engine)");
        answer(request, none, true);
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
        answer(request, none, true);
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
    dialog->setProperty("inputPass", QString());
    // A loop ended before the user answered (the application quits) gives
    // no PIN: an empty one would cost the device a try.
    const bool answered = dialog->property("confirmed").toBool() || dialog->property("canceledPin").toBool();
    const bool cancelled = !answered || dialog->property("canceledPin").toBool();
    if (cancelled)
        wipe(typed);
    answer(request, typed, cancelled);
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

    auto request = std::make_shared<PinRequest>();
    request->entered.reserve(256);
    const QString name = QString::fromUtf8(storageName ? storageName : "");
    QEventLoop outer;
    request->waiting = &outer;
    QMetaObject::invokeMethod(
        application, [request, name] { runPinDialog(name, *request); }, Qt::QueuedConnection);
    // Ends once the bridge answered, or at once while the application quits.
    outer.exec();

    QString entered;
    bool cancelled = true;
    {
        std::lock_guard<std::mutex> hold(request->lock);
        request->waiting = nullptr;
        if (request->answered) {
            entered.swap(request->entered);
            cancelled = request->cancelled;
        } else {
            request->abandoned = true;
        }
    }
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
