// Screenshots of the client window's views (profiles page, profile panel,
// settings panel, integrity-failure window, certificate request wizard) in the light and the dark
// theme, filled by a scene of stand-ins, saved for review. Window grabs need
// an X display: the test runs under xvfb-run and skips elsewhere.
#include "Executor.h"
#include "QmlExecutor.h"
#include "fake_profiles_model.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

namespace {

// The controller singleton the integrity-failure window reads its title
// from, over an engine without worker or service.
void registerController()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Executor::Options options;
    options.engine.commandPeer = "/tmp/vrt_gui_shots_none";
    options.engine.configPeer = "/tmp/vrt_gui_shots_none";
    options.engine.semaphore = "/vrt_gui_shots_" + std::to_string(getpid());
    options.engine.loadCrypto = false;
    options.tlsPeer = "/tmp/vrt_gui_shots_none";
    options.tlsOwn = "";
    options.flags = Executor::kNoWorker;
    Executor::instance(options);
    sem_unlink(options.engine.semaphore.c_str());
    QmlExecutor::registerQmlTypes();
    registerFakeProfilesModel();
}

// Waits until the window's size stops changing (layouts settle over a few
// polishes), then grabs it.
QImage settledGrab(QQuickWindow *window)
{
    QSize last;
    for (int settled = 0, i = 0; i < 1000 && settled < 10; ++i) {
        QTest::qWait(10);
        settled = window->size() == last ? settled + 1 : 0;
        last = window->size();
    }
    return window->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

TEST(WindowScreenshot, SavesTheWindowsViewsInBothThemes)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    registerController();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(VRTGUI_TEST_SCENES "/WindowScene.qml")));
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();

    const QString folder = QStringLiteral(VRTGUI_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const char *views[][2] = {{"profiles", "window-profiles-page"},
                              {"profilePanel", "window-profile-panel"},
                              {"settings", "window-settings-panel"},
                              {"settingsCertificates", "window-settings-certificates"},
                              {"settingsProxy", "window-settings-proxy"},
                              {"integrity", "window-integrity-failure"},
                              {"requestWizard", "window-request-wizard"},
                              {"requestSubject", "window-request-subject"}};
    for (const bool dark : {false, true}) {
        for (const auto &view : views) {
            SCOPED_TRACE(std::string(view[0]) + (dark ? " dark" : " light"));
            QVariant shown;
            ASSERT_TRUE(QMetaObject::invokeMethod(scene.get(), "show", Q_RETURN_ARG(QVariant, shown),
                                                  Q_ARG(QVariant, QString(view[0])), Q_ARG(QVariant, dark)));
            auto *window = qobject_cast<QQuickWindow *>(shown.value<QObject *>());
            ASSERT_NE(nullptr, window);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
            const QImage image = settledGrab(window);
            ASSERT_EQ(image.size(), window->size() * window->devicePixelRatio());
            // The background is the theme's window colour, and text and
            // controls draw many others on it.
            EXPECT_EQ(image.pixel(image.width() - 3, image.height() - 3), dark ? 0xFF1A1A1Au : 0xFFFFFFFFu);
            std::set<QRgb> colours;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    colours.insert(image.pixel(x, y));
            EXPECT_GT(colours.size(), 10u);
            const QString path = folder + QStringLiteral("/%1-%2.png").arg(QLatin1String(view[1]),
                                                                            dark ? QStringLiteral("dark")
                                                                                 : QStringLiteral("light"));
            ASSERT_TRUE(image.save(path)) << path.toStdString();
            QMetaObject::invokeMethod(scene.get(), "hide", Q_ARG(QVariant, QString(view[0])));
        }
    }
}

} // namespace
