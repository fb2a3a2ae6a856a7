// main() of the GoogleTest programs of the GUI folders: a QApplication for
// the whole run. Without a platform chosen the tests run windowless; a run
// under xvfb-run that grabs windows sets QT_QPA_PLATFORM=xcb itself.
#include "qt_runtime_dir.h"

#include <QApplication>
#include <QThread>
#include <QtGlobal>

#include <pthread.h>

#include <gtest/gtest.h>

namespace {

// A test that forks shares the display connection with its child. Windows
// still waiting for deletion and requests still in the connection's buffer
// would be sent by both processes, and the server's answers would no longer
// match what this process asked: its connection breaks. They go out before
// the fork, from the thread that owns them.
void settleDisplayBeforeFork()
{
    if (!qApp || QThread::currentThread() != qApp->thread() || QGuiApplication::platformName() == "offscreen")
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QGuiApplication::sync();
}

} // namespace

int main(int argc, char **argv) {
    vrt::test::useQtRuntimeFolderWhereNoneIsSet(VRT_QT_RUNTIME_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Offscreen gives Qt Quick no OpenGL context: its software scene graph.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    pthread_atfork(settleDisplayBeforeFork, nullptr, nullptr);
    return RUN_ALL_TESTS();
}
