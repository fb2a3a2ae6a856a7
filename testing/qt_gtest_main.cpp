// main() of the GoogleTest programs of the GUI folders: a QApplication for
// the whole run. Without a platform chosen the tests run windowless; a run
// under xvfb-run that grabs windows sets QT_QPA_PLATFORM=xcb itself.
#include <QApplication>
#include <QThread>
#include <QtGlobal>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Qt keeps its runtime files in the user's runtime folder, and says so
    // on every start where the environment names none (a run by hand or by
    // the set-up, as root from a console): the build's own folder then, as
    // CTest gives some of the GUI tests, when it is this user's alone, as
    // Qt wants it.
    struct stat runtime {};
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && ::stat(VRT_QT_RUNTIME_DIR, &runtime) == 0 &&
        S_ISDIR(runtime.st_mode) && runtime.st_uid == ::geteuid() && (runtime.st_mode & 07777) == 0700)
        qputenv("XDG_RUNTIME_DIR", VRT_QT_RUNTIME_DIR);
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
