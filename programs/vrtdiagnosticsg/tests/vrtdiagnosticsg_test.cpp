// The diagnostics window at work, as root inside a mount and network
// namespace of the test's own (fresh logs, settings, crash and home
// folders) with an X server started there: exports through the save
// dialog, a cancelled export, a failed one, a cancelled dialog, and the
// window grabbed into the build's screenshots folder. The Qt application
// is made in the namespace's process only, never in the test's own.
#include "DiagnosticModel.h"
#include "DiagnosticsProgram.h"

#include "sandbox.h"
#include "test_util.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

std::string rootHome()
{
    const passwd *entry = getpwuid(0);
    return entry && entry->pw_dir ? entry->pw_dir : "/root";
}

void writeText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

void makeInstallation()
{
    mkdir("/var/log/custom", 0755);
    writeText("/var/log/custom/vrt.log", "custom log\n");
    writeText("/var/log/vrt.log", "vpn log\n");
    writeText("/var/log/vrttls.log", "tls log\n");
    writeText("/var/log/syslog", "syslog\n");
    writeText("/etc/vrt/settings-general.json", "{}");
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Answers the next save dialog: chooses `file`, or cancels when it is empty.
void answerSaveDialog(const QString &file)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, file] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        if (file.isEmpty()) {
            dialog->reject();
        } else {
            // Typed into the name field: a dialog still reading its first
            // folder may put its default name over a selectFile() choice.
            if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit"))
                name->setText(file);
            else
                dialog->selectFile(file);
            // Straight to the answer: the dialog's own checks of the folder
            // are not what is tested here.
            qDebug() << "chosen" << dialog->selectedFiles();
            QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
        }
    });
    poll->start(20);
}

bool popupShown(QObject *window, const char *name)
{
    QObject *popup = window->findChild<QObject *>(name);
    return popup && popup->property("visible").toBool();
}

void closePopup(QObject *window, const char *name)
{
    QObject *popup = window->findChild<QObject *>(name);
    if (popup)
        QMetaObject::invokeMethod(popup, "close");
    QTest::qWait(200);
}

void grab(QQuickWindow *window, const QString &name)
{
    QTest::qWait(400);
    QDir().mkpath(VRTDIAGNOSTICSG_SCREENSHOT_DIR);
    const QImage image = window->grabWindow();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString(VRTDIAGNOSTICSG_SCREENSHOT_DIR "/") + name)) << name.toStdString();
}

TEST(VrtDiagnosticsG, ExportsThroughTheWindow)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for mount and network namespaces";
    const int status = vrt::test::runIsolated({"/tmp", "/var/log", "/etc/vrt", "/var/crash", rootHome()}, [] {
        makeInstallation();
        vrt::test::XvfbServer x;
        ASSERT_TRUE(x.ready()) << x.output();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        setenv("HOME", rootHome().c_str(), 1);
        int argc = 1;
        char name[] = "vrtdiagnosticsg";
        char *argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QQmlApplicationEngine engine;
        engine.addImportPath(VRT_QML_IMPORT_DIR);
        const vrt::programs::GuiProgram program = vrtdiagnosticsg::program();
        program.registerTypes(engine);
        engine.load(program.mainView);
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->title(), QString::fromUtf8("Diagnostics data collection – Varmonde VQR Client"));
        auto *model = window->findChild<DiagnosticModel *>();
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        grab(window, "vrtdiagnosticsg-main.png");

        // The dialog cancelled: nothing is shown, nothing written.
        answerSaveDialog({});
        EXPECT_FALSE(model->saveAuditData(false));
        for (const char *popup : {"exportInProgress", "exportSuccess", "exportFailure"})
            EXPECT_FALSE(popupShown(window, popup)) << popup;

        // Cancel pressed as soon as the progress pop-up shows: the export
        // fails and leaves no archive.
        const std::string cancelled = "/tmp/cancelled.zip";
        auto cancel = QObject::connect(model, &DiagnosticModel::startArchiveCreation, [window] {
            EXPECT_TRUE(popupShown(window, "exportInProgress"));
            QMetaObject::invokeMethod(window->findChild<QObject *>("exportInProgress"), "firstButtonClicked");
        });
        answerSaveDialog(QString::fromStdString(cancelled));
        EXPECT_TRUE(model->saveAuditData(false));
        QObject::disconnect(cancel);
        EXPECT_FALSE(popupShown(window, "exportInProgress"));
        EXPECT_TRUE(popupShown(window, "exportFailure"));
        EXPECT_FALSE(popupShown(window, "exportSuccess"));
        EXPECT_FALSE(exists(cancelled));
        closePopup(window, "exportFailure");

        // The next export runs to its end.
        const std::string written = "/tmp/written.zip";
        answerSaveDialog(QString::fromStdString(written));
        EXPECT_TRUE(model->saveAuditData(true));
        EXPECT_TRUE(popupShown(window, "exportSuccess"));
        EXPECT_FALSE(popupShown(window, "exportFailure"));
        EXPECT_TRUE(exists(written));
        grab(window, "vrtdiagnosticsg-success.png");
        closePopup(window, "exportSuccess");

        // A folder nobody may write to.
        mkdir("/tmp/readonly", 0755);
        ASSERT_EQ(mount("tmpfs", "/tmp/readonly", "tmpfs", MS_RDONLY, nullptr), 0);
        answerSaveDialog("/tmp/readonly/x.zip");
        EXPECT_TRUE(model->saveAuditData(false));
        EXPECT_TRUE(popupShown(window, "exportFailure"));
        EXPECT_FALSE(popupShown(window, "exportSuccess"));
    });
    EXPECT_EQ(status, 0);
}

} // namespace
