// Screenshots of the sampler page (every finished control in its variants
// and states) in the light and the dark theme, saved for review. Window
// grabs need Qt Quick's OpenGL scene graph on an X display, so the test runs
// under xvfb-run.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

class SamplerShot : public ::testing::TestWithParam<bool> {};

TEST_P(SamplerShot, SavesAWindowScreenshotOfEveryControl) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    const bool dark = GetParam();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(HLC_QML_IMPORT_DIR));
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(HLC_SAMPLER_QML)));
    std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    object->setProperty("dark", dark);
    component.completeCreate();
    ASSERT_TRUE(component.errors().isEmpty()) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));

    const QImage image = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), window->size() * window->devicePixelRatio());
    // The page's background is the theme's window colour, and the controls
    // draw many other colours on it.
    EXPECT_EQ(image.pixel(2, 2), dark ? 0xFF1A1A1Au : 0xFFFFFFFFu);
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);

    const QString folder = QStringLiteral(HLC_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + (dark ? QStringLiteral("/kit-controls-dark.png") : QStringLiteral("/kit-controls-light.png"));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Themes, SamplerShot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Dark" : "Light"; });

}  // namespace
