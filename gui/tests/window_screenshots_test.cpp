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
#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

namespace window_screenshots_test {

namespace {

// The controller singleton the integrity-failure window reads its title
// from, over an engine without worker or service, for one test: it goes,
// threads and all, with the test, so that no later test finds it (a forked
// one would find an engine whose threads are not there to join).
class ControllerForTest {
public:
    ControllerForTest()
    {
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
    ~ControllerForTest() { Executor::deleteInstance(); }
    ControllerForTest(const ControllerForTest &) = delete;
    ControllerForTest &operator=(const ControllerForTest &) = delete;
};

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

// The texts of a shown window that do not fit (elided or clipped to "…"):
// a label, tab or hint a user cannot read whole.
void collectCutTexts(QQuickItem *item, QStringList &cut)
{
    if (!item || !item->isVisible())
        return;
    const QVariant truncated = item->property("truncated");
    if (truncated.isValid() && truncated.toBool())
        cut << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        collectCutTexts(child, cut);
}

double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Combo boxes whose arrow does not stand out from the box (under 3:1): it
// vanished on the dark theme's grounds.
void collectFaintArrows(QQuickItem *item, QStringList &faint)
{
    if (!item || !item->isVisible())
        return;
    if (item->inherits("QQuickComboBox")) {
        auto *indicator = item->property("indicator").value<QQuickItem *>();
        auto *background = item->property("background").value<QQuickItem *>();
        if (indicator && background && indicator->property("color").isValid()
            && background->property("color").isValid()) {
            const double a = luminance(indicator->property("color").value<QColor>());
            const double b = luminance(background->property("color").value<QColor>());
            if ((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05) < 3)
                faint << item->objectName() + QLatin1Char(' ') + item->property("displayText").toString();
        }
    }
    for (QQuickItem *child : item->childItems())
        collectFaintArrows(child, faint);
}

TEST(WindowScreenshot, SavesTheWindowsViewsInBothThemes)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    const ControllerForTest controller;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(VRTGUI_TEST_SCENES "/WindowScene.qml")));
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();

    const QString folder = QStringLiteral(VRTGUI_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const char *views[][2] = {{"profiles", "window-profiles-page"},
                              {"resources", "window-resources-page"},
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
            QStringList cut;
            collectCutTexts(window->contentItem(), cut);
            EXPECT_TRUE(cut.isEmpty()) << "texts cut short: " << cut.join(QStringLiteral(", ")).toStdString();
            QStringList faint;
            collectFaintArrows(window->contentItem(), faint);
            EXPECT_TRUE(faint.isEmpty()) << "faint combo box arrows: " << faint.join(QStringLiteral(", ")).toStdString();
            const QString path = folder + QStringLiteral("/%1-%2.png").arg(QLatin1String(view[1]),
                                                                            dark ? QStringLiteral("dark")
                                                                                 : QStringLiteral("light"));
            ASSERT_TRUE(image.save(path)) << path.toStdString();
            QMetaObject::invokeMethod(scene.get(), "hide", Q_ARG(QVariant, QString(view[0])));
        }
    }
}

// Every tray icon the window names, asked of the window itself for each
// connection state, link quality, heartbeat display and warning, is an image
// of the library's resources. (No window is shown: this runs anywhere.)
TEST(WindowTrayIcons, EveryStateNamesAnImageThatLoads)
{
    const ControllerForTest controller;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(VRTGUI_QML_IMPORT_DIR));
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(VRTGUI_TEST_SCENES "/WindowScene.qml")));
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    std::set<QString> names;
    for (int state = 0; state <= 5; ++state)
        for (const char *quality : {"high", "medium", "low"})
            for (const bool heartbeat : {false, true})
                for (const bool icBlock : {false, true})
                    for (const bool checkCrl : {false, true}) {
                        QVariant name;
                        ASSERT_TRUE(QMetaObject::invokeMethod(
                            scene.get(), "trayIconFor", Q_RETURN_ARG(QVariant, name), Q_ARG(QVariant, state),
                            Q_ARG(QVariant, QString::fromLatin1(quality)), Q_ARG(QVariant, heartbeat),
                            Q_ARG(QVariant, icBlock), Q_ARG(QVariant, checkCrl)));
                        names.insert(name.toString());
                    }
    // Not connected and connected, plain and warned, and the three qualities.
    EXPECT_EQ(names.size(), 10u);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(QImage(name).isNull());
    }
}

} // namespace

} // namespace window_screenshots_test
