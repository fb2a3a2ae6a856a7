// The window drivers' grab and file-dialog answer (window_driver.h), on a
// window and a dialog of the test's own.
#include "test_util.h"
#include "window_driver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <fstream>

namespace window_driver_test {

namespace {

using namespace vrt::test::window;

// Grabs into a folder of the test's own, under an X display only.
class WindowDriverGrab : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "window grabs need an X display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    }

    vrt::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.file("shots"));
};

// Grabbed at once after the window is shown and at once after a change: the
// picture is the window's whole size, in the colour it has now.
TEST_F(WindowDriverGrab, ShowsTheWindowAsItIsNow)
{
    QQuickWindow window;
    window.resize(120, 80);
    window.setColor(Qt::red);
    window.show();
    ASSERT_TRUE(grab(&window, folder, QStringLiteral("shown")));
    window.setColor(Qt::blue);
    ASSERT_TRUE(grab(window.contentItem(), folder, QStringLiteral("changed")));

    const struct {
        const char *name;
        QColor colour;
    } shots[] = {{"shown", Qt::red}, {"changed", Qt::blue}};
    for (const auto &shot : shots) {
        const QImage image(folder + QLatin1Char('/') + QLatin1String(shot.name) + QStringLiteral(".png"));
        ASSERT_FALSE(image.isNull()) << shot.name;
        EXPECT_EQ(image.size(), window.size() * window.devicePixelRatio()) << shot.name;
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), shot.colour) << shot.name;
    }
}

// No picture to take (a window never shown, an item in no window) or no
// place to save it (a file where the folder should be): false once the
// bound has passed, and nothing written.
TEST_F(WindowDriverGrab, GivesUpWithoutAFrameOrAFolder)
{
    QQuickWindow hidden;
    hidden.resize(120, 80);
    EXPECT_FALSE(grab(&hidden, folder, QStringLiteral("hidden"), 1));
    QQuickItem loose;
    EXPECT_FALSE(grab(&loose, folder, QStringLiteral("loose"), 1));
    EXPECT_FALSE(QDir(folder).exists());

    const std::string notAFolder = dir.file("plain");
    std::ofstream(notAFolder) << "a file";
    QQuickWindow shown;
    shown.resize(120, 80);
    shown.show();
    EXPECT_FALSE(grab(&shown, QString::fromStdString(notAFolder), QStringLiteral("shown")));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(notAFolder)).isFile());
}

// The dialog answered as the user does: the typed name is the choice, over
// the name the dialog proposed, in a save dialog and an open one; an empty
// answer cancels.
TEST(WindowDriverFileDialog, TypedNameIsChosenAndEmptyCancels)
{
    vrt::test::TempDir dir;
    const QString existing = QString::fromStdString(dir.file("existing.zip"));
    std::ofstream(existing.toStdString()) << "zip";
    const QString fresh = QString::fromStdString(dir.file("fresh.zip"));
    const struct {
        QFileDialog::AcceptMode mode;
        QFileDialog::FileMode files;
        QString answer;
        int result;
    } cases[] = {
        {QFileDialog::AcceptSave, QFileDialog::AnyFile, fresh, QDialog::Accepted},
        {QFileDialog::AcceptOpen, QFileDialog::ExistingFile, existing, QDialog::Accepted},
        {QFileDialog::AcceptSave, QFileDialog::AnyFile, QString(), QDialog::Rejected},
        {QFileDialog::AcceptOpen, QFileDialog::ExistingFile, QString(), QDialog::Rejected},
    };
    for (const auto &c : cases) {
        const std::string label = std::to_string(c.mode) + " " + c.answer.toStdString();
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(c.mode);
        dialog.setFileMode(c.files);
        dialog.setDirectory(QString::fromStdString(dir.path()));
        dialog.selectFile(QStringLiteral("proposed.zip"));
        answerFileDialog(c.answer);
        EXPECT_EQ(dialog.exec(), c.result) << label;
        if (c.result == QDialog::Accepted) {
            EXPECT_EQ(dialog.selectedFiles(), QStringList{c.answer}) << label;
        }
    }
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

} // namespace

} // namespace window_driver_test
