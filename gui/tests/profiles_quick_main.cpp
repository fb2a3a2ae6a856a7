// The Qt Quick Test program of the profiles model: as root, in a fresh home
// of its own (mount namespace, tmpfs over root's home, /etc/vrt and /tmp),
// the engine's commands write profiles with saved secrets, and the QML cases
// read them through "import ProfilesModel 1.0". Without root or namespaces
// it reports itself skipped.
#include "QmlExecutor.h"

#include "profiles_model_home.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <cstdio>
#include <memory>

namespace {

constexpr int kSkipped = 77;

using profileshome::bagOf;
using namespace UserInterface;

} // namespace

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        home = std::make_unique<profileshome::Home>();
        QmlExecutor::registerQmlTypes();
        profileshome::storeWithSecrets(*home, "office", "0000", "", {"kp-5ecret", "p1n-5ecret", "proxy-5ecret"});
        home->run(6, bagOf({{PT_ACCOUNT_NAME, "login"},
                            {PT_SERVER_ADDRESS, "10.0.0.4"},
                            {PT_USER_LOGIN, "alice"},
                            {PT_LOGIN_PASSWORD, "login-5ecret"}},
                           {{PT_AUTH_TYPE, 1}, {PT_SAVE_PASSWORD, 1}}));
        home->run(18, bagOf({{PT_OWNER_ACCOUNT, "login"}, {PT_SERVER_ADDRESS, "10.0.0.5"}, {PT_ACCOUNT_NAME, "two"}}));
        home->run(12, bagOf({{PT_ACCOUNT_NAME, "login"}}));
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        const QVariantMap fixture{
            {"profiles", QStringList{"office", "login"}},
            {"secrets", QStringList{"kp-5ecret", "p1n-5ecret", "proxy-5ecret", "login-5ecret"}},
            {"stored", QVariantMap{{"office", QVariantList{true, true, true}},
                                   {"login", QVariantList{true, false, false}}}},
        };
        engine->rootContext()->setContextProperty("ProfilesFixture", fixture);
    }
    void cleanupTestCase() { home.reset(); }

private:
    std::unique_ptr<profileshome::Home> home;
};

int main(int argc, char **argv)
{
    if (!profileshome::canRun()) {
        std::fprintf(stderr, "vrtgui_profiles_quick_tests: needs root and mount namespaces; skipped\n");
        return kSkipped;
    }
    int result = 1;
    const int isolated = vrt::test::runIsolated({"/root", "/etc/vrt", "/tmp"}, [&] {
        Setup setup;
        result = quick_test_main_with_setup(argc, argv, "profiles_model", nullptr, &setup);
        std::fflush(nullptr);
        _exit(result == 0 ? 0 : 1);
    });
    return isolated;
}

#include "profiles_quick_main.moc"
