// The TLS service's notices in the client window, at the length the
// service sends them: a new local root's, naming where its copy is under a
// long home, and a held port's, naming the holder's uid and account over
// two lines. A scripted service sends them over the real socket to the real
// engine and controller; each is read whole in the window after the tray's
// pop-up has closed, until the user dismisses it. Grabbed under xvfb-run.
#include "Executor.h"
#include "QmlExecutor.h"
#include "SystemTray.h"

#include "datagram_peer.h"
#include "fake_profiles_model.h"
#include "hui/codes.h"
#include "test_util.h"
#include "window_driver.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace window_notices_test {

namespace {

using vrt::test::DatagramPeer;

const QString kHome = QStringLiteral("/home/regional-office-of-the-northern-district/department-of-remote-access/"
                                     "ivanova.anastasia.sergeevna");
// As the service words them.
const QString kRootNotice =
    QStringLiteral("A new local root certificate \"VarmondeTLSClientRoot\" (serial number "
                   "4F1A9C03D2B7E68510AA3C9E77F0B1D2) was made for your account: import it from \"%1/.vrt/cert/"
                   "VarmondeTLSClientRoot.pem\" into your browsers and other HTTPS clients, and remove from them any "
                   "older \"VarmondeTLSClientRoot\", which the TLS service no longer uses")
        .arg(kHome);
const QString kHolderNotice =
    QStringLiteral("Local port 20001 cannot be opened by the TLS service: on 127.0.0.1 and [::1] it is held by uid "
                   "1001 (account bob).\nApplications set to use it reach that account, not the resource, until the "
                   "service takes the port, as soon as it is free");

std::string nul(const QString &text)
{
    return text.toStdString() + std::string(1, '\0');
}

// An engine over a scripted TLS service, with no worker; its GUI user has
// no password database entry, so its controller touches no home.
class NoticeEngine : public Executor {
public:
    NoticeEngine(const vrt::test::TempDir &dir, const std::string &tlsPeer, const std::string &tlsOwn)
        : Executor(options(dir, tlsPeer, tlsOwn))
    {
        username = "vrt-gui-test-no-such-user";
        listenToTls();
    }
    ~NoticeEngine() override { sem_unlink(semaphore().c_str()); }

private:
    static std::string semaphore() { return "/vrt_gui_notices_" + std::to_string(getpid()); }
    static Options options(const vrt::test::TempDir &dir, const std::string &tlsPeer, const std::string &tlsOwn)
    {
        Options o;
        o.engine.commandPeer = dir.file("no-service");
        o.engine.configPeer = dir.file("no-service");
        o.engine.semaphore = semaphore();
        o.engine.logPath = dir.file("vrt.log");
        o.engine.configPath = dir.file("cfg.xml");
        o.engine.loadCrypto = false;
        o.tlsPeer = tlsPeer;
        o.tlsOwn = tlsOwn;
        o.flags = kNoWorker;
        return o;
    }
};

// The items named `name` drawn under `item` (delegates included).
QList<QQuickItem *> drawnNamed(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *child : item->childItems()) {
        if (child->objectName() == name)
            found << child;
        found << drawnNamed(child, name);
    }
    return found;
}

// The notice texts the window shows drawn whole: their lines wrapped within
// their width, all of them inside the area that shows them, and that area
// inside the window. One not (yet) drawn whole is left out, and why is
// added to `why`: the layout may still be settling where a notice came.
QStringList wholeNotices(QQuickWindow *window, QStringList *why = nullptr)
{
    QStringList shown;
    auto *view = qobject_cast<QQuickItem *>(vrt::test::window::child(window, QStringLiteral("serviceNoticeView")));
    if (!view || !view->isVisible())
        return shown;
    const QRectF area = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    const bool areaInside = QRectF(0, 0, window->width(), window->height()).contains(area);
    const auto texts = drawnNamed(view, QStringLiteral("serviceNoticeText"));
    for (QQuickItem *text : texts) {
        if (!text->isVisible())
            continue;
        const QString value = text->property("text").toString();
        const qreal contentHeight = text->property("contentHeight").toReal();
        const QRectF drawn = text->mapRectToScene(QRectF(0, 0, text->width(), contentHeight));
        QString problem;
        if (!areaInside)
            problem = QStringLiteral("the notices' area lies outside the window");
        else if (contentHeight > text->height() + 0.5 || text->property("contentWidth").toReal() > text->width() + 0.5)
            problem = QStringLiteral("its text is larger than its item");
        else if (!area.contains(drawn))
            problem = QStringLiteral("drawn at %1..%2, shown %3..%4")
                          .arg(drawn.y())
                          .arg(drawn.bottom())
                          .arg(area.y())
                          .arg(area.bottom());
        if (problem.isEmpty())
            shown << value;
        else if (why)
            *why << value.left(40) + QStringLiteral(": ") + problem;
    }
    return shown;
}

TEST(WindowScreenshot, TlsServiceNoticesReadWholeAfterThePopUpCloses)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    if (getuid() != 0)
        GTEST_SKIP() << "the engine hears the TLS service only from root";
    using namespace vrt::test::window;
    DatagramPeer service;
    const std::string own = "/tmp/vrt_gui_notices_tls_" + std::to_string(getpid());
    vrt::test::TempDir dir;
    NoticeEngine engine(dir, service.name(), own);
    QmlExecutor controller(&engine, nullptr);
    registerFakeProfilesModel();

    SystemTray tray;
    QQmlEngine qml;
    qml.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent component(&qml);
    component.setData("import QtQuick 2.15\nimport WindowFakes 1.0\nimport \"qrc:/Window\"\n"
                      "ClientWindow { quitProgram: function() {}\n"
                      "  FakeProfilesModel { id: fake }\n  profiles: fake }\n",
                      QUrl(QStringLiteral("qrc:/notices_test.qml")));
    std::unique_ptr<QObject> created(component.beginCreate(qml.rootContext()));
    ASSERT_TRUE(created) << component.errorString().toStdString();
    QQmlEngine::setObjectOwnership(&controller, QQmlEngine::CppOwnership);
    created->setProperty("controller", QVariant::fromValue<QObject *>(&controller));
    created->setProperty("tray", QVariant::fromValue<QObject *>(&tray));
    component.completeCreate();
    auto *window = qobject_cast<QQuickWindow *>(created.get());
    ASSERT_NE(window, nullptr);
    window->resize(1000, 640);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    const QString folder = QStringLiteral(VRTGUI_SCREENSHOT_DIR);

    // Each notice alerts in the pop-up, and stays in the window once the
    // pop-up has closed.
    const QString notices[] = {kRootNotice, kHolderNotice};
    const char *shots[] = {"window-tls-notice-new-root", "window-tls-notices"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(shots[i]);
        EXPECT_GE(notices[i].size(), i == 0 ? 300 : 200);
        ASSERT_TRUE(service.send(own, REPLY_TLS_ERROR, nul(notices[i])));
        QStringList why;
        ASSERT_TRUE(spinUntil(
            [&] {
                why.clear();
                return wholeNotices(window, &why).size() == i + 1;
            },
            30))
            << why.join(QLatin1Char('|')).toStdString() << "\n"
            << shownTexts(window->contentItem()).join(QLatin1Char('|')).toStdString();
        tray.hideMessage();
        ASSERT_TRUE(grab(window, folder, QString::fromLatin1(shots[i])));
        why.clear();
        EXPECT_EQ(wholeNotices(window, &why), QStringList(notices, notices + i + 1))
            << why.join(QLatin1Char('|')).toStdString();
    }
    // Told again, the same notice is shown once.
    ASSERT_TRUE(service.send(own, REPLY_TLS_ERROR, nul(kHolderNotice)));
    ASSERT_TRUE(service.send(own, REPLY_TLS_SUCCESS, nul(QStringLiteral("Local port 20001 is the TLS service's "
                                                                         "again"))));
    ASSERT_TRUE(spinUntil([&] { return wholeNotices(window).size() == 3; }, 30));
    EXPECT_EQ(wholeNotices(window).count(kHolderNotice), 1);

    // Dismissed by the user, one at a time.
    auto *view = qobject_cast<QQuickItem *>(child(window, QStringLiteral("serviceNoticeView")));
    ASSERT_NE(view, nullptr);
    const auto dismissFirst = [&] {
        const auto buttons = drawnNamed(view, QStringLiteral("dismissNoticeButton"));
        QQuickItem *first = nullptr;
        for (QQuickItem *button : buttons)
            if (button->isVisible() && (!first || button->mapToScene({0, 0}).y() < first->mapToScene({0, 0}).y()))
                first = button;
        return first && click(first);
    };
    // Once the rows have settled where the last notice moved them.
    ASSERT_TRUE(spinUntil(dismissFirst, 10));
    ASSERT_TRUE(spinUntil([&] { return wholeNotices(window).size() == 2; }, 30));
    EXPECT_FALSE(wholeNotices(window).contains(kRootNotice));
    EXPECT_TRUE(wholeNotices(window).contains(kHolderNotice));
    ASSERT_TRUE(grab(window, folder, QStringLiteral("window-tls-notice-port-holder")));
    ASSERT_TRUE(spinUntil(dismissFirst, 10));
    ASSERT_TRUE(spinUntil([&] { return wholeNotices(window).size() == 1; }, 30));
    ASSERT_TRUE(spinUntil(dismissFirst, 10));
    ASSERT_TRUE(spinUntil([&] { return !visible(child(window, QStringLiteral("serviceNoticeArea"))); }, 30));
    created.reset();
}

} // namespace

} // namespace window_notices_test
