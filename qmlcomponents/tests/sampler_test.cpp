// Screenshots of the sampler pages (every finished control, and the
// containers) in the light and the dark theme, saved for review. Window
// grabs need Qt Quick's OpenGL scene graph on an X display, so the test runs
// under xvfb-run.
#include "hl_language_chooser.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace {

// The tree the containers page shows: two levels of resources.
std::unique_ptr<QStandardItemModel> makeTree() {
    enum { NameRole = Qt::UserRole + 1, KindRole };
    auto model = std::make_unique<QStandardItemModel>();
    model->setItemRoleNames({{NameRole, "name"}, {KindRole, "kind"}});
    const auto item = [](const QString &name, const QString &kind) {
        auto *it = new QStandardItem;
        it->setData(name, NameRole);
        it->setData(kind, KindRole);
        return it;
    };
    for (int g = 1; g <= 4; ++g) {
        QStandardItem *group = item(QStringLiteral("Server %1").arg(g), QStringLiteral("server"));
        for (int r = 1; r <= 3; ++r)
            group->appendRow(item(QStringLiteral("Resource %1.%2").arg(g).arg(r), QStringLiteral("web")));
        model->appendRow(group);
    }
    return model;
}

// (page file, screenshot name, dark theme). Strings, not pointers: the
// parameter's printed form is part of each test's CTest name, and a
// pointer's would change from one build to the next.
class SamplerShot : public ::testing::TestWithParam<std::tuple<std::string, std::string, bool>> {};

TEST_P(SamplerShot, SavesAWindowScreenshotOfThePage) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    const auto [file, name, dark] = GetParam();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(HLC_QML_IMPORT_DIR));
    const std::unique_ptr<QStandardItemModel> tree = makeTree();
    engine.rootContext()->setContextProperty(QStringLiteral("treeModel"), tree.get());
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(HLC_SAMPLER_DIR "/") + QString::fromStdString(file)));
    std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    object->setProperty("dark", dark);
    component.completeCreate();
    ASSERT_TRUE(component.errors().isEmpty()) << component.errorString().toStdString();
    // In English, as a program in an English locale shows the kit.
    ASSERT_TRUE(HLLanguageChooser::getInstance()->updateTranslation(QLocale(QStringLiteral("en_US"))));
    engine.retranslate();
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
    const QString path =
        folder + QStringLiteral("/%1-%2.png").arg(QString::fromStdString(name), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    ASSERT_TRUE(image.save(path)) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pages, SamplerShot,
                         ::testing::Values(std::make_tuple(std::string("Controls.qml"), std::string("kit-controls"), false),
                                           std::make_tuple(std::string("Controls.qml"), std::string("kit-controls"), true),
                                           std::make_tuple(std::string("Containers.qml"), std::string("kit-containers"), false),
                                           std::make_tuple(std::string("Containers.qml"), std::string("kit-containers"), true)),
                         [](const auto &info) {
                             const std::string &file = std::get<0>(info.param);
                             return file.substr(0, file.find('.')) + (std::get<2>(info.param) ? "Dark" : "Light");
                         });

}  // namespace
