// Screenshots of the prompt dialogs users meet most (key password, PIN,
// certificate choice, key container choice), filled as a real question
// fills them, saved for review. Window grabs need an X display: the test
// runs under xvfb-run and skips elsewhere.
#include "window_grab.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace dialog_screenshots_test {

namespace {

// The dialogs over stand-ins of the controller, the key storages and the
// certificates, with a question asked by name.
const char kScene[] = R"(
import QtQuick 2.15
import "qrc:/Dialogs"
Item {
    QtObject {
        id: controller
        property bool storePassword: false
        property bool storePin: false
        property bool checkCrl: true
        property string yesNoDlgResult: ""
        signal getPin(string container)
        signal getCertificatePassword(string title, string prompt, bool emptyForbidden, string type,
                                      string container, int tries)
        signal getTlsUserCertInfo(string resource)
        signal getDeviceContainer()
        function getShowSaveLabel() { return true }
        function dsk_password_policy() { return [8, 1] }
        function setImportConfigPassword(p) {}
        function rejectPasswordDialog() {}
        function tlsUserCertInfoReady(i) {}
        function rejectDeviceContainer() {}
    }
    ListModel {
        id: storages
        ListElement { text: "Rutoken ECP 0A1B" }
        signal keyListRefreshed()
        function refresh(withoutSystem) {}
        function getUseFsKs() { return false }
        function getStoragePath(row) { return "T1" }
        function getStorageType(row) { return 2 }
        function getKeyListAsync(row, pin) { keyListRefreshed() }
        function getKeyListWithoutReload(row) {
            return [{ index: 0, name: "Ivanov 2026", fqcn: "PKCS11/T1/0001" },
                    { index: 1, name: "Ivanov 2025", fqcn: "PKCS11/T1/0002" }]
        }
    }
    QtObject {
        id: certificates
        function userCertificates() {
            return [{ index: 1, commonName: "Ivanov Ivan", hasKey: true, notRevoked: true },
                    { index: 2, commonName: "Operator 7", hasKey: true, notRevoked: true },
                    { index: 3, commonName: "Revoked", hasKey: true, notRevoked: false }]
        }
    }
    property alias dialogs: dialogs
    function ask(which) {
        if (which === "password")
            controller.getCertificatePassword("", "", true, "", "Ivanov 2026", 2)
        else if (which === "pin")
            controller.getPin("Rutoken ECP 0A1B")
        else if (which === "certificate")
            controller.getTlsUserCertInfo("portal.example")
        else if (which === "container")
            controller.getDeviceContainer()
    }
    ClientDialogs {
        id: dialogs
        controller: controller
        storages: storages
        certificateSource: certificates
        initialised: true
    }
}
)";

// One row for each saved picture: the word handed to ask() in the scene, the property of the
// dialogs object that holds the window, and the file name without its suffix. Two rows may name
// the same window, as the password and PIN rows do.
struct Shot {
    const char *question;
    const char *dialog;
    const char *file;
};

TEST(DialogScreenshot, SavesTheMainPromptWindows)
{
    // Decided before any QML is loaded, so another platform plugin gives a skipped test and not a
    // failure at the exposure wait or the grab below.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The text has no file behind it, so the URL serves as the base for relative names and as the
    // place named in error messages.
    component.setData(kScene, QUrl(QStringLiteral("qrc:/dialog_screenshots.qml")));
    // The caller owns what create() returns. Declared after the engine, the scene is destroyed
    // before it, as QML objects need. A scene that does not load gives null, and errorString()
    // then says why.
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    auto *dialogs = scene->property("dialogs").value<QObject *>();
    ASSERT_NE(nullptr, dialogs);

    const QString folder = QStringLiteral(VRTGUI_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const Shot shots[] = {
        {"password", "passwordDialog", "dialog-key-password"},
        {"pin", "passwordDialog", "dialog-pin"},
        {"certificate", "certificateChoiceDialog", "dialog-certificate-choice"},
        {"container", "keyContainerDialog", "dialog-key-container"},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.question);
        // A QML function without typed parameters is invoked with QVariant arguments. The signal
        // handlers run inside this call, so the window can be looked up and checked straight after
        // it.
        ASSERT_TRUE(QMetaObject::invokeMethod(scene.get(), "ask", Q_ARG(QVariant, QString(shot.question))));
        // The cast gives null for a property that is missing, empty or not a window, and the next
        // check stops the test there.
        auto *window = qobject_cast<QQuickWindow *>(dialogs->property(shot.dialog).value<QObject *>());
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
        // The window fits its height to the question's rows once shown.
        // (the layout settles on the next polish, then the window follows).
        const auto fitted = [window] { return window->height() == window->property("contentHeight").toInt(); };
        // Ten matches in a row, about 100 ms, count as settled; a single mismatch starts the count
        // again. After 4 matches and a late layout change, for instance, ten new ones are needed.
        // The loop gives up after 1000 rounds, some 10 seconds.
        for (int settled = 0, i = 0; i < 1000 && settled < 10; ++i) {
            QTest::qWait(10);
            settled = fitted() ? settled + 1 : 0;
        }
        // The loop also ends when its rounds run out, so the height is checked once more.
        ASSERT_TRUE(fitted());
        const QImage image = window_grab::grabDrawn(window);
        const QString path = folder + QStringLiteral("/%1.png").arg(QLatin1String(shot.file));
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        // The password and PIN rows share one window, so each question is finished before the next
        // is asked.
        ASSERT_TRUE(QMetaObject::invokeMethod(window, "finish"));
    }
}

} // namespace

} // namespace dialog_screenshots_test
