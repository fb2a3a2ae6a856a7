// Screenshots of the certificates page (user tab) and of its CDP tab, in
// the kit's light and dark themes, over stand-in models filled as a user's
// stores fill them, saved for review. Window grabs need an X display: the
// test runs under xvfb-run and skips elsewhere.
#include "QmlExecutor.h"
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

namespace certificates_screenshots_test {

namespace {

const char kScene[] = R"qml(
import QtQuick 2.15
import QtQuick.Window 2.15
import hlcomponents 2.0
import "qrc:/Certificates"
Window {
    id: window
    width: 1200
    height: 640
    color: ThemeState.currentTheme.defaultWindowColor
    property alias page: page
    function show(dark, tab) {
        ThemeState.currentTheme = dark ? ThemeState.darkBrelquinTheme : ThemeState.lightBrelquinTheme
        page.currentTab = tab
        visible = true
    }
    QtObject {
        id: controller
        property bool biorngEnableMode: true
        property bool modifyEnableMode: true
        signal integrityCheckFinished(int status)
        function isEntropyEnabled() { return false }
    }
    ListModel {
        id: users
        ListElement { name: "Ivanov Ivan Ivanovich"; status: "Valid"; statusCRL: "CRL is valid" }
        ListElement { name: "Operator 7"; status: "Certificate expires in 5 day(s)"; statusCRL: "CRL is valid" }
        ListElement { name: "Petrova Anna"; status: "Private key expires in 12 day(s)"; statusCRL: "CRL needs update" }
        ListElement { name: "Old workstation"; status: "Certificate expired"; statusCRL: "No CRL of the issuer" }
        function refresh() { return 0 }
    }
    ListModel {
        id: servers
        ListElement { name: "access.example.org"; status: "Valid"; statusCRL: "CRL is valid" }
        function refresh() { return 0 }
    }
    ListModel {
        id: roots
        ListElement { name: "Example Root CA"; status: "Valid" }
        function refresh() { return 0 }
    }
    ListModel {
        id: cdps
        ListElement { producer: 0; issuer: "CN=Example Root CA, O=Example"; url: "http://crl.example.org/root.crl"; statusCRL: "CRL is valid" }
        ListElement { producer: 1; issuer: "CN=Example Issuing CA, O=Example"; url: "http://crl.example.org/issuing%202026.crl"; statusCRL: "CRL needs update" }
        ListElement { producer: 1; issuer: "Not specified"; url: "ldap://dir.example.org/cn=CA?certificateRevocationList"; statusCRL: "No CRL of the issuer" }
        function refresh() {}
    }
    CertificatesPage {
        id: page
        anchors.fill: parent
        controller: controller
        userModel: users
        serverModel: servers
        rootModel: roots
        cdpModel: cdps
        screenFitForMouseEntropy: true
        userNeedsRefresh: false
    }
}
)qml";

// One picture to take: `tab` goes to the page's currentTab, and `file` is both the name of the
// saved picture, without its extension, and the label of a failure.
struct Shot {
    bool dark;
    int tab;
    const char *file;
};

TEST(CertificatesScreenshot, SavesTheCertificateAndCdpPages)
{
    // The check comes before any QML is loaded, so on another platform the test skips without
    // creating a scene.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    // The types must be registered before the component is compiled, as QML that names an unknown
    // type gives no object.
    QmlExecutor::registerQmlTypes();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent component(&engine);
    // The scene exists only in memory; the URL is the base for relative paths and the name shown
    // in QML errors.
    component.setData(kScene, QUrl(QStringLiteral("qrc:/certificates_screenshots.qml")));
    // Declared after the engine and the component, so the scene is destroyed before the engine its
    // bindings run in.
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(scene.get());
    ASSERT_NE(nullptr, window);

    const QString folder = QStringLiteral(VRTGUI_SCREENSHOT_DIR);
    // mkpath also succeeds when the folder is already there, so a repeated run passes.
    ASSERT_TRUE(QDir().mkpath(folder));
    const Shot shots[] = {
        {false, 0, "certificates-page-light"},
        {true, 0, "certificates-page-dark"},
        {false, 3, "cdp-page-light"},
        {true, 3, "cdp-page-dark"},
    };
    // One window serves all the shots, so each pass sets both theme and tab and inherits neither
    // from the pass before.
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.file);
        // Untyped parameters of a QML function are QVariant to the meta-object system; a plain
        // bool or int argument would not match and the call would fail.
        ASSERT_TRUE(QMetaObject::invokeMethod(window, "show", Q_ARG(QVariant, shot.dark), Q_ARG(QVariant, shot.tab)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
        // The table lays its rows out over a few frames.
        QTest::qWait(300);
        const QImage image = window_grab::grabDrawn(window);
        // The theme reaches the page: its background follows the window's.
        const QColor corner = image.pixelColor(image.width() - 3, image.height() - 3);
        // Lightness runs from 0 to 255. A dark shot must give 0 to 127 and a light one 128 or
        // more, so a page stuck in one theme fails in the other theme's shots.
        EXPECT_EQ(shot.dark, corner.lightness() < 128) << corner.name().toStdString();
        const QString path = folder + QStringLiteral("/%1.png").arg(QLatin1String(shot.file));
        // The picture format follows from the .png ending, and a file left by an earlier run is
        // overwritten.
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }
}

} // namespace

} // namespace certificates_screenshots_test
