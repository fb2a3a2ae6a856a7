// The TLS settings model over "/etc/vrt/settings-tlsGlobal.json": the
// defaults, what a refresh announces, what QML writes announce, and the
// exact configuration command a save makes the engine send.
#include "models/TlsSettingsModel.h"

#include "settings_model_fixture.h"

#include "messages/error_codes.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include "QmlExecutor.h"

namespace tls_settings_model_test {

using namespace settingsmodeltest;

namespace {

// Drives the TLS settings model through its Qt properties and setters, and compares values, change
// signals and saved commands with what is expected. The test bodies run inside
// SETTINGS_MODEL_ISOLATED and put JSON at the path below where a stored file matters. They build
// the model either without an engine or over a Service that records what arrives. A Signals spy
// gathers the names of emitted signals until take() empties it, so the moment it is attached or
// drained decides what a check covers. The last test creates the models from QML instead, which
// needs the executor and the type registration in place first.
constexpr char kPath[] = "/etc/vrt/settings-tlsGlobal.json";
// The log level at which a failed save is looked up in the service's log.
constexpr int kError = 3;

using Model = TlsSettingsModel;

} // namespace

TEST(TlsSettingsModel, ShowsTheDefaultsWithoutAFileAndRefreshesSilentlyWhenNothingChanged)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        // Property names as QML sees them, each with the value shown when no file exists. The
        // later tests choose values that differ from these, so a change here can make their edits
        // no longer count as changes.
        const std::vector<std::pair<const char *, QVariant>> defaults = {
            {"defaultCertificateSubject", QString()}, {"defaultBrowser", QString()},
            {"defaultCertificateSerial", QString()},  {"useNontransparentProxy", false},
            {"port", 15197u},                         {"selfTest", true},
            {"tunneledApplications", false},          {"notifyLaunch", true},
            {"validateCertificate", false},           {"autoUpdate", true},
            {"checkUpdatePeriod", 1u},                {"timeoutConnection", 120u},
            {"protocolVersion", int(Model::TLS1_0_OR_1_2)},
            {"setCipherParams", true},                {"disableMagma", false},
            {"disableGrasshopper", false},            {"simpleMode", false},
            {"readOnly", false},
        };
        for (const auto &[name, value] : defaults)
            EXPECT_EQ(model.property(name), value) << name;
        // The default is the bit union of the two versions, not a third independent value, so the
        // enum's numbers must stay combinable.
        EXPECT_EQ(Model::TLS1_0_OR_1_2, Model::TLS1_0 | Model::TLS1_2);

        // Attached after construction, so only signals from refresh() are counted.
        Signals spy(&model);
        model.refresh();
        // There is still no file, so the refresh arrives at the same defaults and has nothing to
        // announce.
        EXPECT_TRUE(spy.take().empty());
        put(kPath, R"({"port": 8080, "disable_magma": true, "default_browser": "firefox"})");
        model.refresh();
        // Throws away the signals of the refresh that first read the file; otherwise they would be
        // counted against the second refresh below.
        spy.take();
        model.refresh();
        EXPECT_TRUE(spy.take().empty()) << "a second refresh of the same file";

        // Another user than root sees the settings read-only.
        EXPECT_EQ(vrt::test::runAs(65534, 65534, [] { return Model(kNoEngine).readOnly ? 0 : 1; }), 0);
    });
}

TEST(TlsSettingsModel, AFileThatChangesOneKeyAnnouncesOnlyThatProperty)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        // A row gives the JSON key, its raw JSON text, the property to read, the value expected
        // and the signals expected. Text values carry their own quotes inside the raw string,
        // while numbers and booleans stand bare. Rows do not build on each other: one sets the
        // port to 8080, yet the later max_attempt_count row expects 15197 again.
        expectKeyEdits(
            model, kPath,
            {
                {"default_certificate_subject", R"("CN=Иван")", "defaultCertificateSubject", QString("CN=Иван"),
                 {"defaultCertificateSubjectChanged"}},
                {"default_browser", R"("firefox")", "defaultBrowser", QString("firefox"), {"defaultBrowserChanged"}},
                {"default_certificate_serial", R"("01AF")", "defaultCertificateSerial", QString("01AF"),
                 {"defaultCertificateSerialChanged"}},
                {"use_nontransparent_proxy", "true", "useNontransparentProxy", true,
                 {"useNontransparentProxyChanged"}},
                {"port", "8080", "port", 8080u, {"portChanged"}},
                {"self_test", "false", "selfTest", false, {"selfTestChanged"}},
                {"tunneled_applications", "true", "tunneledApplications", true, {"tunneledApplicationsChanged"}},
                {"notify_launch", "false", "notifyLaunch", false, {"notifyLaunchChanged"}},
                {"validate_certificate", "true", "validateCertificate", true, {"validateCertificateChanged"}},
                {"auto_update", "false", "autoUpdate", false, {"autoUpdateChanged"}},
                {"check_update_period", "24", "checkUpdatePeriod", 24u, {"checkUpdatePeriodChanged"}},
                {"timeout_connection", "30", "timeoutConnection", 30u, {"timeoutConnectionChanged"}},
                {"protocol_version", R"("1_0")", "protocolVersion", int(Model::TLS1_0), {"protocolVersionChanged"}},
                {"protocol_version", R"("1_2")", "protocolVersion", int(Model::TLS1_2), {"protocolVersionChanged"}},
                {"set_cipher_params", "false", "setCipherParams", false, {"setCipherParamsChanged"}},
                {"disable_magma", "true", "disableMagma", true, {"disableMagmaChanged"}},
                {"disable_grasshopper", "true", "disableGrasshopper", true, {"disableGrasshopperChanged"}},
                {"simple_mode", "true", "simpleMode", true, {"simpleModeChanged"}},
                // Keys without a property, and a version text the settings
                // library does not know, change nothing.
                {"max_attempt_count", "9", "port", 15197u, {}},
                {"protocol_version", R"("1_3")", "protocolVersion", int(Model::TLS1_0_OR_1_2), {}},
            });
        // The port serves as the probe because 8080 differs from the default 15197, so falling
        // back to the defaults is visible in the value.
        expectUnloadableFilesGiveDefaults(model, kPath, "port", "8080", "port", "portChanged");
    });
}

TEST(TlsSettingsModel, WritesFromQmlAnnounceOnlyTheProtocolVersionAndTheReadOnlyFlag)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        // A row is the property, the value written and the signals expected. The values differ
        // from the defaults, so an empty list means the write itself is silent, not that nothing
        // changed. Order matters for the repeated rows: the second write of TLS1_2 or of readOnly
        // is silent only because the first one already stored it. The signal for readOnly is
        // readOnlyModeChanged, unlike the naming of the others.
        expectWrites(model, {
                                {"defaultCertificateSubject", QString("CN=a"), {}},
                                {"defaultBrowser", QString("chromium"), {}},
                                {"defaultCertificateSerial", QString("02"), {}},
                                {"useNontransparentProxy", true, {}},
                                {"port", 1234u, {}},
                                {"selfTest", false, {}},
                                {"tunneledApplications", true, {}},
                                {"notifyLaunch", false, {}},
                                {"validateCertificate", true, {}},
                                {"autoUpdate", false, {}},
                                {"checkUpdatePeriod", 5u, {}},
                                {"timeoutConnection", 60u, {}},
                                {"setCipherParams", false, {}},
                                {"disableMagma", true, {}},
                                {"disableGrasshopper", true, {}},
                                {"simpleMode", true, {}},
                                {"protocolVersion", int(Model::TLS1_2), {"protocolVersionChanged"}},
                                {"protocolVersion", int(Model::TLS1_2), {}},
                                {"readOnly", true, {"readOnlyModeChanged"}},
                                {"readOnly", true, {}},
                            });
    });
}

TEST(TlsSettingsModel, SaveSendsWhatTheScreenShowsAndKeepsTheStoredAttemptCount)
{
    SETTINGS_MODEL_ISOLATED([] {
        // Written before the model is built, so the model starts from it. The browser and
        // simple_mode are left alone and must come back in the command, the port is overwritten
        // below, and max_attempt_count has no property through which the model could show it.
        put(kPath, R"({"max_attempt_count": 7, "port": 8080, "default_browser": "firefox", "simple_mode": true})");
        // Declared before the model, which holds a pointer to its engine, so the model is
        // destroyed first.
        Service service;
        Model model(service.engine.get());
        model.setDefaultCertificateSubject("CN=Иван");
        model.setPort(15300);
        model.setProtocolVersion(Model::TLS1_2);
        model.setDisableMagma(true);
        ASSERT_TRUE(saveAndWait(model).first);

        const auto sent = service.received();
        ASSERT_EQ(sent.size(), 1u);
        // Compared as one string, so key order and the lack of spaces count too. The port 15300
        // comes from a setter, "firefox" from the file, the timeout of 120 from the defaults and
        // the attempt count of 7 from the file.
        EXPECT_EQ(sent[0],
                  R"({"data":{"auto_update":true,"check_update_period":1,"default_browser":"firefox",)"
                  R"("default_certificate_serial":"","default_certificate_subject":"CN=Иван",)"
                  R"("disable_grasshopper":false,"disable_magma":true,"max_attempt_count":7,"notify_launch":true,)"
                  R"("port":15300,"protocol_version":"1_2","self_test":true,"set_cipher_params":true,)"
                  R"("simple_mode":true,"timeout_connection":120,"tunneled_applications":false,)"
                  R"("use_nontransparent_proxy":false,"validate_certificate":false},"type":15,"user":"root"})");
        // The same save seen on the engine's side, before it became the JSON above.
        const auto commands = service.engine->commands(32);
        ASSERT_EQ(commands.size(), 1u);
        // The three texts are the browser, the certificate serial and the subject. With the 14
        // numbers that makes 17 values, one fewer than the 18 keys of the JSON: the protocol
        // version travels as a number and the attempt count is missing.
        EXPECT_EQ(commands[0].bag.strings.size(), 3u);
        EXPECT_EQ(commands[0].bag.numbers.size(), 14u);
        // Here -999 stands for a number the command does not carry, so the 7 in the JSON was not
        // supplied by the model.
        EXPECT_EQ(commands[0].number_of(105), -999) << "the attempt count is never sent";
    });
}

// Refused, the model keeps what the user typed (the screen shows it for
// another try) and says why; the stored file is untouched and a refresh
// brings its values back.
TEST(TlsSettingsModel, ARefusedSaveSaysWhyLogsItAndKeepsTheUnsavedValues)
{
    SETTINGS_MODEL_ISOLATED([] {
        put(kPath, R"({"port": 8080, "default_browser": "firefox"})");
        // This service answers the save with -13.
        Service service(-13);
        Model model(service.engine.get());
        model.setPort(15300);
        model.setDefaultBrowser("chromium");
        model.setProtocolVersion(Model::TLS1_2);
        // Attached after the setters, because setProtocolVersion announces its change and would
        // spoil the check for silence after the save.
        Signals spy(&model);
        const auto [saved, why] = saveAndWait(model);
        EXPECT_FALSE(saved);
        // The reason handed to the user is the message text for the service's own code, not a
        // general one.
        EXPECT_EQ(why.toStdString(), vrt::messages::error_string(-13));
        EXPECT_EQ(service.received().size(), 1u) << "the save reached the service";
        EXPECT_EQ(model.getPort(), 15300u);
        EXPECT_EQ(model.getDefaultBrowser(), "chromium");
        EXPECT_EQ(model.getProtocolVersion(), int(Model::TLS1_2));
        // Keeping the typed values means that no property changes, so the refusal must not
        // announce any.
        EXPECT_TRUE(spy.take().empty());
        EXPECT_TRUE(service.logged(kError, "Cannot save tls client settings: " + vrt::messages::error_string(-13)));
        // The file still holds port 8080 and "firefox", so these replace the typed values. It has
        // no protocol_version, so that one returns to the default pair of versions rather than
        // staying at TLS1_2.
        model.refresh();
        EXPECT_EQ(model.getPort(), 8080u);
        EXPECT_EQ(model.getDefaultBrowser(), "firefox");
        EXPECT_EQ(model.getProtocolVersion(), int(Model::TLS1_0_OR_1_2));

        // Without an engine nothing is sent and the save fails the same way.
        Model alone(kNoEngine);
        EXPECT_FALSE(saveAndWait(alone).first);
        // The missing engine is reported as -4. The line is found in the same log although this
        // model was given no engine, so the logging does not depend on having one.
        EXPECT_TRUE(service.logged(kError, "Cannot save tls client settings: " + vrt::messages::error_string(-4)));
    });
}

TEST(SettingsModels, QmlCreatesTheThreeModelsUnderTheirOwnModuleNames)
{
    SETTINGS_MODEL_ISOLATED([] {
        put(kPath, R"({"port": 8080})");
        vrt::test::TempDir dir;
        Executor::instance(guitest::quickOptions(dir, Executor::kNoWorker));
        // Must come before the document is loaded, since its imports are resolved against the
        // registered types.
        QmlExecutor::registerQmlTypes();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Enum values are read through the type name and settings through an instance, so both the
        // registration of the enums and the properties are exercised.
        component.setData(R"(
            import QtQml 2.15
            import TlsSettingsModel 1.0
            import ProxySettingsModel 1.0
            import GeneralSettingsModel 1.0
            QtObject {
                property var tls: TlsSettingsModel {}
                property var proxy: ProxySettingsModel {}
                property var general: GeneralSettingsModel {}
                property int port: tls.port
                property int tls12: TlsSettingsModel.TLS1_2
                property int ntlm: ProxySettingsModel.NTLM
                property int authType: proxy.proxyAuthType
                property bool crl: general.certCheckAgainstCrl
            })",
                          QUrl());
        // create() hands the object to the caller, and returns null when the document has errors;
        // the next line then prints them.
        std::unique_ptr<QObject> root(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // Proves that a model made by QML reads the stored file on its own, without a call to
        // refresh().
        EXPECT_EQ(root->property("port").toInt(), 8080);
        EXPECT_EQ(root->property("tls12").toInt(), 3072);
        EXPECT_EQ(root->property("ntlm").toInt(), 2);
        EXPECT_EQ(root->property("authType").toInt(), 3);
        EXPECT_EQ(root->property("crl").toBool(), true);
        // Destroys the models while the executor still exists. Left to the end of the scope, they
        // would go only after deleteInstance().
        root.reset();
        Executor::deleteInstance();
    });
}

} // namespace tls_settings_model_test
