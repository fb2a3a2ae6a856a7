// The general settings model over "/etc/vrt/settings-general.json": the
// defaults, what refreshes and QML writes announce, the exact command a save
// makes the engine send, and a refused save that brings the stored values
// back before the CRL checking mode is reported, all without holding up the
// GUI thread.
#include "models/GeneralSettingsModel.h"
#include "models/ModelCommand.h"

#include "settings_model_fixture.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

namespace general_settings_model_test {

using namespace settingsmodeltest;

namespace {

constexpr char kPath[] = "/etc/vrt/settings-general.json";

using Model = GeneralSettingsModel;

} // namespace

TEST(GeneralSettingsModel, ShowsTheDefaultsWithoutAFileAndAnnouncesOneKeyEditsAlone)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        const std::vector<std::pair<const char *, QVariant>> defaults = {
            {"keysWarningExpirationDays", 14}, {"certWarningExpirationDays", 14}, {"certAskForAdding", true},
            {"certCheckAgainstCrl", true},     {"crlAllowedExpirationDays", 0},   {"crlAutoUpdate", true},
            {"crlUpdatePeriod", 12},           {"readOnly", false},
        };
        for (const auto &[name, value] : defaults)
            EXPECT_EQ(model.property(name), value) << name;

        expectKeyEdits(model, kPath,
                       {
                           {"keys_warning_expiration_days", "30", "keysWarningExpirationDays", 30,
                            {"keysWarningExpirationDaysChanged"}},
                           {"cert_warning_expiration_days", "7", "certWarningExpirationDays", 7,
                            {"certWarningExpirationDaysChanged"}},
                           {"cert_ask_for_adding", "false", "certAskForAdding", false, {"certAskForAddingChanged"}},
                           {"cert_check_against_crl", "false", "certCheckAgainstCrl", false,
                            {"certCheckAgainstCrlChanged"}},
                           {"crl_allowed_expiration_days", "3", "crlAllowedExpirationDays", 3,
                            {"crlAllowedExpirationDaysChanged"}},
                           {"crl_auto_update", "false", "crlAutoUpdate", false, {"setCrlAutoUpdateChanged"}},
                           {"crl_update_period", "48", "crlUpdatePeriod", 48, {"setCrlUpdatePeriodChanged"}},
                       });
        expectUnloadableFilesGiveDefaults(model, kPath, "crl_update_period", "48", "crlUpdatePeriod",
                                          "setCrlUpdatePeriodChanged");

        // The CRL switch's signal carries the value it changed to.
        Signals spy(&model);
        put(kPath, R"({"cert_check_against_crl": false})");
        model.refresh();
        ASSERT_EQ(spy.arguments("certCheckAgainstCrlChanged").size(), 1);
        EXPECT_EQ(spy.arguments("certCheckAgainstCrlChanged")[0][0], false);

        EXPECT_EQ(vrt::test::runAs(65534, 65534, [] { return Model(kNoEngine).readOnly ? 0 : 1; }), 0);
    });
}

TEST(GeneralSettingsModel, WritesFromQmlAnnounceOnlyTheCrlSwitchAndTheReadOnlyFlag)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        expectWrites(model, {
                                {"keysWarningExpirationDays", 30, {}},
                                {"certWarningExpirationDays", 30, {}},
                                {"certAskForAdding", false, {}},
                                {"crlAllowedExpirationDays", 5, {}},
                                {"crlAutoUpdate", false, {}},
                                {"crlUpdatePeriod", 48, {}},
                                {"certCheckAgainstCrl", false, {"certCheckAgainstCrlChanged"}},
                                {"certCheckAgainstCrl", false, {}},
                                {"readOnly", true, {"readOnlyModeChanged"}},
                                {"readOnly", true, {}},
                            });
    });
}

TEST(GeneralSettingsModel, SaveSendsTheSevenValuesAndReportsTheModeEvenWhenItStayed)
{
    SETTINGS_MODEL_ISOLATED([] {
        Service service;
        Model model(service.engine.get());
        QSignalSpy mode(service.engine.get(), &Executor::checkAgainstCrlModeChanged);
        model.setKeysWarningExpirationDays(30);
        model.setCertWarningExpirationDays(30);
        model.setCertAskForAdding(false);
        model.setCrlAllowedExpirationDays(2);
        model.setCrlUpdatePeriod(48);
        Signals spy(&model);
        EXPECT_EQ(saveAndWait(model), std::make_pair(true, QString()));
        const auto sent = service.received();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], R"({"data":{"cert_ask_for_adding":false,"cert_check_against_crl":true,)"
                           R"("cert_warning_expiration_days":30,"crl_allowed_expiration_days":2,"crl_auto_update":true,)"
                           R"("crl_update_period":48,"keys_warning_expiration_days":30},"type":12,"user":"root"})");
        EXPECT_EQ(mode.count(), 1);
        EXPECT_TRUE(spy.take().empty());
        EXPECT_EQ(model.crlUpdatePeriod(), 48);
    });
}

TEST(GeneralSettingsModel, ARefusedSaveBringsBackTheStoredValuesThenReportsTheMode)
{
    SETTINGS_MODEL_ISOLATED([] {
        put(kPath, R"({"cert_check_against_crl": true, "crl_update_period": 6})");
        Service service(-1);
        Model model(service.engine.get());
        model.setCertCheckAgainstCrl(false);
        model.setCrlUpdatePeriod(48);
        model.setCertAskForAdding(true);

        // One log of what is announced, in order, with the CRL switch's value.
        std::vector<std::string> order;
        QObject::connect(&model, &Model::certCheckAgainstCrlChanged,
                         [&](bool check) { order.push_back(std::string("crl ") + (check ? "true" : "false")); });
        QObject::connect(&model, &Model::setCrlUpdatePeriodChanged, [&] { order.push_back("period"); });
        QObject::connect(service.engine.get(), &Executor::checkAgainstCrlModeChanged, [&] {
            order.push_back(std::string("mode reported, check ") + (model.certCheckAgainstCrl() ? "true" : "false"));
        });
        Signals spy(&model);
        const auto [saved, why] = saveAndWait(model);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_EQ(service.received().size(), 1u);
        EXPECT_EQ(order, (std::vector<std::string>{"crl true", "period", "mode reported, check true"}));
        EXPECT_EQ(spy.take(), (std::vector<std::string>{"certCheckAgainstCrlChanged", "setCrlUpdatePeriodChanged"}));
        EXPECT_TRUE(model.certCheckAgainstCrl());
        EXPECT_EQ(model.crlUpdatePeriod(), 6);

        // Without an engine the save is refused the same way.
        Model alone(kNoEngine);
        alone.setCrlUpdatePeriod(1);
        EXPECT_FALSE(saveAndWait(alone).first);
        EXPECT_EQ(alone.crlUpdatePeriod(), 6);
    });
}

// A configuration service that takes the command and never answers: the
// save returns at once, the GUI thread goes on meanwhile, a second save is
// refused with a reason, and the time-out ends the wait with its text and
// the stored values. The given-up command frees the engine: the command
// lock is free at once and the next save runs and is answered.
TEST(GeneralSettingsModel, AStalledServiceNeitherHoldsTheWindowNorLeavesTheSaveOpen)
{
    SETTINGS_MODEL_ISOLATED([] {
        Service service;
        service.config.script(CFG_SET_GENERAL_SETTINGS, {});
        // Long enough for the command to reach the service on a loaded
        // machine: a time-out that ends it before it went sends nothing.
        ModelCommand::setTimeout(std::chrono::seconds(6));
        Model model(service.engine.get());
        QSignalSpy done(&model, &Model::saveFinished);
        QSignalSpy saving(&model, &Model::savingChanged);
        model.setCrlUpdatePeriod(48);
        model.save();
        EXPECT_TRUE(model.saving());
        EXPECT_TRUE(done.isEmpty()) << "the save waits on a thread of its own";
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });

        model.save();
        ASSERT_EQ(done.size(), 1);
        EXPECT_FALSE(done.takeFirst().at(0).toBool()) << "one save at a time";

        ASSERT_TRUE(QTest::qWaitFor([&] { return !done.isEmpty(); }, 30000));
        EXPECT_TRUE(ticked) << "the GUI thread's events went on";
        EXPECT_TRUE(service.config.waitForFrames(1));
        EXPECT_FALSE(done.front().at(0).toBool());
        EXPECT_EQ(done.front().at(1).toString(), "The service did not answer in time");
        EXPECT_FALSE(model.saving());
        EXPECT_EQ(saving.size(), 2);
        EXPECT_EQ(model.crlUpdatePeriod(), 12) << "the stored value is shown again";
        ModelCommand::setTimeout(std::chrono::seconds(60));

        // Without the give-up the stalled command would keep it for 300 s.
        const std::string path = service.engine->commandLockPath();
        const int lock = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0) << path;
        EXPECT_TRUE(vrt::test::waitUntil([&] {
            if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
                return false;
            ::flock(lock, LOCK_UN);
            return true;
        }, 60));
        ::close(lock);
        service.answerWith(0);
        model.setCrlUpdatePeriod(48);
        EXPECT_EQ(saveAndWait(model), std::make_pair(true, QString()));
        EXPECT_EQ(service.received().size(), 2u);
    });
}

} // namespace general_settings_model_test
