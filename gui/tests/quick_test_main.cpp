// The Qt Quick Test program of the QML controller: the singleton "Executor"
// of "import QmlExecutor 1.0" over an engine without worker or service, and
// a driver through which the tests make that engine speak. The window's
// tests also get a profiles model whose rows they set ("import WindowFakes
// 1.0").
#include "EntropyModel.h"
#include "Executor.h"
#include "QmlExecutor.h"
#include "SystemTray.h"
#include "fake_profiles_model.h"
#include "meta_conformance.h"
#include "models/CertificateModel.h"
#include "models/GeneralSettingsModel.h"
#include "models/ProfilesModel.h"
#include "models/ProxySettingsModel.h"
#include "models/RequestModel.h"
#include "models/StoragesModel.h"
#include "models/TlsResourcesModel.h"
#include "models/TlsSettingsModel.h"

#include <QMap>

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <semaphore.h>
#include <unistd.h>

#include <string>

namespace {

// The process number keeps parallel runs apart. Setup and cleanup each call this and must get the
// same name, which holds because both run in one process.
std::string semaphoreName()
{
    return "/vrt_gui_quick_" + std::to_string(getpid());
}

} // namespace

// Emits the engine's signals as its worker and prompts would.
class EngineDriver : public QObject {
    Q_OBJECT
public:
    // Signals are public in Qt, so the driver can emit them on the singleton from outside. That
    // singleton has to be the one applicationAvailable() creates with its options.
    Q_INVOKABLE void changeConnectState(int state) { emit Executor::instance()->changeConnectState(state); }
    Q_INVOKABLE void changeConnectMessage(const QString &text, int type)
    {
        emit Executor::instance()->changeConnectMessage(text, type);
    }
    Q_INVOKABLE void updateIcBlockStatus(int state) { emit Executor::instance()->updateIcBlockStatus(state); }
    Q_INVOKABLE void showMessage(const QString &text, int level) { emit Executor::instance()->showMessage(text, level); }
    Q_INVOKABLE void requirePin(const QString &name) { emit Executor::instance()->requirePin(name); }
    Q_INVOKABLE void requireKeyPassword(const QString &name)
    {
        // Only the name comes from the test; the title, the prompt, the flag and the 2 are fixed,
        // so QML cases can expect exactly these values.
        emit Executor::instance()->requireKeyPassword("title", "prompt", true, name, 2);
    }
    Q_INVOKABLE void getEntropy(int version) { emit Executor::instance()->getEntropy(version); }
    Q_INVOKABLE void askYesNoShow(const QString &question) { emit Executor::instance()->askYesNoShow(question, true); }
    Q_INVOKABLE void requireNewPassword() { emit Executor::instance()->requireNewPassword(); }
    Q_INVOKABLE void tlsCommandStatusNotify(const QString &text, int type)
    {
        emit Executor::instance()->tlsCommandStatusNotify(text, type);
    }
    Q_INVOKABLE void changeHeartbeat(int quality) { emit Executor::instance()->changeHeartbeat(quality); }

    // What a stand-in has that the real type `realType` lacks (see
    // meta_conformance.h); ["no such type"] for a type not listed here.
    Q_INVOKABLE QStringList mismatches(QObject *standIn, const QString &realType, const QStringList &testOnly) const
    {
        static const QMap<QString, const QMetaObject *> types = {
            {"QmlExecutor", &QmlExecutor::staticMetaObject},
            {"SystemTray", &SystemTray::staticMetaObject},
            {"EntropyModel", &EntropyModel::staticMetaObject},
            {"ProfilesModel", &ProfilesModel::staticMetaObject},
            {"CertificateModel", &CertificateModel::staticMetaObject},
            {"StoragesModel", &StoragesModel::staticMetaObject},
            {"RequestModel", &RequestModel::staticMetaObject},
            {"TlsResourcesModel", &TlsResourcesModel::staticMetaObject},
            {"GeneralSettingsModel", &GeneralSettingsModel::staticMetaObject},
            {"TlsSettingsModel", &TlsSettingsModel::staticMetaObject},
            {"ProxySettingsModel", &ProxySettingsModel::staticMetaObject},
        };
        if (!standIn || !types.contains(realType))
            return {QStringLiteral("no such type: %1").arg(realType)};
        return guitest::standInMismatches(*standIn->metaObject(), *types.value(realType), testOnly);
    }
};

// Qt Quick Test finds these slots by name: applicationAvailable() runs before any QML engine
// exists, qmlEngineAvailable() for an engine before its tests load, and cleanupTestCase() at the
// end. A renamed slot would silently not be called.
class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        Executor::Options options;
        options.engine.commandPeer = "/tmp/vrt_gui_quick_none";
        options.engine.configPeer = "/tmp/vrt_gui_quick_none";
        options.engine.semaphore = semaphoreName();
        options.engine.loadCrypto = false;
        options.tlsPeer = "/tmp/vrt_gui_quick_none";
        options.tlsOwn = "";
        options.flags = Executor::kNoWorker;
        // Has to come before the registrations and any use of the driver, since the other calls of
        // instance() pass no options and rely on this one.
        Executor::instance(options);
        QmlExecutor::registerQmlTypes();
        registerFakeProfilesModel();
    }
    // The context property does not take ownership; the driver is a member, so it lives as long as
    // this Setup.
    void qmlEngineAvailable(QQmlEngine *engine) { engine->rootContext()->setContextProperty("Engine", &driver); }
    void cleanupTestCase()
    {
        // A named semaphore outlasts its process, so without this each run could leave one behind
        // under its own process number.
        sem_unlink(semaphoreName().c_str());
    }

private:
    EngineDriver driver;
};

QUICK_TEST_MAIN_WITH_SETUP(qmlexecutor, Setup)

#include "quick_test_main.moc"
