// The client program with stand-in windows (fixtures/), for the tests of its
// start-up, lock, signals and logging while libvrtgui's own windows are not
// what is tested. Built as "vrtg" in a folder of its own: a second start
// asks only a program of that name to show its window. The views come from
// VRTG_TEST_MAIN_VIEW and VRTG_TEST_ATTENTION_VIEW, the user's lock from
// VRTG_TEST_USER_LOCK; QML messages go to
// standard output; any question box is answered No, as a user may.
#include "GuiClient.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

void toStandardOutput(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::printf("qml: %s\n", message.toLocal8Bit().constData());
    std::fflush(stdout);
}

void answerQuestionsNo()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("qml: question answered No\n");
            std::fflush(stdout);
            box->done(QMessageBox::No);
        }
    });
    timer->start(50);
}
Q_COREAPP_STARTUP_FUNCTION(answerQuestionsNo)

QUrl view(const char *variable, const QUrl &otherwise)
{
    const char *value = std::getenv(variable);
    return value ? QUrl(QString::fromUtf8(value)) : otherwise;
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(toStandardOutput);
    vrtg::ClientOptions options;
    options.mainView = view("VRTG_TEST_MAIN_VIEW", QUrl::fromLocalFile(VRTG_FIXTURES "/main.qml"));
    options.attentionView = view("VRTG_TEST_ATTENTION_VIEW", QUrl::fromLocalFile(VRTG_FIXTURES "/ICAttention.qml"));
    // Tests run side by side as root: each keeps the user's lock in a
    // folder of its own instead of root's home.
    if (const char *lock = std::getenv("VRTG_TEST_USER_LOCK"))
        options.lockPath = lock;
    return vrtg::runClient(argc, argv, options);
}
